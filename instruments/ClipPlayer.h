#pragma once

#include "instruments/ReadAheadReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace ktr
{
/**
    Streams one audio file for one pad: trim range, region fades, gain, equal-power pan, a
    speed factor, loop or one-shot, and a reversed mode that reads a reversed copy of the file
    (see ReversedAudioCache.h). The file is read ahead by a ReadAheadReader on the disk thread
    that the owner passes to load(); the range start stays resident, so a retrigger or a loop
    pass never waits for the disk.

    Speed is a stretch factor: source frames per output sample = file rate / device rate /
    speed, so 2.0 plays twice as long (an octave lower) and 0.5 half as long. It is used
    clamped to minSpeed..maxSpeed (not-a-number as 1) so that the interpolator always gets a
    finite, positive ratio.

    Threads:
    - renderAdding() runs on the audio thread (one thread at a time): no lock, no allocation,
      no file access, no wait (an offline render, on a thread that may wait, asks for waits on
      the disk thread through diskWaitMs). start() may be called from any thread; it takes effect at the
      next render.
    - load(), prepareReverse() and unload() run on worker threads. They build the new reader
      and pre-read its start before publishing it (an atomic pointer); a replaced reader is
      destroyed once the render that may hold it has left (the worker waits, never the audio
      thread). swapLock (workers only) keeps a load and a reverse preparation from crossing:
      a reversed reader is only installed for the generation and file it was made from.
    - The settings below are atomics that the engine writes from any thread and the render
      reads once per block.
*/
class ClipPlayer
{
public:
    struct PlayRange
    {
        juce::int64 start = 0;
        juce::int64 end = 0;
        bool reversed = false;
    };

    static constexpr double minSpeed = 0.25;
    static constexpr double maxSpeed = 4.0;
    static constexpr int framesAhead = 262144;
    static constexpr int preReadFrames = 2048;
    static constexpr int preReadTimeoutMs = 2000;
    static constexpr int scratchFrames = 65536;

    ClipPlayer();
    ~ClipPlayer();

    // Settings, written by the engine.
    std::atomic<bool> playing { false }; ///< cleared by the engine (stop) or at a one-shot's end
    std::atomic<int> mode { 0 };         ///< 0 = loop (a pass lasts exactly the range, no gap or fade at the wrap), anything else = one-shot
    std::atomic<float> gain { 1.0f };    ///< linear; not-a-number or infinite plays silent
    std::atomic<double> speed { 1.0 };   ///< stretch factor, see the class note
    std::atomic<double> trimStart { 0.0 };   ///< seconds
    std::atomic<double> trimLength { -1.0 }; ///< seconds; 0 or less = to the end of the file
    std::atomic<float> pan { 0.0f };         ///< -1 (left) .. 1 (right), clamped at use
    std::atomic<double> fadeIn { 0.0 };      ///< fraction of the range, used clamped to 0..0.5
    std::atomic<double> fadeOut { 0.0 };     ///< fraction of the range, used clamped to 0..0.5
    std::atomic<bool> reverse { false };     ///< play backwards once the reversed copy is ready

    /** 0 (the live default): the render takes what the disk thread has read and plays the rest
        silent. Above 0, the render waits up to this many ms for each range it reads, which only
        an offline render (a thread that may wait, running faster than real time) asks for. */
    std::atomic<int> diskWaitMs { 0 };

    /** Opens the file, computes its 100-point overview, makes a read-ahead reader on the disk
        thread, pre-reads the start of the play range (waiting up to 2000 ms here) and only then
        publishes it; trim length becomes the file's duration. False, with the player untouched,
        when no format opens the file or it reports no frames, channels or sample rate. The
        length used is bounded by the file's size. */
    bool load (juce::AudioFormatManager& formats, juce::TimeSliceThread& diskThread, const juce::File& file);

    /** Drops the file: not loaded, not playing, no readers, no overview, reverse flags off. */
    void unload();

    /** Starts at the start of the play range; a retrigger of a playing player fades in over
        6 ms, a first start begins at full level. Nothing when no file is loaded. */
    void start() noexcept;

    /** Adds numSamples of output to channels 0 and 1 of out, from sample 0. */
    void renderAdding (juce::AudioBuffer<float>& out, int numSamples, double deviceRate) noexcept;

    /** Position within the play range, 0..1; 0 when not playing or the range is empty. */
    float getProgress() const noexcept;

    /** The play range in frames of the forward file, or mirrored into the reversed file. */
    PlayRange getPlayRange (bool reversed) const noexcept;

    /** Makes (or reuses) the reversed copy and installs a reader for it, pre-read where
        reversed playback starts. True when the reversed reader is ready; false when another
        preparation runs, nothing is loaded, the copy cannot be made or a load came meanwhile. */
    bool prepareReverse (juce::AudioFormatManager& formats, juce::TimeSliceThread& diskThread);

    /** Clears the reverse-job-busy flag; every reverse preparation calls it on its way out. */
    void clearReversePrepFlag() noexcept;

    /** Claims the reverse-job-busy flag (false when a preparation already holds it). */
    bool tryClaimReversePrep() noexcept;

    bool isLoaded() const noexcept { return loaded.load(); }
    bool isReverseReady() const noexcept { return reverseReady.load(); }
    bool isReversePrepBusy() const noexcept { return reversePrepBusy.load(); }
    bool isPlayingReversed() const noexcept { return rangeReversed.load(); }
    int getGeneration() const noexcept { return generation.load(); }
    double getFileRate() const noexcept { return fileRate.load(); }
    juce::int64 getFileLength() const noexcept { return fileLength.load(); }
    int getNumChannels() const noexcept { return numChannels.load(); }
    juce::int64 getPosition() const noexcept { return positionFrames.load (std::memory_order_relaxed); }
    juce::String getFilePath() const;
    std::vector<float> getPeaks() const;

    /** The play range for explicit values (what the render and getPlayRange use). */
    static PlayRange computePlayRange (bool reversed, double rate, juce::int64 length,
                                       double trimStartSeconds, double trimLengthSeconds) noexcept;

    /** The speed the render uses for a stored value. */
    static double usableSpeed (double storedSpeed) noexcept;

private:
    enum class PendingStart { none, fresh, retrigger };

    ReadAheadHint hintFor (const ReadAheadReader& reader, bool reversedFile) const noexcept;
    void applyPendingStart (PendingStart request, bool reversedNow, const PlayRange& range) noexcept;
    void renderRange (juce::AudioBuffer<float>& out, int numSamples, double ratio, ReadAheadReader& reader,
                      const PlayRange& range, juce::int64& position) noexcept;
    void retire (ReadAheadReader* forwardReader, ReadAheadReader* reversedReader) noexcept;
    void waitForRenderToLeave() const noexcept;

    // Published state.
    std::atomic<bool> loaded { false };
    std::atomic<bool> reverseReady { false };
    std::atomic<bool> reversePrepBusy { false };
    std::atomic<int> generation { 0 };
    std::atomic<double> fileRate { 0.0 };
    std::atomic<juce::int64> fileLength { 0 };
    std::atomic<int> numChannels { 0 };
    std::atomic<ReadAheadReader*> forward { nullptr };
    std::atomic<ReadAheadReader*> reversed { nullptr };
    std::atomic<juce::int64> positionFrames { 0 };
    std::atomic<bool> rangeReversed { false };
    std::atomic<PendingStart> pendingStart { PendingStart::none };

    // Odd while a render runs; lets a worker know when a replaced reader is free.
    std::atomic<juce::uint32> renderSequence { 0 };

    // Workers only.
    mutable std::mutex swapLock;
    juce::String filePath;
    std::vector<float> peaks;

    // Audio thread only.
    bool startFade = false;
    juce::LagrangeInterpolator leftInterpolator, rightInterpolator;
    juce::AudioBuffer<float> scratch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipPlayer)
};
} // namespace ktr
