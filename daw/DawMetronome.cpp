/*
 * Mixes a click into the outputs sample by sample, restarting it when the beat position crosses a
 * grid line. The remaining length and phase persist between calls, so a click can span several
 * blocks.
 */
#include "daw/DawMetronome.h"

#include <cmath>

namespace ktr
{
void DawMetronome::render (float* const* outputs, int numOutputs, int numSamples, const DawTransport::Block& block,
                           double rate, bool enabled, int numerator, int denominator)
{
    if (! (enabled && block.rolling && rate > 0.0 && block.samplesPerBeat > 0.0))
    {
        if (block.justStopped || ! block.rolling)
            remaining = 0; // a click in progress is cut

        return;
    }

    const auto clicksPerBeat = denominator / 4.0;
    const auto phaseStep = juce::MathConstants<double>::twoPi / rate;

    for (int i = 0; i < numSamples; ++i)
    {
        // The beat of this sample and of the one before it, both from whole sample counts.
        const auto gridNow = (juce::int64) (block.beatAt (i) * clicksPerBeat);
        const auto gridBefore = (juce::int64) (block.beatAt (i - 1) * clicksPerBeat);

        if (gridBefore < gridNow || (block.seekApplied && i == 0))
        {
            remaining = (int) (rate * clickSeconds);
            length = juce::jmax (1, remaining);
            frequency = numerator > 0 && gridNow % numerator == 0 ? highHz : lowHz;
            phase = 0.0;
        }

        if (remaining <= 0)
            continue;

        // The gain falls linearly from 1 towards 0, over 1440 samples at 48000 Hz.
        const auto value = std::sin ((float) phase) * ((float) remaining / (float) length) * level;

        for (int k = 0; k < numOutputs; ++k)
            if (auto* out = outputs[k])
                out[i] = juce::jlimit (-1.0f, 1.0f, out[i] + value);

        phase += frequency * phaseStep;
        --remaining;
    }
}
} // namespace ktr
