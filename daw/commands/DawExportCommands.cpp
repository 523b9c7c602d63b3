/*
 * Hands the page's WAV and MP3 export commands to the offline render and returns its answer; the
 * MP3 bit rate is a fixed constant, not a page parameter.
 */
#include "daw/DawEngine.h"
#include "daw/commands/DawCommandTable.h"
#include "daw/export/DawOfflineRender.h"

namespace ktr
{
DawCommandRows dawExportCommands()
{
    using P = const CommandParams&;
    return {
        { "dawExportWav", [] (DawEngine& e, P p) -> juce::var { return e.getOfflineRender().exportProjectToWav (stringParam (p, 0)); } },
        { "dawExportMp3", [] (DawEngine& e, P p) -> juce::var
          { return e.getOfflineRender().exportProjectToMp3 (stringParam (p, 0), DawOfflineRender::mp3Kbps); } },
    };
}
} // namespace ktr
