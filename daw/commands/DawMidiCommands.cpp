#include "daw/DawEngine.h"
#include "daw/commands/DawCommandTable.h"

namespace ktr
{
namespace
{
using P = const CommandParams&;
using E = DawEngine&;

int slotOf (P p) { return intParam (p, 0, 0); }

juce::var noteOn (E e, P p)
{
    // A velocity outside 0..127 would miss every layer of the instrument (silence): clamped.
    // A non-finite one is refused, as every number the page may send as NaN.
    if (const auto velocity = finiteParam (e, "dawNoteOn", p, 2, 100.0))
        e.getLiveMidi().noteOn (slotOf (p), intParam (p, 1, 0), (float) juce::jlimit (0.0, 127.0, *velocity) / 127.0f);
    return {};
}

juce::var stopCapture (E e, P p)
{
    // A grid the page sends as NaN quantises nothing (the track treats it as no grid).
    return e.getLiveMidi().stopCapture (slotOf (p), doubleParam (p, 1, 0.0));
}
} // namespace

DawCommandRows dawMidiCommands()
{
    return {
        { "dawNoteOn", noteOn },
        { "dawNoteOff", [] (E e, P p) -> juce::var { e.getLiveMidi().noteOff (slotOf (p), intParam (p, 1, 0)); return {}; } },
        { "dawSetMidiInputTarget", [] (E e, P p) -> juce::var { e.getLiveMidi().setTarget (intParam (p, 0, -1), intParam (p, 1, 0)); return {}; } },
        { "dawGetMidiInputTarget", [] (E e, P) -> juce::var { return e.getLiveMidi().getTarget(); } },
        { "dawIsMidiInputAttached", [] (E e, P) -> juce::var { return e.getAttachedStudioEngine() != nullptr; } },
        { "dawStartMidiCapture", [] (E e, P p) -> juce::var { e.getLiveMidi().startCapture (slotOf (p)); return {}; } },
        { "dawStopMidiCapture", stopCapture },
        { "dawCancelMidiCapture", [] (E e, P p) -> juce::var { e.getLiveMidi().cancelCapture (slotOf (p)); return {}; } },
    };
}
} // namespace ktr
