#pragma once

#include "studio/midi/ExternalMidiHook.h"
#include "studio/midi/MidiLearn.h"

#include <array>
#include <atomic>

namespace ktr
{
/** The studio engine's live-MIDI state besides the synthesisers: the learn map (with its own
    lock), the external hook, the last-received code the page polls, the last value of every
    controller and the per-channel drum-map selectors. Every field is an atomic or has its own
    lock, because two MIDI input threads may deliver at once. */
struct LiveMidiState
{
    LiveMidiState()
    {
        for (auto& value : ccValues)
            value.store (0.0f);

        for (auto& selector : drumMapSelectors)
            selector.store (0);
    }

    MidiLearn learn;
    ExternalMidiHook hook;
    std::atomic<int> lastReceivedCC { -1 };
    std::array<std::atomic<float>, 128> ccValues;
    std::array<std::atomic<int>, 16> drumMapSelectors;

    JUCE_DECLARE_NON_COPYABLE (LiveMidiState)
};
} // namespace ktr
