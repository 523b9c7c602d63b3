/*
 * Passes live MIDI from the page to the engine: notes, bends, controllers, controller mapping and
 * device connections. Each row reads its parameters by position and makes one engine call; the two
 * controller queries answer a value and the others answer void.
 */
#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommandTable.h"

namespace ktr
{
StudioCommandRows midiCommands()
{
    using P = const CommandParams&;
    using E = StudioEngine&;

    // The last argument of a numeric reader is its fallback, so a noteOn without a usable third
    // entry is sent with 100.0. Two page names differ from the engine's: setMidiVolume calls
    // setSynthBusVolume, and getLastReceivedCC calls takeLastReceivedCC.
    return {
        { "noteOn", [] (E e, P p) -> juce::var { e.noteOn (intParam (p, 0, 0), intParam (p, 1, 0), floatParam (p, 2, 100.0f)); return {}; } },
        { "noteOff", [] (E e, P p) -> juce::var { e.noteOff (intParam (p, 0, 0), intParam (p, 1, 0)); return {}; } },
        { "pitchBend", [] (E e, P p) -> juce::var { e.pitchBend (intParam (p, 0, 0), intParam (p, 1, 0)); return {}; } },
        { "sendCC", [] (E e, P p) -> juce::var { e.sendCC (intParam (p, 0, 0), intParam (p, 1, 0), intParam (p, 2, 0)); return {}; } },
        { "setMidiVolume", [] (E e, P p) -> juce::var { e.setSynthBusVolume (floatParam (p, 0, 1.0f)); return {}; } },
        { "setLiveMidiToSynths", [] (E e, P p) -> juce::var { e.setLiveMidiToSynths (boolParam (p, 0, true)); return {}; } },
        { "setActiveMidiChannel", [] (E e, P p) -> juce::var { e.setActiveMidiChannel (intParam (p, 0, 0)); return {}; } },
        { "mapMidiCC", [] (E e, P p) -> juce::var { e.mapMidiCC (intParam (p, 0, 0), stringParam (p, 1), intParam (p, 2, 0), intParam (p, 3, 0), stringParam (p, 4)); return {}; } },
        { "getCCValue", [] (E e, P p) -> juce::var { return e.getCCValue (intParam (p, 0, 0)); } },
        { "getLastReceivedCC", [] (E e, P) -> juce::var { return e.takeLastReceivedCC(); } },
        { "scanMidi", [] (E e, P) -> juce::var { e.scanMidi(); return {}; } },
        { "connectMidiDevice", [] (E e, P) -> juce::var { e.connectMidiDevice(); return {}; } },
        { "forceDisconnectMidi", [] (E e, P) -> juce::var { e.forceDisconnectMidi(); return {}; } },
        { "openBluetoothMidi", [] (E e, P) -> juce::var { e.openBluetoothMidi(); return {}; } },
    };
}
} // namespace ktr
