/*
 * Known signals run through the de-esser pedals and their core, and the tests measure what comes
 * out: the listen band, the reduction law, the crossover tuning, channel layouts and non-finite
 * samples. Reduction cannot be read from the output level alone, so the helpers run a second
 * Linkwitz-Riley crossover over the same dry input and compare its bands with the output. Level
 * checks use a late window of the output, after filters and envelope have settled.
 */
#include "effects/PitchPedals.h"
#include "tests/effects/PitchTestSignals.h"

#include <gtest/gtest.h>

#include <ostream>

#include <limits>

namespace ktr
{
namespace
{
using namespace ktr::test;

/** Mono de-esser at rate with parameters set through the pedal's own door. */
struct MonoDeEsser
{
    // Parameters go in before prepare, so the first block already runs with them.
    explicit MonoDeEsser (double rateToUse, std::initializer_list<std::pair<const char*, float>> parameters = {})
        : rate (rateToUse)
    {
        for (const auto& [name, value] : parameters)
            pedal.setParameter (name, value);

        pedal.prepare ({ rate, 512, 1 });
    }

    // Takes the signal by value: the pedal works in place on this copy, and the caller keeps the
    // dry input to compare with.
    std::vector<float> process (std::vector<float> mono)
    {
        inBlocks (mono, 512, [&] (const float* p, int n)
        {
            // The cast is allowed because the pointer leads into mono, which is not const.
            float* channels[] = { const_cast<float*> (p) };
            juce::dsp::AudioBlock<float> block (channels, 1, (size_t) n);
            pedal.process (block);
        });
        return mono;
    }

    double rate;
    DeEsserPedal pedal;
};

//==============================================================================
struct ListenCase
{
    double hz;
    double minDb, maxDb; // output level relative to the input
};

// GoogleTest finds this by argument lookup and prints it for a failing case instead of the raw
// bytes of the struct.
void PrintTo (const ListenCase& c, std::ostream* os) { *os << c.hz << " Hz"; }

class DeEsserListen : public ::testing::TestWithParam<ListenCase> {};

TEST_P (DeEsserListen, OutputsTheHighBandAlone)
{
    const auto [hz, minDb, maxDb] = GetParam();
    MonoDeEsser deEsser (48000.0, { { "listen", 1.0f } }); // freq 6000 Hz by default
    const auto input = sine (hz, 48000.0, 24000);
    const auto output = deEsser.process (input);
    // A quarter of a second, which holds a whole number of cycles of each tested tone, so the end
    // of the output and the start of the input can be compared by RMS.
    const int window = 12000;
    const double gainDb = rmsDb (output.data() + output.size() - window, window) - rmsDb (input.data(), window);

    // The limits follow the fourth-order slope. At 3 kHz, an octave under the split, the high band
    // is 0.5^4 / (1 + 0.5^4) = 0.059, about -24.6 dB, inside the -40 to -15 dB allowed.
    EXPECT_GE (gainDb, minDb) << hz << " Hz";
    EXPECT_LE (gainDb, maxDb) << hz << " Hz";
}

// A fourth-order split at 6 kHz: 1 kHz is about 62 dB down, 9 kHz about 1.6 dB.
INSTANTIATE_TEST_SUITE_P (DeEsser, DeEsserListen,
                          ::testing::Values (ListenCase { 1000.0, -200.0, -50.0 }, ListenCase { 3000.0, -40.0, -15.0 },
                                             ListenCase { 9000.0, -2.5, 0.1 }, ListenCase { 15000.0, -0.5, 0.1 }));

//==============================================================================
/** The crossover's own split of a tone, to read how much the de-esser turned the high band down:
    the output is gain x high + low, so gain = <output - low, high> / <high, high>. */
double highBandReductionDb (const std::vector<float>& input, const std::vector<float>& output, double rate, float crossoverHz, int window)
{
    // This filter must have the pedal's cutoff and start from rest like the pedal's own, otherwise
    // the bands differ in phase from those inside the output and the projection is wrong.
    juce::dsp::LinkwitzRileyFilter<float> split;
    split.prepare ({ rate, 512, 1 });
    split.setCutoffFrequency (crossoverHz);
    double cross = 0.0, energy = 0.0;
    const int start = (int) input.size() - window;

    for (int i = 0; i < (int) input.size(); ++i)
    {
        float low = 0.0f, high = 0.0f;
        // Samples before the window are filtered too, because the filter's state depends on all
        // earlier input.
        split.processSample (0, input[(size_t) i], low, high);

        if (i >= start)
        {
            cross += ((double) output[(size_t) i] - low) * high;
            energy += (double) high * high;
        }
    }

    // Positive means turned down: a gain of 0.25 reads as 12.04 dB and a gain of 1 as 0. The input
    // needs energy in the high band within the window, since energy is the divisor.
    return -20.0 * std::log10 (cross / energy);
}

/** The peak level of the crossover's high band for a steady tone, in dB. */
double highBandPeakDb (const std::vector<float>& input, double rate, float crossoverHz)
{
    juce::dsp::LinkwitzRileyFilter<float> split;
    split.prepare ({ rate, 512, 1 });
    split.setCutoffFrequency (crossoverHz);
    float peak = 0.0f;

    for (int i = 0; i < (int) input.size(); ++i)
    {
        float low = 0.0f, high = 0.0f;
        split.processSample (0, input[(size_t) i], low, high);

        // The first half is left out so that the filter's starting transient cannot pass for the
        // peak of the steady tone.
        if (i > (int) input.size() / 2)
            peak = std::max (peak, std::abs (high));
    }

    return 20.0 * std::log10 (peak);
}

// expectedDb is 0.875 x overDb, capped at 24 x rangeValue and never below 0. For 20 dB over with
// range 0.5 the slope gives 17.5 and the cap makes it 12; for 30 dB over with range 1 it is 26.25,
// capped to 24.
struct LawCase
{
    double overDb;  // high-band peak above the threshold
    float rangeValue;
    double expectedDb;
};

void PrintTo (const LawCase& c, std::ostream* os) { *os << c.overDb << " dB over, range value " << c.rangeValue; }

class DeEsserReduction : public ::testing::TestWithParam<LawCase> {};

TEST_P (DeEsserReduction, TurnsTheHighBandDownByTheLaw)
{
    const auto [overDb, rangeValue, expectedDb] = GetParam();
    const double rate = 48000.0;
    const auto input = sine (8000.0, rate, 24000, 0.5f);
    // Set from the measured high band and not from the tone's own level, as the split already
    // takes about 2.4 dB off 8 kHz.
    const double thresholdDb = highBandPeakDb (input, rate, 6000.0f) - overDb;

    // The threshold control runs from 0 to 1 over -60 to 0 dB, so a level is turned back into a
    // control value here: -18 dB becomes 0.7.
    MonoDeEsser deEsser (rate, { { "threshold", (float) ((thresholdDb + 60.0) / 60.0) }, { "range", rangeValue } });
    const auto output = deEsser.process (input);

    // The envelope rides a little under the sampled peaks (0.3 ms attack), so the reduction
    // may fall short of the law by a fraction of a dB, never exceed it.
    EXPECT_NEAR (highBandReductionDb (input, output, rate, 6000.0f, 12000), expectedDb, 0.3)
        << overDb << " dB over, range " << 24.0f * rangeValue << " dB";
}

// 8:1 above the threshold (0.875 dB per dB), at most the range, nothing below the threshold.
INSTANTIATE_TEST_SUITE_P (DeEsser, DeEsserReduction,
                          ::testing::Values (LawCase { 20.0, 0.5f, 12.0 }, LawCase { 5.0, 0.5f, 4.375 },
                                             LawCase { 10.0, 0.5f, 8.75 }, LawCase { 30.0, 1.0f, 24.0 },
                                             LawCase { -6.0, 0.5f, 0.0 }, LawCase { 20.0, 0.0f, 0.0 }));

TEST (DeEsserReduction, SlopeIsEightToOne)
{
    // Independent of how far under the peaks the envelope rides: 4 dB more level, 3.5 dB more
    // reduction.
    const double rate = 48000.0;
    const auto input = sine (8000.0, rate, 24000, 0.5f);
    const double peakDb = highBandPeakDb (input, rate, 6000.0f);
    double reduction[2] = {};

    for (int k = 0; k < 2; ++k)
    {
        // 6 and 10 dB over call for 5.25 and 8.75 dB, both far from the 24 dB cap, so the
        // difference shows the slope alone.
        const double thresholdDb = peakDb - (k == 0 ? 6.0 : 10.0);
        MonoDeEsser deEsser (rate, { { "threshold", (float) ((thresholdDb + 60.0) / 60.0) }, { "range", 1.0f } });
        reduction[k] = highBandReductionDb (input, deEsser.process (input), rate, 6000.0f, 12000);
    }

    // The envelope's shortfall is about the same in both runs and cancels out, which allows a
    // tighter tolerance than the single readings get.
    EXPECT_NEAR (reduction[1] - reduction[0], 3.5, 0.05);
}

// The lowest threshold keeps the detector busy, yet a range of 0 leaves it nothing to take away.
// The two bands then add up to the input's level with shifted phase, so RMS is compared and not
// samples. The sawtooth has harmonics on both sides of the split.
TEST (DeEsserReduction, RangeZeroIsTheCrossoversAllPass)
{
    MonoDeEsser deEsser (48000.0, { { "range", 0.0f }, { "threshold", 0.0f } });
    const auto input = sawtooth (220.0, 48000.0, 24000);
    const auto output = deEsser.process (input);
    const int window = 12000;

    EXPECT_NEAR (rmsDb (output.data() + output.size() - window, window), rmsDb (input.data() + input.size() - window, window), 0.05);
}

//==============================================================================
TEST (DeEsserTuning, FirstBlockRetunesToTheChosenFrequency)
{
    DeEsserCore core;
    core.prepare ({ 48000.0, 512, 1 });
    // prepare leaves the crossover untuned at 0; the first process call sets it, so the value is
    // only meaningful after a block.
    EXPECT_EQ (core.getCrossoverHz(), 0.0f);

    std::vector<float> silence (512, 0.0f);
    float* channels[] = { silence.data() };
    juce::dsp::AudioBlock<float> block (channels, 1, silence.size());
    core.process (block);
    EXPECT_FLOAT_EQ (core.getCrossoverHz(), 6000.0f);

    // Changed after prepare: the next block has to pick it up without another prepare.
    core.setParameter ("freq", 1.0f);
    core.process (block);
    EXPECT_NEAR (core.getCrossoverHz(), 10000.0f, 0.01f);
}

TEST (DeEsserTuning, CrossoverStaysBelowNyquist)
{
    DeEsserCore core;
    // 10 kHz is still below the 11025 Hz Nyquist limit of this rate, but above the cap of 0.45 x
    // 22050 = 9922.5 Hz, so it is the cap that shows.
    core.setParameter ("freq", 1.0f); // 10 kHz
    core.prepare ({ 22050.0, 512, 1 });
    std::vector<float> tone = sine (1000.0, 22050.0, 512);
    float* channels[] = { tone.data() };
    juce::dsp::AudioBlock<float> block (channels, 1, tone.size());
    core.process (block);

    EXPECT_FLOAT_EQ (core.getCrossoverHz(), 0.45f * 22050.0f);
}

//==============================================================================
struct LayoutCase
{
    // twin picks the pedal variant made by createPitchPedal; the two counts are what prepare is
    // told and what the block then carries.
    const char* what;
    bool twin;
    int preparedChannels, blockChannels;
};

void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.what; }

class DeEsserLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (DeEsserLayout, BlocksOutsideTheLayoutPassUntouched)
{
    const auto& c = GetParam();
    auto pedal = createPitchPedal ("DeEsser", c.twin);
    // Listen makes any processing obvious: a 1 kHz tone would drop by about 62 dB, while an
    // untouched block stays equal bit for bit.
    pedal->setParameter ("listen", 1.0f);
    pedal->prepare ({ 48000.0, 512, (juce::uint32) c.preparedChannels });

    juce::AudioBuffer<float> buffer (c.blockChannels, 512);
    const auto tone = sine (1000.0, 48000.0, 512);

    for (int ch = 0; ch < c.blockChannels; ++ch)
        buffer.copyFrom (ch, 0, tone.data(), 512);

    // A deep copy, needed because process overwrites buffer.
    const auto original = buffer;
    juce::dsp::AudioBlock<float> block (buffer);
    pedal->process (block);

    for (int ch = 0; ch < c.blockChannels; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i)) << c.what;
}

// The five-channel case fits within the eight prepared and must still pass through, so the
// prepared count is not the only limit. The twin also leaves a lone channel alone.
INSTANTIATE_TEST_SUITE_P (DeEsser, DeEsserLayout,
                          ::testing::Values (LayoutCase { "more channels than prepared", false, 2, 3 },
                                             LayoutCase { "five channels", false, 8, 5 },
                                             LayoutCase { "one channel, twin", true, 2, 1 },
                                             LayoutCase { "prepared for no channel", false, 0, 1 }));

TEST (DeEsserLayout, StereoDetectionIsLinked)
{
    // Sibilance on the left only: the right channel's high band is turned down just as much.
    SynthDeEsserPedal pedal;
    pedal.setParameter ("threshold", 0.3f); // -42 dB
    pedal.setParameter ("range", 1.0f);
    pedal.prepare ({ 48000.0, 512, 2 });

    const auto loud = sine (8000.0, 48000.0, 24000, 0.5f);
    // 20 dB below the left but still above the threshold. Detected by itself, the right would get
    // only about half of the left's 24 dB, so unlinked detection fails the comparison below.
    const auto quiet = sine (8000.0, 48000.0, 24000, 0.05f);
    juce::AudioBuffer<float> buffer (2, 24000);
    buffer.copyFrom (0, 0, loud.data(), 24000);
    buffer.copyFrom (1, 0, quiet.data(), 24000);

    juce::dsp::AudioBlock<float> whole (buffer);

    for (size_t start = 0; start < 24000; start += 512)
    {
        // The sub-block is a view, so the pedal writes straight into buffer. 24000 is not a
        // multiple of 512 and the last chunk has 448 samples.
        auto chunk = whole.getSubBlock (start, std::min<size_t> (512, 24000 - start));
        pedal.process (chunk);
    }

    const std::vector<float> right (buffer.getReadPointer (1), buffer.getReadPointer (1) + 24000);
    const std::vector<float> left (buffer.getReadPointer (0), buffer.getReadPointer (0) + 24000);
    // Each channel is measured against its own dry tone, so the 20 dB between them does not enter
    // the result.
    EXPECT_NEAR (highBandReductionDb (quiet, right, 48000.0, 6000.0f, 12000), highBandReductionDb (loud, left, 48000.0, 6000.0f, 12000), 0.01);
    EXPECT_GT (highBandReductionDb (quiet, right, 48000.0, 6000.0f, 12000), 10.0);
}

TEST (DeEsserState, ANonFiniteSampleIsTakenAsSilenceWithoutTouchingItsNeighbours)
{
    // Sibilance on both channels, one bad sample on the left in the middle of a block: every
    // other sample of either channel comes out as if it had been 0.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        // First, inner and last sample of the first block, then one inside the second block, where
        // the filters and envelope already carry state.
        for (const int at : { 0, 100, 511, 700 })
        {
            // Each run builds a new pedal and the same seeded noise, so two runs differ only in
            // the one value placed on the left channel.
            const auto run = [] (float value, int position)
            {
                SynthDeEsserPedal pedal;
                pedal.setParameter ("threshold", 0.3f);
                pedal.prepare ({ 48000.0, 512, 2 });
                juce::AudioBuffer<float> buffer (2, 1024);
                const auto hiss = whiteNoise (1024, 0.3f, 7);
                buffer.copyFrom (0, 0, hiss.data(), 1024);
                buffer.copyFrom (1, 0, hiss.data(), 1024);
                buffer.setSample (0, position, value);
                juce::dsp::AudioBlock<float> whole (buffer);

                for (size_t start = 0; start < 1024; start += 512)
                {
                    auto chunk = whole.getSubBlock (start, 512);
                    pedal.process (chunk);
                }

                return buffer;
            };

            const auto output = run (bad, at);
            // The reference has a plain 0 in the same place, which is what the bad sample must be
            // taken for.
            const auto expected = run (0.0f, at);

            // Exact equality also rules out a NaN in the output, since NaN equals nothing. The
            // right channel is checked because linked detection could carry the bad value across.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 1024; ++i)
                    ASSERT_EQ (output.getSample (ch, i), expected.getSample (ch, i)) << bad << " at " << at << ": channel " << ch << ", sample " << i;
        }
    }
}

TEST (DeEsserState, RecoversAfterANonFiniteSample)
{
    MonoDeEsser deEsser (48000.0);
    auto input = sine (440.0, 48000.0, 24000);
    // Falls in the second block of 512, after the filters have taken in real signal.
    input[1000] = std::numeric_limits<float>::quiet_NaN();
    const auto output = deEsser.process (input);

    // Checking starts two whole blocks after the one with the bad sample; from there a NaN left in
    // a filter or the envelope would show.
    for (int i = 2048; i < (int) output.size(); ++i)
        ASSERT_TRUE (std::isfinite (output[(size_t) i])) << "still poisoned at sample " << i;

    // The window lies past sample 1000, so the input's own NaN stays out of the reference level.
    // 440 Hz is far below the split, so the level should come through nearly unchanged.
    EXPECT_NEAR (rmsDb (output.data() + 12000, 12000), rmsDb (input.data() + 12000, 12000), 0.1);
}
} // namespace
} // namespace ktr
