#pragma once

#include "effects/AudioEffect.h"

#include <memory>
#include <vector>

namespace ktr
{
/** An ordered list of owned pedals (front = first to process).

    Threads: not synchronised itself; its owner (StudioChains) guards every chain with the FX
    mutex, which the audio thread only tries around process(). */
class EffectChain
{
public:
    using Effects = std::vector<std::unique_ptr<AudioEffect>>;

    /** Runs every effect over the block in order; after each one, every NaN or infinite sample
        of every channel becomes 0, so one unstable pedal cannot poison the rest of the mix.
        Real-time: no allocation, no lock. */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    /** The effect at a position, or null outside the chain. */
    AudioEffect* at (int slot) const noexcept;

    int size() const noexcept { return static_cast<int> (effects.size()); }
    bool empty() const noexcept { return effects.empty(); }

    Effects effects;
};

/** The stored record of a pad that has (or had) effects: its chain, a stereo working buffer
    created with 8192 samples per channel, the tail countdown in samples and the needs-reset
    flag. Read by the pad audio path under the FX mutex. */
struct PadEffectRecord
{
    static constexpr int bufferSamples = 8192;

    EffectChain chain;
    juce::AudioBuffer<float> buffer { 2, bufferSamples };
    int tailCountdown = 0;
    bool needsReset = false;
};
} // namespace ktr
