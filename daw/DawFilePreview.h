#pragma once

#include "daw/DawClips.h"
#include "studio/SharedText.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace ktr
{
/** The file preview: one audio file auditioned beside the timeline, once or looping, resampled
    to the device rate and mixed into the DAW's output with gain 0.9.

    Threads and locks:
      - start(), seek(), stop() and releaseReader() run on the message thread (or a router
        worker); they take the preview mutex blocking, and never while opening a file or
        destroying a reader (a reader's destructor waits for the disk thread).
      - render() runs on the audio thread: it reads the playing flag, tries the preview mutex
        once (busy: no preview this block) and reads only resident frames of the read-ahead
        reader (frames the disk has not brought yet play as silence). It never allocates.
      - The disk thread reads the hint, which holds atomics only.
      - playing, loop and the two figures in seconds are atomics the status reads. */
class DawFilePreview
{
public:
    static constexpr int readBufferFrames = 8192;
    static constexpr float gain = 0.9f;

    DawFilePreview (juce::AudioFormatManager& formats, juce::TimeSliceThread& diskThread, SharedText& lastLoadLog);
    ~DawFilePreview();

    /** Stops the current preview, opens file and plays it from startSeconds (from 0 when that
        is at or past the end; a looping preview loops from there to the file's end). false,
        with the last-load message, when file is missing ("Áudio não encontrado", naming
        pathReceived) or no format reads it. */
    bool start (const juce::File& file, const juce::String& pathReceived, bool loop, double startSeconds);

    /** Moves the position and the loop start to seconds (to 0 when negative or past the end). */
    void seek (double seconds);

    /** playing and loop become false; the reader stays until the next start. */
    void stop();

    /** Destroys the reader (before the disk thread stops). */
    void releaseReader();

    /** Adds the block's preview sound into both channels of mix (n samples at engineRate).
        Audio thread or an offline render; never waits, never allocates. */
    void render (juce::AudioBuffer<float>& mix, int n, double engineRate) noexcept;

    bool isPlaying() const noexcept { return playing.load(); }
    bool isLooping() const noexcept { return loop.load(); }
    double getPositionSeconds() const noexcept { return positionSeconds.load(); }
    double getLengthSeconds() const noexcept { return lengthSeconds.load(); }

    /** Waits up to timeoutMs until the frames from the position on are in memory (tests, and a
        caller that must hear the first block). Holds the preview mutex meanwhile, so the
        preview is silent while it waits. */
    bool waitUntilBuffered (int numFrames, int timeoutMs);

private:
    void resetInterpolators() noexcept;
    void publishPosition() noexcept; // preview mutex held

    juce::AudioFormatManager& formats;
    juce::TimeSliceThread& diskThread;
    SharedText& lastLoadLog;

    std::mutex mutex;
    // Guarded by the mutex.
    std::shared_ptr<DawAudioClip::Hint> hint;
    std::unique_ptr<ReadAheadReader> reader;
    double sourceRate = 0.0;
    juce::int64 length = 0;
    int channels = 0;
    juce::int64 position = 0;
    juce::int64 loopStart = 0;
    bool awaitingData = false; ///< a start or seek whose first frames have not been heard yet
    juce::LagrangeInterpolator leftInterpolator, rightInterpolator;
    juce::AudioBuffer<float> readBuffer { 2, readBufferFrames };

    std::atomic<bool> playing { false };
    std::atomic<bool> loop { false };
    std::atomic<double> positionSeconds { 0.0 };
    std::atomic<double> lengthSeconds { 0.0 };

    JUCE_DECLARE_NON_COPYABLE (DawFilePreview)
};
} // namespace ktr
