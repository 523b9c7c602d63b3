#pragma once

#include "daw/DawClips.h"

namespace ktr
{
/** The steps a clip's effect chain runs in a block (audio thread, under the track's FX mutex
    try): feed, process, tail countdown, reset, pan and add. A chain with no effects is never
    given to these; none of them allocates unless a block is longer than the scratch. */
namespace DawClipFx
{
constexpr double tailSeconds = 6.0;

/** trunc(6 x rate) samples; 48000 Hz when the rate is not above 0. */
int tailLength (double trackRate) noexcept;

/** The scratch sized to 2 x n (keeping its allocation when large enough) and cleared. */
void prepareScratch (DawClipFxChain& chain, int numSamples);

/** Every effect in order over the buffer's first n samples, each followed by the NaN and
    infinity scrub. */
void process (DawClipFxChain& chain, juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

/** When active: every effect reset, then inactive. */
void resetOnce (DawClipFxChain& chain);

/** The chain fed silence while its tail lasts, panned and added into the track buffer; at the
    tail's end, reset once and silent. */
void processTail (DawClipFxChain& chain, juce::AudioBuffer<float>& trackBuffer, int numSamples, float pan);

/** Left x (pan <= 0 ? 1 : 1 - pan), right x (pan >= 0 ? 1 : 1 + pan); nothing for pan 0 or a
    mono buffer (a NaN pan is not 0, and so scales by NaN, which the mix scrub then zeroes). */
void applyClipPan (juce::AudioBuffer<float>& buffer, int numSamples, float pan) noexcept;

/** Adds source into destination channel by channel (source channel min(i, last)); copies into
    a destination marked clear; a source marked clear adds nothing. */
void addIntoTrackBuffer (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source,
                         int numSamples) noexcept;
} // namespace DawClipFx
} // namespace ktr
