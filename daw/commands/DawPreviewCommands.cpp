/*
 * Starts, stops and seeks the file preview, and starts or stops a track's MIDI preview.
 */
#include "daw/DawEngine.h"
#include "daw/commands/DawCommandTable.h"

namespace ktr
{
namespace
{
using P = const CommandParams&;
using E = DawEngine&;

// Parameter 0 is the file text and parameter 1 the start, 0 when missing. A refused start answers
// false and starts nothing.
juce::var previewLoop (E e, P p)
{
    const auto start = finiteParam (e, "dawPreviewLoop", p, 1, 0.0);
    return start && e.startPreview (stringParam (p, 0), true, *start);
}

juce::var seekPreview (E e, P p)
{
    if (const auto seconds = finiteParam (e, "dawSeekPreview", p, 0, 0.0))
        e.getFilePreview().seek (*seconds);
    return {};
}

// The range is checked before indexing, so slot -1 or numSlots gives null, and both MIDI preview
// handlers then do nothing.
DawTrack* previewSlot (E e, P p)
{
    const auto slot = intParam (p, 0, 0);
    return slot >= 0 && slot < DawEngine::numSlots ? &e.getTracks()[slot] : nullptr;
}

// Invalid JSON is reported only through the last-load log, since the answer is void either way.
juce::var startMidiPreview (E e, P p)
{
    // For any slot, active or not, as the page edits clips before it adds their track.
    if (auto* track = previewSlot (e, p))
        if (! track->startMidiPreview (stringParam (p, 1)))
            e.setLastLoadLog (juce::String::fromUTF8 ("❌ ERRO (preview MIDI): JSON inválido; o preview não mudou."));
    return {};
}

juce::var stopMidiPreview (E e, P p)
{
    if (auto* track = previewSlot (e, p))
        track->stopMidiPreview();
    return {};
}
} // namespace

DawCommandRows dawPreviewCommands()
{
    return {
        { "dawStartPreview", [] (E e, P p) -> juce::var { return e.startPreview (stringParam (p, 0), false, 0.0); } },
        { "dawStopPreview", [] (E e, P) -> juce::var { e.getFilePreview().stop(); return {}; } },
        { "dawPreviewLoop", previewLoop },
        { "dawSeekPreview", seekPreview },
        { "dawStartMidiPreview", startMidiPreview },
        { "dawStopMidiPreview", stopMidiPreview },
    };
}
} // namespace ktr
