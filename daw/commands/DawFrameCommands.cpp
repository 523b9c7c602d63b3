/*
 * Answers the page's presence check with a constant true, returns the last-load log, and stores
 * the root path on the engine.
 */
#include "daw/DawEngine.h"
#include "daw/commands/DawCommandTable.h"

namespace ktr
{
DawCommandRows dawFrameCommands()
{
    using P = const CommandParams&;
    return {
        { "dawIsInstalled", [] (DawEngine&, P) -> juce::var { return true; } },
        { "dawGetLastLoadLog", [] (DawEngine& e, P) -> juce::var { return e.getLastLoadLog(); } },
        { "dawSetRootPath", [] (DawEngine& e, P p) -> juce::var { e.setRootPath (stringParam (p, 0)); return {}; } },
    };
}
} // namespace ktr
