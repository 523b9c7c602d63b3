#pragma once

#include "studio/SharedText.h"
#include "studio/pads/LivePad.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ktr
{
class BlockWindow;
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

    /** Audio thread only: a bar that begins exactly with the next block launches its queued
        pads on that block's first sample. */
    bool launchAtNextBlock = false;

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
      - Worker threads: loops are built without any lock; replacePadLoop, injectPadLoop,
        restartPadLoop and editPadLoop take the engine mutex for an O(1) swap and publish the
        loop's snapshot. The loop replaced is freed after the mutex is released.
      - Readers of loops off the audio thread (the grid JSON, edits, copies, exports) read the
        published snapshots under the snapshot lock, which the audio thread never takes; the
        lock order is engine mutex, then snapshot lock.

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
    static constexpr int maxEditAttempts = 8; ///< rebuilds of an edit whose pad keeps changing

    struct Wiring
    {
        KTRSynthesiser* synths;      ///< 16, MIDI channel = index + 1
        juce::MidiBuffer* events;    ///< 16 channel event buffers
        ClipPlayer* players;         ///< 2048, index = channel x 128 + pad
        std::mutex& engineMutex;
        SharedText& status;
        const BlockWindow* blockWindow = nullptr; ///< when set, loop swaps keep clear of the blocks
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

    /** How a new loop enters a pad. Every kind swaps a loop built elsewhere under the engine
        mutex in O(1) (the cursor of an injected loop is found by bisection) and publishes it to
        the lock-free readers; the loop replaced is freed after the mutex, on the caller's
        thread, never on the audio thread.
          - replace: a loaded loop (file, a failed load's empty loop): the pad stops, releasing
            the notes it was sounding, and restarts from 0 with the new loop;
          - clear: as replace with an empty loop, and the channel's notes are released even
            when the pad had already been stopped (the page stops it before the clear);
          - inject: an edited pattern (drum grid, recording): the pad keeps playing from where
            it is (the phase stays); the cursor moves to the first event after the position;
          - restart: a transformed loop (reversed, rescaled): the pad goes on from the top of
            the new loop (position and cursor 0) with its flags and loop count; the notes it
            was sounding are released, since their note-offs now lie elsewhere. */
    enum class LoopSwap { replace, clear, inject, restart };

    /** Any thread but the audio thread; takes the engine mutex for the swap only. */
    void replacePadLoop (int channel, int padIndex, juce::MidiMessageSequence newLoop);
    void injectPadLoop (int channel, int padIndex, juce::MidiMessageSequence newLoop);
    void restartPadLoop (int channel, int padIndex, juce::MidiMessageSequence newLoop);

    /** The pad's loop as last published and its version, read without the engine mutex (the
        snapshot lock is held for a pointer copy). The loop is never null. */
    struct LoopSnapshot
    {
        std::shared_ptr<const juce::MidiMessageSequence> loop;
        juce::uint64 version = 0;
    };
    LoopSnapshot loopSnapshot (int channel, int padIndex) const;

    /** A copy of the pad's loop, made from its snapshot outside the engine mutex (empty for
        bad numbers). */
    juce::MidiMessageSequence copyPadLoop (int channel, int padIndex) const;

    /** Rebuilds the pad's loop from its current one and swaps the result in as `kind` says.
        `build` runs outside every lock on a snapshot; when another change landed meanwhile
        (the version moved), the result is stale and is dropped, and the build is redone on
        the new loop, so an edit never undoes a change it did not see. False when `build`
        gave nothing or the pad kept changing under it. */
    using LoopEdit = std::function<std::optional<juce::MidiMessageSequence> (const juce::MidiMessageSequence&)>;
    bool editPadLoop (int channel, int padIndex, LoopSwap kind, const LoopEdit& build);

    /** The page's batch status: {"s":scene,"p":[[c,p,progress],...],"q":[[c,p],...]} over the
        pad rows in use, with ,"f":1 once after the project ended (one exchange clears it). */
    juce::String getBatchPadStatus();

    /** The drum editor's step grid of one pad (empty text for bad numbers or no hit), written
        from the loop's published snapshot without the engine mutex. */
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

    /** Bar clock: launches queued pads on the bar boundary's own sample inside the block,
        publishes the bar phase. */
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
    void launchQueuedPads (int sample) noexcept;
    /** Sequences one pad over the block from block time blockStart (pad time; 0 = the whole
        block), placing events at their sample offsets within the whole block. */
    void sequencePad (int channel, LivePad& p, double advance, int numSamples, double blockStart) noexcept;
    void emitEvent (int channel, const LivePad& p, const juce::MidiMessage& m, int offset) noexcept;
    void startPendingPads (int referenceChannel, int referencePad, int referenceCount, double advance, int numSamples) noexcept;
    void resyncAudioLoops (double advance, int numSamples) noexcept;
    void setStatus (const juce::String& text) { wiring.status.set (text); }
    /** The swap itself; with an expected version, nothing happens (false) when the pad's loop
        changed since that version was read. */
    void stopAtTop (int channel, LivePad& record) noexcept; // engine mutex held
    void publish (LivePad& record, std::shared_ptr<const juce::MidiMessageSequence> loop,
                  std::shared_ptr<const juce::MidiMessageSequence>& retired); // engine mutex held
    static int firstEventAfter (const juce::MidiMessageSequence& loop, double position) noexcept;
    bool swapPadLoop (int channel, int padIndex, juce::MidiMessageSequence newLoop, LoopSwap kind,
                      std::optional<juce::uint64> expectedVersion);

    Wiring wiring;
    std::unique_ptr<LivePad[]> pads;
    SceneState scenes;
    std::atomic<int> padRowCount { 16 };
    mutable std::mutex snapshotLock; ///< guards every pad's published loop and version

    JUCE_DECLARE_NON_COPYABLE (PadsEngine)
};
} // namespace ktr
