#include "tests/studio/PadTestRig.h"

#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

// The pad clock allocates nothing on the audio thread: not while 16 channels sequence dense
// loops, not on pass ends, pending launches or scene changes.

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
} // namespace
} // namespace ktr
