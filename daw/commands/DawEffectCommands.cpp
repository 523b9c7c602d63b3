/*
 * Passes the page's pedal commands for tracks and clips to the engine's effects object. Parameter
 * 0 is the track slot throughout; clip commands carry one more number before the pedal's own
 * parameters. Every command here answers void, so a refused pedal value shows only in the
 * last-load log.
 */
#include "daw/DawEngine.h"
#include "daw/commands/DawCommandTable.h"

namespace ktr
{
namespace
{
using P = const CommandParams&;
using E = DawEngine&;

int slotOf (P p) { return intParam (p, 0, 0); }

// A parameter the page sends as NaN would make a pedal's coefficients NaN (its sound then
// scrubbed to silence): refused, the pedal keeps its value.
juce::var setTrackFxParam (E e, P p)
{
    // The value is parameter 3, after slot, pedal number and parameter name. It is checked before
    // the effects object is called, so a refusal never reaches the pedal.
    if (const auto value = finiteParam (e, "dawSetTrackFxParam", p, 3, 0.0))
        e.getEffects().setTrackFxParam (slotOf (p), intParam (p, 1, 0), stringParam (p, 2), (float) *value);
    return {};
}

// The extra clip number moves the value to parameter 4. Missing clip or pedal numbers become -1
// here, whereas a missing pedal number in the track commands becomes 0.
juce::var setClipFxParam (E e, P p)
{
    if (const auto value = finiteParam (e, "dawSetClipFxParam", p, 4, 0.0))
        e.getEffects().setClipFxParam (slotOf (p), intParam (p, 1, -1), intParam (p, 2, -1), stringParam (p, 3), (float) *value);
    return {};
}
} // namespace

DawCommandRows dawEffectCommands()
{
    // The bypass flag sits at parameter 2 for tracks and 3 for clips, and reads as false when
    // missing.
    return {
        { "dawAddTrackFx", [] (E e, P p) -> juce::var { e.getEffects().addTrackFx (slotOf (p), stringParam (p, 1)); return {}; } },
        { "dawRemoveTrackFx", [] (E e, P p) -> juce::var { e.getEffects().removeTrackFx (slotOf (p), intParam (p, 1, 0)); return {}; } },
        { "dawClearTrackFx", [] (E e, P p) -> juce::var { e.getEffects().clearTrackFx (slotOf (p)); return {}; } },
        { "dawSetTrackFxParam", setTrackFxParam },
        { "dawSetTrackFxBypass", [] (E e, P p) -> juce::var { e.getEffects().setTrackFxBypass (slotOf (p), intParam (p, 1, 0), boolParam (p, 2, false)); return {}; } },
        { "dawAddClipFx", [] (E e, P p) -> juce::var { e.getEffects().addClipFx (slotOf (p), intParam (p, 1, -1), stringParam (p, 2)); return {}; } },
        { "dawRemoveClipFx", [] (E e, P p) -> juce::var { e.getEffects().removeClipFx (slotOf (p), intParam (p, 1, -1), intParam (p, 2, -1)); return {}; } },
        { "dawClearClipFx", [] (E e, P p) -> juce::var { e.getEffects().clearClipFx (slotOf (p), intParam (p, 1, -1)); return {}; } },
        { "dawSetClipFxParam", setClipFxParam },
        { "dawSetClipFxBypass", [] (E e, P p) -> juce::var { e.getEffects().setClipFxBypass (slotOf (p), intParam (p, 1, -1), intParam (p, 2, -1), boolParam (p, 3, false)); return {}; } },
    };
}
} // namespace ktr
