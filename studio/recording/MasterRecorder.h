#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace ktr
{
/** The master recording: what the studio engine sends to the device (after the soft clip,
    before the click) goes into one 16-bit stereo WAV file.

    Threads:
      - Audio thread: writeBlock() only. It never waits and never allocates: it copies the block
        into the take's lock-free FIFO (preallocated, fifoFrames per channel) or, when the FIFO
        lacks room, drops the block whole and counts its frames.
      - The disk thread ("AudioRecorderThread", given at construction) drains the FIFO into the
        file on its time slice. It takes no lock the audio thread could meet.
      - Control threads (message thread, export workers, the engine's destructor): start(),
        stop(), claimExport(), releaseExport(), serialised by a control lock of their own.

    Hand-over: the audio thread finds the running take through one atomic pointer. A take is
    retired by exchanging that pointer for null and then waiting only while the audio thread is
    inside writeBlock() at that moment (an entry/exit counter says so); a stopped or detached
    device therefore never makes stop() wait. Only then is the take drained, closed and freed. */
class MasterRecorder
{
public:
    static constexpr int fifoFrames = 96000;
    static constexpr const char* fileName = "KTR_Master_Record.wav";

    explicit MasterRecorder (juce::TimeSliceThread& diskThread);

    /** Finishes a running take: the file keeps everything written so far and a valid header. */
    ~MasterRecorder();

    enum class StartResult
    {
        started,
        refusedDuringExport, ///< an offline render holds the claim; nothing changed
        cannotOpen           ///< the file could not be written; no take runs
    };

    /** Finishes a running take first (its file is complete before anything replaces it), then
        replaces `file` by a new, empty recording at the given rate. */
    StartResult start (const juce::File& file, double sampleRate);

    struct FinishedTake
    {
        bool existed = false;        ///< a take was running
        bool writtenOk = false;      ///< every frame that reached the FIFO is in the file
        juce::File file;
        juce::int64 framesWritten = 0;
        juce::int64 framesDropped = 0; ///< frames the audio thread found no FIFO room for
    };

    /** Ends the running take, if any: drains it, closes the file and reports what it holds. */
    FinishedTake stop();

    bool isRecording() const noexcept { return live.load (std::memory_order_relaxed) != nullptr; }

    /** For an offline render: false while a take runs or another claim is held. While claimed,
        start() is refused, so rendered blocks never reach a recording. */
    bool claimExport();
    void releaseExport();

    /** Audio thread. `right` may equal `left` (a mono device records both sides alike). */
    void writeBlock (const float* left, const float* right, int numSamples) noexcept;

    /** The folder the recording goes to: the root path when it names an existing writable
        folder, else the user's documents folder (created when missing). */
    static juce::File recordingFolder (const juce::String& rootPath);

private:
    class Take;

    std::unique_ptr<Take> retireLiveTake();
    FinishedTake finish (std::unique_ptr<Take> take);

    juce::TimeSliceThread& diskThread;

    std::mutex controlLock;      // start, stop and the export claim; never on the audio thread
    std::unique_ptr<Take> owned; // controlLock
    bool exportClaimed = false;  // controlLock

    std::atomic<Take*> live { nullptr };
    std::atomic<juce::uint32> audioEntries { 0 }; // odd while the audio thread is in writeBlock()

    JUCE_DECLARE_NON_COPYABLE (MasterRecorder)
};
} // namespace ktr
