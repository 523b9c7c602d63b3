#include "effects/pitch/PitchShifter.h"

#include <algorithm>
#include <cmath>

namespace ktr
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** Overlap factor: frames per frame length. A bin's phase deviation of d radians per hop is a
    frequency offset of d x overlap / (2 pi) bins, and back. */
constexpr double overlap = (double) PitchShifter::frameSize / PitchShifter::hop;

/** Phase that bin k advances per hop at its centre frequency, k x 2 pi x hop / N, reduced into
    [0, 2 pi) exactly (it is a multiple of pi / 2). */
double expectedAdvance (int k) noexcept
{
    const int quarterTurns = (k * (int) (PitchShifter::hop * 4 / PitchShifter::frameSize)) % 4;
    return quarterTurns * (pi / 2.0);
}

/** x reduced into [-pi, pi]; 0 for a value that is not finite (a NaN that reached the input
    must not stay in a phase sum for good). */
double wrapPhase (double x) noexcept
{
    if (! std::isfinite (x))
        return 0.0;

    return x - twoPi * std::floor (x * (1.0 / twoPi) + 0.5);
}
} // namespace

PitchShifter::PitchShifter()
    : inputFifo ((size_t) frameSize, 0.0f),
      outputFifo ((size_t) frameSize, 0.0f),
      workspace ((size_t) (2 * frameSize), 0.0f),
      accumulator ((size_t) (2 * frameSize), 0.0f),
      lastPhase ((size_t) bins, 0.0f),
      summedPhase ((size_t) bins, 0.0f),
      analysisFrequency ((size_t) frameSize, 0.0f),
      analysisMagnitude ((size_t) frameSize, 0.0f),
      synthesisFrequency ((size_t) frameSize, 0.0f),
      synthesisMagnitude ((size_t) frameSize, 0.0f)
{
    static_assert (frameSize == 1 << 10 && frameSize % hop == 0 && (hop * 4) % frameSize == 0);

    // The window is applied twice (analysis and synthesis), so each output slot receives its
    // input times the sum of the squared window over the frames that cover it. Dividing by that
    // sum makes the chain's gain exactly 1 at ratio 1 (the normalised Hann window would
    // otherwise sum to about 6 here).
    std::vector<float> w ((size_t) frameSize, 1.0f);
    window.multiplyWithWindowingTable (w.data(), (size_t) frameSize);

    for (int n = 0; n < hop; ++n)
    {
        double sum = 0.0;

        for (int m = n; m < frameSize; m += hop)
            sum += (double) w[(size_t) m] * w[(size_t) m];

        overlapNormalisation[(size_t) n] = (float) (1.0 / sum);
    }
}

void PitchShifter::reset() noexcept
{
    std::fill (inputFifo.begin(), inputFifo.end(), 0.0f);
    std::fill (outputFifo.begin(), outputFifo.end(), 0.0f);
    std::fill (accumulator.begin(), accumulator.end(), 0.0f);
    std::fill (lastPhase.begin(), lastPhase.end(), 0.0f);
    std::fill (summedPhase.begin(), summedPhase.end(), 0.0f);
    inputPosition = frameSize - hop;
}

void PitchShifter::process (float* samples, int count) noexcept
{
    if (samples == nullptr || ! (sampleRate > 0.0) || (! alwaysProcess && ratio == 1.0f))
        return;

    for (int i = 0; i < count; ++i)
    {
        inputFifo[(size_t) inputPosition] = samples[i];
        samples[i] = outputFifo[(size_t) (inputPosition - (frameSize - hop))];

        if (++inputPosition == frameSize)
        {
            inputPosition = frameSize - hop;
            processFrame();
        }
    }
}

void PitchShifter::processFrame() noexcept
{
    constexpr int half = frameSize / 2;
    float* ws = workspace.data();

    std::copy (inputFifo.begin(), inputFifo.end(), ws);
    window.multiplyWithWindowingTable (ws, (size_t) frameSize);
    std::fill (ws + frameSize, ws + 2 * frameSize, 0.0f);
    fft.forward (ws);

    const double binHz = sampleRate / frameSize;

    // Analysis: each bin's magnitude and true frequency.
    for (int k = 0; k <= half; ++k)
    {
        const float re = ws[2 * k];
        const float im = ws[2 * k + 1];
        const float phase = std::atan2 (im, re);
        const double deviation = wrapPhase ((double) phase - lastPhase[(size_t) k] - expectedAdvance (k));
        lastPhase[(size_t) k] = phase;

        analysisMagnitude[(size_t) k] = std::sqrt (re * re + im * im);
        analysisFrequency[(size_t) k] = (float) ((k + deviation * overlap / twoPi) * binHz);
    }

    // Bin mapping: magnitudes add up, the last source bin sets the frequency.
    std::fill (synthesisMagnitude.begin(), synthesisMagnitude.end(), 0.0f);
    std::fill (synthesisFrequency.begin(), synthesisFrequency.end(), 0.0f);

    for (int k = 0; k <= half; ++k)
    {
        const double target = (double) k * ratio;

        if (! (target >= 0.0))
            continue;

        if (target > (double) half)
            break;

        const auto j = (size_t) target;
        synthesisMagnitude[j] += analysisMagnitude[(size_t) k];
        synthesisFrequency[j] = analysisFrequency[(size_t) k] * ratio;
    }

    // Synthesis: each bin's phase advances by its new frequency over one hop. The sums are kept
    // wrapped: unwrapped they grow without bound and a 32-bit phase loses its fraction within
    // minutes, turning a steady tone into noise.
    for (int k = 0; k <= half; ++k)
    {
        const double offsetBins = synthesisFrequency[(size_t) k] / binHz - k;
        const double advance = offsetBins * twoPi / overlap + expectedAdvance (k);
        const auto phase = (float) wrapPhase (summedPhase[(size_t) k] + advance);
        summedPhase[(size_t) k] = phase;

        const float magnitude = synthesisMagnitude[(size_t) k];
        ws[2 * k] = std::cos (phase) * magnitude;
        ws[2 * k + 1] = std::sin (phase) * magnitude;
    }

    fft.inverse (ws);
    window.multiplyWithWindowingTable (ws, (size_t) frameSize);

    // Overlap-add; the first hop of the accumulator is complete and leaves through the output FIFO.
    float* acc = accumulator.data();

    for (int k = 0; k < frameSize; ++k)
        acc[k] += ws[k];

    for (int n = 0; n < hop; ++n)
        outputFifo[(size_t) n] = acc[n] * overlapNormalisation[(size_t) n];

    std::copy (acc + hop, acc + frameSize, acc);
    std::fill (acc + frameSize - hop, acc + 2 * frameSize, 0.0f);
    std::copy (inputFifo.begin() + hop, inputFifo.end(), inputFifo.begin());
}
} // namespace ktr
