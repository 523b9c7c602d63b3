// libFuzzer target for pad loops from outside bytes: any MIDI file the reader accepts becomes a
// pad loop, which is then reversed, rescaled and written as the drum editor's grid text (and the
// grid text read back). Every time must be finite and at 0 or later; the loop must end on a whole
// bar, at least one, not before its last event; reversing keeps its end; the grid text must parse
// back into the same grid. It must never crash or hang.
#include "tests/fuzz/PadLoopBytes.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto imported = ktr::fuzz::padLoopOf (data, size);
    if (! imported)
        return 0;

    const auto& loop = *imported;
    ktr::fuzz::checkedLastTime (loop);

    const auto end = loop.getEndTime();
    if (end < 2.0 || std::fmod (end, 2.0) != 0.0 || ! loop.getEventPointer (loop.getNumEvents() - 1)->message.isEndOfTrackMetaEvent())
        std::abort();

    const auto mirrored = ktr::padloops::reversed (loop);
    ktr::fuzz::checkedLastTime (mirrored);
    if (std::abs (mirrored.getEndTime() - end) > 1e-9)
        std::abort();

    if (const auto stretched = ktr::padloops::scaled (loop, 0.5 + (double) (size % 7)))
        ktr::fuzz::checkedLastTime (*stretched);

    const auto text = ktr::padloops::gridJson (loop);
    if (text.isNotEmpty())
    {
        const auto again = ktr::padloops::drumGrid (text, 0);
        if (! again || ktr::padloops::gridJson (*again) != text)
            std::abort();
    }

    return 0;
}
