#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace ktr
{
/** The number of frames a reader may be trusted to hold, given the size of its file.

    A header's length is only a claim: a truncated or hostile file can announce billions of
    frames, and everything sized from that claim (an overview pass, a reversed copy, a cache)
    would then read or write that much. Uncompressed PCM (WAV, AIFF) cannot hold more frames than
    the file has bytes for; compressed formats are bounded by a ratio no real encoder reaches
    (4096 frames per byte: FLAC and Vorbis digital silence stay below 3000). Returns
    min (claimed length, bound), 0 when the reader claims nothing. */
juce::int64 lengthBoundedByFileSize (const juce::AudioFormatReader& reader,
                                     juce::int64 fileSizeBytes) noexcept;

/** What the owner of a ReadAheadReader will read next, asked by the disk thread before each
    slice of work. Frames are counted in the reader's file. */
struct ReadAheadHint
{
    juce::int64 rangeStart = 0; ///< first frame of the range the owner plays
    juce::int64 rangeEnd = 0;   ///< one past its last frame
    juce::int64 position = 0;   ///< the next frame the owner will read
    bool looping = false;       ///< after rangeEnd the owner continues at rangeStart
    bool moving = false;        ///< the owner is playing, so position advances
};

/**
    A read-ahead reader over one audio file, filled by a disk thread, read without waiting.

    What it keeps in memory, in this order of priority:
    - frames that a waiting read asked for (a pre-read at load time);
    - the "head": the first headFrames of the owner's play range, kept resident for as long as
      the range stays put, so a retrigger or a loop pass always finds its start in memory;
    - a window of framesAhead frames from the owner's position, wrapping to the range start
      when the owner loops, so the frames after the head are fetched before a loop ends.
    A file that fits in the pool is read whole, after which the reader leaves the disk thread
    for good (it costs no CPU at all while idle). A longer file's reader polls rarely when
    nothing is missing: every 10 ms while its owner plays, every 200 ms otherwise, on a grid
    shared by all readers of the thread so that it wakes once for all of them. A stopped
    owner's head and window from its range start are resident, which lasts far longer.

    The pool is a fixed set of blocks of framesPerBlock frames, allocated in the constructor.
    At most two channels are kept (the program plays stereo); further channels read as zero.

    Threads:
    - readFrames() never waits and never allocates: it copies what is resident and zeroes the
      rest. Any number of threads may call it at once (the audio thread, a pre-read).
    - readSamples() (the juce::AudioFormatReader door) honours setReadTimeout(): with a time-out
      above 0 it asks the disk thread for the missing frames and waits for them on the calling
      thread. Never give it a time-out on the audio thread.
    - useTimeSlice() runs on the disk thread only. A block is only overwritten once no read can
      still be copying from it: the disk thread unpublishes the block and waits (on itself)
      until the reads in flight have left.
    - The hint source is called on the disk thread; it must stay valid until the reader is
      destroyed (the destructor leaves the disk thread first).
*/
class ReadAheadReader final : public juce::AudioFormatReader, public juce::TimeSliceClient
{
public:
    using HintSource = std::function<ReadAheadHint (const ReadAheadReader&)>;

    static constexpr int framesPerBlock = 16384;
    static constexpr int defaultFramesAhead = 262144;
    static constexpr int defaultHeadFrames = 65536;

    /** Takes the source reader, registers with the disk thread and starts filling.
        lengthToUse is the length to trust (see lengthBoundedByFileSize); it is limited to the
        source's claim. Without a hint source the reader streams from the end of the last read,
        with the file's start as its head. */
    ReadAheadReader (std::unique_ptr<juce::AudioFormatReader> source,
                     juce::TimeSliceThread& diskThread,
                     juce::int64 lengthToUse,
                     HintSource hintSource = {},
                     int framesAhead = defaultFramesAhead,
                     int headFrames = defaultHeadFrames);

    ~ReadAheadReader() override;

    /** Copies frames [startFrame, startFrame + numFrames) into dest (numDestChannels pointers,
        null ones skipped); frames not resident, before 0 or past the end read as 0. Returns
        true when every frame inside the file was resident. Lock-free and allocation-free. */
    bool readFrames (float* const* dest, int numDestChannels, juce::int64 startFrame,
                     int numFrames) noexcept;

    /** How long readSamples() may wait for missing frames, in ms (0: never wait). */
    void setReadTimeout (int timeoutMilliseconds) noexcept;

    /** Waits up to timeoutMilliseconds until the frames are resident, asking the disk thread
        for them first. Not for the audio thread. */
    bool waitUntilResident (juce::int64 startFrame, int numFrames, int timeoutMilliseconds);

    bool isResident (juce::int64 startFrame, int numFrames) const noexcept;

    /** True when the pool holds the whole file (it is read once and then never again). */
    bool holdsWholeFile() const noexcept { return wholeFile; }

    /** True once a whole-file reader has everything and has left the disk thread. */
    bool isFinished() const noexcept { return finished.load(); }

    // juce::AudioFormatReader
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    // juce::TimeSliceClient (disk thread)
    int useTimeSlice() override;

private:
    struct Block
    {
        std::atomic<juce::int64> index { -1 }; // block number held, -1 when free or being filled
        std::atomic<int> validFrames { 0 };    // written before index is published
    };

    ReadAheadHint currentHint() const;
    void collectWanted (const ReadAheadHint& hint);
    void addWantedRange (juce::int64 start, juce::int64 end);
    int findBlock (juce::int64 blockIndex) const noexcept;
    int chooseVictim() const noexcept;
    void fill (int slot, juce::int64 blockIndex);
    float* channelData (int slot, int channel) const noexcept;

    std::unique_ptr<juce::AudioFormatReader> source;
    juce::TimeSliceThread& thread;
    HintSource hintSource;
    const int framesAhead;
    const int headFrames;
    int keptChannels = 0;
    int numBlocks = 0;
    bool wholeFile = false;

    std::unique_ptr<Block[]> blocks;
    juce::HeapBlock<float> sampleData;

    std::atomic<int> readsInFlight { 0 };
    std::atomic<int> timeoutMs { 0 };
    std::atomic<juce::int64> demandStart { 0 }, demandEnd { 0 };
    std::atomic<juce::int64> lastReadEnd { 0 };
    std::atomic<bool> finished { false };
    juce::WaitableEvent blockArrived;

    // Disk-thread scratch, reserved in the constructor.
    std::vector<juce::int64> wanted;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReadAheadReader)
};
} // namespace ktr
