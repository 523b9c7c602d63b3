#pragma once

#include "daw/DawClips.h"

#include <ostream>
#include <vector>

namespace ktr::test
{
/** One MIDI event of a rendered block, comparable in a table of expected events. */
struct Event
{
    int time, status, data1, data2;
    bool operator== (const Event& o) const { return time == o.time && status == o.status && data1 == o.data1 && data2 == o.data2; }
};

inline std::ostream& operator<< (std::ostream& os, const Event& e)
{
    return os << "{" << e.time << ", 0x" << std::hex << e.status << std::dec << ", " << e.data1 << ", " << e.data2 << "}";
}

constexpr int noteOnStatus = 0x90, noteOffStatus = 0x80, controllerStatus = 0xB0;

/** The events of buffer in order, their times shifted by timeOffset samples. */
inline std::vector<Event> eventsOf (const juce::MidiBuffer& buffer, int timeOffset = 0)
{
    std::vector<Event> events;
    for (const auto m : buffer)
    {
        const auto* raw = m.data;
        events.push_back ({ timeOffset + m.samplePosition, raw[0], m.numBytes > 1 ? raw[1] : -1, m.numBytes > 2 ? raw[2] : -1 });
    }
    return events;
}

inline DawMidiClip clipOf (double start, double length, std::vector<DawNote> notes)
{
    DawMidiClip clip;
    clip.start = start;
    clip.length = length;
    clip.notes = std::move (notes);
    clip.prepareNotes();
    return clip;
}

inline DawNote note (double start, double length, int number = 60, int velocity = 100, float transpose = 0.0f)
{
    return { start, length, number, velocity, transpose };
}
} // namespace ktr::test
