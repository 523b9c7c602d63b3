#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace ktr
{
/** Converts an audio file (normally a WAV written by a recording or an export; any format the
    program reads) into a constant-bit-rate MP3 of its first one or two channels, and answers the
    target's "file://" address, or "" on failure.

    The paths are native: the host decodes the page's addresses before the command runs, and
    nothing here decodes them again. Each stage is reported through `report` (the engine's
    status text).

    The target is written beside itself and renamed over it only once the MP3 is complete, so a
    failure leaves an existing target as it was, and a target that names the source is refused
    before anything is touched. Any thread; conversions may run side by side. */
juce::String encodeWavToMp3 (const juce::String& sourcePath, const juce::String& targetPath, int kbps,
                             const std::function<void (const juce::String&)>& report);

/** Where the samples of an uncompressed WAV (RIFF, RF64) or AIFF file begin, from its chunk
    list; -1 when the file is neither or has no sample chunk. */
juce::int64 findPcmDataOffset (const juce::File& file);
} // namespace ktr
