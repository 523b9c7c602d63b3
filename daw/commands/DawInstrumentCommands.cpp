#include "daw/DawEngine.h"
#include "daw/commands/DawCommandTable.h"

namespace ktr
{
DawCommandRows dawInstrumentCommands()
{
    using P = const CommandParams&;
    using E = DawEngine&;
    return {
        // Run by the router on a worker thread of its own.
        { "dawLoadTrackInstrument", [] (E e, P p) -> juce::var { return e.getInstrumentLoader().loadTrackInstrument (intParam (p, 0, 0), stringParam (p, 1)); } },
        { "dawLoadTrackInstrumentAsync", [] (E e, P p) -> juce::var { e.getInstrumentLoader().loadTrackInstrumentAsync (intParam (p, 0, 0), stringParam (p, 1)); return {}; } },
    };
}
} // namespace ktr
