// libFuzzer target for the MIDI export of pad loops that came from outside bytes: any MIDI file
// the reader accepts becomes a pad loop (as a load makes it), which is exported as a pad file and
// inside a project (in two scenes of two channels, with settings and a time signature taken from
// the bytes). Both files must read back with JUCE's reader, every time finite and at 0 or later;
// the pad file's loop track must end at the loop's length; in the project every note that starts
// must end, no later than the project's end. It must never crash or hang.
#include "studio/export/MidiExport.h"
#include "tests/fuzz/PadLoopBytes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
juce::MidiFile readBack (const juce::MidiFile& written)
{
    juce::MemoryOutputStream out;
    if (! written.writeTo (out, 1))
        std::abort();

    juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
    juce::MidiFile back;
    if (! back.readFrom (in))
        std::abort();

    return back;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto imported = ktr::fuzz::padLoopOf (data, size);
    if (! imported)
        return 0;

    const auto& loop = *imported;
    if (loop.getNumEvents() == 0)
        return 0;

    const auto seed = size > 0 ? data[size - 1] : 0;
    const auto length = loop.getEventPointer (loop.getNumEvents() - 1)->message.getTimeStamp();

    const auto pad = readBack (ktr::midiexport::buildPadFile (loop, seed % 16, 30.0 + seed));
    if (pad.getNumTracks() != 2 || std::abs (ktr::fuzz::checkedLastTime (*pad.getTrack (1)) - std::min (std::round (length * 960.0), ktr::midiexport::maxFileTick)) > 1.0)
        std::abort();

    ktr::midiexport::ProjectCopy project;
    for (int k = 0; k < 4; ++k)
        project.pads.push_back ({ (k * 7 + seed) % 16, (k % 2) * (1 + seed % 100),
                                  { loop, 1 + (seed + k) % 16, (seed % 7) - 3, (seed % 25) - 12, (float) (seed % 9) / 4.0f } });

    static const std::array<const char*, 3> signatures { "3/4", "6/8", "4/4" };
    // The page's texts are UTF-8: the channel information is the first bytes when they are.
    const auto* text = reinterpret_cast<const char*> (data);
    const auto textLength = (int) juce::jmin<std::size_t> (size, 64);
    const auto info = juce::CharPointer_UTF8::isValidString (text, textLength) ? juce::String::fromUTF8 (text, textLength) : juce::String();
    const auto file = readBack (ktr::midiexport::buildProjectFile (project, seed, signatures[(std::size_t) (seed % 3)], info));

    for (int t = 1; t < file.getNumTracks(); ++t)
    {
        auto track = *file.getTrack (t);
        ktr::fuzz::checkedLastTime (track);
        track.updateMatchedPairs();

        for (const auto* e : track)
            if (e->message.isNoteOn() && e->noteOffObject == nullptr)
                std::abort(); // a note held past the end of its scene
    }

    return 0;
}
