/*
 * Answers the status command with the text the engine builds, taking no parameters.
 */
#include "daw/DawEngine.h"
#include "daw/commands/DawCommandTable.h"

namespace ktr
{
DawCommandRows dawStatusCommands()
{
    using P = const CommandParams&;
    return {
        { "getDawStatus", [] (DawEngine& e, P) -> juce::var { return e.getDawStatus(); } },
    };
}
} // namespace ktr
