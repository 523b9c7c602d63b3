#include "tests/studio/PadTestRig.h"

#include "tests/studio/ToneSound.h"
#include "tests/support/HeapCounter.h"

#include "instruments/ClipPlayer.h"

#include <gtest/gtest.h>

// The pad clock allocates nothing on the audio thread: not while 16 channels sequence dense
// loops, not on pass ends, pending launches or scene changes; nor do audio pads started inside
// a block, pad chains with their tails, or the MIDI-routed chain (operator new and malloc).

namespace ktr
{
namespace
{
using test::HeapCounter;
using test::LoopNote;
using test::PadRig;

/** Sixteenth-note chords of four notes over one bar. */
juce::MidiMessageSequence denseLoop (int baseNote)
{
    std::vector<LoopNote> notes;
    for (int step = 0; step < 16; ++step)
        for (int k = 0; k < 4; ++k)
            notes.push_back ({ step * 0.125, step * 0.125 + 0.1, baseNote + 3 * k + step % 5, 90 });
    return test::makeLoop (2.0, notes);
}

TEST (PadAllocations, NoneWhileSixteenChannelsSequenceDenseLoopsAndScenesChange)
{
    PadRig rig;
    for (int c = 0; c < StudioEngine::numChannels; ++c)
    {
        rig.load (c, 0, denseLoop (40 + c));
        rig.load (c, 1, denseLoop (50 + c));
    }

    rig.command ("setProjectLoopEnabled", { true });
    rig.command ("playAllChannels");

    std::vector<float> left ((size_t) rig.numSamples), right ((size_t) rig.numSamples);
    float* outputs[] = { left.data(), right.data() };
    auto block = [&] { rig.engine().audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, rig.numSamples, {}); };

    block();
    auto countBlocks = [&] (int count)
    {
        HeapCounter::Scope scope;
        for (int i = 0; i < count; ++i)
            block();
        return scope.allocations();
    };

    // Three bars: two scene changes, and a pad pending for the second one.
    auto allocations = countBlocks (300);
    rig.command ("playPad", { 5, 1 }); // the command's status text is the message thread's
    allocations += countBlocks (3 * 256 - 300);

    EXPECT_EQ (allocations, 0u);
    EXPECT_GE (rig.pads().pad (0, 0).loopCount.load() + rig.pads().pad (0, 1).loopCount.load(), 1);
}

TEST (PadAllocations, NoneWhileAudioPadsStreamThroughTheirChains)
{
    PadRig rig (512); // the downbeats fall inside blocks
    const auto file = test::writeLevelWav (juce::File::createTempFile (".wav"), 2048, 0.01f);
    auto& engine = rig.engine();

    engine.getChannelSynth (0).addSound (test::makeToneSound (48000.0, 220.0, 8.0, 57, 0.02f));
    rig.load (0, 0, denseLoop (50));
    rig.command ("addPadEffect", { 0, 0, "Booster" });

    for (int c = 1; c < 5; ++c)
        for (int p = 0; p < 3; ++p)
        {
            auto& player = engine.getPadPlayer (c * StudioEngine::padsPerChannel + 100 + p);
            ASSERT_TRUE (player.load (engine.getFormatManager(), engine.getPadDiskThread(), file));
            if (p == 0)
            {
                rig.command ("addPadEffect", { c, 100 + p, "Delay" });
                rig.command ("addPadEffect", { c, 100 + p, "Booster" });
            }
        }

    std::vector<float> left ((size_t) rig.numSamples), right ((size_t) rig.numSamples);
    float* outputs[] = { left.data(), right.data() };
    auto block = [&] { engine.audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, rig.numSamples, {}); };
    auto countBlocks = [&] (int count)
    {
        HeapCounter::Scope heap;
        for (int i = 0; i < count; ++i)
            block();
        return heap.allocations();
    };

    rig.command ("playPad", { 0, 0 });
    block();
    for (int c = 1; c < 5; ++c)
        for (int p = 0; p < 3; ++p)
            rig.command ("playPad", { c, 100 + p }); // pending: the last of each channel lands on the downbeat

    auto allocations = countBlocks (400); // two downbeats: audio restarts inside blocks
    rig.command ("stopPadChannel", { 2 });  // its chain rings on, then resets
    allocations += countBlocks (700);

    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (rig.command ("getPadIsPlaying", { 1, 102 }));

    for (int c = 1; c < 5; ++c)
        for (int p = 0; p < 3; ++p)
            engine.getPadPlayer (c * StudioEngine::padsPerChannel + 100 + p).unload();
    file.deleteFile();
}
} // namespace
} // namespace ktr
