#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>

namespace ktr
{
class DawEngine;

/** The whole project, from beat 0 to the end of its last clip plus two seconds, rendered
    faster than real time through the engine's own block code (DawEngine::renderTracksBlock)
    in blocks of 1024 samples, and handed block by block to a sink: a WAV file or an MP3
    encoder.

    What a render guarantees, so that two exports of one project are the same file and the
    file is what the project plays:
      - tempo and rate are read once; the render never moves the transport;
      - the tracks mutex is held from the first block to the last: the live DAW output is
        silent meanwhile (its transport still advances), no track is added, removed or loaded,
        and two exports run one after the other;
      - the clips and FX mutexes are locked, not tried: an edit on the message thread waits for
        a block instead of dropping its notes or its pedals;
      - live notes do not reach the tracks (the studio's hook is answered "not taken");
      - notes, controllers, clip state and every pedal and clip-effect tail are reset before the
        first block and after the last, so nothing of live playing enters the file and nothing
        of the file leaks into live playing;
      - reads of audio clips wait for their frames (a time-out per read), after a bounded wait
        for clips still decoding or reversing; either failing ends the export with a message;
      - without a running device the synthesisers and pedals are prepared at the render rate.

    Files are written to a temporary file beside the target and renamed over it only when the
    whole file was written and checked: a failed or cancelled export leaves the old file as it
    was and no partial file behind.

    Threads: the export workers (the router runs the export commands on detached threads).
    cancelAndWait() runs on the message thread at shutdown. Messages go to the engine's
    last-load log. */
class DawOfflineRender
{
public:
    static constexpr int blockSamples = 1024;
    static constexpr int tailSeconds = 2;
    static constexpr int defaultReadTimeoutMs = 10000;       ///< one read's wait for its frames
    static constexpr int defaultClipsReadyTimeoutMs = 60000; ///< the wait for decoding and reversing
    static constexpr int mp3Kbps = 192;

    /** open (rate, total samples) once before the first block; write (stereo block, samples)
        for every block in order. Either answering false ends the render with false (the sink
        has reported its error). */
    struct Sink
    {
        std::function<bool (double rate, juce::int64 totalSamples)> open;
        std::function<bool (const juce::AudioBuffer<float>& block, int numSamples)> write;
    };

    explicit DawOfflineRender (DawEngine& engine);

    /** Renders the project into the sink; true when every block was written. */
    bool renderProject (const Sink& sink);

    /** The project's end in beats at the current tempo: the furthest end of any clip of an
        active track (0 for none). Takes the tracks mutex. */
    double computeProjectEndBeats();

    /** Stereo 16-bit WAV at the render rate; the local path written, or empty on failure. */
    juce::String exportProjectToWav (const juce::String& pathOrAddress);

    /** MP3 at this constant bit rate (the command passes 192 kbps); the local path written,
        or empty on failure. */
    juce::String exportProjectToMp3 (const juce::String& pathOrAddress, int kbps);

    /** Shutdown: a render running stops at its next block (its temporary file deleted, the
        target untouched) and no later one starts. Returns once no export runs, or false after
        timeoutMs. */
    bool cancelAndWait (int timeoutMs);

    bool isExporting() const { return running.load() > 0; }

    /** How long a read waits for its frames and the render for clips still decoding or
        reversing (tests shorten them). */
    void setWaitLimits (int readTimeoutMs, int clipsReadyTimeoutMs)
    {
        readWaitMs.store (readTimeoutMs);
        clipsReadyWaitMs.store (clipsReadyTimeoutMs);
    }

private:
    class Session;

    struct Running
    {
        explicit Running (std::atomic<int>& c) : count (c) { count.fetch_add (1); }
        ~Running() { count.fetch_sub (1); }
        std::atomic<int>& count;
    };

    bool waitForClipsReady();
    bool clipsReadyLocked();
    double projectEndBeatsLocked (double bpm);
    void fail (const char* utf8Message);

    DawEngine& engine;
    std::atomic<int> running { 0 };
    std::atomic<bool> cancelled { false };
    std::atomic<int> readWaitMs { defaultReadTimeoutMs }, clipsReadyWaitMs { defaultClipsReadyTimeoutMs };
};
} // namespace ktr
