// libFuzzer target for the Standard MIDI File reader: any bytes, taken as a file, are read; a
// file that is accepted has its note pairs matched and its times converted to seconds, and every
// time must stay finite and in order inside its track. It must never crash or hang.
#include "studio/midi/MidiFileReader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto result = ktr::MidiFileReader::read (data, size);

    if (! result.ok())
    {
        if (! result.contents.tracks.empty())
            std::abort(); // a refused file must hand back nothing
        return 0;
    }

    auto& file = result.contents;

    if (file.timeFormat == 0 || file.tracks.size() != (std::size_t) file.trackNames.size())
        std::abort();

    for (const auto& change : file.tempoChanges)
        if (change.microsecondsPerQuarter <= 0)
            std::abort();

    for (const auto& signature : file.timeSignatures)
        if (signature.denominator <= 0)
            std::abort();

    file.convertTicksToSeconds();

    for (auto& track : file.tracks)
    {
        track.updateMatchedPairs();
        double previous = 0.0;

        for (const auto* event : track)
        {
            const auto t = event->message.getTimeStamp();

            if (! std::isfinite (t) || t < previous)
                std::abort(); // a time went wrong: the tempo map was misread
            previous = t;

            if (event->message.isTempoMetaEvent() && event->message.getTempoSecondsPerQuarterNote() <= 0.0)
                std::abort(); // a tempo the reader should have left out
        }
    }

    return 0;
}
