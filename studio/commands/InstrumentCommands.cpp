/*
 * Turns page parameters into instrument-loading calls on the engine and lists the loaded
 * instruments back; the load rows answer void, so the outcome of a load is not in their answer.
 */
#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommandTable.h"

namespace ktr
{
StudioCommandRows instrumentCommands()
{
    using P = const CommandParams&;
    using E = StudioEngine&;

    return {
        { "loadInstrument", [] (E e, P p) -> juce::var { e.loadInstrument (intParam (p, 0, 0), stringParam (p, 1)); return {}; } },
        { "loadInstrumentByProgram", [] (E e, P p) -> juce::var { e.loadInstrumentByProgram (intParam (p, 0, 0), intParam (p, 1, 0)); return {}; } },
        { "loadSFZ", [] (E e, P p) -> juce::var { e.loadSFZ (intParam (p, 0, 0), stringParam (p, 1)); return {}; } },
        { "loadSFZSync", [] (E e, P p) -> juce::var { e.loadSFZSync (intParam (p, 0, 0), stringParam (p, 1)); return {}; } },
        { "getLoadedMidiInstruments", [] (E e, P) -> juce::var
          {
              // The names are decoded as UTF-8 with their byte length, since a plain char pointer
              // would be read as ASCII.
              juce::Array<juce::var> names;
              for (const auto& name : e.getLoadedMidiInstruments())
                  names.add (juce::String::fromUTF8 (name.c_str(), (int) name.size()));
              return names;
          } },
    };
}
} // namespace ktr
