// libFuzzer target for turning a MIDI file into DAW tracks: any bytes the reader accepts are
// planned as an import. Every note must be finite, start at 0 or later, last at least the
// shortest note length, name a note 0..127 with a velocity 1..127, and end within its part's
// end; every program is 0..128. It must never crash or hang.
#include "daw/import/DawMidiImport.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto result = ktr::MidiFileReader::read (data, size);

    if (! result.ok())
        return 0;

    const auto plan = ktr::planMidiImport (result.contents);

    if (! std::isfinite (plan.bpm) || plan.bpm <= 0.0 || plan.denominator <= 0)
        std::abort();

    for (const auto& parts : plan.fileTracks)
    {
        for (const auto& part : parts)
        {
            if (part.notes.empty() || part.program < 0 || part.program > 128 || ! std::isfinite (part.end))
                std::abort();

            for (const auto& note : part.notes)
            {
                if (! std::isfinite (note.start) || ! std::isfinite (note.length) || note.start < 0.0
                    || note.length < 0.0156 || note.note < 0 || note.note > 127 || note.velocity < 1
                    || note.velocity > 127 || note.start + note.length > part.end)
                    std::abort();
            }
        }
    }

    return 0;
}
