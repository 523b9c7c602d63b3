#pragma once

/** The cumulative-mean-normalised difference function of the YIN pitch method, the inner cost of
    every pitch analysis.

    For a frame x (newest sample first, at least windowLength + maxLag samples long):
        diff(t) = sum over k = 0 .. windowLength - 1 of (x[k] - x[k + t])^2
        d'[0] = 1, d'[t] = diff(t) * t / (diff(1) + ... + diff(t)), or 1 while that sum is tiny.

    Every window position takes part. Summing every second position only would halve the cost,
    but for bright tones (a sawtooth, a square, a plucked string) the squared differences have
    content above a quarter of the sample rate that then aliases into the sums: d' ripples, the
    slide to the bottom of a dip stops early and readings wander by up to 80 cents.

    Two implementations give bit-identical results: the plain one sums lag after lag, each lag's
    terms one after another; the fast one evaluates 32 or 64 neighbouring lags at once, one
    vector lane per lag, each lane adding the same terms in the same order, so no rounding
    changes. The plain one is kept as the
    reference the fast one is measured and tested against. */
namespace ktr::yin
{
/** Largest lag and window the detector uses; d' arrays hold maxLagLimit + 1 values. */
constexpr int maxLagLimit = 1600;
constexpr int maxWindowLength = 1024;

/** Which vectors the fast form may use: the widest the processor offers (256-bit where it has
    AVX), or 128-bit ones only (every x86-64 processor has them). Both give the same results. */
enum class Width
{
    widest,
    narrow
};

/** Writes d'[0..maxLag]. frame must hold windowLength + maxLag samples; 1 <= maxLag <= maxLagLimit. */
void normalisedDifference (const float* frame, int windowLength, int maxLag, float* dPrime,
                           Width width = Width::widest) noexcept;

/** The raw diff(t) for the lags firstLag .. lastLag (1 <= firstLag <= lastLag), into
    out[0 .. lastLag - firstLag], each the same bits as the plain form's. frame must hold
    windowLength + lastLag + 3 samples (lags are taken four at a time); windowLength may exceed
    maxWindowLength here. */
void rawDifferences (const float* frame, int windowLength, int firstLag, int lastLag, float* out) noexcept;

/** The same, one lag and one term at a time. */
void normalisedDifferenceReference (const float* frame, int windowLength, int maxLag, float* dPrime) noexcept;
} // namespace ktr::yin
