/*
 * Supplies the dispatcher's rows for the root path, external addresses and logs; the first two act
 * on the engine and answer void, while the log rows answer what the engine returns.
 */
#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommandTable.h"

namespace ktr
{
StudioCommandRows engineFrameCommands()
{
    return {
        { "setRootPath", [] (StudioEngine& e, const CommandParams& p) -> juce::var { e.setRootPath (stringParam (p, 0)); return {}; } },
        { "ktr_open_external", [] (StudioEngine& e, const CommandParams& p) -> juce::var { e.openExternal (stringParam (p, 0)); return {}; } },
        { "getEngineLog", [] (StudioEngine& e, const CommandParams&) -> juce::var { return e.getEngineLog(); } },
        { "getMidiLog", [] (StudioEngine& e, const CommandParams&) -> juce::var { return e.getMidiLog(); } },
    };
}
} // namespace ktr
