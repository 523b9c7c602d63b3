#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace ktr
{
/** The transform pair of juce::dsp::FFT::performRealOnlyForwardTransform and
    performRealOnlyInverseTransform, with the same data layout, computed through one complex
    transform of half the size (even samples as real parts, odd samples as imaginary parts, then
    one twiddle pass). Same results up to float rounding, in about half the time, since the
    framework's fallback engine otherwise runs a full-size complex transform of a real signal.

    Layout: data holds 2 x size floats. Forward: size real samples in, bins 0 .. size / 2 out as
    interleaved (re, im) pairs. Inverse: bins 0 .. size / 2 in (the imaginary parts of bins 0 and
    size / 2 are ignored, as a real signal has none), size real samples out, the exact inverse of
    forward() (the framework's 1 / size scaling). Entries beyond those are left undefined.

    Not for concurrent use; allocates only in its constructor. */
class RealFft
{
public:
    explicit RealFft (int order);

    int getSize() const noexcept { return size; }

    void forward (float* data) noexcept;
    void inverse (float* data) noexcept;

private:
    using Complex = juce::dsp::Complex<float>;

    int size;
    juce::dsp::FFT halfTransform;
    std::vector<Complex> packed, transformed, twiddle;
};
} // namespace ktr
