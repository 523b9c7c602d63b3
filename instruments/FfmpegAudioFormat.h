#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace ktr
{
/** Reads MP3 and M4A (AAC, ALAC) files through FFmpeg's libraries.

    JUCE has no M4A reader on Linux, and its MP3 reader ignores the encoder delay, so every MP3
    would start about 1105 frames late. This reader starts on the first real sample (the delay
    and padding the encoder recorded are trimmed) and its length is the container's real
    duration, counted from the packets when the file is opened.

    Reading is exact for sequential reads from the start (how samples are loaded); a read that
    jumps far ahead or back seeks in the file and then decodes up to the frame asked for.

    Only MP3 and MP4-family streams are accepted, so that formats JUCE reads itself (WAV, AIFF,
    FLAC, Ogg) keep their JUCE readers even when a stream is probed without a file name. No
    writer. Threads: a reader belongs to one thread at a time; any number may exist at once.
*/
class FfmpegAudioFormat : public juce::AudioFormat
{
public:
    FfmpegAudioFormat();
    ~FfmpegAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double sampleRateToUse, unsigned int numberOfChannels,
                                              int bitsPerSample, const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;

    static const char* const formatName;
};
} // namespace ktr
