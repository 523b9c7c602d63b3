#include "effects/pitch/PitchDetector.h"

#include "effects/pitch/YinDifference.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace ktr
{
namespace
{
constexpr float silenceMeanSquare = 3.0e-7f; // about -62 dBFS peak for a sine
constexpr float firstDipThreshold = 0.15f;
constexpr float localMinimumThreshold = 0.3f;
constexpr float acceptThreshold = 0.55f;
constexpr float lowestHz = 35.0f;
constexpr float highestHz = 1500.0f;
constexpr float trustedJumpConfidence = 0.82f;

bool isUsableRate (double rate) noexcept { return rate > 0.0 && std::isfinite (rate); }
} // namespace

PitchDetector::Settings PitchDetector::settingsFor (double inputRate) noexcept
{
    const double r = isUsableRate (inputRate) ? inputRate : 48000.0;

    Settings s;
    s.decimation = r >= 128000.0 ? 4 : (r >= 64000.0 ? 2 : 1);
    s.analysisRate = r / s.decimation;
    s.dcCoefficient = juce::jlimit (0.9f, 0.999f, 1.0f - 157.07964f / (float) r);

    const double a = s.analysisRate;

    // Lengths are rounded to nearest as roundToInt does (a half goes to the even neighbour), so
    // 44.1 kHz gives the 220-sample hop of 5 ms rather than 221.
    s.windowLength = juce::roundToInt (juce::jlimit (512.0, 1024.0, 0.019 * a));
    s.hop = juce::roundToInt (juce::jlimit (128.0, 512.0, 0.005 * a));
    s.minLag = (int) juce::jlimit (4.0, (double) ringSize, std::floor (a / 1500.0));

    const double longestLag = std::ceil (a / 35.0);

    if (longestLag > (double) yin::maxLagLimit)
        s.maxLag = yin::maxLagLimit;
    else
        s.maxLag = std::max ((int) longestLag, s.minLag + 16);

    return s;
}

PitchDetector::PitchDetector()
    : ring ((size_t) ringSize, 0.0f),
      frame ((size_t) ringSize, 0.0f),
      dPrime ((size_t) yin::maxLagLimit + 1, 0.0f)
{
    setSampleRate (48000.0);
}

void PitchDetector::setSampleRate (double rate) noexcept
{
    sampleRate = rate;
    settings = settingsFor (rate);
    decimationGain = 1.0f / (float) settings.decimation;
}

void PitchDetector::reset (double rate) noexcept
{
    setSampleRate (rate > 0.0 ? rate : 48000.0);
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePosition = 0;
    filled = 0;
    samplesSinceAnalysis = 0;
    lastEstimate = 0.0f;
    decimationCounter = 0;
    decimationSum = 0.0f;
    dcPreviousInput = 0.0f;
    dcPreviousOutput = 0.0f;
    frequency.store (0.0f, std::memory_order_relaxed);
    confidence.store (0.0f, std::memory_order_relaxed);
}

void PitchDetector::process (const float* samples, int count) noexcept
{
    if (samples == nullptr || count <= 0)
        return;

    const float r = settings.dcCoefficient;

    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];
        const float y = r * dcPreviousOutput + (x - dcPreviousInput);
        dcPreviousInput = x;
        dcPreviousOutput = y;

        decimationSum += y;

        if (++decimationCounter >= settings.decimation)
        {
            ring[(size_t) writePosition] = decimationSum * decimationGain;
            decimationCounter = 0;
            decimationSum = 0.0f;
            writePosition = (writePosition + 1) % ringSize;
            filled = std::min (filled + 1, ringSize);
            ++samplesSinceAnalysis;
        }
    }

    // A NaN or infinite input would stay in the DC blocker's recursion for good; the ring washes
    // out on its own (analyses over it fail and publish confidence 0 meanwhile).
    if (! std::isfinite (dcPreviousOutput) || ! std::isfinite (dcPreviousInput) || ! std::isfinite (decimationSum))
    {
        dcPreviousInput = 0.0f;
        dcPreviousOutput = 0.0f;
        decimationSum = 0.0f;
    }

    analyse();
}

void PitchDetector::analyse() noexcept
{
    const int n = settings.windowLength;
    const int maxLag = settings.maxLag;
    const int minLag = settings.minLag;

    if (filled < n + maxLag + 2 || samplesSinceAnalysis < settings.hop)
        return;

    samplesSinceAnalysis = 0;

    for (int j = 0; j < n + maxLag; ++j)
        frame[(size_t) j] = ring[(size_t) ((writePosition - 1 - j + ringSize) % ringSize)];

    float energy = 0.0f;

    for (int j = 0; j < n; ++j)
        energy += frame[(size_t) j] * frame[(size_t) j];

    if (energy / (float) n < silenceMeanSquare)
    {
        lastEstimate = 0.0f;
        confidence.store (0.0f, std::memory_order_relaxed);
        return;
    }

    yin::normalisedDifference (frame.data(), n, maxLag, dPrime.data());
    const float* d = dPrime.data();

    int t = chooseLag();

    // Only the bottom of a dip is a period: a lag where d' still falls towards the next one lies
    // on the slope of a dip beyond the longest lag (a tone below the range), and would otherwise
    // be read as a pitch at the range's lower edge.
    const bool isBottom = t >= 0 && t < maxLag && d[t] <= d[t + 1];

    if (! (t > minLag && t < maxLag && isBottom && d[t] <= acceptThreshold))
    {
        lastEstimate = 0.0f;
        confidence.store (0.0f, std::memory_order_relaxed);
        return;
    }

    // Octave check: a dip at half the lag that is nearly as deep is the true period.
    const int h = t / 2;

    if (h >= minLag && d[t] > 0.1f)
    {
        int c = (h - 1 >= minLag && d[h - 1] < d[h]) ? h - 1 : h;

        if (h + 1 < maxLag && d[h + 1] < d[c])
            c = h + 1;

        if (d[c] < 0.25f && d[c] <= 1.15f * d[t])
            t = c;
    }

    const float m = d[t];
    const float p = d[t + 1];
    const float q = d[t - 1];
    const float denominator = 2.0f * (2.0f * m - p - q);
    const float shift = std::abs (denominator) <= 1.0e-6f ? 0.0f
                                                          : juce::jlimit (-1.0f, 1.0f, (p - q) / denominator);

    const float period = (float) t + shift;

    if (! (period > 0.0f))
    {
        confidence.store (0.0f, std::memory_order_relaxed);
        return;
    }

    publish ((float) settings.analysisRate / period, juce::jlimit (0.0f, 1.0f, 1.0f - m));
}

int PitchDetector::chooseLag() const noexcept
{
    const int minLag = settings.minLag;
    const int maxLag = settings.maxLag;
    const float* d = dPrime.data();

    const auto slideToBottom = [d, maxLag] (int t)
    {
        while (t + 1 < maxLag && d[t + 1] < d[t])
            ++t;

        return t;
    };

    // A clear dip that bottoms out below the shortest lag is a period shorter than the range
    // allows (a tone above 1500 Hz). Its multiples would dip again inside the range and be read
    // as a subharmonic (1700 Hz as 850 Hz), so there is no estimate.
    for (int t = 1; t < minLag; ++t)
    {
        if (d[t] < firstDipThreshold)
        {
            if (slideToBottom (t) < minLag)
                return -1;

            break;
        }
    }

    for (int t = minLag; t < maxLag; ++t)
        if (d[t] < firstDipThreshold)
            return slideToBottom (t);

    for (int t = minLag; t < maxLag; ++t)
        if (d[t] < localMinimumThreshold && d[t] <= d[t - 1] && d[t] <= d[t + 1])
            return slideToBottom (t);

    int best = -1;
    float bestValue = 100.0f;

    for (int t = minLag; t < maxLag; ++t)
    {
        if (d[t] < bestValue)
        {
            best = t;
            bestValue = d[t];
        }
    }

    return best;
}

void PitchDetector::publish (float estimate, float newConfidence) noexcept
{
    if (! (estimate >= lowestHz && estimate <= highestHz))
    {
        confidence.store (0.0f, std::memory_order_relaxed);
        return;
    }

    // A sudden jump is published only when it repeats or is confident.
    if (lastEstimate > 0.0f && newConfidence < trustedJumpConfidence)
    {
        const float jump = estimate / lastEstimate;

        if (jump > 1.68f || jump < 0.59f)
        {
            lastEstimate = estimate;
            return;
        }
    }

    lastEstimate = estimate;
    frequency.store (estimate, std::memory_order_relaxed);
    confidence.store (newConfidence, std::memory_order_relaxed);
}
} // namespace ktr
