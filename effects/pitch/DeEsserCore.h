#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace ktr
{
/** The de-esser engine: a fourth-order Linkwitz-Riley crossover splits each channel into a low
    and a high band; one envelope follows the loudest high band of all channels (0.3 ms attack,
    60 ms release) and the high band is turned down by 0.875 dB per dB above the threshold (an
    8:1 ratio), by at most the range. "listen" outputs the high band alone, unreduced, for tuning
    the crossover.

    Parameters ("freq", "threshold", "range", "listen", each 0..1) are atomics and may be set
    from any thread; process() reads them once per block. prepare(), process() and clearState()
    belong to the owning pedal and never overlap. process() allocates nothing. */
class DeEsserCore
{
public:
    static constexpr int maxChannels = 4;

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    void setParameter (const juce::String& name, float value) noexcept;

    /** Clears the crossover's state and the envelope; the tuning stays. */
    void clearState() noexcept;

    /** The crossover frequency in use (0 before the first processed block). */
    float getCrossoverHz() const noexcept { return lastCrossoverHz > 0.0f ? lastCrossoverHz : 0.0f; }

private:
    juce::dsp::LinkwitzRileyFilter<float> crossover;
    double sampleRate = 0.0;
    int numChannels = 0;
    float lastCrossoverHz = -1.0f;
    float envelope = 0.0f;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    std::atomic<float> freqHz { 6000.0f };
    std::atomic<float> thresholdDb { -30.0f };
    std::atomic<float> rangeDb { 12.0f };
    std::atomic<bool> listen { false };
};
} // namespace ktr
