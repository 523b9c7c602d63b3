/*
 * Binds the chain command names to calls on the engine's StudioChains, in three groups: input
 * chains, synth channel chains and pad chains. Each row reads its parameters by position, makes
 * one call and answers void, so a result such as addEffect's false for an unknown type does not
 * reach the caller.
 */
#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommandTable.h"

namespace ktr
{
StudioCommandRows chainCommands()
{
    using P = const CommandParams&;
    using E = StudioEngine&;
    // Constants, so the lambdas below can use them without a capture.
    constexpr auto input = StudioChains::Kind::input;
    constexpr auto synth = StudioChains::Kind::synth;

    // A missing number reads as 0 and so addresses the first chain, pad or slot; a missing bypass
    // flag reads as false, which enables the pedal. Pad rows take channel and pad first:
    // setPadEffectParameter with [2, 36, 0, "mix", 0.5] sets "mix" to 0.5 on slot 0 of pad 36 in
    // channel 2. applyChain goes through the engine, while applySynthChain calls the chains
    // directly.
    return {
        { "addEffect", [] (E e, P p) -> juce::var { e.getChains().addEffect (input, intParam (p, 0, 0), stringParam (p, 1)); return {}; } },
        { "clearEffects", [] (E e, P p) -> juce::var { e.getChains().clearEffects (input, intParam (p, 0, 0)); return {}; } },
        { "setEffectParameter", [] (E e, P p) -> juce::var { e.getChains().setEffectParameter (input, intParam (p, 0, 0), intParam (p, 1, 0), stringParam (p, 2), floatParam (p, 3, 0.0f)); return {}; } },
        { "setEffectBypass", [] (E e, P p) -> juce::var { e.getChains().setEffectBypass (input, intParam (p, 0, 0), intParam (p, 1, 0), boolParam (p, 2, false)); return {}; } },
        { "applyChain", [] (E e, P p) -> juce::var { e.applyChain (intParam (p, 0, 0), stringParam (p, 1)); return {}; } },
        { "addSynthEffect", [] (E e, P p) -> juce::var { e.getChains().addEffect (synth, intParam (p, 0, 0), stringParam (p, 1)); return {}; } },
        { "clearSynthEffects", [] (E e, P p) -> juce::var { e.getChains().clearEffects (synth, intParam (p, 0, 0)); return {}; } },
        { "setSynthEffectParameter", [] (E e, P p) -> juce::var { e.getChains().setEffectParameter (synth, intParam (p, 0, 0), intParam (p, 1, 0), stringParam (p, 2), floatParam (p, 3, 0.0f)); return {}; } },
        { "setSynthEffectBypass", [] (E e, P p) -> juce::var { e.getChains().setEffectBypass (synth, intParam (p, 0, 0), intParam (p, 1, 0), boolParam (p, 2, false)); return {}; } },
        { "applySynthChain", [] (E e, P p) -> juce::var { e.getChains().applyChain (synth, intParam (p, 0, 0), stringParam (p, 1)); return {}; } },
        { "addPadEffect", [] (E e, P p) -> juce::var { e.getChains().addPadEffect (intParam (p, 0, 0), intParam (p, 1, 0), stringParam (p, 2)); return {}; } },
        { "removePadEffect", [] (E e, P p) -> juce::var { e.getChains().removePadEffect (intParam (p, 0, 0), intParam (p, 1, 0), intParam (p, 2, 0)); return {}; } },
        { "clearPadEffects", [] (E e, P p) -> juce::var { e.getChains().clearPadEffects (intParam (p, 0, 0), intParam (p, 1, 0)); return {}; } },
        { "setPadEffectParameter", [] (E e, P p) -> juce::var { e.getChains().setPadEffectParameter (intParam (p, 0, 0), intParam (p, 1, 0), intParam (p, 2, 0), stringParam (p, 3), floatParam (p, 4, 0.0f)); return {}; } },
        { "setPadEffectBypass", [] (E e, P p) -> juce::var { e.getChains().setPadEffectBypass (intParam (p, 0, 0), intParam (p, 1, 0), intParam (p, 2, 0), boolParam (p, 3, false)); return {}; } },
    };
}
} // namespace ktr
