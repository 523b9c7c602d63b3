#pragma once

#include "studio/chains/EffectChain.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace ktr
{
/** The studio engine's effect chains: 4 input chains of plain pedals (mono), 16 channel chains
    of stereo "Synth" pedals, and one optional pad record per pad (16 x 128) with a chain of
    Synth pedals.

    Threads and locks:
      - Edits run on the message thread, or on a MIDI input thread for the learn actions. They
        are serialised by the edit mutex, which the audio thread never takes; the edit mutex
        also guards the chains' structure against readers on those threads (describe).
      - Parameter and bypass changes take no FX mutex: the bypass flag is an atomic written at
        once, and a parameter value (or the reset that goes with a bypass) is queued, lock-free,
        for the audio thread, which applies what is queued when it next holds the FX mutex for
        a chain stage. A pedal is thus never touched while it processes, and a knob streamed
        at any rate never runs a stage dry.
      - Adding and removing pedals take the edit mutex, then the FX mutex blocking; they apply
        what is still queued first, so no queued change outlives its pedal. Pedals are created
        and prepared outside the FX mutex; replaced or removed pedals are destroyed after it is
        released, so the audio thread's try fails for no longer than a swap.
      - No edit takes the engine mutex; callers may hold it (lock order: engine mutex, edit
        mutex, FX mutex).
      - The audio thread runs a chain under one try of the FX mutex and leaves the stage dry
        when busy (counted by getFxLockMisses()).
      - The prepare spec belongs to the engine and is read under the FX mutex. A pedal added
        while a device start changes it is prepared again for the new spec before it joins. */
class StudioChains
{
public:
    static constexpr int numInputs = 4;
    static constexpr int numChannels = 16;
    static constexpr int padsPerChannel = 128;
    static constexpr int reservedInputEffects = 16;

    enum class Kind
    {
        input, ///< index 0..3, plain pedals, one channel
        synth  ///< index 0..15, Synth pedals, two channels
    };

    struct EffectInfo
    {
        juce::String name;
        bool enabled = true;
    };

    StudioChains (std::mutex& fxMutex, const juce::dsp::ProcessSpec& prepareSpec);
    ~StudioChains();

    //==============================================================================
    // Input and channel chains. Numbers outside the kind's range and slots outside the chain
    // are ignored.

    /** Appends a new pedal (prepared when a sample rate is known); false for an unknown type. */
    bool addEffect (Kind kind, int index, const juce::String& type);
    void clearEffects (Kind kind, int index);
    void setEffectParameter (Kind kind, int index, int slot, const juce::String& name, float value);

    /** enabled = not bypass; bypassing also resets the effect. */
    void setEffectBypass (Kind kind, int index, int slot, bool bypass);

    /** Bypasses an enabled effect or enables a bypassed one. */
    void toggleEffectBypass (Kind kind, int index, int slot);

    /** Replaces the chain from the JSON form [{"type", "enabled", "params"}]. Answers the
        number of effects in the new chain, or -1 (chain unchanged) for a bad number or a text
        that is not a JSON array. Elements with an unknown type are left out. */
    int applyChain (Kind kind, int index, const juce::String& json);

    std::vector<EffectInfo> describe (Kind kind, int index) const;

    //==============================================================================
    // Pad chains (channel 0..15, pad 0..127).
    void addPadEffect (int channel, int pad, const juce::String& type);
    void removePadEffect (int channel, int pad, int slot);
    void clearPadEffects (int channel, int pad);
    void setPadEffectParameter (int channel, int pad, int slot, const juce::String& name, float value);
    void setPadEffectBypass (int channel, int pad, int slot, bool bypass);
    std::vector<EffectInfo> describePad (int channel, int pad) const;
    bool hasPadRecord (int channel, int pad) const;

    /** Pads of the channel whose record exists with a non-empty chain (read by the audio thread). */
    int getPadFxCount (int channel) const noexcept;

    //==============================================================================
    /** Device start: prepares every pedal of every chain. The caller holds the FX mutex. */
    void prepareAllLocked (const juce::dsp::ProcessSpec& spec);

    //==============================================================================
    // Audio thread.

    /** Runs input chain `input` over one mono block under one try of the FX mutex. */
    void processInputChain (int input, float* samples, int numSamples) noexcept;

    /** Runs channel chain `channel` over the first two channels of buffer, likewise. */
    void processChannelChain (int channel, juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** The pad record, or null; the caller (the pad audio path) holds the FX mutex. */
    PadEffectRecord* getPadRecordLocked (int channel, int pad) noexcept;

    /** Runs pass() under one try of the FX mutex, after the queued edits; false (pass not run,
        the miss counted) when the mutex is busy. For the pad-chain pass of a channel. */
    template <typename Pass>
    bool tryWithPadChains (Pass&& pass) noexcept
    {
        auto hold = lockForStage();

        if (! hold.owns_lock())
        {
            fxLockMisses.fetch_add (1, std::memory_order_relaxed);
            return false;
        }

        applyPendingEditsLocked();
        pass();
        return true;
    }

    /** While on, the chain stages wait for the FX mutex instead of trying it: an offline render
        (the live-pads export), whose thread may wait, must never run a stage dry. */
    void setWaitForFxMutex (bool wait) noexcept { waitForFxMutex.store (wait, std::memory_order_release); }

    /** Sizes (growing only for a block longer than 8192) and clears a pad buffer. */
    static void preparePadFxBuffer (PadEffectRecord& record, int numSamples);

    /** Chain stages the audio thread ran dry because the FX mutex was busy. */
    int getFxLockMisses() const noexcept { return fxLockMisses.load (std::memory_order_relaxed); }

    /** Parameter values and resets queued for the audio thread (the edit queue's capacity). */
    static constexpr int pendingEditCapacity = 1024;

private:
    /** A parameter value (or, with reset set, the reset of a bypass) waiting for the audio
        thread. The name's text is shared with the caller's and released by the next edit
        written into the slot, on an editing thread. */
    struct PendingEdit
    {
        AudioEffect* effect = nullptr;
        juce::String name;
        float value = 0.0f;
        bool reset = false;
    };

    /** The FX mutex for one chain stage: tried once, or waited for while an offline render
        asked for it (setWaitForFxMutex). */
    std::unique_lock<std::mutex> lockForStage() noexcept
    {
        if (waitForFxMutex.load (std::memory_order_acquire))
            return std::unique_lock<std::mutex> (fxMutex);

        return std::unique_lock<std::mutex> (fxMutex, std::try_to_lock);
    }

    EffectChain* chainFor (Kind kind, int index) noexcept;
    const EffectChain* chainFor (Kind kind, int index) const noexcept;
    /** A new pedal prepared outside the FX mutex for the ProcessSpec in force; `preparedWith` tells
        which (sample rate 0: left unprepared until the next device start). */
    std::unique_ptr<AudioEffect> makePrepared (Kind kind, const juce::String& type, juce::dsp::ProcessSpec& preparedWith) const;
    void updatePadFxCountsLocked (int channel) noexcept;

    /** Edit mutex held. Queues a change; a full queue is applied here under the FX mutex. */
    void queueEdit (AudioEffect& effect, const juce::String& name, float value, bool reset);
    void setBypassQueued (AudioEffect& effect, bool bypass);

    /** FX mutex held (audio thread or an edit): applies every queued change. */
    void applyPendingEditsLocked() noexcept;

    /** FX mutex held, as a pedal made by makePrepared joins a chain: a device start that came
        in between changed the ProcessSpec, so the pedal is prepared again for the one in force. */
    void catchUpWithSpecLocked (AudioEffect& effect, const juce::dsp::ProcessSpec& preparedWith);

    std::mutex& fxMutex;
    const juce::dsp::ProcessSpec& spec; // guarded by fxMutex
    mutable std::mutex editMutex;        // never taken by the audio thread

    std::array<PendingEdit, (size_t) pendingEditCapacity> pendingEdits;
    juce::AbstractFifo pendingEditFifo { pendingEditCapacity };

    std::array<EffectChain, numInputs> inputChains;
    std::array<EffectChain, numChannels> channelChains;
    std::vector<std::unique_ptr<PadEffectRecord>> padRecords; // channel x 128 + pad, null = none
    std::array<std::atomic<int>, numChannels> padFxCounts;
    std::atomic<int> fxLockMisses { 0 };
    std::atomic<bool> waitForFxMutex { false };

    JUCE_DECLARE_NON_COPYABLE (StudioChains)
};
} // namespace ktr
