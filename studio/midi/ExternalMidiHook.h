#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace ktr
{
/** The studio engine's one external MIDI listener (the DAW engine), which sees live MIDI before
    the studio does; what it consumes (answers true) the studio does not play.

    Threads: call() runs on the MIDI input threads (several at once); set() and clear() on the
    message thread. All three fields are sequentially consistent atomics: the clear protocol
    (store null, then wait until no call is in flight) relies on the caller's increment of
    inFlight and the clearer's store of the callback being ordered against each other's loads.

    After clear() returns, no call into the old listener runs and none will start, so the
    listener may be destroyed. clear() must not be used from inside the listener: such a clear
    cannot wait for the call it runs in; it waits only for the calls on other threads. */
class ExternalMidiHook
{
public:
    using Callback = bool (*) (void* userData, const juce::MidiMessage& message);

    /** A null callback clears. Replacing one listener with another clears the old one first
        (waiting for its calls), so a call never pairs one listener's callback with the other's
        user data; setting a listener on an empty hook never waits. */
    void set (Callback callback, void* userData);
    void clear();

    /** Calls the listener when both its callback and user data are set; false otherwise. */
    bool call (const juce::MidiMessage& message);

    bool isSet() const noexcept { return callback.load() != nullptr; }
    int getCallsInFlight() const noexcept { return inFlight.load(); }

private:
    std::atomic<Callback> callback { nullptr };
    std::atomic<void*> userData { nullptr };
    std::atomic<int> inFlight { 0 };
};
} // namespace ktr
