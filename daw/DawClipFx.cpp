/*
 * Runs a clip's effects in place over a block and lets them ring out once the clip no longer feeds
 * them. All state sits in the chain passed in: its scratch, tailRemaining and active. In
 * processTail a cleared scratch goes through process, is panned, then added to the track, until
 * the countdown ends and resetOnce clears the effects.
 */
#include "daw/DawClipFx.h"

#include <cmath>

namespace ktr::DawClipFx
{
int tailLength (double trackRate) noexcept
{
    // 44100 Hz gives 264600 samples; a rate of 0 or NaN fails the test and gives 288000.
    return (int) (tailSeconds * (trackRate > 0.0 ? trackRate : 48000.0));
}

void prepareScratch (DawClipFxChain& chain, int numSamples)
{
    chain.scratch.setSize (2, juce::jmax (0, numSamples), false, false, true);
    chain.scratch.clear();
}

void process (DawClipFxChain& chain, juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // The write pointers mark the buffer not clear: the effects' output is sound.
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) buffer.getNumChannels(),
                                        (size_t) numSamples);

    for (auto& effect : chain.effects)
    {
        effect->process (block);

        // Scrubbed after each effect, not once at the end, so a NaN from one cannot enter the
        // feedback state of the next.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            auto* samples = buffer.getWritePointer (c);

            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (samples[i]))
                    samples[i] = 0.0f;
        }
    }
}

void resetOnce (DawClipFxChain& chain)
{
    // processTail comes here on each block after the tail has ended; the flag lets only the first
    // of them reset the effects.
    if (! chain.active)
        return;

    for (auto& effect : chain.effects)
        effect->reset();

    chain.active = false;
}

void processTail (DawClipFxChain& chain, juce::AudioBuffer<float>& trackBuffer, int numSamples, float pan)
{
    if (chain.tailRemaining <= 0)
    {
        resetOnce (chain);
        return;
    }

    prepareScratch (chain, numSamples);
    process (chain, chain.scratch, numSamples);

    if (pan != 0.0f)
        applyClipPan (chain.scratch, numSamples, pan);

    addIntoTrackBuffer (trackBuffer, chain.scratch, numSamples);
    // May go below zero: with 100 samples left, a block of 512 still runs whole and leaves -412,
    // so the tail rounds up to whole blocks and the next call resets.
    chain.tailRemaining -= numSamples;
}

void applyClipPan (juce::AudioBuffer<float>& buffer, int numSamples, float pan) noexcept
{
    if (pan == 0.0f || buffer.getNumChannels() < 2 || numSamples <= 0)
        return;

    // Only the side panned away from is lowered: 0.25 gives left x 0.75 and right x 1, and 1
    // silences the left.
    buffer.applyGain (0, 0, numSamples, pan <= 0.0f ? 1.0f : 1.0f - pan);
    buffer.applyGain (1, 0, numSamples, pan >= 0.0f ? 1.0f : 1.0f + pan);
}

void addIntoTrackBuffer (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source,
                         int numSamples) noexcept
{
    if (numSamples <= 0 || source.hasBeenCleared() || source.getNumChannels() == 0)
        return;

    // Read once before the loop: the first copy drops the cleared flag, and later channels would
    // then be added instead of copied.
    const auto wasClear = destination.hasBeenCleared();

    for (int c = 0; c < destination.getNumChannels(); ++c)
    {
        const auto* from = source.getReadPointer (juce::jmin (c, source.getNumChannels() - 1));

        if (wasClear)
            destination.copyFrom (c, 0, from, numSamples);
        else
            destination.addFrom (c, 0, from, numSamples);
    }
}
} // namespace ktr::DawClipFx
