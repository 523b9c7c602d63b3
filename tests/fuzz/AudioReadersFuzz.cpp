// libFuzzer target for the audio readers: any bytes, taken as the content of an audio file of
// unknown name, go through the program's formats (the content picks the reader: WAV and AIFF
// headers first, FLAC, Ogg, MP3/MP4). A reader that opens is read at its start, after a jump
// far ahead and back at the start again, as the pad player's read-ahead does. It must never
// crash, hang, or claim more frames than the bytes could hold.
#include "instruments/AudioFormats.h"
#include "instruments/KTRSampleData.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // A manager per input (cheap): one kept for the whole run would outlive JUCE's leak counters.
    juce::AudioFormatManager formats;
    ktr::registerAudioFormats (formats);
    auto stream = std::make_unique<juce::MemoryInputStream> (data, size, false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));

    if (reader == nullptr)
        return 0;

    if (reader->numChannels < 1 || reader->numChannels > (unsigned int) ktr::maxAudioFileChannels)
        std::abort(); // the guard lets no such reader through

    const auto name = reader->getFormatName();

    if ((name == "WAV file" || name == "AIFF file") && reader->lengthInSamples > (juce::int64) size)
        std::abort(); // uncompressed frames take at least a byte each: a length believed from the header

    const auto length = juce::jmin (reader->lengthInSamples, ktr::KTRSampleData::maxFramesSourceCanHold (*reader));
    constexpr int frames = 4096;
    juce::AudioBuffer<float> buffer ((int) juce::jmin (2u, reader->numChannels), frames);

    for (const auto start : { (juce::int64) 0, length / 2, length - 100, (juce::int64) 17 })
        if (start >= 0)
            reader->read (&buffer, 0, (int) juce::jlimit ((juce::int64) 0, (juce::int64) frames, length - start), start, true, true);

    return 0;
}
