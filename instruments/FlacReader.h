#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace ktr
{
/** FLAC through the system's libFLAC, with exact random access; JUCE's FLAC writer.

    JUCE's reader labels the frames that follow a seek with the position it asked for rather
    than the one the decoder reached, so files with blocks that do not divide 512 (1152-sample
    blocks are common) read wrong audio after a jump, and a truncated file stops decoding for
    good after its first failed seek. This reader places every decoded block by the sample
    number the block carries; a jump uses libFLAC's own seek, and when that fails (a truncated
    or damaged file) it decodes forward from the start instead. Frames that cannot be decoded
    read as silence. Every decode loop stops when the stream makes no progress, so a stream that
    fails to read (a folder, a broken pipe) ends the read instead of spinning.

    Threads: a reader belongs to one thread at a time. */
class FlacAudioFormat : public juce::FlacAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
    using juce::FlacAudioFormat::createWriterFor;
};
} // namespace ktr
