#include "daw/DawEngine.h"
#include "daw/commands/DawCommandTable.h"

namespace ktr
{
namespace
{
using P = const CommandParams&;
using E = DawEngine&;

juce::var addAudioClip (E e, P p)
{
    const auto start = finiteParam (e, "dawAddAudioClip", p, 2, 0.0);

    if (! start)
        return -1;

    return e.getAudioClipJobs().addAudioClipFromFile (intParam (p, 0, 0), stringParam (p, 1), *start);
}
} // namespace

DawCommandRows dawClipCommands()
{
    return {
        { "dawAddAudioClip", addAudioClip },
        { "dawSetClipReverse", [] (E e, P p) -> juce::var { return e.getAudioClipJobs().setClipReverse (intParam (p, 0, 0), intParam (p, 1, 0), boolParam (p, 2, false)); } },
    };
}
} // namespace ktr
