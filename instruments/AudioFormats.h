#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace ktr
{
/** Registers every audio format the program reads into a format manager. Every format manager
    in the program is filled by this one function, so all readers agree on what they decode:
    MP3 and M4A (AAC, ALAC) through FFmpeg, WAV (the default), AIFF, FLAC and Ogg Vorbis through
    JUCE. Call it once per manager. */
void registerAudioFormats (juce::AudioFormatManager& manager);
} // namespace ktr
