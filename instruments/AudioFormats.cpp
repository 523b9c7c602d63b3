#include "instruments/AudioFormats.h"

#include "instruments/FfmpegAudioFormat.h"

namespace ktr
{
void registerAudioFormats (juce::AudioFormatManager& manager)
{
    // FFmpeg's reader comes first so that it claims ".mp3" ahead of JUCE's (which starts every
    // MP3 at the encoder's delay) and ".m4a", which JUCE cannot read on Linux. It accepts MP3 and
    // MP4 streams only, so WAV, AIFF, FLAC and Ogg stay with JUCE's readers; WAV stays the default.
    manager.registerFormat (new FfmpegAudioFormat(), false);
    manager.registerBasicFormats();
}
} // namespace ktr
