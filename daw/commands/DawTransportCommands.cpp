/*
 * Maps playback, seek, tempo, loop and metronome commands to the transport, and the tuner commands
 * to the engine itself. Numbers with a fractional part are checked by finiteParam before the
 * transport sees them.
 */
#include "daw/DawEngine.h"
#include "daw/commands/DawCommandTable.h"

namespace ktr
{
namespace
{
using P = const CommandParams&;
using E = DawEngine&;

// A missing position seeks to beat 0; a refused one requests no seek, so playback goes on from
// where it is.
juce::var seekBeats (E e, P p)
{
    if (const auto beats = finiteParam (e, "dawSeekBeats", p, 0, 0.0))
        e.getTransport().seekBeats (*beats);
    return {};
}

juce::var seekSeconds (E e, P p)
{
    if (const auto seconds = finiteParam (e, "dawSeekSeconds", p, 0, 0.0))
        e.getTransport().seekSeconds (*seconds);
    return {};
}

juce::var setBpm (E e, P p)
{
    // A NaN tempo would pass the clamp and freeze the transport.
    if (const auto bpm = finiteParam (e, "dawSetBPM", p, 0, 120.0))
        e.getTransport().setBpm (*bpm);
    return {};
}

// Both ends are read before either is used, so the region changes as a pair or not at all: start 4
// with a NaN end keeps the old start too.
juce::var setLoopRegion (E e, P p)
{
    const auto start = finiteParam (e, "dawSetLoopRegion", p, 0, 0.0);
    const auto end = finiteParam (e, "dawSetLoopRegion", p, 1, 0.0);

    if (start && end)
        e.getTransport().setLoopRegion (*start, *end);
    return {};
}
} // namespace

DawCommandRows dawTransportCommands()
{
    // Play and resume both store the playing state, and neither requests a seek. A missing time
    // signature part reads as 4.
    return {
        { "dawPlay", [] (E e, P) -> juce::var { e.getTransport().play(); return {}; } },
        { "dawPause", [] (E e, P) -> juce::var { e.getTransport().pause(); return {}; } },
        { "dawResume", [] (E e, P) -> juce::var { e.getTransport().resume(); return {}; } },
        { "dawStop", [] (E e, P) -> juce::var { e.getTransport().stop(); return {}; } },
        { "dawSeekBeats", seekBeats },
        { "dawSeekSeconds", seekSeconds },
        { "dawSetBPM", setBpm },
        { "dawSetTimeSignature", [] (E e, P p) -> juce::var { e.getTransport().setTimeSignature (intParam (p, 0, 4), intParam (p, 1, 4)); return {}; } },
        { "dawSetMetronomeEnabled", [] (E e, P p) -> juce::var { e.getTransport().setMetronomeEnabled (boolParam (p, 0, false)); return {}; } },
        { "dawSetLoopEnabled", [] (E e, P p) -> juce::var { e.getTransport().setLoopEnabled (boolParam (p, 0, false)); return {}; } },
        { "dawSetLoopRegion", setLoopRegion },
        { "dawSetTunerActive", [] (E e, P p) -> juce::var { e.setTunerActive (boolParam (p, 0, false), intParam (p, 1, 0)); return {}; } },
        { "dawGetTunerFrequency", [] (E e, P) -> juce::var { return e.getTunerFrequency(); } },
    };
}
} // namespace ktr
