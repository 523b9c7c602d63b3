#include "tests/daw/RecordingFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// A take and the master recording while every other door of the engine is busy. Run under
// ThreadSanitizer by CI (the name holds "Stress").

namespace ktr
{
namespace
{
TEST (RecordingStress, NoFrameOfATakeOrTheMasterIsLostWhileOtherThreadsChurn)
{
    test::TempTree tree;
    test::writeToneWav (tree.root.getChildFile ("Piano/tone.wav"));
    const auto sfz = test::writeSfz (tree.root.getChildFile ("Piano/piano.sfz")).getFullPathName();

    test::DawRig rig (48000.0, 128);
    auto& engine = *rig.engine;
    engine.getRecorder().setDocumentsFolder (tree.root.getChildFile ("docs"));
    rig.command ("dawSetRootPath", { tree.root.getFullPathName() });

    // Slot 0: the recording track, monitored so the master hears the same input.
    const auto slot = (int) rig.command ("dawAddAudioTrack", { "rec" });
    ASSERT_EQ (slot, 0);
    rig.command ("dawSetTrackMonitoring", { slot, true });
    rig.command ("dawStartAudioRecording", { slot, 0 });

    // Slot 1: a silent track whose pedals a thread sweeps (under its FX mutex).
    const auto pedals = (int) rig.command ("dawAddAudioTrack", { "pedals" });
    rig.command ("dawAddTrackFx", { pedals, "Compressor" });
    rig.command ("dawAddTrackFx", { pedals, "Reverb" });
    const auto master = tree.root.getChildFile ("master.wav");
    ASSERT_EQ (rig.command ("dawStartMasterRec", { master.getFullPathName() }), juce::var (true));

    constexpr int blockSize = 128, totalFrames = 96000;
    std::atomic<bool> running { true };

    std::vector<std::thread> churn;
    auto command = [&engine] (const char* name, const CommandParams& params)
    {
        bool handled = false;
        return handleDawCommand (engine, name, params, handled);
    };

    churn.emplace_back ([&] // tracks come and go in the other slots
    {
        for (int i = 0; running.load(); ++i)
        {
            const auto added = (int) command (i % 2 == 0 ? "dawAddMidiTrack" : "dawAddAudioTrack", {});
            if (added > 1)
                command ("dawRemoveTrack", { added });
        }
    });
    churn.emplace_back ([&] // instrument installs hold the tracks mutex
    {
        for (int i = 0; running.load() && i < 30; ++i)
        {
            const auto midi = (int) command ("dawAddMidiTrack", {});
            if (midi > 1)
            {
                command ("dawLoadTrackInstrument", { midi, sfz });
                command ("dawRemoveTrack", { midi });
            }
        }
    });
    churn.emplace_back ([&] // clip edits on the recording track
    {
        for (int i = 0; running.load(); ++i)
        {
            DawMidiClip clip;
            clip.start = i % 8;
            const auto id = engine.getTracks()[slot].addMidiClip (clip);
            engine.getTracks()[slot].removeClip (id);
        }
    });
    churn.emplace_back ([&] // the status poll and mixer sweeps
    {
        for (int i = 0; running.load(); ++i)
        {
            juce::ignoreUnused (engine.getLastLoadLog(), engine.getRecorder().isMasterRecording(),
                                engine.getTracks()[slot].hasRecordingWriter(), engine.getTracks().getTrackName (i % 32));
            command ("dawSetTrackPan", { 1 + i % 8, (i % 5) * 0.1 });
            juce::Thread::sleep (1);
        }
    });
    churn.emplace_back ([&] // pedal parameters swept, a pedal added and removed
    {
        for (int i = 0; running.load(); ++i)
        {
            command ("dawSetTrackFxParam", { pedals, i % 2, i % 3 == 0 ? "time" : "level", (i % 11) / 10.0 });
            if (i % 50 == 0)
            {
                command ("dawAddTrackFx", { pedals, "Delay" });
                command ("dawRemoveTrackFx", { pedals, 2 });
            }
        }
    });
    churn.emplace_back ([&] // an export holds the tracks mutex for a while, again and again
    {
        while (running.load())
        {
            {
                const std::lock_guard<std::mutex> hold (engine.getTracks().getTracksMutex());
                juce::Thread::sleep (15);
            }
            juce::Thread::sleep (10);
        }
    });

    // The device: the ramp on input 0, paced so the disk keeps up as it does in real time.
    std::thread audio ([&] { test::feedRamp (rig, 0, totalFrames, blockSize); });
    audio.join();

    running.store (false);
    for (auto& t : churn)
        t.join();

    const auto take = rig.command ("dawStopAudioRecording", { slot }).toString();
    EXPECT_EQ (engine.getLastLoadLog(), juce::String::fromUTF8 ("✅ Gravação salva."));
    ASSERT_EQ (rig.command ("dawStopMasterRec").toString(), master.getFullPathName());
    EXPECT_GT (engine.getTracksLockMisses(), 0); // the storm really kept the mutex busy

    const auto takeWav = test::readWav (juce::File (take));
    ASSERT_TRUE (takeWav.opened);
    EXPECT_EQ (takeWav.samples.getNumSamples(), totalFrames);
    EXPECT_EQ (test::firstRampMismatch (takeWav.samples, 0), -1);

    // The master: every frame in its place, each either the monitored input as mixed or the
    // silence of a block that could not render.
    const auto masterWav = test::readWav (master);
    ASSERT_TRUE (masterWav.opened);
    ASSERT_EQ (masterWav.samples.getNumSamples(), totalFrames);

    int heard = 0, wrong = -1;
    const auto gain = 1.5f * 0.8f;
    for (int i = 0; i < totalFrames && wrong < 0; ++i)
    {
        const auto left = masterWav.samples.getSample (0, i);
        const auto expected = test::rampSample (i) * gain * DawTrack::defaultVolume;

        if (left == 0.0f && expected != 0.0f)
            continue;
        if (std::abs (left - expected) > 3.0e-7f || masterWav.samples.getSample (1, i) != left)
            wrong = i;
        ++heard;
    }

    EXPECT_EQ (wrong, -1);
    EXPECT_GE (heard, 128); // the check above looked at real audio (at least one rendered block)
}
} // namespace
} // namespace ktr
