#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace ktr
{
/** The note a drum-map selector (CC 119 through "sendCC": 1, 2 or 3) plays for an incoming
    note; any other selector, or a note above 127, leaves the note unchanged. */
int remapDrumNote (int selector, int note) noexcept;

/** How one incoming message is reported: the description after "🎛️ IN [device]: " in the
    MIDI log (empty for notes), the last-received code it sets (none for a sysex button
    release and for clock-like messages), and whether it is logged at all (active sensing and
    clock are not). Notes, controllers and pitch wheel codes are set by the caller. */
struct MidiEventText
{
    juce::String description;
    std::optional<int> code;
    bool logged = true;
};

MidiEventText describeMidiEvent (const juce::MidiMessage& message);
} // namespace ktr
