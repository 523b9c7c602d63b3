#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ktr
{
/** Bytes held by every live KTRSampleData in the process (creation adds, destruction
    subtracts). Read from any thread with an atomic load. */
extern std::atomic<juce::int64> liveSampleBytes;

/** The decoded frames of one sample file, as signed 16-bit values (full scale 1.0 = 32767).

    Threads: made once by a loader thread, then never written again, so the audio thread reads
    it without locks. Shared by every sound that plays it (one strong reference each); the
    process-wide SampleDataCache keeps only a weak one. The memory is freed when the last sound
    goes, which KTRSynthesiser makes sure never happens on the audio thread.
*/
class KTRSampleData
{
public:
    /** Frames are read in blocks of this many through one scratch buffer. */
    static constexpr int readBlockFrames = 32768;

    /** Frames per byte of source a compressed format can plausibly produce; the most any of the
        formats we read reach (FLAC's constant frames of 65535 samples) stays well below it. */
    static constexpr juce::int64 maxCompressedFramesPerByte = 8192;

    /** Decodes the whole reader into new data, or returns nothing when the reader has no frames,
        more than 2^31 - 1 frames, or claims more frames than its source can hold (a header that
        lies about its length is a decode failure, never an allocation of what it claims). */
    static std::shared_ptr<KTRSampleData> createFromReader (juce::AudioFormatReader& reader);

    /** The most frames the reader's source can really hold, from the size of its stream:
        exact for uncompressed PCM, a generous compression bound for the others; unbounded
        (2^31 - 1) when the stream's size is unknown. */
    static juce::int64 maxFramesSourceCanHold (juce::AudioFormatReader& reader);

    ~KTRSampleData();

    /** 2 x (frames in left + frames in right): the bytes held after any dropped right channel. */
    juce::int64 getSizeInBytes() const noexcept;

    int getNumSamples() const noexcept { return numSamples; }

    /** 1 for mono files and for stereo files whose two channels were identical. */
    int getNumChannels() const noexcept { return numChannels; }

    const std::int16_t* getLeft() const noexcept { return left.data(); }

    /** The second channel, or nullptr when it was dropped or never existed. */
    const std::int16_t* getRight() const noexcept { return right.empty() ? nullptr : right.data(); }

    /** Converts one decoded float to the stored value: x * 32767, clamped, rounded to even;
        NaN becomes silence. */
    static std::int16_t toSample (float x) noexcept;

private:
    KTRSampleData (int frames, int channels);

    std::vector<std::int16_t> left, right;
    int numSamples = 0;
    int numChannels = 1;

    JUCE_DECLARE_NON_COPYABLE (KTRSampleData)
};

/** Makes sure one sample file is decoded at most once while anything still uses it.

    Threads: getOrLoad runs on any loader thread at once; the mutex guards only the map and is
    never held while decoding. Two threads that miss the same path together both decode it and
    the first to store wins; the other adopts the winner's data. Never called on the audio thread.
*/
class SampleDataCache
{
public:
    /** The one process-wide cache, made on first use and never destroyed. */
    static SampleDataCache& getInstance();

    /** The live data for fullPath (compared case-sensitively), or new data read from the reader
        (which is read only when loading is needed; the caller keeps owning it). Empty when the
        reader gives no data. */
    std::shared_ptr<KTRSampleData> getOrLoad (const juce::String& fullPath, juce::AudioFormatReader& reader);

    /** Entries in the map, live or dead (dead ones are swept after each insertion). */
    int getNumEntries() const;

private:
    SampleDataCache() = default;

    mutable std::mutex mutex;
    std::map<juce::String, std::weak_ptr<KTRSampleData>> entries;
};
} // namespace ktr
