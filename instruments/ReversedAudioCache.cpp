#include "instruments/ReversedAudioCache.h"

#include "instruments/ReadAheadReader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ktr
{
namespace
{
constexpr int framesPerPass = 65536;
// Float, so decoded overs (MP3s often peak above full scale) are kept rather than clipped.
constexpr int copyBits = 32;
constexpr int keptChannels = 2;
constexpr int writeBufferBytes = 32768;
constexpr juce::int64 bareWavHeaderBytes = 44;
// A part file untouched for this long belongs to a writer that died.
constexpr juce::int64 abandonedPartAgeMs = 60 * 60 * 1000;

juce::File userCacheFolder()
{
    if (const auto* xdg = std::getenv ("XDG_CACHE_HOME"); xdg != nullptr && *xdg != 0)
        if (const auto path = juce::String::fromUTF8 (xdg); juce::File::isAbsolutePath (path))
            return juce::File (path);

    if (const auto* home = std::getenv ("HOME"); home != nullptr && *home != 0)
        if (const auto path = juce::String::fromUTF8 (home); juce::File::isAbsolutePath (path))
            return juce::File (path).getChildFile (".cache");

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");
}

/** Creates the folder owner-only, or accepts an existing one that is a real folder we own,
    taking group and other access away from it. */
bool makePrivateFolder (const juce::File& folder)
{
    const auto* path = folder.getFullPathName().toRawUTF8();

    if (::mkdir (path, 0700) == 0)
        return ::chmod (path, 0700) == 0;

    if (errno != EEXIST)
        return false;

    struct stat info {};

    if (::lstat (path, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return false;

    return (info.st_mode & 0077) == 0 || ::chmod (path, 0700) == 0;
}

/** An empty part file, owner-only, under a name no other writer uses. */
juce::File createPartFile (const juce::File& dest)
{
    static std::atomic<juce::uint32> counter { 0 };
    const auto stem = dest.getFileNameWithoutExtension() + "_part_";

    for (int attempt = 0; attempt < 64; ++attempt)
    {
        // Process and counter keep writers apart; the exclusive create below settles the rest
        // (a name left by an earlier run with the same process id is simply skipped).
        const auto unique = juce::String ((int) ::getpid()) + "_" + juce::String (++counter) + "_"
                            + juce::String::toHexString (juce::Time::currentTimeMillis());
        const auto part = dest.getSiblingFile (stem + unique + ".wav");
        const auto fd = ::open (part.getFullPathName().toRawUTF8(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

        if (fd >= 0)
        {
            ::close (fd);
            return part;
        }

        if (errno != EEXIST)
            return {};
    }

    return {};
}

/** A complete copy in today's form: longer than a bare header, 32-bit float. Copies that
    earlier versions wrote in 24-bit integers (clipped overs) are written again. */
bool isUsableCopy (const juce::File& copy)
{
    if (! copy.existsAsFile() || copy.getSize() <= bareWavHeaderBytes)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (copy.createInputStream().release(), true));
    return reader != nullptr && reader->usesFloatingPointData && reader->bitsPerSample == (unsigned int) copyBits
           && reader->numChannels <= (unsigned int) keptChannels;
}

void removeAbandonedParts (const juce::File& dest)
{
    const auto pattern = dest.getFileNameWithoutExtension() + "_part_*.wav";
    const auto now = juce::Time::currentTimeMillis();

    for (const auto& part : dest.getParentDirectory().findChildFiles (juce::File::findFiles, false, pattern))
        if (now - part.getLastModificationTime().toMilliseconds() > abandonedPartAgeMs)
            part.deleteFile();
}
} // namespace

juce::File reverseCacheFolder()
{
    const auto base = userCacheFolder();

    if (! base.isDirectory())
    {
        if (! base.getParentDirectory().createDirectory())
            return {};

        if (! makePrivateFolder (base) && ! base.isDirectory())
            return {};
    }

    const auto folder = base.getChildFile ("KTR_RevCache");
    return makePrivateFolder (folder) ? folder : juce::File();
}

juce::String reverseCacheNameForKey (const juce::String& key)
{
    return "rev_" + juce::String::toHexString (key.hashCode64()) + ".wav";
}

juce::File reverseCacheFileFor (const juce::File& source)
{
    const auto folder = reverseCacheFolder();

    if (folder == juce::File())
        return {};

    const auto key = source.getFullPathName() + "|" + juce::String (source.getSize()) + "|"
                     + juce::String (source.getLastModificationTime().toMilliseconds());
    return folder.getChildFile (reverseCacheNameForKey (key));
}

bool writeReversedWav (juce::AudioFormatManager& formats, const juce::File& source,
                       const juce::File& dest, juce::int64 numFrames)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));

    if (reader == nullptr || numFrames <= 0)
        return false;

    const auto frames = juce::jmin (numFrames, lengthBoundedByFileSize (*reader, source.getSize()));
    // Players keep two channels; a copy of more would only cost disk and time.
    const auto channels = juce::jlimit (1, keptChannels, (int) reader->numChannels);

    if (frames <= 0 || reader->sampleRate <= 0)
        return false;

    removeAbandonedParts (dest);
    const auto part = createPartFile (dest);

    if (part == juce::File())
        return false;

    auto stream = std::make_unique<juce::FileOutputStream> (part, writeBufferBytes);

    if (stream->failedToOpen())
    {
        stream.reset();
        part.deleteFile();
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), reader->sampleRate, (unsigned int) channels, copyBits, {}, 0));

    if (writer == nullptr)
    {
        stream.reset();
        part.deleteFile();
        return false;
    }

    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> buffer (channels, (int) juce::jmin (frames, (juce::int64) framesPerPass));
    bool written = true;

    for (auto remaining = frames; remaining > 0 && written;)
    {
        const auto count = (int) juce::jmin (remaining, (juce::int64) framesPerPass);
        const auto start = remaining - count;

        if (! reader->read (&buffer, 0, count, start, true, true))
            buffer.clear (0, count);

        for (int ch = 0; ch < channels; ++ch)
            std::reverse (buffer.getWritePointer (ch), buffer.getWritePointer (ch) + count);

        written = writer->writeFromAudioSampleBuffer (buffer, 0, count);
        remaining = start;
    }

    writer.reset(); // completes the header

    // The last buffered bytes are only flushed by the close above, which cannot report a full
    // disk: check that every frame reached the file.
    const auto dataBytes = frames * channels * (copyBits / 8);

    if (! written || part.getSize() < dataBytes + bareWavHeaderBytes)
    {
        part.deleteFile();
        return false;
    }

    if (std::rename (part.getFullPathName().toRawUTF8(), dest.getFullPathName().toRawUTF8()) != 0)
    {
        part.deleteFile();
        return false;
    }

    return dest.existsAsFile();
}

juce::File getOrCreateReversedFile (juce::AudioFormatManager& formats, const juce::File& source,
                                    juce::int64 numFrames)
{
    const auto dest = reverseCacheFileFor (source);

    if (dest == juce::File())
        return {};

    if (isUsableCopy (dest))
        return dest;

    return writeReversedWav (formats, source, dest, numFrames) ? dest : juce::File();
}
} // namespace ktr
