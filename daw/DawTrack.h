#pragma once

#include "daw/DawClips.h"
#include "instruments/KTRSynthesiser.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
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

    /** All notes off on every MIDI channel of this track's synthesiser. */
    void allNotesOffEveryChannel (bool allowTailOff);

    /** Installs the writer of a take being recorded (replacing and finishing an older one). */
    void setRecordingWriter (std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer);
    bool hasRecordingWriter() const;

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
    static void scrubNonFinite (juce::AudioBuffer<float>& buffer, int numSamples);
    void resetControllers();

    std::atomic<double> trackSampleRate { 48000.0 };

    juce::MidiBuffer transpositionBuffer;

    mutable std::mutex clipsMutex;
    std::vector<DawMidiClip> midiClips;
    std::vector<std::unique_ptr<DawAudioClip>> audioClips;
    int nextClipId = 1;

    std::mutex previewMutex;

    std::mutex fxMutex;
    std::vector<std::unique_ptr<AudioEffect>> trackEffects;
    std::map<int, DawClipFxChain> clipEffects;

    juce::AudioBuffer<float> clipBuffer;

    // The MIDI clip that owns the synthesiser's output (clip effects); audio thread.
    int currentClipId = -1;
    double currentClipEnd = 0.0;
    float currentClipPan = 0.0f;

    std::mutex captureMutex;
    std::vector<DawCapturedEvent> capturedEvents;

    juce::String recordingPath;
    mutable std::mutex writerMutex; // the audio thread will only try it (track recording)
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> recordingWriter;

    JUCE_DECLARE_NON_COPYABLE (DawTrack)
};
} // namespace ktr
