#pragma once

#include "studio/commands/CommandParams.h"

namespace ktr
{
class StudioEngine;

/** The host's engine-load job for "loadSFZ", "loadSFZSync", "loadPadAudioFile" and
    "getPadAudioWaveform", run on the host's one-thread job pool.

    "loadSFZ" (any path) and "loadSFZSync" with a path load the instrument on this thread;
    "loadSFZSync" with an empty path waits for the loader token (50 ms steps, at most 10 s, or
    until shouldExit() turns true at shutdown) and then clears the channel's sounds under the
    engine mutex. Both do nothing for a channel outside 0..15 and answer void. Every other
    name is answered by the studio dispatcher. */
juce::var runEngineLoadJob (StudioEngine& engine, const juce::String& name, const CommandParams& params,
                            const std::function<bool()>& shouldExit);
} // namespace ktr
