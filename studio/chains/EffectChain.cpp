/*
 * Runs a block in place through a list of owned effects, each taking the previous one's output,
 * and looks effects up by slot.
 */
#include "studio/chains/EffectChain.h"

#include <cmath>

namespace ktr
{
void EffectChain::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();

    for (auto& effect : effects)
    {
        // Called even when `enabled` is false; the chain itself does not test that flag.
        effect->process (block);

        for (size_t c = 0; c < block.getNumChannels(); ++c)
        {
            auto* samples = block.getChannelPointer (c);

            for (size_t i = 0; i < numSamples; ++i)
                if (! std::isfinite (samples[i]))
                    samples[i] = 0.0f;
        }
    }
}

AudioEffect* EffectChain::at (int slot) const noexcept
{
    return slot >= 0 && slot < size() ? effects[(size_t) slot].get() : nullptr;
}
} // namespace ktr
