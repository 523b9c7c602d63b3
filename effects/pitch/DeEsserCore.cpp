#include "effects/pitch/DeEsserCore.h"

#include <algorithm>
#include <cmath>

namespace ktr
{
void DeEsserCore::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    numChannels = (int) spec.numChannels;

    // The framework's crossover cannot be designed for a rate not above 0 or for no channel;
    // process() passes every block untouched in that state.
    if (sampleRate > 0.0 && std::isfinite (sampleRate) && numChannels > 0)
        crossover.prepare (spec);
    else
        sampleRate = 0.0;

    lastCrossoverHz = -1.0f;
    envelope = 0.0f;

    if (sampleRate > 0.0)
    {
        attackCoefficient = std::exp (-1.0f / ((float) sampleRate * 0.0003f));
        releaseCoefficient = std::exp (-1.0f / ((float) sampleRate * 0.06f));
    }
}

void DeEsserCore::setParameter (const juce::String& name, float value) noexcept
{
    const float v = value >= 0.0f ? (value <= 1.0f ? value : 1.0f) : 0.0f; // NaN counts as 0

    if (name == "freq")
        freqHz.store (3000.0f * std::pow (3.3333333f, v));
    else if (name == "threshold")
        thresholdDb.store (60.0f * v - 60.0f);
    else if (name == "range")
        rangeDb.store (24.0f * v);
    else if (name == "listen")
        listen.store (v >= 0.5f);
}

void DeEsserCore::clearState() noexcept
{
    if (sampleRate > 0.0)
        crossover.reset();

    envelope = 0.0f;
}

void DeEsserCore::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto channels = (int) block.getNumChannels();

    if (! (sampleRate > 0.0) || channels == 0 || channels > numChannels || channels > maxChannels)
        return;

    const float crossoverHz = std::min ((float) (0.45 * sampleRate), freqHz.load());

    if (crossoverHz != lastCrossoverHz)
    {
        crossover.setCutoffFrequency (crossoverHz); // recomputes the coefficients, keeps the state
        lastCrossoverHz = crossoverHz;
    }

    const float threshold = thresholdDb.load();
    const float range = rangeDb.load();
    const bool listenOnly = listen.load();

    float* data[maxChannels] = {};

    for (int ch = 0; ch < channels; ++ch)
        data[ch] = block.getChannelPointer ((size_t) ch);

    float low[maxChannels] = {}, high[maxChannels] = {};
    const auto numSamples = block.getNumSamples();

    for (size_t i = 0; i < numSamples; ++i)
    {
        float peak = 0.0f;

        for (int ch = 0; ch < channels; ++ch)
        {
            // A NaN or infinite sample counts as silence: in the crossover's recursion it would
            // turn every later sample of the block NaN, and the linked envelope every channel.
            const float x = std::isfinite (data[ch][i]) ? data[ch][i] : 0.0f;
            crossover.processSample (ch, x, low[ch], high[ch]);
            peak = std::max (peak, std::abs (high[ch]));
        }

        envelope = peak + (envelope - peak) * (peak > envelope ? attackCoefficient : releaseCoefficient);

        const float level = envelope > 0.0f ? std::max (20.0f * std::log10 (envelope), -100.0f) : -100.0f;
        const float over = level - threshold;
        const float reduction = over > 0.0f ? std::min (0.875f * over, range) : 0.0f;
        const float gain = juce::Decibels::decibelsToGain (-reduction);

        for (int ch = 0; ch < channels; ++ch)
            data[ch][i] = listenOnly ? high[ch] : gain * high[ch] + low[ch];
    }

    crossover.snapToZero();

    // A finite input so loud that the filter overflowed would stay in its recursion (and the
    // envelope) for good.
    bool finite = std::isfinite (envelope);

    for (int ch = 0; ch < channels; ++ch)
        finite = finite && std::isfinite (low[ch]) && std::isfinite (high[ch]);

    if (! finite)
        clearState();
}
} // namespace ktr
