/*
 * Maps the page's live commands for monitoring, input gain, tuner and metronome onto the engine.
 * The metronome rows go through the object that getMetronome returns, the rest through the engine
 * itself. Here "play" and "stop" only switch the live input on and off; pads and MIDI files have
 * their own rows elsewhere.
 */
#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommandTable.h"

namespace ktr
{
StudioCommandRows liveToolCommands()
{
    using P = const CommandParams&;
    using E = StudioEngine&;

    // A channel volume or input gain flagged as non-finite is sent as 0.0, whereas a flagged
    // metronome gain is dropped and the old one stays.
    return {
        { "play", [] (E e, P) -> juce::var { e.setLiveInputEnabled (true); return {}; } },
        { "stop", [] (E e, P) -> juce::var { e.setLiveInputEnabled (false); return {}; } },
        { "setChannelMute", [] (E e, P p) -> juce::var { e.setChannelMute (intParam (p, 0, 0), boolParam (p, 1, false)); return {}; } },
        { "setChannelVolume", [] (E e, P p) -> juce::var { e.setChannelVolume (intParam (p, 0, 0), isNonFiniteParam (p, 1) ? 0.0f : floatParam (p, 1, 1.0f)); return {}; } },
        { "setInputGain", [] (E e, P p) -> juce::var { e.setInputGain (intParam (p, 0, 0), isNonFiniteParam (p, 1) ? 0.0f : floatParam (p, 1, 1.0f)); return {}; } },
        { "getChannelLevel", [] (E e, P p) -> juce::var { return e.getInputPeak (intParam (p, 0, 0)); } },
        { "setInputPassthroughEnabled", [] (E e, P p) -> juce::var { e.setInputMonitoringEnabled (boolParam (p, 0, false)); return {}; } },
        { "setActiveInputChannel", [] (E e, P p) -> juce::var { e.setActiveInputChannel (intParam (p, 0, 0)); return {}; } },
        { "setTunerActive", [] (E e, P p) -> juce::var { e.setTunerActive (boolParam (p, 0, false), intParam (p, 1, 0)); return {}; } },
        { "getTunerFrequency", [] (E e, P) -> juce::var { return e.getTunerFrequency(); } },
        { "setMetronomeEnabled", [] (E e, P p) -> juce::var { e.getMetronome().setEnabled (boolParam (p, 0, false)); return {}; } },
        { "setMetronomeGain", [] (E e, P p) -> juce::var { if (! isNonFiniteParam (p, 0)) e.getMetronome().setGain (floatParam (p, 0, 1.0f)); return {}; } },
        { "setMetronomeGrid", [] (E e, P p) -> juce::var {
            // A value that is no number is refused: that half of the grid keeps its stored value.
            auto& m = e.getMetronome();
            // With a flagged first parameter and a second of 2, setGrid gets the stored beats per
            // bar and 2.0. Both halves go in one call, so the kept half must be read back first.
            m.setGrid (isNonFiniteParam (p, 0) ? m.getBeatsPerBar() : intParam (p, 0, 4),
                       isNonFiniteParam (p, 1) ? (double) m.getClicksPerBeat() : doubleParam (p, 1, 1.0));
            return {};
        } },
        { "getMetroBeat", [] (E e, P) -> juce::var { return e.getMetronome().getCurrentBeat(); } },
    };
}
} // namespace ktr
