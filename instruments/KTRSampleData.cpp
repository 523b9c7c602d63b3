/*
 * Decodes a sample file into 16-bit channels and shares the result between all users of the same
 * path. createFromReader checks the claimed length against the source, allocates, converts block
 * by block and then adds the bytes to the process-wide count. SampleDataCache calls it outside its
 * lock and keeps weak references, so the users alone decide how long the data lives.
 */
#include "instruments/KTRSampleData.h"

#include <cmath>
#include <limits>
#include <new>

namespace ktr
{
std::atomic<juce::int64> liveSampleBytes { 0 };

namespace
{
// Frame counts are stored as int, so the cast in createFromReader relies on this limit.
constexpr juce::int64 maxFrames = std::numeric_limits<std::int32_t>::max();

// Goes by the format names that JUCE's WAV and AIFF readers report.
bool isUncompressedPcm (const juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    return name == "WAV file" || name == "AIFF file";
}
} // namespace

KTRSampleData::KTRSampleData (int frames, int channels)
    : left ((size_t) frames), right (channels == 2 ? (size_t) frames : 0u), numSamples (frames), numChannels (channels)
{
}

KTRSampleData::~KTRSampleData()
{
    // The size must be the one createFromReader added, so the vectors must not change after that.
    liveSampleBytes.fetch_sub (getSizeInBytes());
}

juce::int64 KTRSampleData::getSizeInBytes() const noexcept
{
    return 2 * (juce::int64) (left.size() + right.size());
}

std::int16_t KTRSampleData::toSample (float x) noexcept
{
    // Clamping does not remove a NaN, and lrint has no defined result for one.
    if (std::isnan (x))
        return 0;

    // 1.0 gives 32767 and -1.0 gives -32767; only input below -1.0 can reach -32768. 0.5 scales to
    // 16383.5 and is stored as 16384.
    const auto scaled = juce::jlimit (-32768.0f, 32767.0f, x * 32767.0f);
    return (std::int16_t) std::lrint (scaled); // the default rounding mode: nearest, ties to even
}

juce::int64 KTRSampleData::maxFramesSourceCanHold (juce::AudioFormatReader& reader)
{
    const auto sourceBytes = reader.input != nullptr ? reader.input->getTotalLength() : (juce::int64) -1;

    if (sourceBytes < 0)
        return maxFrames;

    if (isUncompressedPcm (reader))
    {
        // Bits round up to whole bytes: 24-bit stereo takes 6 bytes a frame, so 600000 bytes hold
        // at most 100000 frames. Both jmax calls keep the divisor above zero.
        const auto bytesPerSample = juce::jmax (1, ((int) reader.bitsPerSample + 7) / 8);
        const auto bytesPerFrame = (juce::int64) juce::jmax (1, (int) reader.numChannels) * bytesPerSample;
        return sourceBytes / bytesPerFrame;
    }

    return juce::jmin (maxFrames, sourceBytes * maxCompressedFramesPerByte);
}

std::shared_ptr<KTRSampleData> KTRSampleData::createFromReader (juce::AudioFormatReader& reader)
{
    const auto frames = reader.lengthInSamples;

    // Has to come before the allocation, which trusts this number.
    if (frames < 1 || frames > maxFrames || frames > maxFramesSourceCanHold (reader))
        return {};

    // Only the first two channels of a wider file are kept.
    const auto channels = juce::jlimit (1, 2, (int) reader.numChannels);

    std::shared_ptr<KTRSampleData> data;

    try
    {
        data.reset (new KTRSampleData ((int) frames, channels));
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }

    juce::AudioBuffer<float> scratch (channels, readBlockFrames);

    for (juce::int64 start = 0; start < frames; start += readBlockFrames)
    {
        const auto count = (int) juce::jmin ((juce::int64) readBlockFrames, frames - start);
        // Whatever the read leaves unwritten is then silence, not a repeat of the previous block.
        scratch.clear();
        reader.read (scratch.getArrayOfWritePointers(), channels, start, count);

        for (int ch = 0; ch < channels; ++ch)
        {
            auto& dest = ch == 0 ? data->left : data->right;
            const auto* src = scratch.getReadPointer (ch);

            for (int i = 0; i < count; ++i)
                dest[(size_t) (start + i)] = toSample (src[i]);
        }
    }

    if (channels == 2 && data->right == data->left)
    {
        // Swapping with an empty vector gives the memory back; clear() would keep it.
        std::vector<std::int16_t>().swap (data->right);
        data->numChannels = 1;
    }

    // Counted after the right channel may have gone, to match what the destructor subtracts.
    liveSampleBytes.fetch_add (data->getSizeInBytes());
    return data;
}

//==============================================================================
SampleDataCache& SampleDataCache::getInstance()
{
    // Deliberately never destroyed: sounds that outlive static destruction may still release
    // their data through it.
    static auto* instance = new SampleDataCache();
    return *instance;
}

std::shared_ptr<KTRSampleData> SampleDataCache::getOrLoad (const juce::String& fullPath,
                                                          juce::AudioFormatReader& reader)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);

        // An entry whose data has died counts as a miss and is loaded again.
        if (auto it = entries.find (fullPath); it != entries.end())
            if (auto live = it->second.lock())
                return live;
    }

    auto loaded = KTRSampleData::createFromReader (reader);

    if (loaded == nullptr)
        return {};

    // Another thread may have stored this path during the decode, so the entry is looked up again.
    const std::lock_guard<std::mutex> lock (mutex);
    auto& entry = entries[fullPath];

    if (auto winner = entry.lock())
        return winner; // the data just loaded is dropped, taking its bytes off the count again

    entry = loaded;

    // The new entry survives the sweep because loaded still holds a strong reference.
    for (auto it = entries.begin(); it != entries.end();)
        it = it->second.expired() ? entries.erase (it) : std::next (it);

    return loaded;
}

int SampleDataCache::getNumEntries() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (int) entries.size();
}
} // namespace ktr
