#pragma once

// What the pad-loop fuzz targets share: the loop a load makes of outside bytes, and the check
// every loop, edit and export of it must pass (every time finite and at 0 or later).
#include "studio/pads/PadLoopEdits.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace ktr::fuzz
{
/** The pad loop a load makes of the bytes, on a MIDI channel (1-16) picked from their size;
    none when the MIDI file reader refuses them. */
inline std::optional<juce::MidiMessageSequence> padLoopOf (const std::uint8_t* data, std::size_t size)
{
    const auto result = MidiFileReader::read (data, size);
    if (! result.ok())
        return std::nullopt;

    return padloops::importedLoop (result.contents, 1 + (int) (size % 16));
}

/** Aborts unless every time in `track` is finite and at 0 or later; answers the latest one. */
inline double checkedLastTime (const juce::MidiMessageSequence& track)
{
    double last = 0.0;
    for (const auto* e : track)
    {
        const auto t = e->message.getTimeStamp();
        if (! std::isfinite (t) || t < 0.0)
            std::abort();
        last = juce::jmax (last, t);
    }
    return last;
}
} // namespace ktr::fuzz
