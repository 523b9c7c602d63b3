#pragma once

#include "daw/DawClips.h"
#include "studio/chains/EffectChain.h"
#include "instruments/KTRSynthesiser.h"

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

    /** The synthesiser's playback rate; a rate above 0 also becomes the track's rate. */
    void prepareToPlay (double rate);

    /** Empties the slot: clips, effects, preview, capture and mixer values go back to their
        defaults, the controller state new notes start with too (volume, bend, modulation,
        pedals, a pending next-note transposition), and the version grows by one. Name, active
        flag, type and sounds are the caller's. Never on the audio thread. */
    void reset();

    /** Adds a MIDI clip (its notes sorted by start); returns its new id. */
    int addMidiClip (DawMidiClip clip);

    /** Adds an audio clip; -1 for a null clip. versionOut receives the version at that moment. */
    int addAudioClip (std::unique_ptr<DawAudioClip> clip, int& versionOut);

    /** Removes every clip with this id; true when any was removed. */
    bool removeClip (int id);

    /** Removes every clip and the clip-effect chains; the version stays. */
    void clearClips();

    /** Drops every clip (with its readers) and finishes the recording writer, so nothing of
        the track uses the engine's disk thread any more. Called before that thread stops. */
    void releaseDiskWork();

    /** Prepares every track effect and clip effect (under the FX mutex). */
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

    /** MIDI tracks, after the synthesiser rendered: its sound goes through the current clip's
        chain (when that has effects), every other chain rings out its tail, and the current
        clip's pan applies. A busy FX mutex leaves the block as it is. Audio thread and the
        offline render. */
    void processClipFx (juce::AudioBuffer<float>& trackBuffer, int numSamples, bool rolling);

    /** All notes off on every MIDI channel of this track's synthesiser. */
    void allNotesOffEveryChannel (bool allowTailOff);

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
    void resetControllers();

    std::atomic<double> trackSampleRate { 48000.0 };

    juce::MidiBuffer transpositionBuffer;

    mutable std::mutex clipsMutex;
    std::vector<DawMidiClip> midiClips;
    std::vector<std::unique_ptr<DawAudioClip>> audioClips;
    int nextClipId = 1;

    std::mutex previewMutex;

    mutable std::mutex fxMutex;
    EffectChain trackEffects;
    std::map<int, DawClipFxChain> clipEffects;

    juce::AudioBuffer<float> clipBuffer;

    // The MIDI clip that owns the synthesiser's output (clip effects); audio thread.
    int currentClipId = -1;
    double currentClipEnd = 0.0;
    float currentClipPan = 0.0f;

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
