/*
 * Lets the page load a MIDI file and play, stop, pause or resume it; the rows answer void, and
 * only loadMidi reads a parameter, the text it hands to the engine.
 */
#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommandTable.h"

namespace ktr
{
StudioCommandRows midiFileCommands()
{
    using P = const CommandParams&;
    using E = StudioEngine&;

    return {
        { "loadMidi", [] (E e, P p) -> juce::var { e.loadMidi (stringParam (p, 0)); return {}; } },
        { "playMidi", [] (E e, P) -> juce::var { e.playMidi(); return {}; } },
        { "stopMidi", [] (E e, P) -> juce::var { e.stopMidi(); return {}; } },
        { "pauseMidi", [] (E e, P) -> juce::var { e.pauseMidi(); return {}; } },
        { "resumeMidi", [] (E e, P) -> juce::var { e.resumeMidi(); return {}; } },
    };
}
} // namespace ktr
