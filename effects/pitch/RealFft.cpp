#include "effects/pitch/RealFft.h"

namespace ktr
{
RealFft::RealFft (int order)
    : size (1 << order),
      halfTransform (order - 1),
      packed ((size_t) size / 2),
      transformed ((size_t) size / 2),
      twiddle ((size_t) size / 2)
{
    jassert (order >= 2);

    // twiddle[k] = exp (-2 pi i k / size)
    for (int k = 0; k < size / 2; ++k)
    {
        const double angle = -juce::MathConstants<double>::twoPi * k / size;
        twiddle[(size_t) k] = Complex ((float) std::cos (angle), (float) std::sin (angle));
    }
}

void RealFft::forward (float* data) noexcept
{
    const int half = size / 2;

    for (int n = 0; n < half; ++n)
        packed[(size_t) n] = Complex (data[2 * n], data[2 * n + 1]);

    halfTransform.perform (packed.data(), transformed.data(), false);

    // With Z the transform of the packed signal, the even samples' transform is
    // E[k] = (Z[k] + conj Z[half - k]) / 2, the odd samples' O[k] = (Z[k] - conj Z[half - k]) / 2i,
    // and the bins are X[k] = E[k] + twiddle[k] O[k], X[k + half] = E[k] - twiddle[k] O[k].
    const Complex z0 = transformed[0];
    data[0] = z0.real() + z0.imag();
    data[1] = 0.0f;
    data[2 * half] = z0.real() - z0.imag();
    data[2 * half + 1] = 0.0f;

    for (int k = 1; k < half; ++k)
    {
        const Complex zk = transformed[(size_t) k];
        const Complex zc = std::conj (transformed[(size_t) (half - k)]);
        const Complex even = 0.5f * (zk + zc);
        const Complex odd = Complex (0.0f, -0.5f) * (zk - zc);
        const Complex bin = even + twiddle[(size_t) k] * odd;
        data[2 * k] = bin.real();
        data[2 * k + 1] = bin.imag();
    }
}

void RealFft::inverse (float* data) noexcept
{
    const int half = size / 2;

    // E[k] = (X[k] + conj X[half - k]) / 2, O[k] = (X[k] - conj X[half - k]) conj (twiddle[k]) / 2,
    // and the packed signal's transform is Z[k] = E[k] + i O[k]. Bins 0 and half count with
    // their real parts only.
    const float dc = data[0];
    const float nyquist = data[2 * half];
    packed[0] = Complex (0.5f * (dc + nyquist), 0.5f * (dc - nyquist));

    for (int k = 1; k < half; ++k)
    {
        const Complex xk (data[2 * k], data[2 * k + 1]);
        const Complex xc (data[2 * (half - k)], -data[2 * (half - k) + 1]);
        const Complex even = 0.5f * (xk + xc);
        const Complex odd = 0.5f * (xk - xc) * std::conj (twiddle[(size_t) k]);
        packed[(size_t) k] = even + Complex (0.0f, 1.0f) * odd;
    }

    // The framework's inverse scales by 1 / half, which undoes the half-size transform of each
    // of E and O exactly, so this inverts forward() as the framework's real inverse does.
    halfTransform.perform (packed.data(), transformed.data(), true);

    for (int n = 0; n < half; ++n)
    {
        data[2 * n] = transformed[(size_t) n].real();
        data[2 * n + 1] = transformed[(size_t) n].imag();
    }
}
} // namespace ktr
