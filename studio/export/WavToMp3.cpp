#include "studio/export/WavToMp3.h"

#include "instruments/AudioFormats.h"
#include "studio/FileAddress.h"
#include "studio/export/Mp3BlockEncoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace ktr
{
namespace
{
constexpr int blockFrames = 4096;

juce::File fileFromNativePath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

/** JUCE's WAV reader takes a channel count of up to 65535 (and a negative 16-bit one as four
    billion) from the header and then never returns from a read once a frame outgrows its
    5760-byte scratch; no real file has more channels than this. */
constexpr unsigned int maxSourceChannels = 256;

bool isUsableSource (const juce::AudioFormatReader& reader)
{
    return reader.numChannels >= 1 && reader.numChannels <= maxSourceChannels
           && reader.bitsPerSample >= 1 && reader.bitsPerSample <= 64;
}

bool isUncompressedPcm (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
}

/** The frames to convert: the header's count, bounded for uncompressed files by what the file
    really holds after its sample chunk (a header written by a program that crashed may claim
    more). Compressed files are trusted: their size says nothing about their length. */
juce::int64 framesToConvert (const juce::AudioFormatReader& reader, const juce::File& source,
                             const std::function<void (const juce::String&)>& report, int channels)
{
    const auto claimed = reader.lengthInSamples;
    const auto dataOffset = isUncompressedPcm (reader) ? findPcmDataOffset (source) : -1;

    if (dataOffset >= 0)
    {
        const auto bytesPerFrame = (juce::int64) reader.numChannels * juce::jmax (1, (int) reader.bitsPerSample / 8);
        const auto size = source.getSize();
        const auto held = size > dataOffset ? (size - dataOffset) / bytesPerFrame : 0;

        if (claimed < 0 || claimed > held)
        {
            report ("MP3 [2] AJUSTE total: header=" + juce::String (claimed) + " -> arquivo=" + juce::String (held));
            return held;
        }
    }

    const auto total = juce::jmax ((juce::int64) 0, claimed);
    report ("MP3 [2] reader ok. sr=" + juce::String (reader.sampleRate) + " ch=" + juce::String (channels)
            + " total=" + juce::String (total));
    return total;
}
} // namespace

juce::int64 findPcmDataOffset (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return -1;

    char header[12] = {};

    if (in.read (header, 12) != 12)
        return -1;

    const juce::String outer (header, 4), kind (header + 8, 4);
    const bool riff = (outer == "RIFF" || outer == "RF64" || outer == "BW64") && kind == "WAVE";
    const bool aiff = outer == "FORM" && (kind == "AIFF" || kind == "AIFC");

    if (! riff && ! aiff)
        return -1;

    const auto size = in.getTotalLength();

    for (juce::int64 pos = 12; pos + 8 <= size;)
    {
        char id[4] = {};

        if (! in.setPosition (pos) || in.read (id, 4) != 4)
            return -1;

        const auto chunkSize = (juce::int64) (juce::uint32) (riff ? in.readInt() : in.readIntBigEndian());
        const juce::String chunk (id, 4);

        if (riff && chunk == "data")
            return pos + 8;

        if (aiff && chunk == "SSND")
            return pos + 16 + (juce::int64) (juce::uint32) in.readIntBigEndian();

        pos += 8 + chunkSize + (chunkSize & 1);
    }

    return -1;
}

juce::String encodeWavToMp3 (const juce::String& sourcePath, const juce::String& targetPath, int kbps,
                             const std::function<void (const juce::String&)>& report)
{
    const auto in = fileFromNativePath (sourcePath);
    const auto out = fileFromNativePath (targetPath);
    const auto inName = in == juce::File() ? sourcePath : in.getFullPathName();

    report ("MP3 [1] entrou. in=" + inName);

    if (! in.existsAsFile())
    {
        report ("MP3 ERRO: WAV de origem inexistente: " + inName);
        return {};
    }

    // Writing the target must never destroy the source it reads.
    if (out != juce::File() && (out == in || (out.exists() && out.getLinkedTarget() == in.getLinkedTarget())))
    {
        report (juce::String::fromUTF8 ("MP3 ERRO: origem e destino são o mesmo ficheiro: ") + inName);
        return {};
    }

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (in));

    if (reader == nullptr || ! isUsableSource (*reader))
    {
        report (juce::String::fromUTF8 ("MP3 ERRO: não abriu o WAV."));
        return {};
    }

    const auto channels = juce::jlimit (1, 2, (int) reader->numChannels);
    const auto total = framesToConvert (*reader, in, report, channels);

    Mp3BlockEncoder encoder;

    if (! encoder.open (channels, reader->sampleRate, kbps))
    {
        report ("MP3 ERRO: LAME init.");
        return {};
    }

    report ("MP3 [3] LAME preparada (kbps=" + juce::String (kbps) + ")");

    // Written beside the target and renamed over it once complete.
    if (out == juce::File() || ! out.getParentDirectory().createDirectory())
    {
        report (juce::String::fromUTF8 ("MP3 ERRO: não abriu o MP3."));
        return {};
    }

    juce::TemporaryFile partial (out);
    auto stream = std::make_unique<juce::FileOutputStream> (partial.getFile(), 16384);

    if (stream->failedToOpen())
    {
        report (juce::String::fromUTF8 ("MP3 ERRO: não abriu o MP3."));
        return {};
    }

    juce::AudioBuffer<float> samples (channels, blockFrames);
    samples.clear();
    juce::int64 pos = 0;
    bool ok = true;

    while (pos < total)
    {
        const auto n = (int) juce::jmin (total - pos, (juce::int64) blockFrames);

        if (! reader->read (samples.getArrayOfWritePointers(), channels, pos, n))
        {
            ok = false;
            break;
        }

        if (! encoder.encode (samples.getReadPointer (0), samples.getReadPointer (channels - 1), n, *stream))
        {
            ok = false;
            break;
        }

        pos += n;
    }

    report ("MP3 [4] loop terminou. pos=" + juce::String (pos) + "/" + juce::String (total));

    ok = ok && encoder.flush (*stream);
    reader.reset();
    stream->flush();
    ok = ok && stream->getStatus().wasOk();
    stream.reset();

    // The rename is the last step: the old target stays whole until the new one is.
    ok = ok && partial.overwriteTargetFileWithTemporary();

    report ("MP3 [5] streams fechados. ok=" + juce::String (ok ? 1 : 0));

    if (! ok)
        return {};

    report (juce::String::fromUTF8 ("✅ MP3 nativo (StudioEngine): ") + out.getFileName());
    return fileAddressForPage (out);
}
} // namespace ktr
