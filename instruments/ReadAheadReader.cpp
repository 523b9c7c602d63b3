#include "instruments/ReadAheadReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace ktr
{
namespace
{
// No real encoder packs more frames into one byte (see lengthBoundedByFileSize).
constexpr juce::int64 maxFramesPerCompressedByte = 4096;

// How often a reader with nothing missing looks again: while its owner plays, and while not.
// Even the slower one is far shorter than what the head and the window hold.
constexpr int movingPollMs = 10;
constexpr int idlePollMs = 200;

bool isUncompressedPcm (const juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    return name.equalsIgnoreCase ("WAV file") || name.equalsIgnoreCase ("AIFF file");
}

int blocksFor (juce::int64 frames)
{
    return (int) ((frames + ReadAheadReader::framesPerBlock - 1) / ReadAheadReader::framesPerBlock);
}
} // namespace

juce::int64 lengthBoundedByFileSize (const juce::AudioFormatReader& reader,
                                     juce::int64 fileSizeBytes) noexcept
{
    const auto claimed = reader.lengthInSamples;

    if (claimed <= 0 || fileSizeBytes <= 0)
        return 0;

    juce::int64 bound = 0;

    if (isUncompressedPcm (reader))
    {
        const auto bytesPerSample = juce::jmax (1, (int) reader.bitsPerSample / 8);
        const auto bytesPerFrame = (juce::int64) juce::jmax (1, (int) reader.numChannels) * bytesPerSample;
        bound = fileSizeBytes / bytesPerFrame;
    }
    else
    {
        bound = fileSizeBytes > std::numeric_limits<juce::int64>::max() / maxFramesPerCompressedByte
                    ? std::numeric_limits<juce::int64>::max()
                    : fileSizeBytes * maxFramesPerCompressedByte;
    }

    return juce::jmin (claimed, bound);
}

ReadAheadReader::ReadAheadReader (std::unique_ptr<juce::AudioFormatReader> sourceReader,
                                  juce::TimeSliceThread& diskThread,
                                  juce::int64 lengthToUse,
                                  HintSource hints,
                                  int numFramesAhead,
                                  int numHeadFrames)
    : juce::AudioFormatReader (nullptr, sourceReader != nullptr ? sourceReader->getFormatName()
                                                                : juce::String()),
      source (std::move (sourceReader)),
      thread (diskThread),
      hintSource (std::move (hints)),
      framesAhead (juce::jmax (framesPerBlock, numFramesAhead)),
      headFrames (juce::jmax (0, numHeadFrames))
{
    if (source != nullptr)
    {
        sampleRate = source->sampleRate;
        lengthInSamples = juce::jlimit ((juce::int64) 0, juce::jmax ((juce::int64) 0, source->lengthInSamples),
                                        lengthToUse);
        numChannels = source->numChannels;
        metadataValues = source->metadataValues;
    }

    bitsPerSample = 32;
    usesFloatingPointData = true;
    keptChannels = juce::jmin (2, (int) numChannels);

    // Room for everything collectWanted() can ask for at once: the head and the window, each
    // one block longer for an unaligned start, the wrap of a loop, and a waiting read.
    const auto poolBlocks = blocksFor (headFrames) + blocksFor (framesAhead) + 4;
    const auto fileBlocks = (juce::int64) blocksFor (lengthInSamples);

    wholeFile = fileBlocks <= poolBlocks;
    numBlocks = keptChannels > 0 ? (wholeFile ? (int) fileBlocks : poolBlocks) : 0;

    blocks = std::make_unique<Block[]> ((size_t) juce::jmax (1, numBlocks));
    sampleData.allocate ((size_t) juce::jmax (1, numBlocks * keptChannels * framesPerBlock), true);
    wanted.reserve ((size_t) numBlocks + 8);

    if (numBlocks > 0)
        thread.addTimeSliceClient (this);
    else
        finished = true;
}

ReadAheadReader::~ReadAheadReader()
{
    // Waits for a slice that is running right now, so nothing touches this object afterwards.
    thread.removeTimeSliceClient (this);
}

float* ReadAheadReader::channelData (int slot, int channel) const noexcept
{
    return sampleData.get() + ((size_t) slot * (size_t) keptChannels + (size_t) channel) * framesPerBlock;
}

int ReadAheadReader::findBlock (juce::int64 blockIndex) const noexcept
{
    for (int i = 0; i < numBlocks; ++i)
        if (blocks[(size_t) i].index.load() == blockIndex)
            return i;

    return -1;
}

bool ReadAheadReader::readFrames (float* const* dest, int numDestChannels, juce::int64 startFrame,
                                  int numFrames) noexcept
{
    if (numFrames <= 0)
        return true;

    // Announce the read before looking at any block (see fill()).
    readsInFlight.fetch_add (1);

    const auto clear = [dest, numDestChannels] (int offset, int count)
    {
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (dest[ch] != nullptr)
                juce::FloatVectorOperations::clear (dest[ch] + offset, count);
    };

    bool complete = true;
    int done = 0;

    while (done < numFrames)
    {
        const auto frame = startFrame + done;

        if (frame < 0)
        {
            const auto count = (int) juce::jmin ((juce::int64) (numFrames - done), -frame);
            clear (done, count);
            done += count;
            continue;
        }

        if (frame >= lengthInSamples)
        {
            clear (done, numFrames - done);
            break;
        }

        const auto blockIndex = frame / framesPerBlock;
        const auto offset = (int) (frame - blockIndex * framesPerBlock);
        const auto count = (int) juce::jmin ((juce::int64) (numFrames - done),
                                             (juce::int64) (framesPerBlock - offset),
                                             lengthInSamples - frame);
        const auto slot = findBlock (blockIndex);
        const auto available = slot >= 0 ? juce::jlimit (0, count, blocks[(size_t) slot].validFrames.load() - offset) : 0;

        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            if (dest[ch] == nullptr)
                continue;

            if (ch < keptChannels && available > 0)
            {
                juce::FloatVectorOperations::copy (dest[ch] + done, channelData (slot, ch) + offset, available);

                if (available < count)
                    juce::FloatVectorOperations::clear (dest[ch] + done + available, count - available);
            }
            else
            {
                juce::FloatVectorOperations::clear (dest[ch] + done, count);
            }
        }

        complete = complete && available == count;
        done += count;
    }

    readsInFlight.fetch_sub (1);
    lastReadEnd.store (startFrame + numFrames, std::memory_order_relaxed);
    return complete;
}

bool ReadAheadReader::isResident (juce::int64 startFrame, int numFrames) const noexcept
{
    const auto start = juce::jmax ((juce::int64) 0, startFrame);
    const auto end = juce::jmin (lengthInSamples, startFrame + numFrames);

    for (auto frame = start; frame < end;)
    {
        const auto blockIndex = frame / framesPerBlock;
        const auto slot = findBlock (blockIndex);
        const auto blockEnd = juce::jmin (end, (blockIndex + 1) * framesPerBlock);

        if (slot < 0 || blockIndex * framesPerBlock + blocks[(size_t) slot].validFrames.load() < blockEnd)
            return false;

        frame = blockEnd;
    }

    return true;
}

void ReadAheadReader::setReadTimeout (int timeoutMilliseconds) noexcept
{
    timeoutMs = timeoutMilliseconds;
}

bool ReadAheadReader::waitUntilResident (juce::int64 startFrame, int numFrames, int timeoutMilliseconds)
{
    const auto start = juce::jmax ((juce::int64) 0, startFrame);
    const auto end = juce::jmin (lengthInSamples, startFrame + numFrames);

    if (end <= start || isResident (start, (int) (end - start)))
        return true;

    demandStart = start;
    demandEnd = end;
    thread.moveToFrontOfQueue (this);

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
    bool resident = false;

    while (! (resident = isResident (start, (int) (end - start))))
    {
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();

        if (remaining <= 0)
            break;

        blockArrived.wait (juce::jlimit (1, 10, (int) remaining));
    }

    demandEnd = 0;
    demandStart = 0;
    return resident;
}

bool ReadAheadReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples)
{
    if (const auto wait = timeoutMs.load(); wait > 0)
        waitUntilResident (startSampleInFile, numSamples, wait);

    float* dest[2] = { nullptr, nullptr };
    const auto kept = juce::jmin (numDestChannels, keptChannels);

    for (int ch = 0; ch < kept; ++ch)
        if (destChannels[ch] != nullptr)
            dest[ch] = reinterpret_cast<float*> (destChannels[ch]) + startOffsetInDestBuffer;

    const auto complete = readFrames (dest, kept, startSampleInFile, numSamples);

    for (int ch = kept; ch < numDestChannels; ++ch)
        if (destChannels[ch] != nullptr)
            juce::FloatVectorOperations::clear (reinterpret_cast<float*> (destChannels[ch]) + startOffsetInDestBuffer,
                                                numSamples);

    return complete;
}

ReadAheadHint ReadAheadReader::currentHint() const
{
    if (hintSource)
        return hintSource (*this);

    // Without an owner's hint: stream on from where the last read ended.
    ReadAheadHint hint;
    hint.rangeStart = 0;
    hint.rangeEnd = lengthInSamples;
    hint.position = lastReadEnd.load (std::memory_order_relaxed);
    hint.moving = true;
    return hint;
}

void ReadAheadReader::addWantedRange (juce::int64 start, juce::int64 end)
{
    start = juce::jmax ((juce::int64) 0, start);
    end = juce::jmin (lengthInSamples, end);

    if (end <= start)
        return;

    for (auto b = start / framesPerBlock; b <= (end - 1) / framesPerBlock; ++b)
    {
        if ((int) wanted.size() >= numBlocks)
            return;

        if (std::find (wanted.begin(), wanted.end(), b) == wanted.end())
            wanted.push_back (b);
    }
}

void ReadAheadReader::collectWanted (const ReadAheadHint& hint)
{
    wanted.clear();

    if (const auto ds = demandStart.load(), de = demandEnd.load(); de > ds)
        addWantedRange (ds, de);

    if (wholeFile)
    {
        addWantedRange (0, lengthInSamples);
        return;
    }

    const auto start = juce::jlimit ((juce::int64) 0, lengthInSamples, hint.rangeStart);
    const auto end = juce::jlimit (start, lengthInSamples, hint.rangeEnd);
    auto position = hint.position;

    if (position < start || position >= end)
        position = start;

    // The frames about to be played come first, then the head, then the rest of the window.
    if (hint.moving)
        addWantedRange (position, juce::jmin (end, position + framesPerBlock));

    addWantedRange (start, juce::jmin (end, start + headFrames));

    const auto aheadEnd = position + framesAhead;
    addWantedRange (position, juce::jmin (end, aheadEnd));

    if (hint.looping && aheadEnd > end)
        addWantedRange (start, juce::jmin (end, start + (aheadEnd - end)));
}

int ReadAheadReader::chooseVictim() const noexcept
{
    for (int i = 0; i < numBlocks; ++i)
        if (blocks[(size_t) i].index.load() < 0)
            return i;

    for (int i = 0; i < numBlocks; ++i)
        if (std::find (wanted.begin(), wanted.end(), blocks[(size_t) i].index.load()) == wanted.end())
            return i;

    return -1;
}

void ReadAheadReader::fill (int slot, juce::int64 blockIndex)
{
    auto& block = blocks[(size_t) slot];

    // Unpublish, then let every read that might have seen the old block leave before its frames
    // are overwritten. A read that starts later cannot find the block any more: both sides use
    // sequentially consistent operations (the read announces itself, then looks; this side
    // hides the block, then counts the reads).
    block.index.store (-1);

    while (readsInFlight.load() != 0)
        std::this_thread::yield();

    const auto start = blockIndex * framesPerBlock;
    const auto count = (int) juce::jmin ((juce::int64) framesPerBlock, lengthInSamples - start);
    float* channels[2] = { channelData (slot, 0), keptChannels > 1 ? channelData (slot, 1) : nullptr };
    juce::AudioBuffer<float> view (channels, keptChannels, count);

    if (! source->read (&view, 0, count, start, true, true))
        view.clear();

    // Float files can hold NaN and infinity; they never reach a player (the sampler's rule:
    // NaN is silence, infinity full scale).
    for (int ch = 0; ch < keptChannels; ++ch)
        for (auto* x = channels[ch]; x != channels[ch] + count; ++x)
            if (! std::isfinite (*x))
                *x = std::isnan (*x) ? 0.0f : (*x > 0 ? 1.0f : -1.0f);

    block.validFrames.store (count);
    block.index.store (blockIndex);
}

int ReadAheadReader::useTimeSlice()
{
    if (finished.load())
        return -1;

    const auto hint = currentHint();
    collectWanted (hint);

    bool allResident = true;

    for (const auto blockIndex : wanted)
    {
        if (findBlock (blockIndex) >= 0)
            continue;

        if (const auto slot = chooseVictim(); slot >= 0)
        {
            fill (slot, blockIndex);
            blockArrived.signal();
            return 0; // one block per slice keeps the other readers on this thread served
        }

        allResident = false;
        break;
    }

    if (wholeFile && allResident)
    {
        // Everything is in memory and stays there: leave the disk thread for good.
        finished = true;
        blockArrived.signal();
        return -1;
    }

    // Idle readers on one thread wake on a shared grid of times, so the thread serves them in one
    // burst per period instead of waking for each of them.
    const auto period = hint.moving ? movingPollMs : idlePollMs;
    return period - (int) (juce::Time::currentTimeMillis() % period);
}
} // namespace ktr
