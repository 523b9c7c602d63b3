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
constexpr float certainMismatch = 0.05f;

/** Readings within this tolerance above the top of the range (3 cents) are a tone at the top
    read with the method's own error, not a tone above it. */
constexpr float topTolerance = 1.0017345f;

bool isUsableRate (double rate) noexcept { return rate > 0.0 && std::isfinite (rate); }

/** x[0]^2 + ... + x[n - 1]^2, in four interleaved partial sums (no chain of dependent adds). */
float sumOfSquares (const float* x, int n) noexcept
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int j = 0;

    for (; j + 4 <= n; j += 4)
    {
        s0 += x[j] * x[j];
        s1 += x[j + 1] * x[j + 1];
        s2 += x[j + 2] * x[j + 2];
        s3 += x[j + 3] * x[j + 3];
    }

    for (; j < n; ++j)
        s0 += x[j] * x[j];

    return (s0 + s1) + (s2 + s3);
}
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
      dPrime ((size_t) yin::maxLagLimit + 1, 0.0f),
      span ((size_t) spanSize, 0.0f)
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

void PitchDetector::gatherFrame (int count) noexcept
{
    // frame[j] = ring[writePosition - 1 - j], wrapped: the ring read backwards in at most two
    // contiguous stretches.
    count = std::min (count, ringSize);

    while (gathered < count)
    {
        const int newest = (writePosition - 1 - gathered + ringSize) % ringSize;
        const int length = std::min (count - gathered, newest + 1);
        std::reverse_copy (ring.begin() + (newest + 1 - length), ring.begin() + (newest + 1), frame.begin() + gathered);
        gathered += length;
    }
}

void PitchDetector::analyse() noexcept
{
    const int n = settings.windowLength;
    const int maxLag = settings.maxLag;
    const int minLag = settings.minLag;
    const int lowestLag = searchFloor();

    if (filled < n + maxLag + 2 || samplesSinceAnalysis < settings.hop)
        return;

    samplesSinceAnalysis = 0;
    gathered = 0;
    gatherFrame (n + maxLag);

    const float energy = sumOfSquares (frame.data(), n);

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

    if (! (t > lowestLag && t < maxLag && isBottom && d[t] <= acceptThreshold))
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

    float period = 0.0f;
    float mismatch = d[t];

    if ((float) t > longPeriodShare * (float) n)
    {
        if (! refineLongPeriod (t, period, mismatch))
        {
            confidence.store (0.0f, std::memory_order_relaxed);
            return;
        }
    }
    else
    {
        const float m = d[t];
        const float p = d[t + 1];
        const float q = d[t - 1];
        const float denominator = 2.0f * (2.0f * m - p - q);
        const float shift = std::abs (denominator) <= 1.0e-6f ? 0.0f
                                                              : juce::jlimit (-1.0f, 1.0f, (p - q) / denominator);
        period = (float) t + shift;
    }

    if (! (period > 0.0f))
    {
        confidence.store (0.0f, std::memory_order_relaxed);
        return;
    }

    // A dip this deep is no chance likeness of noise (whose dips measured at most 0.13 deep),
    // so the repetition check is spent only on doubtful ones.
    if (mismatch > certainMismatch)
        mismatch = std::max (mismatch, repetitionMismatch (juce::roundToInt (period), energy));
    publish ((float) settings.analysisRate / period, juce::jlimit (0.0f, 1.0f, 1.0f - mismatch));
}

bool PitchDetector::refineLongPeriod (int t, float& period, float& mismatch) noexcept
{
    // The window is shorter than the period here: the stretch it holds may match a shifted
    // stretch a little before the true period (a bright low note reads up to 90 cents sharp).
    // Around the chosen lag the raw difference is taken again over a window as long as the
    // longest lag searched, where only the true period matches.
    const int n = settings.windowLength;
    const int lo = std::max (searchFloor() + 1, (int) (refineBelow * (float) t));
    const int hi = std::min (settings.maxLag - 1, (int) std::ceil (refineAbove * (float) t));
    const int longWindow = std::max (n, hi);

    if (longWindow + hi + 4 > filled || hi - lo + 3 > (int) span.size())
        return false; // not enough history yet to judge a period this long

    gatherFrame (longWindow + hi + 4);
    yin::rawDifferences (frame.data(), longWindow, lo - 1, hi + 1, span.data());
    const float* raw = span.data() - (lo - 1); // raw[lag]

    int best = lo;

    for (int lag = lo + 1; lag <= hi; ++lag)
        if (raw[lag] < raw[best])
            best = lag;

    const float m = raw[best], p = raw[best + 1], q = raw[best - 1];
    const float denominator = 2.0f * (2.0f * m - p - q);
    const float shift = std::abs (denominator) <= 1.0e-12f * std::max (1.0f, p + q)
                            ? 0.0f
                            : juce::jlimit (-1.0f, 1.0f, (p - q) / denominator);
    period = (float) best + shift;

    // How well the short window matched at that lag, made worse when the long window matches
    // less well than the short one did: a chance likeness of a short stretch of noise does not
    // last over a whole period.
    float shortRaw = 0.0f;
    yin::rawDifferences (frame.data(), n, best, best, &shortRaw);
    mismatch = dPrime[(size_t) best];

    if (shortRaw > 1.0e-20f)
        mismatch = std::max (mismatch, mismatch * (raw[best] / (float) longWindow) / (shortRaw / (float) n));

    return true;
}

float PitchDetector::repetitionMismatch (int period, float windowEnergy) noexcept
{
    // A period repeats: two periods back the signal matches again. A chance dip of noise does
    // not. Measured against the energy of the two stretches compared (0: a perfect repeat,
    // about 1: no likeness at all); skipped while the history is too short.
    const int n = settings.windowLength;
    const int lag = 2 * period;

    if (n + lag + 4 > filled || n + lag + 4 > ringSize)
        return 0.0f;

    gatherFrame (n + lag + 4);
    float around[3] = {};
    yin::rawDifferences (frame.data(), n, lag - 1, lag + 1, around);

    const float delayedEnergy = sumOfSquares (frame.data() + lag, n);

    const float total = windowEnergy + delayedEnergy;
    const float closest = std::min ({ around[0], around[1], around[2] });
    return total > 0.0f ? repetitionWeight * closest / total : 0.0f;
}

int PitchDetector::chooseLag() const noexcept
{
    const int minLag = searchFloor();
    const int maxLag = settings.maxLag;
    const float* d = dPrime.data();

    const auto slideToBottom = [d, maxLag] (int t)
    {
        while (t + 1 < maxLag && d[t + 1] < d[t])
            ++t;

        return t;
    };

    // A clear dip that bottoms out below the shortest lag searched is a period shorter than the
    // range allows (a tone above 1500 Hz). Its multiples would dip again inside the range and be read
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
    if (! (estimate >= lowestHz && estimate <= highestHz * topTolerance))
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
