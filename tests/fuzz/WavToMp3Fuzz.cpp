// libFuzzer target for the WAV-to-MP3 conversion of uncompressed files: any bytes that begin
// like a WAV ("RIFF", "RF64", "BW64") or an AIFF ("FORM") are written as a source file and
// converted, so the chunk walk that finds the samples, the bound of the claimed length by the
// file's size, the readers and the encoder all meet malformed headers. It must never crash or
// hang, and an answer other than "" must name an MP3 that exists. (Other prefixes are skipped:
// a compressed file is trusted for its length, so a forged one could ask for hours of audio.)
#include "studio/export/WavToMp3.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
const juce::File& folder()
{
    static const juce::File made = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("ktr_fuzz_wav_to_mp3_" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        f.createDirectory();
        return f;
    }();
    return made;
}

bool looksUncompressed (const std::uint8_t* data, std::size_t size)
{
    if (size < 12)
        return false;

    for (const char* magic : { "RIFF", "RF64", "BW64", "FORM" })
        if (std::memcmp (data, magic, 4) == 0)
            return true;

    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (! looksUncompressed (data, size))
        return 0;

    const auto source = folder().getChildFile ("in.wav");
    const auto target = folder().getChildFile ("out.mp3");
    source.replaceWithData (data, size);
    target.deleteFile();

    const auto offset = ktr::findPcmDataOffset (source);

    if (offset < -1)
        std::abort();

    const auto answer = ktr::encodeWavToMp3 (source.getFullPathName(), target.getFullPathName(), 128,
                                             [] (const juce::String&) {});

    if (answer.isNotEmpty() && ! target.existsAsFile())
        std::abort();

    return 0;
}
