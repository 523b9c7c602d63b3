#pragma once

#include "studio/SharedText.h"
#include "studio/pads/PadsEngine.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>

namespace ktr
{
/** One channel's note-recording state. The recorded events live in a store sized once, so the
    audio thread appends without allocating; what does not fit is counted and reported when
    the take is sealed. */
struct NoteRecordingTake
{
    static constexpr int capacity = 4096;

    struct Event
    {
        double time = 0.0; ///< pad time (synced) or seconds since arming (free)
        juce::uint8 bytes[3] {};
        int numBytes = 0;
    };

    std::atomic<bool> armed { false };
    std::atomic<bool> loopSynced { false };
    int targetPad = 0;

    // Engine mutex: the store, written by the audio thread, emptied and read by start and stop.
    std::array<Event, capacity> events;
    int count = 0;
    int dropped = 0;

    std::atomic<juce::int64> sampleCounter { 0 };
    std::atomic<int> startLoopIndex { 0 };
    std::atomic<double> takeLength { 0.0 };
    double barPhaseAtStart = 0.0;
    bool transportRunningAtStart = false;

    // Overdub clock (engine mutex): the take's time at the block start. It follows the pad
    // while the pad advances and the samples played while it does not (stopped, paused, or
    // not yet launched), so notes are never stamped at one frozen position.
    double clock = 0.0;
    double blockClock = 0.0;
};

/** Note recording into pads: arming per channel, the audio thread's recording step, and the
    seal on stop. Owned by the studio engine, wired to its pads, engine mutex and status. */
class NoteRecorder
{
public:
    static constexpr int numChannels = PadsEngine::numChannels;

    struct Wiring
    {
        PadsEngine& pads;
        std::mutex& engineMutex;
        SharedText& status;
        std::function<bool (int)> isDrumMaterial; ///< message thread, at the seal
    };

    explicit NoteRecorder (Wiring w) : wiring (std::move (w)) {}

    // Message thread.
    void start (int channel, int pad);
    void stop (int channel);
    void cancel (int channel);

    const NoteRecordingTake& take (int channel) const { return takes[(size_t) channel]; }

    // Audio thread, engine mutex held, in block order: begin, the block's note events, end.
    void beginBlock (double sampleRate) noexcept;
    void record (int channel, const juce::uint8* bytes, int numBytes, int sampleOffset) noexcept;
    void endBlock (int numSamples) noexcept;

private:
    double tempoFactor() const noexcept;

    Wiring wiring;
    std::array<NoteRecordingTake, numChannels> takes;
    double blockRate = 0.0; // audio thread
};
} // namespace ktr
