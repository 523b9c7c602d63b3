#include "instruments/AudioFormats.h"

#include "instruments/FfmpegAudioFormat.h"
#include "instruments/FlacReader.h"
#include "instruments/PcmHeader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace ktr
{
namespace
{
/** The real readers, shared by the guards that front them in one manager. */
struct ReaderSet
{
    std::vector<std::unique_ptr<juce::AudioFormat>> formats;
};

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** The reader the first bytes name, as a format name; empty when they name none. */
juce::String formatNamedByContent (juce::InputStream& in)
{
    const auto start = in.getPosition();
    char head[12] {};
    const auto n = in.read (head, (int) sizeof (head));
    in.setPosition (start);

    if (n < 4)
        return {};

    const auto is = [&head] (const char* magic, int at = 0) { return std::memcmp (head + at, magic, std::strlen (magic)) == 0; };

    if (is ("RIFF") || is ("RF64"))
        return "WAV file";

    if (is ("FORM"))
        return "AIFF file";

    if (is ("fLaC"))
        return "FLAC file";

    if (is ("OggS"))
        return "Ogg-Vorbis file";

    if (n >= 8 && is ("ftyp", 4))
        return FfmpegAudioFormat::formatName;

    return {};
}

bool isUsable (const juce::AudioFormatReader& reader)
{
    return reader.numChannels >= 1 && reader.numChannels <= (unsigned int) maxAudioFileChannels && std::isfinite (reader.sampleRate)
           && reader.sampleRate >= minAudioFileRate && reader.sampleRate <= maxAudioFileRate && reader.lengthInSamples >= 0;
}

/** Opens PCM through JUCE's reader with the header's faults mended (see registerAudioFormats). */
juce::AudioFormatReader* openPcm (juce::AudioFormat& format, juce::InputStream& in, const PcmHeader& header)
{
    // No sample data chunk: nothing to play, and JUCE's AIFF reader would read from an
    // undefined offset. Channel counts are checked before JUCE parses the header: its WAV
    // reader's layout table overflows past 128 channels, and its read loops never end for
    // frames wider than 5,760 bytes.
    if (! header.hasData() || header.channels < 1 || header.widestChannels > maxAudioFileChannels)
        return nullptr;

    auto patched = std::make_unique<PatchedInputStream> (in);
    const bool bigEndian = header.kind == PcmHeader::Kind::aiff;

    if (header.needsContainerDepth())
        patched->patch (header.bitsFieldOffset, (juce::uint32) (header.containerBytes * 8), 2, bigEndian);

    // A form chunk that ends before the data (a recorder killed before it wrote the sizes)
    // would stop the reader's chunk walk short of the data.
    if (header.formEnd < header.dataStart)
        patched->patch (4, 0xffffffffu, 4, bigEndian);

    // An open-ended data chunk gets the size of what is there, so the reader's chunk walk ends
    // at the end of the file instead of reading audio as chunks.
    if (header.openEndedData && header.dataSizeOffset >= 0)
    {
        const auto present = juce::jmin ((juce::int64) 0xfffffff0, in.getTotalLength() - header.dataStart);
        const auto aiffFields = header.kind == PcmHeader::Kind::aiff ? header.dataStart - header.dataSizeOffset - 4 : 0;
        patched->patch (header.dataSizeOffset, (juce::uint32) juce::jmax ((juce::int64) 0, present + aiffFields), 4, bigEndian);
    }

    if (! patched->hasPatches())
        patched.reset();

    auto* stream = patched != nullptr ? static_cast<juce::InputStream*> (patched.get()) : &in;

    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream, false));

    if (reader == nullptr)
        return nullptr;

    // A depth JUCE would read as silence is refused rather than misread; so is one whose frames
    // are wider than JUCE's read buffer (its read loop would never end).
    const auto bits = reader->bitsPerSample;

    if (! isUsable (*reader) || bits < 8 || bits > 64 || (! reader->usesFloatingPointData && bits % 8 != 0))
    {
        reader->input = nullptr; // the caller's stream (or the patch over it) stays the caller's
        return nullptr;
    }

    {
        const auto frameBytes = (int) reader->numChannels * (int) (bits / 8);
        const auto present = header.framesPresent (in.getTotalLength(), frameBytes);

        if (header.openEndedData)
            reader->lengthInSamples = present;
        else
            reader->lengthInSamples = juce::jmin (reader->lengthInSamples, present);
    }

    if (patched != nullptr)
    {
        patched->adoptSource();
        patched.release(); // the reader owns it now, and it owns the caller's stream
    }

    return reader.release();
}

juce::AudioFormatReader* openWith (juce::AudioFormat& format, juce::InputStream& in, const PcmHeader& header)
{
    const auto start = in.getPosition();
    std::unique_ptr<juce::AudioFormatReader> reader;
    const auto name = format.getFormatName();

    const bool isPcm = name == "WAV file" || name == "AIFF file";

    if (isPcm)
    {
        if ((header.kind == PcmHeader::Kind::wav) == (name == "WAV file") && header.kind != PcmHeader::Kind::none)
            reader.reset (openPcm (format, in, header));
    }
    else
    {
        reader.reset (format.createReaderFor (&in, false));
    }

    if (reader != nullptr && ! isPcm && ! isUsable (*reader))
    {
        reader->input = nullptr;
        reader.reset();
    }

    if (reader == nullptr)
        in.setPosition (start);

    return reader.release();
}

/** Fronts one real reader: opens regular files only and tries the readers by content. */
class GuardedFormat final : public juce::AudioFormat
{
public:
    GuardedFormat (std::shared_ptr<ReaderSet> readerSet, int index, const juce::StringArray& extensions)
        : juce::AudioFormat (readerSet->formats[(size_t) index]->getFormatName(), extensions),
          set (std::move (readerSet)), own (*set->formats[(size_t) index])
    {
    }

    bool canHandleFile (const juce::File& file) override
    {
        return juce::AudioFormat::canHandleFile (file) && isRegularFile (file);
    }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails) override
    {
        if (in == nullptr)
            return nullptr;

        const auto header = PcmHeader::scan (*in);
        const auto named = formatNamedByContent (*in);
        std::vector<juce::AudioFormat*> order;

        for (auto& f : set->formats)
            if (f->getFormatName() == named)
                order.push_back (f.get());

        if (std::find (order.begin(), order.end(), &own) == order.end())
            order.push_back (&own);

        for (auto& f : set->formats)
            if (std::find (order.begin(), order.end(), f.get()) == order.end())
                order.push_back (f.get());

        for (auto* format : order)
            if (auto* reader = openWith (*format, *in, header))
                return reader;

        if (deleteStreamIfOpeningFails)
            delete in;

        return nullptr;
    }

    juce::Array<int> getPossibleSampleRates() override { return own.getPossibleSampleRates(); }
    juce::Array<int> getPossibleBitDepths() override { return own.getPossibleBitDepths(); }
    bool canDoStereo() override { return own.canDoStereo(); }
    bool canDoMono() override { return own.canDoMono(); }
    bool isCompressed() override { return own.isCompressed(); }
    bool isChannelLayoutSupported (const juce::AudioChannelSet& layout) override { return own.isChannelLayoutSupported (layout); }
    juce::StringArray getQualityOptions() override { return own.getQualityOptions(); }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* out, double rate, unsigned int channels, int bits,
                                              const juce::StringPairArray& metadata, int quality) override
    {
        return own.createWriterFor (out, rate, channels, bits, metadata, quality);
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* out, double rate, const juce::AudioChannelSet& layout,
                                              int bits, const juce::StringPairArray& metadata, int quality) override
    {
        return own.createWriterFor (out, rate, layout, bits, metadata, quality);
    }

private:
    std::shared_ptr<ReaderSet> set;
    juce::AudioFormat& own;
};
} // namespace

void registerAudioFormats (juce::AudioFormatManager& manager)
{
    // FFmpeg's reader comes first so that it claims ".mp3" (JUCE's starts every MP3 at the
    // encoder's delay, reads anything as MP3 and spins on a stream that fails) and ".m4a", which
    // JUCE cannot read on Linux; JUCE's MP3 reader is not used at all. WAV stays the default.
    auto set = std::make_shared<ReaderSet>();
    set->formats.push_back (std::make_unique<FfmpegAudioFormat>());
    set->formats.push_back (std::make_unique<juce::WavAudioFormat>());
    set->formats.push_back (std::make_unique<juce::AiffAudioFormat>());
    set->formats.push_back (std::make_unique<FlacAudioFormat>());
    set->formats.push_back (std::make_unique<juce::OggVorbisAudioFormat>());

    for (int i = 0; i < (int) set->formats.size(); ++i)
    {
        auto extensions = set->formats[(size_t) i]->getFileExtensions();

        if (set->formats[(size_t) i]->getFormatName() == "Ogg-Vorbis file")
            extensions.addIfNotAlreadyThere (".oga");

        manager.registerFormat (new GuardedFormat (set, i, extensions), i == 1);
    }
}
} // namespace ktr
