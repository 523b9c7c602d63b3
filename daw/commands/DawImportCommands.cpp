/*
 * Maps the MIDI project import command to importMidiProject, passing parameter 0 as text and
 * returning its answer.
 */
#include "daw/DawEngine.h"
#include "daw/commands/DawCommandTable.h"
#include "daw/import/DawMidiImport.h"

namespace ktr
{
DawCommandRows dawImportCommands()
{
    using P = const CommandParams&;
    return {
        { "dawImportMidiProject", [] (DawEngine& e, P p) -> juce::var { return importMidiProject (e, stringParam (p, 0)); } },
    };
}
} // namespace ktr
