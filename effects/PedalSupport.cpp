/*
 * Converts an owner's ProcessSpec into the piece length and channel count pedals prepare with, and
 * holds control values, filter corners and LFO phases inside set ranges.
 */
#include "effects/PedalSupport.h"

#include <cmath>

namespace ktr::pedal
{
juce::dsp::ProcessSpec Capacity::spec() const noexcept
{
    return { sampleRate, static_cast<juce::uint32> (maxSamples), static_cast<juce::uint32> (maxChannels) };
}

bool isUsable (const juce::dsp::ProcessSpec& spec) noexcept
{
    return std::isfinite (spec.sampleRate) && spec.sampleRate > 0.0 && spec.numChannels > 0;
}

Capacity capacityFor (const juce::dsp::ProcessSpec& spec, size_t sampleLimit) noexcept
{
    if (! isUsable (spec))
        return {};

    Capacity c;
    c.sampleRate = spec.sampleRate;
    // The upper bound is raised to 1 first, so a sampleLimit of 0 cannot invert the range. With a
    // limit of 8192, a block size of 10000 gives 8192 and 0 gives 1.
    c.maxSamples = juce::jlimit<size_t> (1, juce::jmax<size_t> (1, sampleLimit), spec.maximumBlockSize);
    c.maxChannels = spec.numChannels;
    return c;
}

bool isAllFinite (const juce::dsp::AudioBlock<float>& block) noexcept
{
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* samples = block.getChannelPointer (ch);

        for (size_t i = 0; i < block.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                return false;
    }

    return true;
}

int nearestInt (float value) noexcept
{
    // NaN compares false with both limits, so the clamp below would let it through to an undefined
    // integer conversion.
    if (std::isnan (value))
        return 0;

    constexpr float limit = 1.0e6f;
    return static_cast<int> (std::round (juce::jlimit (-limit, limit, value)));
}

float safeCutoff (double hz, double designRate) noexcept
{
    const auto top = 0.49 * designRate;
    // Halving top keeps bottom below it at tiny rates: 48000 Hz gives 10 to 23520, while 20 Hz
    // gives 4.9 to 9.8.
    const auto bottom = juce::jmin (10.0, 0.5 * top);
    return static_cast<float> (juce::jlimit (bottom, top, std::isnan (hz) ? bottom : hz));
}

float wrapPhase (float radians) noexcept
{
    constexpr auto twoPi = juce::MathConstants<float>::twoPi;

    if (radians >= 0.0f && radians < twoPi)
        return radians;

    if (! std::isfinite (radians))
        return 0.0f;

    // The remainder keeps the sign of radians, so -1 stays -1 and needs one turn added, giving
    // about 5.283.
    auto wrapped = std::fmod (radians, twoPi);

    if (wrapped < 0.0f)
        wrapped += twoPi;

    // A tiny negative remainder plus two pi can round to exactly two pi, which lies outside the
    // half-open range.
    return wrapped < twoPi ? wrapped : 0.0f;
}

float limitFeedback (float gain) noexcept
{
    return juce::jlimit (-maxFeedback, maxFeedback, gain);
}

float limitFrameworkRate (float hz) noexcept
{
    return juce::jlimit (0.0f, 99.0f, hz);
}

void setCoefficients (IirFilter& filter, const std::array<float, 6>& designed)
{
    *filter.state = designed;
}
} // namespace ktr::pedal
