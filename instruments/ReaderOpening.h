#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace ktr
{
/** The end of an AudioFormat::createReaderFor: the reader when it opened; otherwise nothing,
    and the stream goes back to the caller unless it asked for it to be deleted (a manager
    probing several formats keeps its stream to try the next one). */
template <typename Reader>
juce::AudioFormatReader* keepIfOpened (std::unique_ptr<Reader> reader, bool opened, bool deleteStreamIfOpeningFails)
{
    if (opened)
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}
} // namespace ktr
