/*
 * Checks the real FFT against the framework's, then the pitch shifter built for block-wise use,
 * measuring its output for pitch, level, purity and delay. A test sets the shifter's public rate,
 * ratio and alwaysProcess, sends a signal through shifted() and compares the tail of the result
 * with the input one frame earlier. That offset of latencySamples applies whenever the shifter
 * really processes; on its untouched path there is none. The remaining tests cover state: reset,
 * non-finite samples and ratios, allocation, and phase precision over half an hour.
 */
#include "effects/pitch/PitchShifter.h"
#include "effects/pitch/RealFft.h"
#include "tests/effects/PitchTestSignals.h"
#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

namespace ktr
{
namespace
{
using namespace ktr::test;

// The signal is taken by value and processed in place, so casting const away writes to this
// function's own copy. The shifter keeps its state between calls.
std::vector<float> shifted (PitchShifter& shifter, std::vector<float> signal, int blockSize = 512)
{
    inBlocks (signal, blockSize, [&] (const float* p, int n) { shifter.process (const_cast<float*> (p), n); });
    return signal;
}

//==============================================================================
TEST (PitchRealFft, MatchesTheFrameworksRealTransforms)
{
    // Sizes 8, 64 and 1024, from very small up to the 1024 samples of the shifter's frame.
    for (const int order : { 3, 6, 10 })
    {
        const int size = 1 << order;
        juce::dsp::FFT reference (order);
        RealFft fast (order);
        juce::Random random (order);
        std::vector<float> signal ((size_t) size);

        for (auto& x : signal)
            x = random.nextFloat() - 0.5f;

        // The framework's real transforms work in place and need room for twice the size, with the
        // signal in the first half.
        std::vector<float> expected ((size_t) (2 * size), 0.0f), actual ((size_t) (2 * size), 0.0f);
        std::copy (signal.begin(), signal.end(), expected.begin());
        std::copy (signal.begin(), signal.end(), actual.begin());
        reference.performRealOnlyForwardTransform (expected.data());
        fast.forward (actual.data());

        // A bin sums as many terms as there are samples, so the rounding allowed grows with the
        // size: about 0.01 at 1024.
        const float tolerance = 1.0e-5f * (float) size;

        // Bins 0 to size / 2 as pairs of real and imaginary part make size + 2 floats, the last at
        // index size + 1.
        for (int i = 0; i <= size + 1; ++i)
            ASSERT_NEAR (actual[(size_t) i], expected[(size_t) i], tolerance) << "order " << order << ", float " << i;

        // Back again, from a spectrum whose bins 0 and size / 2 carry stray imaginary parts,
        // which a real signal cannot have and both inverses ignore.
        actual[1] = 0.3f;
        actual[(size_t) size + 1] = -0.2f;
        // Hands the same altered spectrum to both inverses, so they differ by their own arithmetic
        // alone.
        std::copy (actual.begin(), actual.begin() + size + 2, expected.begin());
        reference.performRealOnlyInverseTransform (expected.data());
        fast.inverse (actual.data());

        for (int i = 0; i < size; ++i)
        {
            ASSERT_NEAR (actual[(size_t) i], expected[(size_t) i], 1.0e-5f) << "order " << order << ", sample " << i;
            // The comparison with the input proves that forward and inverse together have a gain
            // of 1, with no scaling left to the caller.
            ASSERT_NEAR (actual[(size_t) i], signal[(size_t) i], 1.0e-5f) << "order " << order << ", sample " << i;
        }
    }
}

//==============================================================================
TEST (PitchShifterPassThrough, RatioOneLeavesSamplesUntouched)
{
    PitchShifter shifter;
    const auto input = sawtooth (220.0, 48000.0, 5000);

    // Exact equality at the same index: on this path the samples are neither rounded nor delayed.
    EXPECT_EQ (shifted (shifter, input), input);

    // With a ratio other than 1 the missing sample rate is the one reason left to pass the audio
    // through.
    shifter.ratio = 0.5f;
    shifter.sampleRate = 0.0;
    EXPECT_EQ (shifted (shifter, input), input) << "a shifter without a sample rate must pass audio untouched";
}

TEST (PitchShifterPassThrough, ImpulseComesOutExactlyOneFrameLaterAtUnityGain)
{
    // The positions fall at different places within a frame, 1023 being the last sample of the
    // first one. Each has to come out with the same gain, so the overlapping windows must add up
    // to 1 everywhere.
    for (const int at : { 0, 1, 255, 256, 700, 1023, 3001 })
    {
        PitchShifter shifter;
        // At ratio 1 the shifter would otherwise hand the input straight through, and neither
        // transform nor overlap would be tested.
        shifter.alwaysProcess = true;
        std::vector<float> input (6000, 0.0f);
        input[(size_t) at] = 1.0f;
        // Blocks of 100 do not divide the 1024-sample frame, so frames are completed in the middle
        // of blocks.
        const auto output = shifted (shifter, input, 100);

        for (int i = 0; i < (int) output.size(); ++i)
        {
            if (i == at + PitchShifter::latencySamples)
                EXPECT_NEAR (output[(size_t) i], 1.0f, 1.0e-4f) << "impulse at " << at;
            else
                ASSERT_NEAR (output[(size_t) i], 0.0f, 1.0e-4f) << "impulse at " << at << ", sample " << i;
        }
    }
}

TEST (PitchShifterPassThrough, RatioOneIsTheIdentityDelayedByOneFrame)
{
    PitchShifter shifter;
    shifter.alwaysProcess = true;
    shifter.reset();
    const auto input = sawtooth (196.0, 48000.0, 20000);
    // An odd block size again, so the result may not depend on how the stream is cut up.
    const auto output = shifted (shifter, input, 333);

    // Silence up to the transform's rounding (below -120 dBFS) until the first input sample.
    for (int i = 0; i < PitchShifter::latencySamples; ++i)
        ASSERT_NEAR (output[(size_t) i], 0.0f, 1.0e-6f) << "sample " << i << " before the first frame came out";

    for (int i = PitchShifter::latencySamples; i < (int) output.size(); ++i)
        ASSERT_NEAR (output[(size_t) i], input[(size_t) (i - PitchShifter::latencySamples)], 1.0e-4f) << "sample " << i;
}

//==============================================================================
struct ShiftCase
{
    double semitones, inputHz;
};

void PrintTo (const ShiftCase& c, std::ostream* os) { *os << c.semitones << " semitones from " << c.inputHz << " Hz"; }

class PitchShifterPitch : public ::testing::TestWithParam<ShiftCase> {};

TEST_P (PitchShifterPitch, SineComesOutAtTheShiftedPitch)
{
    const auto [semitones, inputHz] = GetParam();
    const double rate = 48000.0;
    PitchShifter shifter;
    shifter.sampleRate = rate;
    // Twelve semitones to the octave: -12 gives 0.5, 7 gives 1.498.
    shifter.ratio = (float) std::pow (2.0, semitones / 12.0);

    const auto output = shifted (shifter, sine (inputHz, rate, (int) rate));
    const int window = (int) (0.5 * rate);
    // Uses the stored float ratio, not the exact power, so rounding of the ratio is not counted as
    // a pitch error.
    const double expected = inputHz * shifter.ratio;
    // Looks at the last half second, well past the start. The search range of 3 percent each way
    // is about half a semitone, enough to show an error but too narrow to catch a neighbouring
    // partial.
    const double measured = peakFrequency (output.data() + output.size() - window, window, rate, expected * 0.97, expected * 1.03);

    EXPECT_LT (std::abs (cents (measured, expected)), 1.0) << semitones << " semitones from " << inputHz << " Hz read " << measured;
}

// Includes a shift of a fraction of a semitone: 0.2 down from 445 Hz lands at 439.9 Hz.
INSTANTIATE_TEST_SUITE_P (PitchShifter, PitchShifterPitch,
                          ::testing::Values (ShiftCase { -12, 110 }, ShiftCase { -12, 440 }, ShiftCase { -12, 1000 },
                                             ShiftCase { -7, 440 }, ShiftCase { -5, 261.63 }, ShiftCase { -2, 440 },
                                             ShiftCase { -1, 440 }, ShiftCase { -1, 82.41 }, ShiftCase { -0.2, 445 },
                                             ShiftCase { 1, 440 }, ShiftCase { 1, 1318.5 }, ShiftCase { 2, 196 },
                                             ShiftCase { 5, 440 }, ShiftCase { 7, 330 }, ShiftCase { 12, 440 }));

//==============================================================================
// Every semitone shift from -12 to +12, on the signals a player feeds it. A vocoder whose bins
// keep phase sums of their own lets the bins of one partial drift against each other: the level
// then depends on the shift and on the moment a note starts (down to -21 dB), and the frame's
// energy moves inside the frame (a latency that wanders by 200 samples).
class PitchShifterEveryShift : public ::testing::TestWithParam<int> {};

struct ShiftSignal
{
    const char* what;
    std::vector<float> samples;
};

// One second each, from plain sines to tones rich in partials and tones that move, since partials
// drifting against each other would show up as a change of level.
std::vector<ShiftSignal> levelSignals (double rate)
{
    const int length = (int) rate;
    return { { "sine 110 Hz", sine (110.0, rate, length) },
             { "sine 440 Hz", sine (440.0, rate, length) },
             { "sine 1000 Hz", sine (1000.0, rate, length) },
             { "sawtooth 110 Hz", sawtooth (110.0, rate, length) },
             { "sawtooth 220 Hz", sawtooth (220.0, rate, length) },
             { "square 330 Hz", square (330.0, rate, length) },
             { "vibrato 220 Hz", vibratoTone (220.0, rate, length) },
             { "vibrato 110 Hz", vibratoTone (110.0, rate, length) } };
}

// Forces processing, so a shift of 0 semitones takes the same path and has the same delay as the
// others and fits the same measurements.
std::unique_ptr<PitchShifter> shifterFor (int semitones, double rate)
{
    auto shifter = std::make_unique<PitchShifter>();
    shifter->sampleRate = rate;
    shifter->alwaysProcess = true;
    shifter->ratio = (float) std::pow (2.0, semitones / 12.0);
    return shifter;
}

TEST_P (PitchShifterEveryShift, LevelStaysWithinOneDecibelOfTheInput)
{
    const int semitones = GetParam();
    const double rate = 48000.0;
    const int window = (int) (0.5 * rate);

    for (const auto& [what, input] : levelSignals (rate))
    {
        auto shifter = shifterFor (semitones, rate);
        const auto output = shifted (*shifter, input);
        const int end = (int) output.size();
        // The input window starts one latency earlier, at 48000 - 24000 - 1024 = 22976, so both
        // levels describe the same stretch of sound; with vibrato a misaligned pair would differ.
        const double level = rmsDb (output.data() + end - window, window)
                           - rmsDb (input.data() + end - window - PitchShifter::latencySamples, window);

        EXPECT_NEAR (level, 0.0, 1.0) << what << ", " << semitones << " semitones";
    }
}

TEST_P (PitchShifterEveryShift, LevelDoesNotDependOnWhenTheToneStarts)
{
    // Sixteen onsets spread over one hop: each frame sees the tone start at another place.
    const int semitones = GetParam();
    const double rate = 48000.0;
    const int length = 12000, window = 4096;

    for (const double hz : { 261.63, 440.0 })
    {
        const auto tone = sine (hz, rate, length);

        // The step is a sixteenth of the hop, so this relies on the hop being a multiple of 16.
        for (int onset = 0; onset < PitchShifter::hop; onset += PitchShifter::hop / 16)
        {
            auto shifter = shifterFor (semitones, rate);
            std::vector<float> input ((size_t) (length + onset), 0.0f);
            std::copy (tone.begin(), tone.end(), input.begin() + onset);
            const auto output = shifted (*shifter, input);
            // Input and output both carry the onset's zeros, so they cancel out: the output's last
            // 4096 samples match the bare tone from 12000 - 4096 - 1024 = 6880 on.
            const double level = rmsDb (output.data() + output.size() - window, window)
                               - rmsDb (tone.data() + length - window - PitchShifter::latencySamples, window);

            EXPECT_NEAR (level, 0.0, 1.0) << hz << " Hz from sample " << onset << ", " << semitones << " semitones";
        }
    }
}

TEST_P (PitchShifterEveryShift, SinesComeOutPure)
{
    const int semitones = GetParam();
    const double rate = 48000.0;
    const int window = (int) (0.5 * rate);

    for (const double hz : { 110.0, 261.63, 440.0, 1000.0 })
    {
        auto shifter = shifterFor (semitones, rate);
        const auto output = shifted (*shifter, sine (hz, rate, (int) rate));
        // Purity is taken around the frequency the float ratio really asks for, so a tone at a
        // slightly wrong pitch cannot pass as pure.
        const double purity = purityDb (output.data() + output.size() - window, window, rate, hz * shifter->ratio);

        EXPECT_GT (purity, 40.0) << hz << " Hz, " << semitones << " semitones";
    }
}

TEST_P (PitchShifterEveryShift, SinesAtOtherRatesKeepLevelAndPurity)
{
    // The frame holds 1024 samples at any rate, so its bins widen with the rate: each rate's
    // sines from about 2.5 bins up (110 Hz at 44.1 kHz, 220 Hz at 96 kHz). A partial whose move
    // sits near a half bin must not flip between two moves from frame to frame (110 Hz up 8
    // semitones at 44.1 kHz did, at 11 dB of purity).
    const int semitones = GetParam();
    // In bins of the 1024-sample frame: 110 Hz is 2.55 at 44.1 kHz but 1.17 at 96 kHz, so the
    // lowest tone there is 220 Hz, at 2.35.
    const std::pair<double, std::array<double, 3>> cases[] = { { 44100.0, { 110.0, 440.0, 1000.0 } },
                                                               { 96000.0, { 220.0, 440.0, 1000.0 } } };

    for (const auto& [rate, tones] : cases)
    {
        const int window = (int) (0.5 * rate);

        for (const double hz : tones)
        {
            auto shifter = shifterFor (semitones, rate);
            const auto input = sine (hz, rate, (int) rate);
            const auto output = shifted (*shifter, input);
            // Points into output, which has to outlive both measurements below.
            const float* tail = output.data() + output.size() - window;

            EXPECT_NEAR (rmsDb (tail, window), rmsDb (input.data() + input.size() - window - PitchShifter::latencySamples, window), 1.0)
                << hz << " Hz at " << rate << ", " << semitones << " semitones";
            EXPECT_GT (purityDb (tail, window, rate, hz * shifter->ratio), 40.0) << hz << " Hz at " << rate << ", " << semitones << " semitones";
        }
    }
}

TEST_P (PitchShifterEveryShift, LatencyIsOneFrameWhateverTheShift)
{
    // The energy centre of a tone burst comes out 1024 samples later; within 4 samples, the
    // precision of the measure on an envelope that the shift reshapes a little (it measures
    // under 3 here; the unlocked vocoder's wandered between 807 and 1202).
    const int semitones = GetParam();
    const double rate = 48000.0;

    for (const double hz : { 220.0, 440.0, 1000.0 })
    {
        // Two starts 100 samples apart meet the frames at different places, so a delay that
        // depends on the alignment shows up.
        for (const int start : { 3000, 3100 })
        {
            auto shifter = shifterFor (semitones, rate);
            // The burst ends by sample 7196 at the latest and comes out about 1024 later, well
            // inside the 16384 samples; a burst cut off at the end would shift the centre.
            const auto input = toneBurst (hz, rate, 16384, start, 4096);
            const auto output = shifted (*shifter, input);
            const double delay = energyCentroid (output.data(), (int) output.size()) - energyCentroid (input.data(), (int) input.size());

            EXPECT_NEAR (delay, (double) PitchShifter::latencySamples, 4.0) << hz << " Hz from sample " << start << ", " << semitones << " semitones";
        }
    }
}

// The upper end of Range is excluded, so this is -12 to 12, 25 shifts. A minus sign is not allowed
// in a test name, hence down12 and up12; 0 becomes up0.
INSTANTIATE_TEST_SUITE_P (PitchShifter, PitchShifterEveryShift, ::testing::Range (-12, 13),
                          [] (const auto& info) { return (info.param < 0 ? "down" : "up") + std::to_string (std::abs (info.param)); });

//==============================================================================
TEST (PitchShifterState, ResetSilencesTheFirstFrameAgain)
{
    PitchShifter shifter;
    shifter.alwaysProcess = true;
    // The output is dropped; this run is there to fill the shifter with sound that reset() must
    // remove.
    shifted (shifter, sine (440.0, 48000.0, 5000));
    shifter.reset();

    // Input sounds from the first sample on, so silence during the first frame means that neither
    // old sound nor new input arrives early.
    const auto output = shifted (shifter, sine (440.0, 48000.0, 2000));

    for (int i = 0; i < PitchShifter::latencySamples; ++i)
        ASSERT_NEAR (output[(size_t) i], 0.0f, 1.0e-6f) << "old sound rang on at sample " << i;
}

TEST (PitchShifterState, RecoversAfterANonFiniteSample)
{
    PitchShifter shifter;
    shifter.sampleRate = 48000.0;
    shifter.ratio = std::pow (2.0f, 1.0f / 12.0f);
    auto input = sine (440.0, 48000.0, 48000);
    input[4000] = std::numeric_limits<float>::quiet_NaN();
    input[4001] = -std::numeric_limits<float>::infinity();

    const auto output = shifted (shifter, input);
    const int window = 12000;
    const float* tail = output.data() + output.size() - window;

    // Checked before the measurements, because a single NaN would spoil both of them and hide what
    // went wrong.
    for (int i = 0; i < window; ++i)
        ASSERT_TRUE (std::isfinite (tail[i])) << i;

    const double expected = 440.0 * shifter.ratio;
    // The pitch check alone is not enough, since a peak search returns some frequency even for
    // near silence.
    EXPECT_GT (rms (tail, window), 0.05) << "the tone did not come back";
    EXPECT_LT (std::abs (cents (peakFrequency (tail, window, 48000.0, expected * 0.97, expected * 1.03), expected)), 1.0);
}

class PitchShifterRecovery : public ::testing::TestWithParam<int> {};

TEST_P (PitchShifterRecovery, ANonFiniteSampleLeavesNoTraceOnceItHasPassed)
{
    // Two frames after the bad samples have left the input FIFO the tone is back at the level
    // and pitch of a run that never saw them.
    const int semitones = GetParam();
    const double rate = 48000.0;
    // Two shifters with equal settings, one fed clean input and one the damaged copy, so the
    // comparison cancels whatever the shift itself does to the level.
    auto clean = shifterFor (semitones, rate);
    auto poisoned = shifterFor (semitones, rate);
    const auto input = sawtooth (220.0, rate, 36000);
    auto bad = input;
    bad[4000] = std::numeric_limits<float>::quiet_NaN();
    bad[4001] = std::numeric_limits<float>::infinity();
    bad[4002] = -std::numeric_limits<float>::infinity();

    const auto reference = shifted (*clean, input);
    const auto output = shifted (*poisoned, bad);

    for (size_t i = 0; i < output.size(); ++i)
        ASSERT_TRUE (std::isfinite (output[i])) << "sample " << i;

    // The last bad sample is at 4002, so the measured part starts at 4002 + 2048 = 6050 and runs
    // over the remaining 29950 samples.
    const int from = 4002 + 2 * PitchShifter::latencySamples;
    const int window = (int) output.size() - from;
    EXPECT_NEAR (rmsDb (output.data() + from, window), rmsDb (reference.data() + from, window), 0.2) << semitones << " semitones";

    const double expected = 220.0 * poisoned->ratio;
    // The message adds the clean run's own error, which tells a failed recovery from a shift that
    // was off to begin with.
    EXPECT_LT (std::abs (cents (peakFrequency (output.data() + from, window, rate, expected * 0.97, expected * 1.03), expected)), 1.0)
        << "clean " << cents (peakFrequency (reference.data() + from, window, rate, expected * 0.97, expected * 1.03), expected);
}

// Zero is included because shifterFor() forces processing, so the bad samples pass through the
// transform there too.
INSTANTIATE_TEST_SUITE_P (PitchShifter, PitchShifterRecovery, ::testing::Values (-12, -1, 0, 1, 7),
                          [] (const auto& info) { return (info.param < 0 ? "down" : "up") + std::to_string (std::abs (info.param)); });

TEST (PitchShifterState, ARatioThatIsNoNumberActsAsOne)
{
    // NaN, zero, a negative and infinity: none can scale a frequency in a useful way.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), 0.0f, -2.0f, std::numeric_limits<float>::infinity() })
    {
        PitchShifter shifter;
        shifter.ratio = bad;
        const auto input = sawtooth (196.0, 48000.0, 8000);
        const auto output = shifted (shifter, input);

        // Acting as 1 here means processing at ratio 1: the output comes one frame late, unlike a
        // true ratio of 1, which passes the samples on undelayed.
        for (int i = PitchShifter::latencySamples; i < (int) output.size(); ++i)
            ASSERT_NEAR (output[(size_t) i], input[(size_t) (i - PitchShifter::latencySamples)], 1.0e-4f) << "ratio " << bad << ", sample " << i;
    }
}

TEST (PitchShifterState, ProcessAllocatesNothing)
{
    PitchShifter shifter;
    shifter.ratio = 0.5f;
    auto input = sine (440.0, 48000.0, 8192);

    HeapCounter::Scope scope;

    // The buffer is processed in place, so each pass is fed the output of the one before; for
    // counting allocations the content does not matter.
    for (int i = 0; i < 4; ++i)
        shifter.process (input.data(), (int) input.size());

    EXPECT_EQ (scope.allocations(), 0u);
}

//==============================================================================
/** A steady tone generated block by block (a rotating phasor in double), so that half an hour
    of it never has to be held in memory. */
class SteadyTone
{
public:
    // Stores the turn per sample as cosine and sine, so that fill() needs no trigonometry. 440 Hz
    // at 8000 Hz turns by 0.3456 radians: c is 0.9409 and s is 0.3387.
    SteadyTone (double hz, double rate, float amplitudeToUse)
        : c (std::cos (twoPi * hz / rate)), s (std::sin (twoPi * hz / rate)), amplitude (amplitudeToUse) {}

    // Continues where the last call stopped, so consecutive blocks join without a jump in phase.
    // The sample is taken before the turn, which makes the very first one 0.
    void fill (float* out, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            out[i] = amplitude * (float) im;
            // Held aside because the new im still needs the old re; writing re first would distort
            // the rotation.
            const double nextRe = re * c - im * s;
            im = re * s + im * c;
            re = nextRe;
        }

        // Each turn rounds a little and the length would slowly drift, changing the amplitude over
        // millions of samples. Once per block is enough to hold it at 1.
        const double norm = std::hypot (re, im); // keep the phasor on the unit circle
        re /= norm;
        im /= norm;
    }

private:
    double c, s, re = 1.0, im = 0.0;
    float amplitude;
};

// Half an hour of signal: the phase sums must stay precise. A low rate keeps the run short; what
// wears a phase sum down is how far it has turned (2 pi x frequency x time), not the rate.
TEST (PitchShifterSlow, ToneStaysPureAfterThirtyMinutes)
{
    // After 30 minutes the shifted tone of 466.16 Hz has turned about 5.3 million radians. A float
    // that large moves in steps of 0.5, so a phase kept as one growing float would have lost its
    // meaning by then.
    const double rate = 8000.0, hz = 440.0;
    PitchShifter shifter;
    shifter.sampleRate = rate;
    shifter.ratio = std::pow (2.0f, 1.0f / 12.0f);
    const double expected = hz * shifter.ratio;

    SteadyTone tone (hz, rate, 0.5f);
    // One second at this rate. Both purity figures are measured over it.
    std::vector<float> block (8000);
    // Works in place and keeps the tone and the shifter running between calls, so afterwards the
    // block holds the last second of output. A block counts as exactly 1.0 s, so 1800 seconds are
    // 1800 passes.
    const auto run = [&] (double seconds)
    {
        for (double done = 0.0; done < seconds; done += (double) block.size() / rate)
        {
            tone.fill (block.data(), (int) block.size());
            shifter.process (block.data(), (int) block.size());
        }
    };

    // Two seconds, so that the first purity is taken from the second block and not from one that
    // holds the silent first frame.
    run (2.0);
    const double purityAtStart = purityDb (block.data(), (int) block.size(), rate, expected);
    run (30.0 * 60.0);
    const double purityAtEnd = purityDb (block.data(), (int) block.size(), rate, expected);

    EXPECT_GT (purityAtStart, 40.0);
    EXPECT_GT (purityAtEnd, 40.0) << "purity at the start: " << purityAtStart;
    // A relative limit as well: a slow loss from a very high purity could stay above 40 dB and
    // still mean that precision is wearing away.
    EXPECT_GT (purityAtEnd, purityAtStart - 1.0);
}
} // namespace
} // namespace ktr
