#pragma once

#include "studio/SharedText.h"
#include "studio/pads/LivePad.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace ktr
{
class ClipPlayer;
class KTRSynthesiser;

/** The scene and clock state of the live pads. */
struct SceneState
{
    static constexpr int beatsPerBar = 4;

    std::atomic<double> tempo { 120.0 };       ///< BPM; always finite and above 0
    std::atomic<double> barPosition { 0.0 };   ///< samples into the current bar of the bar clock
    std::atomic<double> barPhase { 0.0 };      ///< bar position in seconds, published every block
    std::atomic<int> globalScenePad { 0 };     ///< the current scene in project mode, 0..127
    std::atomic<bool> projectRunning { false };
    std::atomic<bool> paused { false };
    std::atomic<bool> projectFinished { false }; ///< read and cleared by the batch status
    std::array<std::atomic<bool>, 128> loopPads {}; ///< the custom scene list
    std::atomic<bool> loopListActive { false };
    std::atomic<bool> projectLoop { true };
    std::array<std::atomic<int>, 16> pendingPad {}; ///< per channel; -1 = none

    /** Set when the project starts; the metronome consumes it to restart its count. */
    std::atomic<bool> metronomeResetRequested { false };

    // The loop that audio loops follow in channel mode (audio thread only).
    int resyncChannel = -1;
    int resyncPad = -1;
    juce::int64 resyncCount = -1;
};

/** The live pads: the 16 x 128 grid of LivePad records, the pad clock, quantised launch and
    the scenes. The studio engine owns one and forwards the page's pad and scene commands.

    Threads and locks:
      - Message thread: the commands. Settings and flags are atomics written without the
        engine mutex; clearing, copying, loop replacement, the preview join and the project
        start take the engine mutex (blocking) because they move loops, positions or cursors,
        and so do the stops (a queued pad launched by the bar clock between two stores would
        survive the stop; the notes they release belong to the synthesisers' voices) and the
        loop-pad list (replaced as a whole).
      - Audio thread, holding the engine mutex (the callback's single try-lock): runBarClock,
        sequenceBlock and advanceScenes, in that order. They never allocate (the event buffers
        were sized at device start) and never wait.
      - Worker threads: replacePadLoop / injectPadLoop take the engine mutex to swap a loop
        built elsewhere; the loop replaced is freed after the mutex is released.

    Wiring: the channel synthesisers, the 16 channel event buffers and the 2048 pad players
    belong to the engine, which outlives this object's use of them. */
class PadsEngine
{
public:
    static constexpr int numChannels = 16;
    static constexpr int padsPerChannel = 128;
    static constexpr int numPads = numChannels * padsPerChannel;
    static constexpr int maxSegmentsPerBlock = 64;
    static constexpr int maxRepeatCount = 16;

    struct Wiring
    {
        KTRSynthesiser* synths;      ///< 16, MIDI channel = index + 1
        juce::MidiBuffer* events;    ///< 16 channel event buffers
        ClipPlayer* players;         ///< 2048, index = channel x 128 + pad
        std::mutex& engineMutex;
        SharedText& status;
    };

    explicit PadsEngine (Wiring wiring);
    ~PadsEngine();

    static bool isChannel (int channel) noexcept { return channel >= 0 && channel < numChannels; }
    static bool isPad (int pad) noexcept { return pad >= 0 && pad < padsPerChannel; }

    LivePad& pad (int channel, int padIndex) noexcept { return pads[(size_t) (channel * padsPerChannel + padIndex)]; }
    const LivePad& pad (int channel, int padIndex) const noexcept { return pads[(size_t) (channel * padsPerChannel + padIndex)]; }
    SceneState& getScenes() noexcept { return scenes; }
    const SceneState& getScenes() const noexcept { return scenes; }

    //==============================================================================
    // Pad commands (message thread). Bad channel or pad numbers are ignored.
    void stopPadChannel (int channel);
    void clearPadMidi (int channel, int padIndex);
    void copyPadMidi (int sourceChannel, int sourcePad, int targetChannel, int targetPad);
    void setPadVolume (int channel, int padIndex, float volume);
    void setPadFades (int channel, int padIndex, float fadeIn, float fadeOut);
    void setPadFadeMode (int channel, int padIndex, int mode);
    void setPadOctave (int channel, int padIndex, int octave);
    void setPadSemitone (int channel, int padIndex, int semitone);
    void setPadRepeatCount (int channel, int padIndex, double count);
    bool getPadIsPlaying (int channel, int padIndex) const;
    bool getPadIsQueued (int channel, int padIndex) const;
    double getPadProgress (int channel, int padIndex) const;

    /** A loaded loop (file, recording or a failed load's empty loop): the pad stops, releasing
        the notes it was sounding, and restarts from 0 with the new loop. Any thread but the
        audio thread; takes the engine mutex. */
    void replacePadLoop (int channel, int padIndex, juce::MidiMessageSequence newLoop);

    /** An edited pattern (drum grid): the pad keeps playing from where it is; the cursor
        moves to the first event after the position. Takes the engine mutex. */
    void injectPadLoop (int channel, int padIndex, juce::MidiMessageSequence newLoop);

    /** A transformed loop (reversed, rescaled): the pad goes on from the top of the new loop
        (position and cursor 0) with its flags and loop count; the notes it was sounding are
        released, since their note-offs now lie elsewhere. Takes the engine mutex. */
    void restartPadLoop (int channel, int padIndex, juce::MidiMessageSequence newLoop);

    /** A copy of the pad's loop, taken under the engine mutex (empty for bad numbers). */
    juce::MidiMessageSequence copyPadLoop (int channel, int padIndex) const;

    /** The page's batch status: {"s":scene,"p":[[c,p,progress],...],"q":[[c,p],...]} over the
        pad rows in use, with ,"f":1 once after the project ended (one exchange clears it). */
    juce::String getBatchPadStatus();

    /** The drum editor's step grid of one pad (empty text for bad numbers or no hit). The loop
        is copied under the engine mutex and written out after it. */
    juce::String getPadGridJson (int channel, int padIndex) const;

    int getPadRowCount() const noexcept { return padRowCount.load(); }
    void raisePadRowCount (int padIndex) noexcept;

    //==============================================================================
    // Launch, scenes and tempo (message thread).
    void playPad (int channel, int padIndex);
    void playAllChannels();
    void stopAllChannels();
    void setGlobalBPM (double bpm);
    void resetTransport() { scenes.barPosition.store (0.0); }
    void setGlobalScenePad (int padIndex);
    int getGlobalScenePad() const { return scenes.globalScenePad.load(); }
    void setLoopPads (const juce::String& jsonText);
    void clearLoopPads();
    void setProjectLoopEnabled (bool on) { scenes.projectLoop.store (on); }
    void setPaused (bool on) { scenes.paused.store (on); }

    //==============================================================================
    // The block (audio thread, engine mutex held).

    /** Bar clock: launches queued pads on the bar boundary, publishes the bar phase. */
    void runBarClock (int numSamples, double sampleRate) noexcept;

    /** Every playing pad's events of this block into its channel's event buffer, with loop
        ends, pending pads on the downbeat and the audio-loop resync. Does nothing while
        paused or without a sample rate. The event buffers were emptied before. */
    void sequenceBlock (int numSamples, double sampleRate) noexcept;

    /** Project mode: the next scene once the current one's MIDI pads completed their repeats,
        or the end of the project. */
    void advanceScenes() noexcept;

    void triggerScene (int scene) noexcept;
    int nextScene (int currentScene) const noexcept;

    /** The fade gain (already squared) of the channel's first playing pad, 1 without fade. */
    float channelFadeGain (int channel) const noexcept;

private:
    ClipPlayer& playerOf (int channel, int padIndex) const noexcept;
    bool hasAudio (int channel, int padIndex) const noexcept;
    bool anyPadPlaying() const noexcept;
    bool anyPadPlayingOrQueued() const noexcept;
    void releaseChannel (int channel, bool allowTailOff) noexcept;
    void stopEverything() noexcept; // flags, loop counts, pending pads; notes with tail-off (takes the engine mutex)
    void publishLoopPads (const std::array<bool, padsPerChannel>& flags, bool active);
    void startFromTop (LivePad& p) noexcept;
    /** Sequences one pad over the block from block time blockStart (pad time; 0 = the whole
        block), placing events at their sample offsets within the whole block. */
    void sequencePad (int channel, LivePad& p, double advance, int numSamples, double blockStart) noexcept;
    void emitEvent (int channel, const LivePad& p, const juce::MidiMessage& m, int offset) noexcept;
    void startPendingPads (int referenceChannel, int referencePad, int referenceCount, double advance, int numSamples) noexcept;
    void resyncAudioLoops (double advance, int numSamples) noexcept;
    void setStatus (const juce::String& text) { wiring.status.set (text); }

    Wiring wiring;
    std::unique_ptr<LivePad[]> pads;
    SceneState scenes;
    std::atomic<int> padRowCount { 16 };

    JUCE_DECLARE_NON_COPYABLE (PadsEngine)
};
} // namespace ktr
