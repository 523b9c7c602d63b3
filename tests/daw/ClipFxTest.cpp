/*
 * Checks three clip effect helpers: how long a chain keeps sounding on silent input, which side
 * the pan lowers, and how a source is added to a track buffer. The tail test feeds a chain block
 * after block and counts the samples that sound, through a pedal whose output is non-zero even for
 * silence. The adding test relies on the JUCE buffer's cleared flag, so its buffers are cleared
 * explicitly first.
 */
#include "daw/DawClipFx.h"

#include <gtest/gtest.h>

namespace ktr
{
namespace
{
/** Adds a constant to every sample (so a tail fed silence still sounds) and counts resets. */
struct HumPedal final : AudioEffect
{
    juce::String getName() const override { return "Hum"; }
    void prepare (const juce::dsp::ProcessSpec&) override {}
    void process (juce::dsp::AudioBlock<float>& block) override
    {
        for (size_t c = 0; c < block.getNumChannels(); ++c)
            for (size_t i = 0; i < block.getNumSamples(); ++i)
                block.setSample ((int) c, (int) i, block.getSample ((int) c, (int) i) + 0.1f);
    }
    void setParameter (const juce::String&, float) override {}
    void reset() override { ++resets; }
    int resets = 0;
};

class ClipFxTail : public ::testing::TestWithParam<int> {};

TEST_P (ClipFxTail, RingsSixSecondsThenResetsOnceAndFallsSilent)
{
    const int n = GetParam();
    DawClipFxChain chain;
    auto hum = std::make_unique<HumPedal>();
    // The chain takes ownership on the next line; this pointer stays valid while the chain holds
    // the pedal, so its reset count can be read at the end.
    auto* pedal = hum.get();
    chain.effects.push_back (std::move (hum));
    chain.active = true;
    chain.tailRemaining = DawClipFx::tailLength (48000.0);
    ASSERT_EQ (chain.tailRemaining, 288000);

    juce::AudioBuffer<float> track (2, n);
    int soundingSamples = 0, blocks = 0;

    // Runs past the end of the tail: with n = 4096 there are 80 blocks, 71 of them sounding, which
    // counts 71 * 4096 = 290816 samples.
    while (blocks++ < 288000 / n + 10)
    {
        track.clear();
        DawClipFx::processTail (chain, track, n, 0.0f);
        if (! track.hasBeenCleared() && track.getMagnitude (0, n) > 0.0f)
            soundingSamples += n;
    }

    // Every block that starts within the 6 s sounds (the last may run past it); then silence.
    EXPECT_EQ (soundingSamples, (288000 + n - 1) / n * n);
    EXPECT_EQ (pedal->resets, 1);
    EXPECT_FALSE (chain.active);
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, ClipFxTail, ::testing::Values (64, 128, 1000, 4096));

TEST (ClipFx, TheTailLengthFollowsTheTrackRate)
{
    EXPECT_EQ (DawClipFx::tailLength (44100.0), 264600);
    // A rate of zero or below gives the 48 kHz length.
    EXPECT_EQ (DawClipFx::tailLength (0.0), 288000);
    EXPECT_EQ (DawClipFx::tailLength (-1.0), 288000);
}

struct PanCase
{
    float pan, left, right;
};

class ClipPan : public ::testing::TestWithParam<PanCase> {};

// The buffer holds ones, so each sample read back is that side's gain: pan -0.5 keeps left at 1
// and lowers right to 1 - 0.5.
TEST_P (ClipPan, ScalesOneSideOnly)
{
    juce::AudioBuffer<float> b (2, 16);
    b.clear();
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), 1.0f, 16);

    DawClipFx::applyClipPan (b, 16, GetParam().pan);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_FLOAT_EQ (b.getSample (0, i), GetParam().left);
        EXPECT_FLOAT_EQ (b.getSample (1, i), GetParam().right);
    }
}

INSTANTIATE_TEST_SUITE_P (ClipFx, ClipPan,
                          ::testing::Values (PanCase { 0.0f, 1.0f, 1.0f }, PanCase { -0.5f, 1.0f, 0.5f }, PanCase { 0.5f, 0.5f, 1.0f },
                                             PanCase { 1.0f, 0.0f, 1.0f }, PanCase { -1.0f, 1.0f, 0.0f }));

TEST (ClipFx, AddingCopiesIntoAClearTrackSpreadsMonoAndSkipsAClearSource)
{
    juce::AudioBuffer<float> track (2, 8), mono (1, 8), silent (2, 8);
    track.clear();
    silent.clear();
    for (int i = 0; i < 8; ++i)
        mono.setSample (0, i, (float) i);

    DawClipFx::addIntoTrackBuffer (track, silent, 8);
    EXPECT_TRUE (track.hasBeenCleared());

    DawClipFx::addIntoTrackBuffer (track, mono, 8);
    // This add meets a track that is no longer clear and must sum to 2 * i; a copy would leave i.
    DawClipFx::addIntoTrackBuffer (track, mono, 8);
    EXPECT_FALSE (track.hasBeenCleared());
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (track.getSample (0, i), 2.0f * (float) i);
        EXPECT_EQ (track.getSample (1, i), 2.0f * (float) i);
    }
}
} // namespace
} // namespace ktr
