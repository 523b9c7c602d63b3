#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace ktr
{
/** Registers every audio format the program reads into a format manager. Every format manager
    in the program is filled by this one function, so all readers agree on what they decode:
    MP3 and M4A (AAC, ALAC) through FFmpeg, WAV (the default), AIFF and Ogg Vorbis (".ogg",
    ".oga") through JUCE, FLAC through libFLAC with exact seeking (FlacReader.h). Call it once
    per manager.

    Files and streams from other programs are opened with care (each registered format is a
    guard around the real reader):
    - only regular files: a folder or a FIFO that carries an audio extension is never opened;
    - the reader is chosen by content first (RIFF, FORM, fLaC and OggS headers), then by the
      extension, then every other reader in turn, so AIFF named .wav or WAV named .mp3 open;
    - a reader with no channels, more than maxAudioFileChannels, or no usable sample rate is refused;
    - WAV and AIFF: the length is clamped to the whole frames the file holds (an interrupted
      recording decodes up to its last frame, a header that claims more is never believed), and
      12- or 20-bit samples are read as their 16- or 24-bit containers. */
void registerAudioFormats (juce::AudioFormatManager& manager);

/** The most channels any reader may report. */
constexpr int maxAudioFileChannels = 64;

/** Sample rates outside this range are refused. */
constexpr double minAudioFileRate = 1.0, maxAudioFileRate = 1536000.0;
} // namespace ktr
