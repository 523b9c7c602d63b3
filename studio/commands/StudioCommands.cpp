/*
 * Looks up a page command by name and runs its handler on the engine. The domain tables are merged
 * into one map on first use; afterwards the map is only read, so lookups need no lock.
 */
#include "studio/commands/StudioCommands.h"

#include "studio/commands/StudioCommandTable.h"

#include <unordered_map>

namespace ktr
{
namespace
{
using CommandMap = std::unordered_map<juce::String, StudioCommandHandler>;

const CommandMap& commandMap()
{
    // A function-local static is initialised once even when several threads arrive together; later
    // callers get the finished map.
    static const CommandMap map = []
    {
        CommandMap gathered;

        for (const auto& rows : { engineFrameCommands(), deviceCommands(), padCommands(), sceneCommands(),
                                  midiCommands(), chainCommands(), instrumentCommands(), recordingCommands(), liveToolCommands(),
                                  midiFileCommands(), exportCommands() })
        {
            for (const auto& row : rows)
            {
                // emplace keeps the existing entry, so with a duplicate name the first table
                // listed would win.
                const auto inserted = gathered.emplace (juce::String (row.name), row.handler).second;
                jassert (inserted); // every name answers at exactly one place
                juce::ignoreUnused (inserted);
            }
        }

        return gathered;
    }();

    return map;
}
} // namespace

juce::var handleStudioCommand (StudioEngine& engine, const juce::String& name,
                               const CommandParams& params, bool& handled)
{
    const auto& map = commandMap();
    const auto found = map.find (name);

    // A void answer alone is ambiguous, as many handlers return it; handled tells the cases apart.
    handled = found != map.end();
    return handled ? found->second (engine, params) : juce::var();
}

juce::StringArray studioCommandNames()
{
    juce::StringArray names;

    for (const auto& entry : commandMap())
        names.add (entry.first);

    return names;
}
} // namespace ktr
