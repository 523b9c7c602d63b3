/*
 * Measures metronome clicks in rendered audio. Commands set metre, tempo and metronome, may seek,
 * and then play; clickOnsets finds where the clicks start in the left output. The sample after an
 * onset tells a high click from a low one, because a click is a sine that begins at zero. The seek
 * matters: after a seek to 0 a click falls on sample 0, while play alone first clicks on the next
 * grid line.
 */
#include "tests/daw/DawTestRig.h"

#include <gtest/gtest.h>

// The metronome, heard on the rendered outputs: where each click starts, which pitch it has,
// how long it rings, and that a stop cuts it.

namespace ktr
{
namespace
{
using test::clickOnsets;
using test::clickSecondSample;
using test::DawRig;

// Tempo counts quarter notes and a click falls on each denominator unit, so the spacing is 48000 *
// 60 / bpm * 4 / denominator. 6/8 at 120 gives 24000 * 4 / 8 = 12000, and 3/4 at 90 gives 32000.
struct GridCase
{
    const char* label;
    int numerator, denominator;
    double bpm;
    int samplesBetweenClicks; // at 48 kHz
    int highEvery;            // clicks per bar
};

const GridCase grids[] = {
    { "4/4 at 120", 4, 4, 120.0, 24000, 4 },
    { "6/8 at 120", 6, 8, 120.0, 12000, 6 },
    { "2/2 at 120", 2, 2, 120.0, 48000, 2 },
    { "3/4 at 90", 3, 4, 90.0, 32000, 3 },
};

class MetronomeGrid : public ::testing::TestWithParam<std::tuple<GridCase, int>>
{
};

TEST_P (MetronomeGrid, ClicksStartOnExactSamplesWithTheHighOneOnEachBar)
{
    const auto [grid, n] = GetParam();
    DawRig rig (48000.0, n);
    rig.command ("dawSetTimeSignature", { grid.numerator, grid.denominator });
    rig.command ("dawSetBPM", { grid.bpm });
    rig.command ("dawSetMetronomeEnabled", { true });
    rig.command ("dawPlay");

    // Nine clicks include at least one high click in every grid. The extra 2000 samples hold the
    // whole ninth click of 1440 samples and end before a tenth could start.
    const int total = grid.samplesBetweenClicks * 9 + 2000;
    const auto left = rig.renderLeft (total, n);
    const auto onsets = clickOnsets (left);

    // Playing from beat 0 without a seek: the first click is at the first grid line after 0.
    std::vector<int> expected;
    for (int k = 1; k <= 9; ++k)
        expected.push_back (k * grid.samplesBetweenClicks);

    ASSERT_EQ (onsets, expected) << grid.label << " block " << n;

    for (size_t k = 0; k < onsets.size(); ++k)
    {
        const bool high = (k + 1) % (size_t) grid.highEvery == 0;
        EXPECT_NEAR (left[(size_t) onsets[k] + 1], clickSecondSample (high ? 1760.0 : 880.0, 48000.0), 1e-6f)
            << grid.label << " click " << k + 1;
    }
}

// GoogleTest allows only letters, digits and underscores in these names, so the label with its
// slash cannot serve. 6/8 at 120 becomes "6over8at120_block" and the block size.
std::string gridName (const ::testing::TestParamInfo<MetronomeGrid::ParamType>& info)
{
    const auto& grid = std::get<0> (info.param);
    return std::to_string (grid.numerator) + "over" + std::to_string (grid.denominator) + "at" + std::to_string ((int) grid.bpm)
         + "_block" + std::to_string (std::get<1> (info.param));
}

INSTANTIATE_TEST_SUITE_P (GridsAndBlocks, MetronomeGrid,
                          ::testing::Combine (::testing::ValuesIn (grids), ::testing::ValuesIn (test::blockSizes())),
                          gridName);

TEST (Metronome, SeekToZeroClicksAtOnceAndHigh)
{
    for (const auto n : test::blockSizes())
    {
        DawRig rig (48000.0, n);
        rig.command ("dawSetMetronomeEnabled", { true });
        rig.command ("dawSeekBeats", { 0.0 });
        rig.command ("dawPlay");

        const auto left = rig.renderLeft (30000, n);
        const auto onsets = clickOnsets (left);
        // The click on beat 0 opens a bar and is high, the one on beat 1 is low. The 30000 samples
        // end before beat 2 at 48000.
        ASSERT_EQ (onsets, (std::vector<int> { 0, 24000 })) << n;
        EXPECT_NEAR (left[1], clickSecondSample (1760.0, 48000.0), 1e-6f) << n;
        EXPECT_NEAR (left[24001], clickSecondSample (880.0, 48000.0), 1e-6f) << n;
    }
}

TEST (Metronome, ClickRingsThirtyMillisecondsWithALinearDecay)
{
    DawRig rig (48000.0, 256);
    rig.command ("dawSetMetronomeEnabled", { true });
    rig.command ("dawSeekBeats", { 0.0 });
    rig.command ("dawPlay");

    const auto left = rig.renderLeft (4000, 256);
    const int length = 1440; // 30 ms at 48 kHz

    for (int i = 1; i < length; ++i)
    {
        const auto phase = 1760.0 * juce::MathConstants<double>::twoPi / 48000.0 * i;
        // A sine from phase 0, scaled by 0.8 and fading in a straight line to zero at sample 1440.
        // Halfway, at 720, the gain is 0.5 * 0.8 = 0.4.
        const auto expected = std::sin ((float) phase) * ((float) (length - i) / (float) length) * 0.8f;
        ASSERT_NEAR (left[(size_t) i], expected, 2e-6f) << "sample " << i;
    }

    // Compared exactly: once the click is over, not even a tiny remainder may be left in the
    // output.
    for (int i = length; i < 4000; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f) << "sample " << i;
}

TEST (Metronome, ClickIsOnEveryOutputAndClampedThere)
{
    DawRig rig (48000.0, 128);
    rig.command ("dawSetMetronomeEnabled", { true });
    rig.command ("dawSeekBeats", { 0.0 });
    rig.command ("dawPlay");

    const auto outs = rig.render (128, 4);

    // The vectors are compared whole, so the four outputs must agree in every sample.
    for (size_t k = 1; k < outs.size(); ++k)
        EXPECT_EQ (outs[k], outs[0]) << "output " << k;

    for (auto v : outs[0])
        EXPECT_LE (std::abs (v), 1.0f);
}

TEST (Metronome, StopCutsAClickAndNoClickWhileStoppedOffOrPaused)
{
    struct Case { const char* label; const char* command; };
    const Case cases[] = { { "stop", "dawStop" }, { "pause", "dawPause" }, { "metronome off", "dawSetMetronomeEnabled" } };

    for (const auto& c : cases)
    {
        DawRig rig (48000.0, 128);
        rig.command ("dawSetMetronomeEnabled", { true });
        rig.command ("dawSeekBeats", { 0.0 });
        rig.command ("dawPlay");

        // One block of 128 is far shorter than the click's 1440 samples, so the command below
        // arrives while it still rings. Sample 1 is read because sample 0 of the sine is zero.
        const auto first = rig.render (128);
        EXPECT_NE (first[0][1], 0.0f) << c.label;

        rig.command (c.command, { false });

        // 400 blocks are 51200 samples, more than two beats of 24000, so the loop would catch a
        // later click as well as the tail of the cut one.
        for (int b = 0; b < 400; ++b)
        {
            const auto outs = rig.render (128);
            for (auto v : outs[0])
                ASSERT_EQ (v, 0.0f) << c.label << " block " << b;
        }
    }
}
} // namespace
} // namespace ktr
