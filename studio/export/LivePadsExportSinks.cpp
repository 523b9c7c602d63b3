/*
 * Writes rendered audio blocks to a temporary WAV or MP3 file and puts it in the target's place
 * only once it is complete. A caller runs open(), then write() for each block, then commit().
 * commit() calls the format's finish(), which completes the data and closes the stream, and only
 * then renames.
 */
#include "studio/export/LivePadsExportSinks.h"

#include <limits>

namespace ktr
{
namespace
{
constexpr size_t streamBufferBytes = 16384;

/** What AudioFormatWriter::writeFromFloatArrays feeds an integer writer: full scale clamped. */
void toInts (int* dest, const float* source, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto s = (double) source[i];
        // Full scale is tested before scaling because a sample past 1.0 would overflow an int: 1.5
        // gives the largest int, while 0.25 gives 536870912.
        dest[i] = s <= -1.0 ? std::numeric_limits<int>::min()
                : s >= 1.0  ? std::numeric_limits<int>::max()
                            : juce::roundToInt (s * (double) 0x7fffffff);
    }
}
} // namespace

FileExportSink::FileExportSink (const juce::File& file) : target (file) {}

std::unique_ptr<juce::FileOutputStream> FileExportSink::openStream()
{
    if (target == juce::File() || target.isDirectory() || ! target.getParentDirectory().createDirectory())
        return {};

    partial.emplace (target);
    auto stream = std::make_unique<juce::FileOutputStream> (partial->getFile(), streamBufferBytes);

    if (stream->failedToOpen())
        return {};

    return stream;
}

bool FileExportSink::commit()
{
    // The && order matters: finish() closes the stream before the rename, and its failure skips
    // the rename. A second commit() fails too, since finish() has already dropped its stream.
    return partial.has_value() && finish() && partial->overwriteTargetFileWithTemporary();
}

//==============================================================================
bool WavExportSink::open (double sampleRate, juce::int64)
{
    auto opened = openStream();

    if (opened == nullptr)
        return false;

    // The writer takes the stream when it is made; otherwise the stream stays ours.
    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (opened.get(), sampleRate, 2, 16, {}, 0));

    if (writer == nullptr)
        return false;

    stream = opened.release();
    return true;
}

bool WavExportSink::write (const float* const* channels, int numSamples)
{
    if (writer == nullptr || numSamples < 0)
        return false;

    if ((int) left.size() < numSamples)
    {
        left.resize ((size_t) numSamples);
        right.resize ((size_t) numSamples);
    }

    toInts (left.data(), channels[0], numSamples);
    toInts (right.data(), channels[1], numSamples);
    // The writer expects a null-terminated list of channels holding left-justified 32-bit samples,
    // of which a 16-bit file keeps the top half.
    const int* ints[] = { left.data(), right.data(), nullptr };
    return writer->write (ints, numSamples) && stream->getStatus().wasOk();
}

bool WavExportSink::finish()
{
    if (writer == nullptr)
        return false;

    // flush() rewrites the header with the final length; the stream's status then says whether
    // every byte reached the file. Deleting the writer closes the file.
    bool ok = writer->flush();
    stream->flush();
    // The status is read before the reset below, because deleting the writer deletes the stream
    // with it.
    ok = ok && stream->getStatus().wasOk();
    writer.reset();
    stream = nullptr;
    return ok;
}

//==============================================================================
bool Mp3ExportSink::open (double sampleRate, juce::int64)
{
    stream = openStream();
    return stream != nullptr && encoder.open (2, sampleRate, bitRate);
}

bool Mp3ExportSink::write (const float* const* channels, int numSamples)
{
    return stream != nullptr && encoder.encode (channels[0], channels[1], numSamples, *stream);
}

bool Mp3ExportSink::finish()
{
    if (stream == nullptr)
        return false;

    // The stream must still be open here: the encoder seeks back in it to put the info tag over
    // the first frame.
    bool ok = encoder.flush (*stream);
    stream->flush();
    ok = ok && stream->getStatus().wasOk();
    stream.reset();
    return ok;
}
} // namespace ktr
