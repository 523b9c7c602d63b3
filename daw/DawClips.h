#pragma once

#include "effects/AudioEffect.h"
#include "instruments/ReadAheadReader.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

namespace ktr
{
/** One note of a MIDI clip; start and length in beats from the clip start. */
struct DawNote
{
    double start = 0.0;
    double length = 0.25;
    int note = 60;
    int velocity = 100;
    float transpose = 0.0f; ///< semitones for this note alone; 0 = none
};

/** The controller-102 value that carries a per-note transposition of t semitones to the
    synthesiser: clamp (round (clamp (t, -24, 24)) + 64, 0, 127), halves away from zero; a NaN
    t counts as 0. Shared by the clips and the MIDI preview. */
int transposeControllerValue (float semitones) noexcept;

/** A MIDI clip: a plain value record, copied freely under the track's clips mutex. */
struct DawMidiClip
{
    static constexpr double minLength = 0.0625;
    static constexpr double noNoteEnd = std::numeric_limits<double>::infinity();

    /** Adds the clip's events for the block [b0, b1) (beats) of n samples at s samples per
        beat, on channel 1: note-ons where notes start, note-offs where they end (cut at the
        clip's end), controller 102 just before a transposed note-on. Notes must be sorted and
        maxNoteLength current (prepareNotes). When noteEnds (128 entries, by note number) is
        given, a note-on stores its note's end beat there and a note-off resets it to noNoteEnd.
        Audio thread: no allocation beyond the buffer's reserve. */
    void render (juce::MidiBuffer& buffer, double b0, double b1, double s, int n, double* noteEnds = nullptr) const;

    /** Sorts the notes by start (stable) and updates maxNoteLength; after every note change. */
    void prepareNotes();

    int id = -1;          ///< unique in its track; -1 before it is added
    double start = 0.0;   ///< beats from the timeline start
    double length = 4.0;  ///< beats
    float gain = 1.0f;    ///< velocity scale
    double fadeIn = 0.0;  ///< beats
    double fadeOut = 0.0; ///< beats
    float pan = 0.0f;
    bool mute = false;
    std::vector<DawNote> notes; ///< sorted by start
    double maxNoteLength = 0.0; ///< the longest note: how far back a block's note-offs can start
};

/** An audio clip on an audio track; owned by its track, its fields guarded by the track's clips
    mutex. Its files are read through ReadAheadReaders on the engine's disk thread, so every clip
    must be gone before that thread stops.

    Threads: loadFromFile() runs on a decode-pool thread before the clip is installed; render()
    and updateHint() on the audio thread (or the offline render) under the clips mutex; the
    readers' disk thread reads only the hints, which are atomics. */
struct DawAudioClip
{
    DawAudioClip() = default;

    static constexpr double minRegionSeconds = 0.02;

    /** Where a reader's owner will read next (frames of that reader's file). */
    struct Hint
    {
        std::atomic<juce::int64> rangeStart { 0 }, rangeEnd { 0 }, position { 0 };
        std::atomic<bool> looping { false }, moving { false };

        ReadAheadHint get() const noexcept
        {
            return { rangeStart.load(), rangeEnd.load(), position.load(), looping.load(), moving.load() };
        }

        void set (juce::int64 startFrame, juce::int64 endFrame, juce::int64 pos, bool loops, bool plays) noexcept
        {
            rangeStart.store (startFrame);
            rangeEnd.store (endFrame);
            position.store (pos);
            looping.store (loops);
            moving.store (plays);
        }
    };

    /** The DAW loop as a block sees it: the reader keeps where a pass starts resident. */
    struct Loop
    {
        bool on = false;
        double startBeat = 0.0, endBeat = 0.0;
    };

    /** Opens the file, takes rate, a length bounded by the file's size and channels, the 100
        peaks of its first channel (or the given ones), and wraps it in a read-ahead reader with
        its first 2048 frames resident. False when the file cannot be read or holds nothing. */
    bool loadFromFile (juce::AudioFormatManager& formats, juce::TimeSliceThread& diskThread,
                       const juce::String& fullPath, const std::vector<float>* givenPeaks = nullptr);

    /** A reader of the reversed copy of a clip's file, fed by that clip's reversed hint (the
        reader shares it, so the clip may go first). Made outside the clips mutex. */
    static std::unique_ptr<ReadAheadReader> openReversedReader (juce::AudioFormatManager& formats,
                                                                juce::TimeSliceThread& diskThread, const juce::File& file,
                                                                std::shared_ptr<Hint> hint);

    /** The played region, in seconds of the file. A duration of 0 or less plays to the file's
        end; a positive one is at least 0.02 s. Before the file is loaded the region is kept
        pending and applied when the loaded clip replaces this one. */
    void setRegion (double offsetSeconds, double durationSeconds);

    double fileSeconds() const noexcept { return sourceRate > 0.0 ? (double) length / sourceRate : 0.0; }
    double playableSeconds() const noexcept;

    /** The clip's end on the timeline at this tempo. */
    double endBeat (double bpm) const noexcept { return start + playableSeconds() * bpm / 60.0 * stretch; }

    /** Adds the clip's sound for the block of n samples from beat b0 (s samples and sp seconds
        per beat) into dest, resampled and faded, times the clip gain. With readTimeoutMs at 0
        (the audio thread) it never waits: frames the disk has not brought yet are silent. An
        offline render sets a time-out: the read waits for its frames that long, and a read
        that still lacks some sets framesMissed. */
    void render (juce::AudioBuffer<float>& dest, int n, double b0, double s, double sp, double bpm, const Loop& loop);

    /** Points both readers at the region's start (not playing). */
    void resetHints() noexcept;

    /** Tells the readers what comes next when the clip does not play this block (stopped,
        muted): the frames where playback from b0 (or the loop start) will begin. */
    void updateHint (double b0, double sp, const Loop& loop, bool moving) noexcept;

    std::atomic<bool> ready { true }; ///< a placeholder being decoded is false
    std::vector<float> peaks;

    int id = -1;
    double start = 0.0; ///< beats
    float gain = 1.0f;
    float pan = 0.0f;
    bool mute = false;
    double stretch = 1.0;
    float fadeIn = 0.0f;  ///< seconds
    float fadeOut = 0.0f; ///< seconds
    bool reversed = false;
    bool reversePending = false;

    // Shared with the readers that call them on the disk thread.
    std::shared_ptr<Hint> forwardHint = std::make_shared<Hint>();
    std::shared_ptr<Hint> reversedHint = std::make_shared<Hint>();

    std::unique_ptr<ReadAheadReader> reader;
    juce::String path;
    double sourceRate = 0.0;
    juce::int64 length = 0; ///< samples
    int channels = 0;
    double offset = 0.0;    ///< seconds into the file
    double duration = -1.0; ///< seconds; -1 = to the end

    bool regionPending = false;
    double pendingOffset = 0.0;
    double pendingDuration = -1.0;

    int readTimeoutMs = 0;     ///< 0 on the audio thread; set by the track for offline renders
    bool framesMissed = false; ///< a waiting read timed out (offline renders)

    juce::LagrangeInterpolator leftInterpolator, rightInterpolator;
    juce::int64 readPosition = -1;
    double lastBpm = -1.0;
    bool continuous = false;
    juce::AudioBuffer<float> scratch { 2, 65536 };

    std::unique_ptr<ReadAheadReader> reversedReader;
    bool lastDirectionReversed = false;

    JUCE_DECLARE_NON_COPYABLE (DawAudioClip)
};

/** The effects of one clip, with the scratch they run on and their tail state. */
struct DawClipFxChain
{
    std::vector<std::unique_ptr<AudioEffect>> effects;
    juce::AudioBuffer<float> scratch { 2, 8192 };
    int tailRemaining = 0; ///< samples
    bool active = false;   ///< the effects hold state that must be reset when the tail ends
};

/** One live MIDI event captured while a track is armed. */
struct DawCapturedEvent
{
    double beat = 0.0;
    int note = 60;
    int velocity = 100;
    bool noteOn = true;
};
} // namespace ktr
