#include "effects/pitch/YinDifference.h"

#include <cstddef>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define KTR_YIN_HAS_AVX_PATH 1
#else
 #define KTR_YIN_HAS_AVX_PATH 0
#endif

namespace ktr::yin
{
namespace
{
/** Turns raw diff(t) values, already in dPrime[1..maxLag], into d' in place. */
void normaliseInPlace (float* dPrime, int maxLag) noexcept
{
    dPrime[0] = 1.0f;
    float running = 0.0f;

    for (int t = 1; t <= maxLag; ++t)
    {
        const float diff = dPrime[t];
        running += diff;
        dPrime[t] = running > 1.0e-9f ? diff * (float) t / running : 1.0f;
    }
}

float rawDifference (const float* frame, int windowLength, int lag) noexcept
{
    float sum = 0.0f;

    for (int k = 0; k < windowLength; ++k)
    {
        const float d = frame[k] - frame[k + lag];
        sum += d * d;
    }

    return sum;
}

#if defined(__SSE2__)
/** diff(t) for the 32 lags starting at firstLag, one SSE lane per lag. Eight independent
    accumulators, written out so that they stay in registers, keep the adder busy. */
void rawDifference32 (const float* frame, int windowLength, int firstLag, float* out) noexcept
{
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;

    // (delayed - x) squared equals (x - delayed) squared bit for bit (rounding is symmetric),
    // and lets the subtraction overwrite the freshly loaded value instead of a copy of x.
    const auto step = [] (__m128 acc, __m128 x, const float* delayed) noexcept
    {
        const __m128 d = _mm_sub_ps (_mm_loadu_ps (delayed), x);
        return _mm_add_ps (acc, _mm_mul_ps (d, d));
    };

    for (int k = 0; k < windowLength; ++k)
    {
        const __m128 x = _mm_set1_ps (frame[k]);
        const float* delayed = frame + k + firstLag;
        a0 = step (a0, x, delayed);
        a1 = step (a1, x, delayed + 4);
        a2 = step (a2, x, delayed + 8);
        a3 = step (a3, x, delayed + 12);
        a4 = step (a4, x, delayed + 16);
        a5 = step (a5, x, delayed + 20);
        a6 = step (a6, x, delayed + 24);
        a7 = step (a7, x, delayed + 28);
    }

    _mm_storeu_ps (out, a0);
    _mm_storeu_ps (out + 4, a1);
    _mm_storeu_ps (out + 8, a2);
    _mm_storeu_ps (out + 12, a3);
    _mm_storeu_ps (out + 16, a4);
    _mm_storeu_ps (out + 20, a5);
    _mm_storeu_ps (out + 24, a6);
    _mm_storeu_ps (out + 28, a7);
}

#if KTR_YIN_HAS_AVX_PATH
/** diff(t) for the 64 lags starting at firstLag, with 256-bit vectors: built for AVX alone (no
    FMA, which would round differently) and called only where the processor has it. */
__attribute__ ((target ("avx"))) void rawDifference64 (const float* frame, int windowLength, int firstLag, float* out) noexcept
{
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;

    for (int k = 0; k < windowLength; ++k)
    {
        const __m256 x = _mm256_set1_ps (frame[k]);
        const float* delayed = frame + k + firstLag;
        __m256 d;
        d = _mm256_sub_ps (_mm256_loadu_ps (delayed), x);      a0 = _mm256_add_ps (a0, _mm256_mul_ps (d, d));
        d = _mm256_sub_ps (_mm256_loadu_ps (delayed + 8), x);  a1 = _mm256_add_ps (a1, _mm256_mul_ps (d, d));
        d = _mm256_sub_ps (_mm256_loadu_ps (delayed + 16), x); a2 = _mm256_add_ps (a2, _mm256_mul_ps (d, d));
        d = _mm256_sub_ps (_mm256_loadu_ps (delayed + 24), x); a3 = _mm256_add_ps (a3, _mm256_mul_ps (d, d));
        d = _mm256_sub_ps (_mm256_loadu_ps (delayed + 32), x); a4 = _mm256_add_ps (a4, _mm256_mul_ps (d, d));
        d = _mm256_sub_ps (_mm256_loadu_ps (delayed + 40), x); a5 = _mm256_add_ps (a5, _mm256_mul_ps (d, d));
        d = _mm256_sub_ps (_mm256_loadu_ps (delayed + 48), x); a6 = _mm256_add_ps (a6, _mm256_mul_ps (d, d));
        d = _mm256_sub_ps (_mm256_loadu_ps (delayed + 56), x); a7 = _mm256_add_ps (a7, _mm256_mul_ps (d, d));
    }

    _mm256_storeu_ps (out, a0);
    _mm256_storeu_ps (out + 8, a1);
    _mm256_storeu_ps (out + 16, a2);
    _mm256_storeu_ps (out + 24, a3);
    _mm256_storeu_ps (out + 32, a4);
    _mm256_storeu_ps (out + 40, a5);
    _mm256_storeu_ps (out + 48, a6);
    _mm256_storeu_ps (out + 56, a7);
}

bool hasAvx() noexcept { return __builtin_cpu_supports ("avx"); }
#endif

/** diff(t) for the 4 lags starting at firstLag. */
void rawDifference4 (const float* frame, int windowLength, int firstLag, float* out) noexcept
{
    __m128 acc = _mm_setzero_ps();

    for (int k = 0; k < windowLength; ++k)
    {
        const __m128 d = _mm_sub_ps (_mm_set1_ps (frame[k]), _mm_loadu_ps (frame + k + firstLag));
        acc = _mm_add_ps (acc, _mm_mul_ps (d, d));
    }

    _mm_storeu_ps (out, acc);
}
#else
/** Portable form of the lane layout: the same per-lag order of additions. */
template <size_t Lanes>
void rawDifferenceLanes (const float* frame, int windowLength, int firstLag, float* out) noexcept
{
    float acc[Lanes] = {};

    for (int k = 0; k < windowLength; ++k)
    {
        const float x = frame[k];
        const float* delayed = frame + k + firstLag;

        for (size_t j = 0; j < Lanes; ++j)
        {
            const float d = x - delayed[j];
            acc[j] += d * d;
        }
    }

    for (size_t j = 0; j < Lanes; ++j)
        out[j] = acc[j];
}

void rawDifference32 (const float* frame, int windowLength, int firstLag, float* out) noexcept
{
    rawDifferenceLanes<32> (frame, windowLength, firstLag, out);
}

void rawDifference4 (const float* frame, int windowLength, int firstLag, float* out) noexcept
{
    rawDifferenceLanes<4> (frame, windowLength, firstLag, out);
}
#endif
} // namespace

void normalisedDifference (const float* frame, int windowLength, int maxLag, float* dPrime, Width width) noexcept
{
    int lag = 1;

#if KTR_YIN_HAS_AVX_PATH
    if (width == Width::widest && hasAvx())
        for (; lag + 64 <= maxLag + 1; lag += 64)
            rawDifference64 (frame, windowLength, lag, dPrime + lag);
#else
    (void) width;
#endif

    for (; lag + 32 <= maxLag + 1; lag += 32)
        rawDifference32 (frame, windowLength, lag, dPrime + lag);

    for (; lag + 4 <= maxLag + 1; lag += 4)
        rawDifference4 (frame, windowLength, lag, dPrime + lag);

    for (; lag <= maxLag; ++lag)
        dPrime[lag] = rawDifference (frame, windowLength, lag);

    normaliseInPlace (dPrime, maxLag);
}

void rawDifferences (const float* frame, int windowLength, int firstLag, int lastLag, float* out) noexcept
{
    int lag = firstLag;

    for (; lag + 32 <= lastLag + 1; lag += 32)
        rawDifference32 (frame, windowLength, lag, out + (lag - firstLag));

    for (; lag + 4 <= lastLag + 1; lag += 4)
        rawDifference4 (frame, windowLength, lag, out + (lag - firstLag));

    // The last one to three lags in one pass of four (the extra lanes are dropped).
    if (lag <= lastLag)
    {
        float four[4];
        rawDifference4 (frame, windowLength, lag, four);

        for (int j = 0; lag + j <= lastLag; ++j)
            out[lag + j - firstLag] = four[j];
    }
}

void normalisedDifferenceReference (const float* frame, int windowLength, int maxLag, float* dPrime) noexcept
{
    for (int lag = 1; lag <= maxLag; ++lag)
        dPrime[lag] = rawDifference (frame, windowLength, lag);

    normaliseInPlace (dPrime, maxLag);
}
} // namespace ktr::yin
