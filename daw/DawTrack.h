#pragma once

#include "daw/DawClips.h"
#include "daw/DawMidiPreview.h"
#include "studio/chains/EffectChain.h"
#include "instruments/KTRSynthesiser.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ktr
{
/** One of the DAW's 32 track slots: the track is its own sampler synthesiser (MIDI tracks play
    notes on it), and it owns its clips, effects, captured MIDI and recording writer.

    Threads and locks:
      - The engine's tracks mutex guards the slot's life (active, type, sounds): the message
        thread and workers lock it; the audio thread tries it once per block.
      - clipsMutex guards both clip lists, the clip count changes and the version increment of
        reset(). Audio thread: try-lock only.
      - fxMutex guards the track effects and the clip-effect map. Audio thread: try-lock only.
        It is never taken while clipsMutex is held by reset() or clearClips().
      - captureMutex guards the captured events; nothing else is locked while it is held.
      - The mixer values, the version, the active flag and the type are atomics read by the
        audio, status and MIDI threads one at a time.
      - The name is guarded by the engine's track-names mutex. */
class DawTrack final : public KTRSynthesiser
{
public:
    static constexpr int numVoices = 16;
    static constexpr int clipBufferSamples = 8192;
    static constexpr float defaultVolume = 0.9f;
    static constexpr int midiBufferBytes = 16384;

    DawTrack();
    ~DawTrack() override;

    /** The synthesiser's playback rate; a rate above 0 also becomes the track's rate. The clip
        buffer then holds at least maxBlockSamples frames, so no block up to that size grows it
        on the audio thread. */
    void prepareToPlay (double rate, int maxBlockSamples = clipBufferSamples);

    /** Empties the slot: clips, effects, preview, capture and mixer values go back to their
        defaults, the controller state new notes start with too (volume, bend, modulation,
        pedals, a pending next-note transposition), and the version grows by one. Name, active
        flag, type and sounds are the caller's. Never on the audio thread. */
    void reset();

    /** Adds a MIDI clip (its notes sorted by start); returns its new id. */
    int addMidiClip (DawMidiClip clip);

    /** Adds an audio clip; -1 for a null clip. versionOut receives the version at that moment. */
    int addAudioClip (std::unique_ptr<DawAudioClip> clip, int& versionOut);

    /** Adds the block's events of every unmuted MIDI clip and updates the current clip (the
        clip under b0 with the greatest start, later in the list on ties, kept for two beats
        after its end). Audio thread, only while the transport rolls: try-locks the clips
        mutex, and a busy mutex drops the clip events of that block. The note-offs a dropped
        block (or a clip moved or removed over a sounding note) would have lost are not lost:
        every note a clip started and whose end has passed without its note-off gets one at
        sample 0 of the next block that holds the lock. */
    void renderMidiClips (juce::MidiBuffer& buffer, double b0, double b1, double s, int n);

    /** The transport does not roll: no current clip, and the notes the clips started are
        forgotten (the stop turned every note off). Audio thread: try-locks the clips mutex. */
    void stopMidiClips();

    /** Shifts every note-on and note-off by octave × 12 + semitone (clamped to 0..127); the
        other events pass unchanged, in order. Audio thread. */
    void transposeMidi (juce::MidiBuffer& buffer);

    /** The current clip (-1 for none) and its pan, as the last renderMidiClips left them. */
    int getCurrentClipId() const noexcept { return currentClipId; }
    float getCurrentClipPan() const noexcept { return currentClipPan; }

    /** Runs f on the MIDI clip with this id under the clips mutex (notes re-prepared after);
        false when there is none. Not on the audio thread. */
    template <typename Edit>
    bool editMidiClip (int id, Edit&& f)
    {
        const std::lock_guard<std::mutex> hold (clipsMutex);

        for (auto& clip : midiClips)
            if (clip.id == id)
            {
                f (clip);
                clip.prepareNotes();
                return true;
            }

        return false;
    }

    /** Adds the block's sound of every audio clip into buffer (each clip's pan applied).
        A clip with a chain plays through it: while the clip overlaps the block the chain's
        6 s tail starts over, after it the chain rings on silence and is reset once when the
        tail ends; a stopped or muted clip's chain rings its tail too. Audio thread (try-locks
        the clips mutex, busy: nothing this block; then the FX mutex, busy: every clip dry) or
        the offline render. Stopped or muted clips restart exactly at their position when they
        play again, and tell their readers where that will be. */
    void renderAudioClips (juce::AudioBuffer<float>& buffer, int n, double b0, double s, double sp, double bpm,
                           bool rolling, const DawAudioClip::Loop& loop);

    /** Installs a decoded clip in place of the placeholder with this id, when the track is
        still at this version: the new clip inherits id, start, gain, stretch (0.25..4), fades
        (0..30 s), reversed flag, pan, mute and a pending region. */
    bool replaceAudioClip (int id, std::unique_ptr<DawAudioClip> clip, int expectedVersion);

    /** Removes the audio clip with this id when the track is still at this version (and its
        clip-effect chain); one hold of the clips mutex. */
    bool removeAudioClipIfVersion (int id, int expectedVersion);

    void clearReversePending (int id);

    /** The second half of a split: the clip with this id gets the region (offset, or its own
        offset when below 0; leftSeconds) and the new clip, which must have a reader, its pan
        and mute and the next clip id. The new id, or -1 (the new clip destroyed). */
    int commitAudioSplit (int id, std::unique_ptr<DawAudioClip> clip, double leftSeconds, double offset);

    /** Runs f on the audio clip with this id under the clips mutex; false when there is none.
        Not on the audio thread. */
    template <typename Edit>
    bool editAudioClip (int id, Edit&& f)
    {
        const std::lock_guard<std::mutex> hold (clipsMutex);

        for (auto& clip : audioClips)
            if (clip->id == id)
            {
                f (*clip);
                return true;
            }

        return false;
    }

    /** The clip lists, for a caller that holds getClipsMutex(). */
    const std::vector<DawMidiClip>& midiClipsLocked() const { return midiClips; }
    std::vector<DawMidiClip>& midiClipsLocked() { return midiClips; }
    const std::vector<std::unique_ptr<DawAudioClip>>& audioClipsLocked() const { return audioClips; }

    /** Removes every clip with this id, and then its clip-effect chain; true when any clip
        was removed. The chain's pedals are destroyed after the FX mutex is released. */
    bool removeClip (int id);

    /** Removes every clip and the clip-effect chains; the version stays. */
    void clearClips();

    /** Drops every clip (with its readers) and finishes the recording writer, so nothing of
        the track uses the engine's disk thread any more. Called before that thread stops. */
    void releaseDiskWork();

    /** Prepares every track effect and clip effect (under the FX mutex), and sizes every
        clip chain's scratch, and those made later, for the ProcessSpec's largest block. */
    void prepareEffects (const juce::dsp::ProcessSpec& spec);

    /** The track effects in order over the block, each followed by the NaN and infinity
        scrub; skipped for the block when the FX mutex is busy. Audio thread. */
    void processTrackEffects (juce::AudioBuffer<float>& buffer, int numSamples);

    //==============================================================================
    // Capture of live notes (DawTrackCapture.cpp; MIDI input and message threads).

    /** Drops earlier events and arms. */
    void armMidiCapture();

    /** Disarms and drops the events. */
    void cancelMidiCapture();

    /** Records one event while armed (note clamped to 0..127, velocity to 1..127). */
    void captureMidiEvent (double beat, int note, int velocity, bool noteOn);

    /** Disarms and turns the events into a MIDI clip on whole bars (bar <= 0 counts as 4
        beats), note starts rounded to the grid when it is above 0; the clip's id, or -1 when
        no note came out. */
    int finishMidiCapture (double barBeats, double gridBeats);

    /** A copy of the MIDI clip with this id, if the track has it. */
    std::optional<DawMidiClip> copyMidiClip (int id) const;

    /** A copy of the events captured so far. */
    std::vector<DawCapturedEvent> getCapturedEvents() const;

    //==============================================================================
    // Effect lists (DawTrackEffects.cpp; message thread, each under the FX mutex). What is
    // removed is handed back so the caller destroys it after the mutex is released.

    void appendTrackEffect (std::unique_ptr<AudioEffect> effect);
    std::unique_ptr<AudioEffect> takeTrackEffect (int index);
    EffectChain::Effects takeAllTrackEffects();
    int getNumTrackEffects() const;
    void setTrackEffectParameter (int index, const juce::String& parameter, float value);
    void setTrackEffectBypass (int index, bool bypass);

    /** Appends to the clip's chain, creating the chain when the clip has none. */
    void addClipFx (int clipId, std::unique_ptr<AudioEffect> effect);
    /** Erases the clip's chain with all its effects (returned for destruction). */
    std::unique_ptr<DawClipFxChain> removeClipFxChain (int clipId);
    /** Takes the effect at index out of the clip's chain; a chain left empty is erased. */
    std::unique_ptr<AudioEffect> removeClipFx (int clipId, int index);
    void setClipFxParameter (int clipId, int index, const juce::String& parameter, float value);
    void setClipFxBypass (int clipId, int index, bool bypass);
    /** The number of effects of the clip's chain; -1 when it has no chain. */
    int getNumClipEffects (int clipId) const;

    /** Every clip chain's pedals reset and its tail cut, as if each had rung out: an offline
        render starts (and the live output resumes after it) without sound left over from
        before. Locks the FX mutex; never on the audio thread. */
    void resetAllClipFx();

    /** MIDI tracks, after the synthesiser rendered: its sound goes through the current clip's
        chain (when that has effects), every other chain rings out its tail, and the current
        clip's pan applies. A busy FX mutex leaves the block as it is. Audio thread and the
        offline render. */
    void processClipFx (juce::AudioBuffer<float>& trackBuffer, int numSamples, bool rolling);

    //==============================================================================
    // The MIDI preview (DawTrackPreview.cpp).

    /** Plays the notes of a preview text (DawMidiPreview::parse) in a loop from its start;
        replacing a sounding preview turns its notes off (with tail-off) before the new ones
        start. false, with nothing changed, for a text that is not a JSON object. Message
        thread. */
    bool startMidiPreview (const juce::String& json);

    /** Ends the preview; when it was on, all notes off with tail-off. Message thread. */
    void stopMidiPreview();

    /** The preview's events of the block (while midiPreviewActive), joining the clips' events
        in buffer. Audio thread (one try of the preview mutex). */
    void renderMidiPreview (juce::MidiBuffer& buffer, double s, int n);

    /** All notes off on every MIDI channel of this track's synthesiser. */
    void allNotesOffEveryChannel (bool allowTailOff);

    //==============================================================================
    // Offline renders (DawTrackOfflineRender.cpp; the export worker, holding the engine's
    // tracks mutex, which is what keeps the audio thread away from this track meanwhile).

    /** From now until endOfflineRender() this track's blocks lock the clips and FX mutexes
        instead of trying them (an edit then waits for a block instead of dropping it), and
        audio clip reads wait up to readTimeoutMs for frames the disk has not brought yet. */
    void beginOfflineRender (int readTimeoutMs);

    /** Back to the audio thread's try-locks and non-waiting reads. */
    void endOfflineRender();

    /** True when a read since beginOfflineRender() still lacked frames after its wait. */
    bool offlineReadMissedFrames() const noexcept { return offline.framesMissed; }

    /** Playback state back to where a fresh start has it: notes cut without tail-off and the
        controllers at their defaults, no current clip and no clip note remembered, every audio
        clip re-anchored (its interpolators restart), every track and clip effect reset and no
        clip-effect tail left. What the track holds (clips, effects, mixer values) stays. */
    void resetPlaybackState();

    /** The synthesiser (when its rate differs) and every track and clip effect prepared at
        this rate: for a render while no device has prepared them. */
    void prepareForRenderRate (double rate, int maxBlockSize);

    //==============================================================================
    // The take being recorded (DawTrackRecording.cpp).

    /** What finishing a take leaves: its path (empty when none ran) and the input frames its
        FIFO refused while it ran. */
    struct FinishedTake
    {
        juce::String path;
        juce::int64 framesRefused = 0;
    };

    /** Publishes a complete writer for the audio thread, finishing an older take first.
        Message thread. */
    FinishedTake setRecordingWriter (std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer,
                                     const juce::String& path = {});

    /** Withdraws the writer from the audio thread (waiting only for a write in progress, never
        for a lock), then destroys it, which writes out its FIFO and finishes the file. Nothing
        when no take runs. Message thread; never under the tracks mutex (the flush waits for the
        disk). */
    FinishedTake finishRecording();

    bool hasRecordingWriter() const;

    /** Audio thread: the block's frames of the take's input channel into its FIFO (an input
        that is not in the block writes nothing). Needs no lock: the writer is withdrawn only
        once this is not inside it. */
    void writeTakeBlock (const float* const* inputs, int numInputChannels, int numSamples) noexcept;

    int getNumMidiClips() const;

    /** A copy of the MIDI clips, taken under the clips mutex (never on the audio thread). */
    std::vector<DawMidiClip> copyMidiClips() const;
    int getNumAudioClips() const;

    /** The clip-list lock: callers use it to read the clip lists. */
    std::mutex& getClipsMutex() { return clipsMutex; }
    std::mutex& getFxMutex() { return fxMutex; }

    // Slot state. Written under the engine's tracks mutex; read anywhere.
    std::atomic<bool> active { false };
    std::atomic<int> type { 0 }; ///< 0 MIDI track, 1 audio track
    juce::String name { "Track" }; ///< engine's track-names mutex

    // Mixer values, one atomic store each; the audio thread reads them every block.
    std::atomic<float> volume { defaultVolume };
    std::atomic<float> pan { 0.0f };
    std::atomic<bool> mute { false };
    std::atomic<bool> solo { false };
    std::atomic<float> peak { 0.0f };
    std::atomic<int> octave { 0 };
    std::atomic<int> semitone { 0 };
    std::atomic<float> pitch { 0.0f };
    std::atomic<int> inputChannel { -1 };
    std::atomic<bool> monitoring { false };

    std::atomic<int> clipCount { 0 };
    std::atomic<int> version { 0 };

    std::atomic<bool> midiPreviewActive { false };
    std::atomic<bool> captureArmed { false };

    double getTrackSampleRate() const { return trackSampleRate.load(); }

private:
    void updateClipCountLocked();
    void forgetClipNotes() noexcept; // clips mutex held
    void resetControllers();

    std::atomic<double> trackSampleRate { 48000.0 };

    juce::MidiBuffer transpositionBuffer;

    mutable std::mutex clipsMutex;
    std::vector<DawMidiClip> midiClips;
    std::vector<std::unique_ptr<DawAudioClip>> audioClips;
    int nextClipId = 1;

    DawMidiPreview midiPreview;

    mutable std::mutex fxMutex;
    EffectChain trackEffects;
    std::map<int, DawClipFxChain> clipEffects;
    int clipFxScratchSamples = clipBufferSamples; ///< a chain's scratch at least; fxMutex

    juce::AudioBuffer<float> clipBuffer;

    // The MIDI clip that owns the synthesiser's output (clip effects); audio thread.
    int currentClipId = -1;
    double currentClipEnd = 0.0;
    float currentClipPan = 0.0f;

    // The end beat of every note a clip started whose note-off has not been sent yet, by note
    // number (noNoteEnd: none); audio thread.
    std::array<double, 128> clipNoteEnds {};
    bool clipNotesSounding = false;
    double lastClipBlockStart = 0.0;

    /** The clips and FX mutexes, tried for the audio thread, locked for an offline render. */
    std::unique_lock<std::mutex> lockForBlock (std::mutex& m) const
    {
        return offline.on ? std::unique_lock<std::mutex> (m) : std::unique_lock<std::mutex> (m, std::try_to_lock);
    }

    // Guarded by the engine's tracks mutex: written by the render that holds it, read by the
    // block code, which runs only under it.
    struct OfflineState
    {
        bool on = false;
        int readTimeoutMs = 0;
        bool framesMissed = false;
    };
    OfflineState offline;

    mutable std::mutex captureMutex;
    std::vector<DawCapturedEvent> capturedEvents;

    // The take. writerMutex serialises the message-thread side (publish and finish); the
    // audio thread never takes it: it raises writingTake, then loads publishedWriter (both
    // sequentially consistent), so a finisher that cleared the pointer and then sees the flag
    // down knows no write of the old writer runs or will start.
    mutable std::mutex writerMutex;
    juce::String recordingPath;
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> recordingWriter;
    std::atomic<juce::AudioFormatWriter::ThreadedWriter*> publishedWriter { nullptr };
    std::atomic<bool> writingTake { false };
    std::atomic<juce::int64> takeFramesRefused { 0 };

    JUCE_DECLARE_NON_COPYABLE (DawTrack)
};
} // namespace ktr
