/*
 * Runs the engine's callback, its commands and its instrument loads against each other, then
 * checks that it ends in a sane state. The outcome of single commands is not checked, since tracks
 * come and go while loads for them are under way. What counts is that blocks were rendered, the
 * transport position stayed finite and no load is left running. The shutdown order at the end
 * matters as much as the overlap.
 */
#include "tests/daw/DawFixtures.h"
#include "tests/daw/DawTestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Every thread that enters the DAW engine at once, for a while: the audio callback on a thread
// of its own, page commands on the test thread, a router worker loading instruments, the
// instrument pool. Run under ThreadSanitizer by CI (the name holds "Stress").

namespace ktr
{
namespace
{
TEST (DawStress, CommandsLoadsAndTheCallbackTogether)
{
    test::TempTree tree;
    test::writeToneWav (tree.root.getChildFile ("Piano/tone.wav"));
    const auto sfz = test::writeSfz (tree.root.getChildFile ("Piano/piano.sfz")).getFullPathName();

    test::DawRig rig (48000.0, 128);
    auto& engine = *rig.engine;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        std::vector<float> left (128), right (128), in (128, 0.1f);
        float* outs[] = { left.data(), right.data() };
        const float* ins[] = { in.data() };

        while (running.load())
        {
            engine.audioDeviceIOCallbackWithContext (ins, 1, outs, 2, 128, {});
            ++blocks;
        }
    });

    std::thread worker ([&]
    {
        bool handled = false;
        // Calls the handler directly with its own flag: rig.command writes rig.lastHandled, which
        // the test thread also writes, and that would be a data race in the test itself.
        for (int i = 0; running.load() && i < 40; ++i)
            handleDawCommand (engine, "dawLoadTrackInstrument", { i % 4, sfz }, handled);
    });

    for (int i = 0; i < 400; ++i)
    {
        // Six divides twelve, so each command that uses `slot` meets the same one every time:
        // volume and removal both act on slot 2.
        const auto slot = i % 6;
        switch (i % 12)
        {
            case 0: rig.command ("dawAddMidiTrack", {}); break;
            case 1: rig.command ("dawPlay"); break;
            case 2: rig.command ("dawSetTrackVolume", { slot, 0.5 + 0.1 * (i % 5) }); break;
            case 3: rig.command ("dawSeekBeats", { (double) (i % 7) }); break;
            case 4: rig.command ("dawLoadTrackInstrumentAsync", { slot, sfz }); break;
            case 5: rig.command ("dawSetTrackPan", { slot, -0.5 }); break;
            case 6: rig.command ("dawSetBPM", { 60.0 + i % 100 }); break;
            case 7: rig.command ("dawSetMetronomeEnabled", { i % 2 == 0 }); break;
            case 8: rig.command ("dawRemoveTrack", { slot }); break;
            case 9: rig.command ("dawSetLoopRegion", { 0.0, 2.0 }); rig.command ("dawSetLoopEnabled", { true }); break;
            case 10: rig.command ("dawStop"); break;
            default: rig.command ("dawSetTrackSolo", { slot, i % 3 == 0 }); break;
        }

        rig.command ("dawGetLastLoadLog");
        juce::Thread::sleep (1);
    }

    // The worker is joined first so that it queues no more loads, then the pool drains while the
    // callback still runs. Clearing `running` earlier would cut the worker's 40 loads short. Both
    // threads must be joined before the rig and the flags they use go out of scope.
    worker.join();
    rig.waitForLoads();
    running = false;
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (std::isfinite (engine.getTransport().getPositionBeats()));
    EXPECT_FALSE (engine.getInstrumentLoader().isLoading());
}
} // namespace
} // namespace ktr
