/*
 * Renders constant inputs through a new rig and compares the output samples, or the values left in
 * the engine, with numbers worked out by hand. Track settings go in as page commands before the
 * render, and the commands for a track need the slot that adding it returned. Because the inputs
 * are constant, one sample can stand for a whole block where a test checks only one. The later
 * tests cover the output limits, refused mixer values and the input meters, whose decay shows only
 * across two consecutive renders on the same rig.
 */
#include "tests/daw/DawTestRig.h"

#include <gtest/gtest.h>

// The mix law, heard with monitored inputs as test sounds: a monitored input reaches its audio
// track as input x 1.5 x 0.8 on both sides, so every gain below is exact.

namespace ktr
{
namespace
{
using test::DawRig;

constexpr float monitorGain = 1.5f * 0.8f;

/** An audio track monitoring input `input`. */
int monitoringTrack (DawRig& rig, int input)
{
    const auto slot = (int) rig.command ("dawAddAudioTrack", { "in" });
    rig.command ("dawSetTrackInput", { slot, input });
    rig.command ("dawSetTrackMonitoring", { slot, true });
    return slot;
}

// The position in `levels` is the input index that monitoringTrack refers to, and the number of
// levels sets how many input channels the engine is given. `n` has to match the block length
// passed to render.
std::vector<std::vector<float>> constantInputs (std::initializer_list<float> levels, int n)
{
    std::vector<std::vector<float>> inputs;
    for (auto level : levels)
        inputs.emplace_back ((size_t) n, level);
    return inputs;
}

struct PanCase
{
    float pan, volume, left, right; // left and right gains on the track's signal
};

TEST (Mix, PanAndVolumeLaw)
{
    // Panning turns down only the opposite side, linearly, and leaves the centre at full gain;
    // volume then scales both. Pan 0.5 gives 0.5 left and 1 right, and volume 0.5 makes that 0.25
    // and 0.5.
    const PanCase cases[] = {
        { 0.0f, 1.0f, 1.0f, 1.0f },   { -1.0f, 1.0f, 1.0f, 0.0f },   { 1.0f, 1.0f, 0.0f, 1.0f },
        { 0.5f, 1.0f, 0.5f, 1.0f },   { -0.5f, 1.0f, 1.0f, 0.5f },   { 0.0f, 1.5f, 1.5f, 1.5f },
        { 0.5f, 0.5f, 0.25f, 0.5f },  { 3.0f, 2.0f, 0.0f, 1.5f }, // clamped to pan 1, volume 1.5
    };

    for (const auto& c : cases)
    {
        DawRig rig;
        const auto slot = monitoringTrack (rig, 0);
        rig.command ("dawSetTrackPan", { slot, c.pan });
        rig.command ("dawSetTrackVolume", { slot, c.volume });

        // Low enough that the loudest case stays below the output limit of 1: 0.25 x 1.2 x 1.5 =
        // 0.45.
        const float in = 0.25f;
        const auto outs = rig.render (128, 2, constantInputs ({ in }, 128));

        for (int i = 0; i < 128; ++i)
        {
            ASSERT_FLOAT_EQ (outs[0][(size_t) i], in * monitorGain * c.left) << "pan " << c.pan << " volume " << c.volume;
            ASSERT_FLOAT_EQ (outs[1][(size_t) i], in * monitorGain * c.right) << "pan " << c.pan << " volume " << c.volume;
        }
    }
}

TEST (Mix, MuteSoloAndTheirCombinations)
{
    // The unequal inputs let the sum tell which tracks played: 0.1 is A alone, 0.2 B alone, 0.3
    // both. A track that is soloed and muted is silent itself, yet its solo still keeps the other
    // one out.
    struct Case
    {
        const char* label;
        bool muteA, soloA, muteB, soloB;
        float expected; // sum of what reaches the output, in units of one track
    };

    // Track A hears input 0 (0.1), track B input 1 (0.2).
    const Case cases[] = {
        { "both play", false, false, false, false, 0.3f },
        { "A muted", true, false, false, false, 0.2f },
        { "A soloed", false, true, false, false, 0.1f },
        { "both soloed", false, true, false, true, 0.3f },
        { "A soloed and muted: all silent", true, true, false, false, 0.0f },
        { "B soloed, A muted", true, false, false, true, 0.2f },
    };

    for (const auto& c : cases)
    {
        DawRig rig;
        const auto a = monitoringTrack (rig, 0);
        const auto b = monitoringTrack (rig, 1);
        // Set explicitly so the expected sums don't depend on the volume a new track starts with.
        rig.command ("dawSetTrackVolume", { a, 1.0 });
        rig.command ("dawSetTrackVolume", { b, 1.0 });
        rig.command ("dawSetTrackMute", { a, c.muteA });
        rig.command ("dawSetTrackSolo", { a, c.soloA });
        rig.command ("dawSetTrackMute", { b, c.muteB });
        rig.command ("dawSetTrackSolo", { b, c.soloB });

        const auto outs = rig.render (64, 2, constantInputs ({ 0.1f, 0.2f }, 64));
        EXPECT_FLOAT_EQ (outs[0][10], c.expected * monitorGain) << c.label;
        EXPECT_FLOAT_EQ (outs[1][10], c.expected * monitorGain) << c.label;

        // muted tracks are still metered
        EXPECT_FLOAT_EQ (rig.engine->getTracks()[a].peak.load(), 0.1f * monitorGain) << c.label;
    }
}

TEST (Mix, FurtherOutputsCarryTheRightChannel)
{
    DawRig rig;
    const auto slot = monitoringTrack (rig, 0);
    // Hard right makes the two sides differ (0 and 0.3), so a further output fed from the left
    // would show.
    rig.command ("dawSetTrackPan", { slot, 1.0 });
    rig.command ("dawSetTrackVolume", { slot, 1.0 });

    const auto outs = rig.render (64, 4, constantInputs ({ 0.25f }, 64));
    EXPECT_EQ (outs[0][5], 0.0f);
    EXPECT_FLOAT_EQ (outs[1][5], 0.25f * monitorGain);
    EXPECT_EQ (outs[2], outs[1]);
    EXPECT_EQ (outs[3], outs[1]);
}

// Two tracks on one input add up to 0.9 x 1.2 x 1.5 x 2 = 3.24, well past the limit. Infinity must
// give 0, not the limit of 1, so non-finite samples can't simply be clamped.
TEST (Mix, ClampedToUnityAndNonFiniteSamplesBecomeSilence)
{
    struct Case { const char* label; float input; float expected; };
    const Case cases[] = {
        { "loud", 0.9f, 1.0f },
        { "loud negative", -0.9f, -1.0f },
        { "NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { "infinity", std::numeric_limits<float>::infinity(), 0.0f },
    };

    for (const auto& c : cases)
    {
        DawRig rig;
        monitoringTrack (rig, 0);
        monitoringTrack (rig, 0);
        // Slots 0 and 1 are the two tracks just added to an empty rig.
        rig.command ("dawSetTrackVolume", { 0, 1.5 });
        rig.command ("dawSetTrackVolume", { 1, 1.5 });

        const auto outs = rig.render (64, 2, constantInputs ({ c.input }, 64));

        for (const auto& out : outs)
            for (auto v : out)
                ASSERT_EQ (v, c.expected) << c.label;
    }
}

TEST (Mix, OutputsAreClearedFirstAndSilentWithoutTracks)
{
    DawRig rig;
    const auto outs = rig.render (128, 3); // the rig fills outputs with 0.5 before the call

    for (const auto& out : outs)
        for (auto v : out)
            ASSERT_EQ (v, 0.0f);
}

TEST (Mix, MixerValuesRefuseNonFiniteWithAMessage)
{
    const juce::var nan (std::numeric_limits<double>::quiet_NaN());

    struct Case { const char* command; juce::var value; };
    const Case cases[] = {
        { "dawSetTrackVolume", nan }, { "dawSetTrackVolume", "inf" },
        { "dawSetTrackPan", nan }, { "dawSetTrackPan", "-inf" },
        { "dawSetTrackPitch", nan }, { "dawSetTrackPitch", juce::var (std::numeric_limits<double>::infinity()) },
    };

    for (const auto& c : cases)
    {
        DawRig rig;
        const auto slot = (int) rig.command ("dawAddMidiTrack", { "x" });
        // These values are exact in both double and float, so the checks below can use plain
        // equality.
        rig.command ("dawSetTrackVolume", { slot, 0.5 });
        rig.command ("dawSetTrackPan", { slot, -0.5 });
        rig.command ("dawSetTrackPitch", { slot, 3.0 });

        rig.command (c.command, { slot, c.value });

        const auto& track = rig.engine->getTracks()[slot];
        EXPECT_EQ (track.volume.load(), 0.5f) << c.command;
        EXPECT_EQ (track.pan.load(), -0.5f) << c.command;
        EXPECT_EQ (track.pitch.load(), 3.0f) << c.command;
        EXPECT_TRUE (rig.engine->getLastLoadLog().startsWith (juce::String::fromUTF8 ("⚠️ ") + c.command)) << c.command;
    }
}

TEST (Mix, InputPeaksRiseOnTheSignedMaximumAndDecay)
{
    DawRig rig;
    rig.render (64, 2, constantInputs ({ 0.5f, -0.5f }, 64));
    EXPECT_EQ (rig.engine->getInputPeak (0), 0.5f);
    EXPECT_EQ (rig.engine->getInputPeak (1), 0.0f) << "an all-negative block does not raise the meter";

    // The new block's 0.1 is below the decayed peak of 0.5 x 0.95 = 0.475, so the meter shows the
    // decay. Passing one input instead of two also makes the input count drop to 1.
    rig.render (64, 2, constantInputs ({ 0.1f }, 64));
    EXPECT_FLOAT_EQ (rig.engine->getInputPeak (0), 0.5f * 0.95f);
    EXPECT_EQ (rig.engine->getInputCount(), 1);
}
} // namespace
} // namespace ktr
