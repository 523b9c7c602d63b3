/*
 * Feeds synthetic tones and noise through the pitch detector and holds the frequency and
 * confidence it publishes to limits in cents and in certainty. The usual path is reset() with a
 * rate, then the signal block by block through readAll(), which loads both published values after
 * each block; the tests judge that list or its last entry. A confidence of exactly 0 stands for no
 * pitch, and such readings keep an older frequency, so several tests skip them. The last two tests
 * leave the detector aside and compare the difference functions with plain loops bit for bit, so a
 * faster form may not change one rounding.
 */
#include "effects/pitch/PitchDetector.h"
#include "effects/pitch/YinDifference.h"
#include "tests/effects/PitchTestSignals.h"
#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <limits>

namespace ktr
{
namespace
{
using namespace ktr::test;

/** What a tuner sees while a signal is fed in 512-sample blocks: every published reading. */
struct Reading
{
    // Counts from 0, so at the default size block b is read once (b + 1) x 512 samples are in.
    int block;
    // The values standing when the block is through. At 48 kHz a 512-sample block spans at least
    // two hops of 240, so a result replaced within the block is not seen here.
    float hz, confidence;
};

// The detector is not reset here: a second call carries on the same stream, which the silence and
// jump tests rely on. Callers that need just the final state drop the result and load the
// detector's values themselves.
std::vector<Reading> readAll (PitchDetector& detector, const std::vector<float>& signal, int blockSize = 512)
{
    std::vector<Reading> readings;
    int block = 0;
    inBlocks (signal, blockSize, [&] (const float* p, int n)
    {
        detector.process (p, n);
        readings.push_back ({ block++, detector.frequency.load(), detector.confidence.load() });
    });
    return readings;
}

//==============================================================================
struct SettingsCase
{
    double rate;
    // Input samples per analysis sample: 96 kHz with 2 and 192 kHz with 4 both come down to 48
    // kHz.
    int decimation;
    double analysisRate;
    // Counted in analysis samples, so 48, 96 and 192 kHz share one set. The lags bound the pitch
    // range: at 48 kHz, 48000 / 32 is 1500 Hz at the top and 48000 / 1372 is just under 35 Hz at
    // the bottom.
    int windowLength, minLag, maxLag, hop;
    // Follows the input rate, not the analysis rate: 96 kHz expects 0.998364 where 48 kHz expects
    // 0.996728, though both analyse at 48 kHz.
    float dcCoefficient;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// struct; without it a failing case is shown as raw bytes.
void PrintTo (const SettingsCase& c, std::ostream* os) { *os << c.rate << " Hz"; }

class PitchDetectorSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P (PitchDetectorSettings, FollowTheInputRate)
{
    const auto& c = GetParam();
    PitchDetector detector;
    detector.reset (c.rate);
    const auto& s = detector.getSettings();

    EXPECT_EQ (s.decimation, c.decimation);
    EXPECT_DOUBLE_EQ (s.analysisRate, c.analysisRate);
    EXPECT_EQ (s.windowLength, c.windowLength);
    EXPECT_EQ (s.minLag, c.minLag);
    EXPECT_EQ (s.maxLag, c.maxLag);
    EXPECT_EQ (s.hop, c.hop);
    // The table gives six decimals, so the tolerance is one unit in the last of them.
    EXPECT_NEAR (s.dcCoefficient, c.dcCoefficient, 1.0e-6f);
}

// 44.1 kHz: 5 ms is 220.5 samples, which goes to 220 (not 221).
INSTANTIATE_TEST_SUITE_P (PitchDetector, PitchDetectorSettings,
                          ::testing::Values (SettingsCase { 22050, 1, 22050, 512, 14, 630, 128, 0.992876f },
                                             SettingsCase { 44100, 1, 44100, 838, 29, 1260, 220, 0.996438f },
                                             SettingsCase { 48000, 1, 48000, 912, 32, 1372, 240, 0.996728f },
                                             SettingsCase { 96000, 2, 48000, 912, 32, 1372, 240, 0.998364f },
                                             SettingsCase { 192000, 4, 48000, 912, 32, 1372, 240, 0.999f }));

TEST (PitchDetectorReset, UnusableRateConfiguresFor48k)
{
    // NaN fails every ordered comparison, so a guard written as rate <= 0 would let it through;
    // that is why it stands beside zero and a negative rate.
    for (const double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN() })
    {
        PitchDetector detector;
        // Puts other settings in place first. A reset that merely ignored the bad rate would keep
        // the decimation of 2 from 96 kHz; window and hop are 912 and 240 at both rates, so the
        // decimation check is the one that tells the two apart.
        detector.reset (96000.0);
        detector.reset (rate);
        EXPECT_EQ (detector.getSettings().decimation, 1) << rate;
        EXPECT_EQ (detector.getSettings().windowLength, 912) << rate;
        EXPECT_EQ (detector.getSettings().hop, 240) << rate;
        EXPECT_EQ (detector.frequency.load(), 0.0f);
        EXPECT_EQ (detector.confidence.load(), 0.0f);
    }
}

//==============================================================================
/** Sines from 40 Hz to 1450 Hz on a grid that falls between notes as often as on them. */
std::vector<double> sineGrid()
{
    std::vector<double> hz;

    // Each step is an eighth of an octave, 150 cents: 40, 43.6, 47.6 and so on. The last value
    // below the limit is about 1396 Hz.
    for (double f = 40.0; f < 1450.0; f *= std::pow (2.0, 1.0 / 8.0))
        hz.push_back (f);

    // The next step would land near 1522 Hz, so the top of the grid is added by hand.
    hz.push_back (1450.0);
    return hz;
}

class PitchDetectorAccuracy : public ::testing::TestWithParam<double> {};

// Splits the readings at 0.1 s: later ones must be within 1 cent, earlier ones within 50, which
// still rules out an octave error of 1200 cents. A new detector per tone keeps the previous pitch
// from influencing the first readings.
TEST_P (PitchDetectorAccuracy, SinesWithinOneCentWithoutOctaveErrors)
{
    const double rate = GetParam();

    for (const double hz : sineGrid())
    {
        PitchDetector detector;
        detector.reset (rate);
        const auto readings = readAll (detector, sine (hz, rate, (int) (0.25 * rate)));
        // Rounds down to whole blocks: at 48 kHz 4800 / 512 is 9.4, so block 9 is the first that
        // counts as settled.
        const int settledBlock = (int) (0.1 * rate / 512);
        double worstCents = 0.0, worstEarlyCents = 0.0;

        for (const auto& r : readings)
        {
            // Without confidence the frequency is an old value, or 0 before the first result, and
            // the distance in cents from 0 Hz is not finite.
            if (r.confidence <= 0.0f)
                continue;

            // A reference, so the line below updates whichever of the two maxima this block
            // belongs to.
            auto& worst = r.block >= settledBlock ? worstCents : worstEarlyCents;
            worst = std::max (worst, std::abs (cents (r.hz, hz)));
        }

        EXPECT_LT (worstCents, 1.0) << hz << " Hz at " << rate;
        EXPECT_LT (worstEarlyCents, 50.0) << hz << " Hz at " << rate << ": a reading before settling jumped";
        // Needed beside the two limits above: a detector that never gave confidence would leave
        // both maxima at 0 and pass them.
        EXPECT_GT (readings.back().confidence, 0.95f) << hz << " Hz at " << rate;
    }
}

TEST_P (PitchDetectorAccuracy, BrightTonesFrom196HzWithinFiveCents)
{
    const double rate = GetParam();

    // Steps of a sixth of an octave, which is a whole tone.
    for (double hz = 196.0; hz <= 1450.0; hz *= std::pow (2.0, 1.0 / 6.0))
    {
        for (const bool isSquare : { false, true })
        {
            PitchDetector detector;
            detector.reset (rate);
            const auto tone = isSquare ? square (hz, rate, (int) (0.25 * rate)) : sawtooth (hz, rate, (int) (0.25 * rate));
            const auto readings = readAll (detector, tone);
            const int settledBlock = (int) (0.1 * rate / 512);
            double worst = 0.0;

            // Confidence is not looked at here, unlike in the sine test: from the settled block
            // on, every published frequency has to be right.
            for (const auto& r : readings)
                if (r.block >= settledBlock)
                    worst = std::max (worst, std::abs (cents (r.hz, hz)));

            EXPECT_LT (worst, 5.0) << (isSquare ? "square " : "sawtooth ") << hz << " Hz at " << rate;
            EXPECT_GT (readings.back().confidence, 0.8f) << hz << " Hz at " << rate;
        }
    }
}

TEST_P (PitchDetectorAccuracy, WhiteNoiseNeverGivesConfidence)
{
    const double rate = GetParam();

    for (const juce::int64 seed : { 1, 2, 3, 4 })
    {
        for (const float amplitude : { 0.02f, 0.5f })
        {
            PitchDetector detector;
            detector.reset (rate);

            // The comparison with 0 is exact and covers each block, so a single doubtful reading
            // during half a second of noise fails the test.
            for (const auto& r : readAll (detector, whiteNoise ((int) (0.5 * rate), amplitude, seed)))
                ASSERT_EQ (r.confidence, 0.0f) << "seed " << seed << " block " << r.block << " read " << r.hz;
        }
    }
}

// At 48 kHz a 34 Hz period is 1412 samples, past the longest lag of 1372. A 1600 Hz period is 30
// samples, short of the least lag of 32, but two periods make 60 and do lie in the range, which is
// what makes the high tones tempting.
TEST_P (PitchDetectorAccuracy, TonesOutsideTheRangeGiveNoConfidence)
{
    const double rate = GetParam();

    // Above 1500 Hz the period is shorter than the shortest lag; its multiples must not be read
    // as a subharmonic (1700 Hz as 850 Hz). Below 35 Hz the dip lies beyond the longest lag.
    for (const double hz : { 20.0, 30.0, 34.0, 1600.0, 1700.0, 2000.0, 2500.0, 4000.0 })
    {
        PitchDetector detector;
        detector.reset (rate);

        for (const auto& r : readAll (detector, sine (hz, rate, (int) (0.3 * rate))))
            ASSERT_EQ (r.confidence, 0.0f) << hz << " Hz at " << rate << " read as " << r.hz;
    }
}

TEST_P (PitchDetectorAccuracy, BrightNotesBelow52HzWithinFiveCents)
{
    // Periods longer than the 19 ms window: a stretch of one period can match a shifted stretch
    // a little short of the true period, which read such notes 40 to 90 cents sharp.
    const double rate = GetParam();

    // From 35.5 to 52 Hz in twelve steps that are exact in binary, so 52 itself is included. Its
    // period is 19.2 ms, still just longer than the window.
    for (double hz = 35.5; hz <= 52.0; hz += 1.5)
    {
        for (const bool isSquare : { false, true })
        {
            PitchDetector detector;
            detector.reset (rate);
            const auto tone = isSquare ? square (hz, rate, (int) (0.5 * rate)) : sawtooth (hz, rate, (int) (0.5 * rate));
            const auto readings = readAll (detector, tone);
            // Settling is given 0.2 s here, twice as long as for the higher tones, and the tone
            // lasts 0.5 s to leave enough blocks after it.
            const int settledBlock = (int) (0.2 * rate / 512);
            double worst = 0.0;

            for (const auto& r : readings)
                if (r.block >= settledBlock && r.confidence > 0.0f)
                    worst = std::max (worst, std::abs (cents (r.hz, hz)));

            EXPECT_LT (worst, 5.0) << (isSquare ? "square " : "sawtooth ") << hz << " Hz at " << rate;
            EXPECT_GT (readings.back().confidence, 0.8f) << (isSquare ? "square " : "sawtooth ") << hz << " Hz at " << rate;
        }
    }
}

TEST_P (PitchDetectorAccuracy, TopOfTheRangeIsRead)
{
    const double rate = GetParam();

    // At 48 kHz 1500 Hz has a period of exactly 32 samples, the shortest lag, so a dip on the very
    // edge of the search range has to be found and read to within a cent.
    for (const double hz : { 1475.0, 1490.0, 1500.0 })
    {
        PitchDetector detector;
        detector.reset (rate);
        const auto readings = readAll (detector, sine (hz, rate, (int) (0.25 * rate)));

        EXPECT_GT (readings.back().confidence, 0.95f) << hz << " Hz at " << rate;
        EXPECT_LT (std::abs (cents (readings.back().hz, hz)), 1.0) << hz << " Hz at " << rate << " read " << readings.back().hz;
    }
}

TEST_P (PitchDetectorAccuracy, BrownNoiseStaysBelowTheVoiceLockIn99PercentOfAnalyses)
{
    // Brown noise swings slowly: over one short window it can look like a low note. Voice
    // correction locks at a confidence above 0.65; one analysis per hop is checked.
    const double rate = GetParam();

    for (const juce::int64 seed : { 1, 2, 3, 4 })
    {
        for (const float amplitude : { 0.05f, 0.7f })
        {
            PitchDetector detector;
            detector.reset (rate);
            // The hop is in analysis samples; times the decimation it is in input samples, 240 x 2
            // = 480 at 96 kHz. Feeding blocks of that size makes one reading stand for one
            // analysis.
            const int hop = detector.getSettings().hop * detector.getSettings().decimation;
            int analyses = 0, locked = 0;

            for (const auto& r : readAll (detector, brownNoise ((int) (4.0 * rate), amplitude, seed, rate), hop))
            {
                ++analyses;
                locked += r.confidence > 0.65f ? 1 : 0;
            }

            // Integer division: four seconds give about 800 analyses at each rate, so up to 8 may
            // pass 0.65.
            EXPECT_LE (locked, analyses / 100) << "seed " << seed << ", amplitude " << amplitude << " at " << rate << ": "
                                               << locked << " of " << analyses << " analyses above 0.65";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (PitchDetector, PitchDetectorAccuracy, ::testing::Values (44100.0, 48000.0, 96000.0));

//==============================================================================
struct GateCase
{
    double dbfs;
    bool detected;
};

void PrintTo (const GateCase& c, std::ostream* os) { *os << c.dbfs << " dBFS"; }

class PitchDetectorGate : public ::testing::TestWithParam<GateCase> {};

TEST_P (PitchDetectorGate, QuietTonesAreSilence)
{
    const auto [dbfs, detected] = GetParam();
    PitchDetector detector;
    detector.reset (48000.0);
    // A sine's mean square is half its squared peak. At -60 dBFS the peak is 0.001 and the mean
    // square 5e-7, above the gate; at -66 dBFS they are 0.0005 and 1.3e-7, below it.
    const auto readings = readAll (detector, sine (440.0, 48000.0, 24000, (float) std::pow (10.0, dbfs / 20.0)));

    if (detected)
    {
        EXPECT_GT (readings.back().confidence, 0.99f) << dbfs;
        EXPECT_LT (std::abs (cents (readings.back().hz, 440.0)), 1.0) << dbfs;
    }
    else
    {
        // Silence is demanded of each block, not just the last, so the tone's onset may not slip
        // through the gate either.
        for (const auto& r : readings)
            ASSERT_EQ (r.confidence, 0.0f) << dbfs << " dBFS, block " << r.block;
    }
}

// The gate sits at a mean square of 3e-7: a sine peaking at -60 dBFS is heard, one at -66 is not.
INSTANTIATE_TEST_SUITE_P (PitchDetector, PitchDetectorGate,
                          ::testing::Values (GateCase { -20.0, true }, GateCase { -60.0, true },
                                             GateCase { -66.0, false }, GateCase { -90.0, false }));

//==============================================================================
TEST (PitchDetectorTuner, SteadyFromTheFifthBlock)
{
    for (const double hz : { 82.41, 440.0, 1000.0 })
    {
        PitchDetector detector;
        detector.reset (48000.0);

        for (const auto& r : readAll (detector, sine (hz, 48000.0, 30 * 512)))
        {
            // Comparing a 912-sample window at lags up to 1372 reaches over 2284 samples. Four
            // blocks hold 2048 and five hold 2560, so the fifth is the first that can cover it.
            if (r.block < 4)
                continue;

            // A limit in Hz, not cents: 1 Hz is about 21 cents at 82.41 Hz but under 2 at 1000 Hz.
            // The message counts blocks from 1.
            EXPECT_NEAR (r.hz, hz, 1.0) << hz << " Hz, block " << r.block + 1;
            EXPECT_GT (r.confidence, 0.99f) << hz << " Hz, block " << r.block + 1;
        }
    }
}

TEST (PitchDetectorTuner, SilenceKeepsThePitchAndDropsConfidence)
{
    PitchDetector detector;
    detector.reset (48000.0);
    readAll (detector, sine (440.0, 48000.0, 24000));
    ASSERT_GT (detector.confidence.load(), 0.99f);

    // Continues the same stream without a reset, so the windows pass from tone to silence and the
    // old pitch has to outlive them.
    readAll (detector, std::vector<float> (24000, 0.0f));
    EXPECT_EQ (detector.confidence.load(), 0.0f);
    // The last windows over the tone's end may read it a little off, never as 0 or another note.
    EXPECT_LT (std::abs (cents (detector.frequency.load(), 440.0)), 10.0);
}

TEST (PitchDetectorTuner, AnUnsureJumpIsPublishedOnlyWhenItRepeats)
{
    PitchDetector detector;
    detector.reset (48000.0);
    // Gives the detector a settled pitch to jump away from; without it there would be no earlier
    // reading to hold on to.
    readAll (detector, sine (220.0, 48000.0, 24000));
    ASSERT_NEAR (detector.frequency.load(), 220.0f, 0.5f);

    // A noisy 440 Hz tone, fed as one block of a whole analysis window: one analysis, which
    // reads 440 Hz but with too little confidence to jump at once.
    auto noisy = sine (440.0, 48000.0, 6000, 0.5f);
    const auto noise = whiteNoise (6000, 0.35f, 1);

    for (size_t i = 0; i < noisy.size(); ++i)
        noisy[i] += noise[i];

    detector.process (noisy.data(), 3000);
    EXPECT_NEAR (detector.frequency.load(), 220.0f, 0.5f) << "the jump was published at once";

    // 240 samples are one hop at 48 kHz, enough for exactly one more analysis, which reads the
    // same new pitch and so confirms it.
    detector.process (noisy.data() + 3000, 240);
    EXPECT_NEAR (detector.frequency.load(), 440.0f, 40.0f) << "the repeated reading was not published";
    // Guards the fixture, not the detector: a cleaner tone could be confident enough to jump at
    // once, and the hold-back would go untested.
    EXPECT_LT (detector.confidence.load(), 0.82f) << "the fixture's tone is not noisy enough to test the rule";
    EXPECT_GT (detector.confidence.load(), 0.0f);
}

TEST (PitchDetectorTuner, NullOrEmptyInputChangesNothing)
{
    PitchDetector detector;
    detector.reset (48000.0);
    const auto tone = sine (440.0, 48000.0, 24000);
    readAll (detector, tone);
    const float hz = detector.frequency.load(), confidence = detector.confidence.load();

    // Covers both kinds of unusable input: no pointer with a positive count, then a good pointer
    // with a count of zero or less.
    detector.process (nullptr, 512);
    detector.process (tone.data(), 0);
    detector.process (tone.data(), -5);

    EXPECT_EQ (detector.frequency.load(), hz);
    EXPECT_EQ (detector.confidence.load(), confidence);
}

TEST (PitchDetectorTuner, RecoversAfterANonFiniteSample)
{
    PitchDetector detector;
    detector.reset (48000.0);
    auto tone = sine (330.0, 48000.0, 48000);
    // A NaN caught in any feedback state stays there for good. With the bad samples about 0.1 s
    // into a one-second tone, the last reading shows whether the state was freed of them.
    tone[5000] = std::numeric_limits<float>::quiet_NaN();
    tone[5001] = std::numeric_limits<float>::infinity();

    const auto readings = readAll (detector, tone);

    EXPECT_GT (readings.back().confidence, 0.99f);
    EXPECT_LT (std::abs (cents (readings.back().hz, 330.0)), 1.0);
}

TEST (PitchDetectorTuner, ProcessAllocatesNothing)
{
    PitchDetector detector;
    detector.reset (96000.0);
    const auto tone = sawtooth (196.0, 96000.0, 48000);

    // Opened after the detector and the tone exist, as both allocate. The loop below calls
    // process() directly because readAll() grows a vector, which would be counted too.
    HeapCounter::Scope scope;

    for (int start = 0; start + 512 <= (int) tone.size(); start += 512)
        detector.process (tone.data() + start, 512);

    EXPECT_EQ (scope.allocations(), 0u);
    // Shows that the blocks were really analysed; an early return would also allocate nothing.
    EXPECT_GT (detector.confidence.load(), 0.9f);
}

TEST (PitchDetectorTuner, LowNotesAndNoiseAllocateNothing)
{
    PitchDetector detector;
    detector.reset (48000.0);
    // A 45 Hz period is 1067 samples at 48 kHz, longer than the 912-sample window, so the handling
    // of long periods runs inside the counted stretch as well.
    const auto low = sawtooth (45.0, 48000.0, 24000);
    const auto noise = brownNoise (24000, 0.5f, 9);

    HeapCounter::Scope scope;

    for (const auto* signal : { &low, &noise })
        for (int start = 0; start + 512 <= (int) signal->size(); start += 512)
            detector.process (signal->data() + start, 512);

    EXPECT_EQ (scope.allocations(), 0u);
}

//==============================================================================
TEST (PitchDifferenceFunction, LagRangeMatchesThePlainOneBitForBit)
{
    // Ranges of every length modulo 32 and 4, and windows longer than the main one.
    const int ranges[][3] = { { 912, 1, 1 }, { 912, 489, 491 }, { 1390, 1200, 1390 }, { 1024, 30, 61 }, { 640, 7, 9 }, { 1500, 800, 834 } };
    juce::Random random (5);
    std::vector<float> frame (4096);

    for (auto& x : frame)
        x = random.nextFloat() - 0.5f;

    for (const auto& [window, first, last] : ranges)
    {
        // Filled with -1 because a sum of squares cannot be negative: an entry that
        // rawDifferences() fails to write is bound to show.
        std::vector<float> out ((size_t) (last - first + 1), -1.0f), plain ((size_t) last + 1);
        yin::rawDifferences (frame.data(), window, first, last, out.data());

        for (int lag = first; lag <= last; ++lag)
        {
            float sum = 0.0f;

            // Adds the terms in order of k. Float sums depend on their order, so the exact
            // comparison below holds rawDifferences() to the same order within each lag.
            for (int k = 0; k < window; ++k)
                sum += (frame[(size_t) k] - frame[(size_t) (k + lag)]) * (frame[(size_t) k] - frame[(size_t) (k + lag)]);

            ASSERT_EQ (out[(size_t) (lag - first)], sum) << "window " << window << ", lag " << lag;
        }
    }
}

TEST (PitchDifferenceFunction, FastFormMatchesThePlainOneBitForBit)
{
    // Every window and lag count the detector uses, plus ragged ones that leave every kind of
    // remainder after the blocks of 64, 32 and 4 lags.
    const std::pair<int, int> shapes[] = { { 512, 630 }, { 838, 1260 }, { 912, 1372 }, { 1024, 1600 }, { 512, 36 },
                                           { 601, 37 }, { 700, 1 }, { 513, 35 }, { 1000, 1599 }, { 640, 100 }, { 777, 127 } };
    juce::Random random (42);
    std::vector<float> frame (4096);
    std::vector<float> fast ((size_t) yin::maxLagLimit + 1), plain ((size_t) yin::maxLagLimit + 1);

    // The frame must reach window + lags samples; the largest shape here needs 1024 + 1600 = 2624
    // of its 4096.
    for (const auto& [window, lags] : shapes)
    {
        for (int trial = 0; trial < 3; ++trial)
        {
            // A tone with noise, and plain noise: deep dips and flat stretches.
            for (size_t i = 0; i < frame.size(); ++i)
                frame[i] = (trial == 2 ? 0.0f : 0.5f * (float) std::sin (0.037 * (double) i * (trial + 1)))
                         + 0.1f * (random.nextFloat() - 0.5f);

            yin::normalisedDifferenceReference (frame.data(), window, lags, plain.data());

            for (const auto width : { yin::Width::widest, yin::Width::narrow })
            {
                // Cleared before each width, or a value left by the widest form could stand in for
                // one the narrow form never wrote.
                std::fill (fast.begin(), fast.end(), -1.0f);
                yin::normalisedDifference (frame.data(), window, lags, fast.data(), width);

                // Compares lags + 1 floats, as lag 0 has an entry too. Comparing bytes is stricter
                // than ==, which takes 0 and -0 as equal.
                ASSERT_EQ (std::memcmp (fast.data(), plain.data(), sizeof (float) * (size_t) (lags + 1)), 0)
                    << "window " << window << ", lags " << lags << ", trial " << trial
                    << (width == yin::Width::narrow ? ", 128-bit vectors" : ", widest vectors");
            }
        }
    }
}
} // namespace
} // namespace ktr
