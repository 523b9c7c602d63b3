// Cost of the pitch tools on the audio thread.
//
// The detector's analysis is dominated by its difference function. Three forms are measured in
// the same run: the plain loop over every second window position that the detector first used
// (its cost is the budget the faster form is measured against), the plain loop over every
// position (the method the detector uses now, bit-identical to the fast form), and the fast form.
// Each reports microseconds per analysis and, against the first form, how many times faster it
// is; the whole detector (frame gather, difference, lag choice) is measured the same way, and
// BM_PitchDetectorSpeedup times the plain forms and the detector side by side in each iteration
// for ratios that do not depend on the machine's clock staying put between benchmarks.
// Budgets: at 48 kHz in 512-sample blocks one analysis falls in every block; at 96 kHz in
// 64-sample blocks one block in 7.5 carries an analysis, which must fit well inside the block.
//
// The shifter and the voice-correction pedal report their cost per block and their share of the
// block's duration. The shifter is also measured against its earlier form (each bin moved and
// phase-summed on its own, without phase locking), kept here as the reference only:
// BM_PitchShifterAgainstUnlocked runs both on the same block in every iteration and reports
// the cost ratio, which must stay at or below 1.5.
#include "effects/PitchPedals.h"
#include "effects/pitch/PitchDetector.h"
#include "effects/pitch/PitchShifter.h"
#include "effects/pitch/RealFft.h"
#include "effects/pitch/YinDifference.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// 48 kHz settings: window 912, lags up to 1372.
constexpr int windowLength = 912;
constexpr int maxLag = 1372;

/** The difference function as first written: every second window position, one lag at a time. */
void differenceEverySecondSample (const float* frame, int n, int lags, float* dPrime)
{
    dPrime[0] = 1.0f;
    float running = 0.0f;

    for (int t = 1; t <= lags; ++t)
    {
        float sum = 0.0f;

        for (int k = 0; k < n; k += 2)
        {
            const float d = frame[k] - frame[k + t];
            sum += d * d;
        }

        running += sum;
        dPrime[t] = running > 1.0e-9f ? sum * (float) t / running : 1.0f;
    }
}

std::vector<float> sawFrame (int length)
{
    std::vector<float> frame ((size_t) length);

    for (int i = 0; i < length; ++i)
        frame[(size_t) i] = (float) std::fmod (i * 196.0 / 48000.0, 1.0) - 0.5f;

    return frame;
}

double asWrittenMicros = 0.0; // measured by the first benchmark of this run

void setAnalysisCounters (benchmark::State& state, double micros)
{
    state.counters["us_per_analysis"] = micros;
    state.counters["core_share_48k_512"] = micros * 1.0e-6 * (48000.0 / 512.0);
    state.counters["block_share_96k_64"] = micros * 1.0e-6 / (64.0 / 96000.0);

    if (asWrittenMicros > 0.0)
        state.counters["times_faster_than_as_written"] = asWrittenMicros / micros;
}

template <typename Body>
double microsPerIteration (benchmark::State& state, Body&& body)
{
    const auto start = Clock::now();

    for (auto _ : state)
        body();

    const std::chrono::duration<double, std::micro> elapsed = Clock::now() - start;
    return elapsed.count() / (double) std::max<benchmark::IterationCount> (1, state.iterations());
}

void BM_DifferenceAsFirstWritten (benchmark::State& state)
{
    const auto frame = sawFrame (windowLength + maxLag);
    std::vector<float> dPrime ((size_t) maxLag + 1);

    asWrittenMicros = microsPerIteration (state, [&]
    {
        differenceEverySecondSample (frame.data(), windowLength, maxLag, dPrime.data());
        benchmark::DoNotOptimize (dPrime.data());
    });

    setAnalysisCounters (state, asWrittenMicros);
}
BENCHMARK (BM_DifferenceAsFirstWritten);

void BM_DifferencePlainEveryPosition (benchmark::State& state)
{
    const auto frame = sawFrame (windowLength + maxLag);
    std::vector<float> dPrime ((size_t) maxLag + 1);

    setAnalysisCounters (state, microsPerIteration (state, [&]
    {
        ktr::yin::normalisedDifferenceReference (frame.data(), windowLength, maxLag, dPrime.data());
        benchmark::DoNotOptimize (dPrime.data());
    }));
}
BENCHMARK (BM_DifferencePlainEveryPosition);

void BM_DifferenceFast (benchmark::State& state)
{
    const auto frame = sawFrame (windowLength + maxLag);
    std::vector<float> dPrime ((size_t) maxLag + 1);

    setAnalysisCounters (state, microsPerIteration (state, [&]
    {
        ktr::yin::normalisedDifference (frame.data(), windowLength, maxLag, dPrime.data());
        benchmark::DoNotOptimize (dPrime.data());
    }));
}
BENCHMARK (BM_DifferenceFast);

/** The whole detector: each call feeds one hop of a sawtooth, so each call runs one analysis. */
void BM_PitchDetectorAnalysis (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    ktr::PitchDetector detector;
    detector.reset (rate);
    const int hopInput = detector.getSettings().hop * detector.getSettings().decimation;

    std::vector<float> signal ((size_t) (rate * 2));

    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 0.5f * ((float) std::fmod ((double) i * 196.0 / rate, 1.0) - 0.5f);

    size_t position = 0;
    const auto feedHop = [&]
    {
        if (position + (size_t) hopInput > signal.size())
            position = 0;

        detector.process (signal.data() + position, hopInput);
        position += (size_t) hopInput;
    };

    for (int i = 0; i < 20; ++i) // fill the ring
        feedHop();

    setAnalysisCounters (state, microsPerIteration (state, feedHop));
    state.counters["confidence"] = detector.confidence.load();
}
BENCHMARK (BM_PitchDetectorAnalysis)->Arg (48000)->Arg (96000);

/** The whole detector on a bright note below 52 Hz (45 Hz), whose period is longer than the
    window: each analysis also measures the dip again over a window one period long. */
void BM_PitchDetectorLowNote (benchmark::State& state)
{
    ktr::PitchDetector detector;
    detector.reset (48000.0);
    const int hop = detector.getSettings().hop;
    std::vector<float> signal (96000);

    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 0.5f * ((float) std::fmod ((double) i * 45.0 / 48000.0, 1.0) - 0.5f);

    size_t position = 0;
    const auto feedHop = [&]
    {
        if (position + (size_t) hop > signal.size())
            position = 0;

        detector.process (signal.data() + position, hop);
        position += (size_t) hop;
    };

    for (int i = 0; i < 40; ++i)
        feedHop();

    setAnalysisCounters (state, microsPerIteration (state, feedHop));
    state.counters["confidence"] = detector.confidence.load();
}
BENCHMARK (BM_PitchDetectorLowNote);

/** The ratios, from the three measured side by side in every iteration, so that a change of
    clock speed or load during the run touches all three alike: the whole detector analysis
    against the plain difference loops alone (the rest of an analysis only adds to theirs). */
void BM_PitchDetectorSpeedup (benchmark::State& state)
{
    const auto frame = sawFrame (windowLength + maxLag);
    std::vector<float> dPrime ((size_t) maxLag + 1);

    ktr::PitchDetector detector;
    detector.reset (48000.0);
    const int hop = detector.getSettings().hop;
    std::vector<float> signal (96000);

    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 0.5f * ((float) std::fmod ((double) i * 196.0 / 48000.0, 1.0) - 0.5f);

    size_t position = 0;
    const auto feedHop = [&]
    {
        if (position + (size_t) hop > signal.size())
            position = 0;

        detector.process (signal.data() + position, hop);
        position += (size_t) hop;
    };

    for (int i = 0; i < 20; ++i)
        feedHop();

    double asWritten = 0.0, plain = 0.0, fast = 0.0;

    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        differenceEverySecondSample (frame.data(), windowLength, maxLag, dPrime.data());
        benchmark::DoNotOptimize (dPrime.data());
        const auto t1 = Clock::now();
        ktr::yin::normalisedDifferenceReference (frame.data(), windowLength, maxLag, dPrime.data());
        benchmark::DoNotOptimize (dPrime.data());
        const auto t2 = Clock::now();
        feedHop();
        const auto t3 = Clock::now();

        asWritten += std::chrono::duration<double> (t1 - t0).count();
        plain += std::chrono::duration<double> (t2 - t1).count();
        fast += std::chrono::duration<double> (t3 - t2).count();
    }

    const auto n = (double) std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["as_written_us"] = asWritten / n * 1.0e6;
    state.counters["plain_every_position_us"] = plain / n * 1.0e6;
    state.counters["detector_us"] = fast / n * 1.0e6;
    state.counters["times_faster_than_as_written"] = asWritten / fast;
    state.counters["times_faster_than_plain"] = plain / fast;
}
BENCHMARK (BM_PitchDetectorSpeedup);

//==============================================================================
void setBlockCounters (benchmark::State& state, double micros, double rate, int blockSize)
{
    state.counters["us_per_block"] = micros;
    state.counters["block_share"] = micros * 1.0e-6 / (blockSize / rate);
}

/** One channel through the shifter an octave down, per block of range (0) samples at 48 kHz. */
void BM_PitchShifterBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    ktr::PitchShifter shifter;
    shifter.sampleRate = 48000.0;
    shifter.ratio = 0.5f;
    std::vector<float> block ((size_t) blockSize);

    for (int i = 0; i < blockSize; ++i)
        block[(size_t) i] = 0.5f * (float) std::sin (0.0576 * i);

    setBlockCounters (state, microsPerIteration (state, [&]
    {
        shifter.process (block.data(), blockSize);
        benchmark::DoNotOptimize (block.data());
    }), 48000.0, blockSize);
}
BENCHMARK (BM_PitchShifterBlock)->Arg (64)->Arg (512);

//==============================================================================
/** The shifter as it was before phase locking, for the cost comparison only: every bin's true
    frequency from its own phase advance (513 atan2 per frame), each bin moved to k x ratio on
    its own, every synthesis phase summed and turned back into a bin (513 sin and cos). */
class UnlockedShifter
{
public:
    static constexpr int frameSize = 1024, hop = 256, bins = frameSize / 2 + 1;

    UnlockedShifter()
        : inputFifo (frameSize, 0.0f), outputFifo (frameSize, 0.0f), workspace (2 * frameSize, 0.0f),
          accumulator (2 * frameSize, 0.0f), lastPhase (bins, 0.0f), summedPhase (bins, 0.0f),
          analysisFrequency (frameSize, 0.0f), analysisMagnitude (frameSize, 0.0f),
          synthesisFrequency (frameSize, 0.0f), synthesisMagnitude (frameSize, 0.0f)
    {
        std::vector<float> w (frameSize, 1.0f);
        window.multiplyWithWindowingTable (w.data(), frameSize);

        for (int n = 0; n < hop; ++n)
        {
            double sum = 0.0;

            for (int m = n; m < frameSize; m += hop)
                sum += (double) w[(size_t) m] * w[(size_t) m];

            normalisation[(size_t) n] = (float) (1.0 / sum);
        }
    }

    void process (float* samples, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            inputFifo[(size_t) position] = samples[i];
            samples[i] = outputFifo[(size_t) (position - (frameSize - hop))];

            if (++position == frameSize)
            {
                position = frameSize - hop;
                processFrame();
            }
        }
    }

    double sampleRate = 48000.0;
    float ratio = 0.5f;

private:
    static double expectedAdvance (int k) noexcept { return (k % 4) * (juce::MathConstants<double>::pi / 2.0); }

    static double wrapPhase (double x) noexcept
    {
        constexpr double twoPi = juce::MathConstants<double>::twoPi;
        return std::isfinite (x) ? x - twoPi * std::floor (x * (1.0 / twoPi) + 0.5) : 0.0;
    }

    void processFrame() noexcept
    {
        constexpr double twoPi = juce::MathConstants<double>::twoPi;
        constexpr double overlap = (double) frameSize / hop;
        float* ws = workspace.data();

        std::copy (inputFifo.begin(), inputFifo.end(), ws);
        window.multiplyWithWindowingTable (ws, frameSize);
        std::fill (ws + frameSize, ws + 2 * frameSize, 0.0f);
        fft.forward (ws);

        const double binHz = sampleRate / frameSize;

        for (int k = 0; k < bins; ++k)
        {
            const float re = ws[2 * k], im = ws[2 * k + 1];
            const float phase = std::atan2 (im, re);
            const double deviation = wrapPhase ((double) phase - lastPhase[(size_t) k] - expectedAdvance (k));
            lastPhase[(size_t) k] = phase;
            analysisMagnitude[(size_t) k] = std::sqrt (re * re + im * im);
            analysisFrequency[(size_t) k] = (float) ((k + deviation * overlap / twoPi) * binHz);
        }

        std::fill (synthesisMagnitude.begin(), synthesisMagnitude.end(), 0.0f);
        std::fill (synthesisFrequency.begin(), synthesisFrequency.end(), 0.0f);

        for (int k = 0; k < bins; ++k)
        {
            const double target = (double) k * ratio;

            if (target > (double) (bins - 1))
                break;

            const auto j = (size_t) target;
            synthesisMagnitude[j] += analysisMagnitude[(size_t) k];
            synthesisFrequency[j] = analysisFrequency[(size_t) k] * ratio;
        }

        for (int k = 0; k < bins; ++k)
        {
            const double offsetBins = synthesisFrequency[(size_t) k] / binHz - k;
            const double advance = offsetBins * twoPi / overlap + expectedAdvance (k);
            const auto phase = (float) wrapPhase (summedPhase[(size_t) k] + advance);
            summedPhase[(size_t) k] = phase;
            ws[2 * k] = std::cos (phase) * synthesisMagnitude[(size_t) k];
            ws[2 * k + 1] = std::sin (phase) * synthesisMagnitude[(size_t) k];
        }

        fft.inverse (ws);
        window.multiplyWithWindowingTable (ws, frameSize);

        float* acc = accumulator.data();

        for (int k = 0; k < frameSize; ++k)
            acc[k] += ws[k];

        for (int n = 0; n < hop; ++n)
            outputFifo[(size_t) n] = acc[n] * normalisation[(size_t) n];

        std::copy (acc + hop, acc + frameSize, acc);
        std::fill (acc + frameSize - hop, acc + 2 * frameSize, 0.0f);
        std::copy (inputFifo.begin() + hop, inputFifo.end(), inputFifo.begin());
    }

    ktr::RealFft fft { 10 };
    juce::dsp::WindowingFunction<float> window { (size_t) frameSize, juce::dsp::WindowingFunction<float>::hann, true };
    int position = frameSize - hop;
    std::vector<float> inputFifo, outputFifo, workspace, accumulator, lastPhase, summedPhase;
    std::vector<float> analysisFrequency, analysisMagnitude, synthesisFrequency, synthesisMagnitude;
    std::array<float, hop> normalisation {};
};

/** A sawtooth with vibrato (many partials, peaks that move), one block of it per call. */
class BenchVoice
{
public:
    void fill (float* out, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const double hz = 220.0 * std::pow (2.0, 0.5 / 12.0 * std::sin (vibratoPhase));
            out[i] = 0.5f * (float) (std::fmod (phase, 1.0) - 0.5);
            phase += hz / 48000.0;
            vibratoPhase += juce::MathConstants<double>::twoPi * 5.5 / 48000.0;
        }

        phase = std::fmod (phase, 1.0);
    }

private:
    double phase = 0.0, vibratoPhase = 0.0;
};

/** The shifter and its unlocked form on the same blocks (range (0) semitones, 512 samples), side
    by side in every iteration; range (1) 0 feeds the vibrato sawtooth, 1 white noise (a peak in
    every few bins: the locked form's most expensive input). */
void BM_PitchShifterAgainstUnlocked (benchmark::State& state)
{
    constexpr int blockSize = 512;
    const auto ratio = (float) std::pow (2.0, (double) state.range (0) / 12.0);
    const bool noise = state.range (1) == 1;
    juce::Random random (1);
    ktr::PitchShifter shifter;
    shifter.ratio = ratio;
    UnlockedShifter unlocked;
    unlocked.ratio = ratio;
    BenchVoice voice;
    std::vector<float> source (blockSize), a (blockSize), b (blockSize);
    double lockedSeconds = 0.0, unlockedSeconds = 0.0;

    for (auto _ : state)
    {
        if (noise)
            for (auto& x : source)
                x = 0.5f * random.nextFloat() - 0.25f;
        else
            voice.fill (source.data(), blockSize);

        std::copy (source.begin(), source.end(), a.begin());
        std::copy (source.begin(), source.end(), b.begin());

        const auto t0 = Clock::now();
        unlocked.process (a.data(), blockSize);
        benchmark::DoNotOptimize (a.data());
        const auto t1 = Clock::now();
        shifter.process (b.data(), blockSize);
        benchmark::DoNotOptimize (b.data());
        const auto t2 = Clock::now();

        unlockedSeconds += std::chrono::duration<double> (t1 - t0).count();
        lockedSeconds += std::chrono::duration<double> (t2 - t1).count();
    }

    const auto n = (double) std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["unlocked_us_per_block"] = unlockedSeconds / n * 1.0e6;
    state.counters["locked_us_per_block"] = lockedSeconds / n * 1.0e6;
    state.counters["cost_ratio_locked_to_unlocked"] = lockedSeconds / unlockedSeconds;
    state.counters["block_share"] = lockedSeconds / n / (blockSize / 48000.0);
}
BENCHMARK (BM_PitchShifterAgainstUnlocked)->ArgsProduct ({ { -12, -1, 3, 7, 12 }, { 0, 1 } });

/** The mono voice-correction pedal (detector, corrector, shifter, dry mix) per 512-sample block. */
void BM_VoiceCorrectionBlock (benchmark::State& state)
{
    ktr::VoiceCorrectionPedal pedal;
    pedal.setParameter ("amount", 0.7f);
    pedal.prepare ({ 48000.0, 512, 1 });
    std::vector<float> samples (512);
    double phase = 0.0;

    setBlockCounters (state, microsPerIteration (state, [&]
    {
        for (auto& x : samples)
        {
            x = 0.4f * (float) std::sin (phase);
            phase = std::fmod (phase + 2.0 * 3.141592653589793 * 445.0 / 48000.0, 2.0 * 3.141592653589793);
        }

        float* channels[] = { samples.data() };
        juce::dsp::AudioBlock<float> block (channels, 1, samples.size());
        pedal.process (block);
        benchmark::DoNotOptimize (samples.data());
    }), 48000.0, 512);
}
BENCHMARK (BM_VoiceCorrectionBlock);
} // namespace

BENCHMARK_MAIN();
