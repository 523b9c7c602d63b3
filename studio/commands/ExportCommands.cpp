#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommandTable.h"
#include "studio/export/LivePadsExport.h"
#include "studio/export/MidiExport.h"

namespace ktr
{
namespace
{
// The two live-pads exports run on the host's "KTR Studio Export" worker, which has already
// turned the page's address (parameter 0) into a native path.
juce::var exportWav (StudioEngine& engine, const CommandParams& params)
{
    return exportLivePadsProjectToWav (engine, stringParam (params, 0));
}

juce::var exportMp3 (StudioEngine& engine, const CommandParams& params)
{
    return exportLivePadsProjectToMp3 (engine, stringParam (params, 0), intParam (params, 1, 192));
}

juce::var exportProgress (StudioEngine& engine, const CommandParams&)
{
    return (double) engine.getExportState().progress.load();
}

// The MIDI exports run on the message thread and take the page's text as it came.
juce::var padMidi (StudioEngine& engine, const CommandParams& params)
{
    return exportPadMidi (engine, intParam (params, 0, 0), intParam (params, 1, 0), stringParam (params, 2));
}

juce::var projectMidi (StudioEngine& engine, const CommandParams& params)
{
    return exportProjectMidi (engine, stringParam (params, 0), doubleParam (params, 1, 120.0), stringParam (params, 2),
                              stringParam (params, 3));
}
} // namespace

StudioCommandRows exportCommands()
{
    return {
        { "exportLivePadsWav", exportWav },
        { "exportLivePadsMp3", exportMp3 },
        { "getLivePadsExportProgress", exportProgress },
        { "exportPadMidi", padMidi },
        { "exportProjectMidi", projectMidi },
    };
}
} // namespace ktr
