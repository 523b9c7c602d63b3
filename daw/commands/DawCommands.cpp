/*
 * Finds the handler for a command name and runs it on the caller's thread, and holds the
 * finite-number check shared by the command tables. The domain tables are gathered into one hash
 * map on first use, which is only read afterwards.
 */
#include "daw/commands/DawCommands.h"

#include "daw/DawEngine.h"
#include "daw/commands/DawCommandTable.h"

#include <cmath>
#include <unordered_map>

namespace ktr
{
namespace
{
using CommandMap = std::unordered_map<juce::String, DawCommandHandler>;

const CommandMap& commandMap()
{
    // Initialising a local static is thread-safe, so simultaneous first calls build the map once
    // and later lookups need no lock.
    static const CommandMap map = []
    {
        CommandMap gathered;

        for (const auto& rows : { dawFrameCommands(), dawTransportCommands(), dawTrackCommands(), dawInstrumentCommands(),
                                  dawStatusCommands(), dawImportCommands(), dawClipCommands(),
                                  dawMidiCommands(), dawRecordingCommands(), dawEffectCommands(),
                                  dawPreviewCommands(), dawExportCommands() })
        {
            for (const auto& row : rows)
            {
                // emplace keeps the first handler of a repeated name, so without assertions the
                // later row would be silently ignored.
                const auto inserted = gathered.emplace (juce::String (row.name), row.handler).second;
                jassert (inserted); // every name answers at exactly one place
                juce::ignoreUnused (inserted);
            }
        }

        return gathered;
    }();

    return map;
}

/** True for the texts a page number can spell a NaN or an infinity with. */
bool spellsNonFinite (const juce::String& text)
{
    // Trimming, lower-casing and dropping one sign let a prefix test catch " -Infinity " as well
    // as "NaN".
    auto t = text.trim().toLowerCase();

    if (t.startsWithChar ('-') || t.startsWithChar ('+'))
        t = t.substring (1);

    return t.startsWith ("nan") || t.startsWith ("inf");
}
} // namespace

juce::String nonFiniteMessage (const char* command)
{
    return juce::String::fromUTF8 ("⚠️ ") + command
         + juce::String::fromUTF8 (": valor não finito recusado; o valor anterior mantém-se.");
}

std::optional<double> finiteParam (DawEngine& engine, const char* command, const CommandParams& params,
                                   int index, double defaultValue)
{
    // A missing entry is no refusal: it gives the default and logs nothing.
    if (index < 0 || index >= params.size())
        return defaultValue;

    const auto& raw = params.getReference (index);
    const auto value = static_cast<double> (raw);

    // Texts are also checked by spelling, so the refusal does not depend on how they convert to a
    // number.
    if (! std::isfinite (value) || (raw.isString() && spellsNonFinite (raw.toString())))
    {
        engine.setLastLoadLog (nonFiniteMessage (command));
        return std::nullopt;
    }

    return doubleParam (params, index, defaultValue);
}

juce::var handleDawCommand (DawEngine& engine, const juce::String& name, const CommandParams& params, bool& handled)
{
    const auto& map = commandMap();
    const auto found = map.find (name);

    // A known command may answer void too, so callers must use this flag to recognise an unknown
    // name.
    handled = found != map.end();
    return handled ? found->second (engine, params) : juce::var();
}

juce::StringArray dawCommandNames()
{
    juce::StringArray names;

    for (const auto& entry : commandMap())
        names.add (entry.first);

    return names;
}
} // namespace ktr
