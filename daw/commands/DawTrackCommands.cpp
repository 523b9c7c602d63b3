/*
 * Maps track management and mixer commands to the engine's track collection. Adding a track
 * returns the collection's answer; the other commands answer void. Volume, pan and pitch go
 * through finiteParam, so a NaN or an infinity leaves the old setting in place.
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

// A missing volume is not refused but set to 1.0: parameter 3 alone puts slot 3 at 1.0, while 3
// followed by NaN changes nothing.
juce::var setVolume (E e, P p)
{
    if (const auto volume = finiteParam (e, "dawSetTrackVolume", p, 1, 1.0))
        e.getTracks().setTrackVolume (slotOf (p), (float) *volume);
    return {};
}

// Without a second parameter the pan is set to 0.0.
juce::var setPan (E e, P p)
{
    if (const auto pan = finiteParam (e, "dawSetTrackPan", p, 1, 0.0))
        e.getTracks().setTrackPan (slotOf (p), (float) *pan);
    return {};
}

// Pitch is read as a fractional number, unlike octave and semitone, which the table reads as
// integers.
juce::var setPitch (E e, P p)
{
    if (const auto pitch = finiteParam (e, "dawSetTrackPitch", p, 1, 0.0))
        e.getTracks().setTrackPitch (slotOf (p), (float) *pitch);
    return {};
}
} // namespace

DawCommandRows dawTrackCommands()
{
    // Missing flags read as false, so mute, solo or monitoring sent with only a slot switches that
    // setting off.
    return {
        { "dawAddMidiTrack", [] (E e, P p) -> juce::var { return e.getTracks().addMidiTrack (stringParam (p, 0)); } },
        { "dawAddAudioTrack", [] (E e, P p) -> juce::var { return e.getTracks().addAudioTrack (stringParam (p, 0)); } },
        { "dawRemoveTrack", [] (E e, P p) -> juce::var { e.getTracks().removeTrack (slotOf (p)); return {}; } },
        { "dawClearAllTracks", [] (E e, P) -> juce::var { e.getTracks().clearAllTracks(); return {}; } },
        { "dawSetTrackVolume", setVolume },
        { "dawSetTrackPan", setPan },
        { "dawSetTrackMute", [] (E e, P p) -> juce::var { e.getTracks().setTrackMute (slotOf (p), boolParam (p, 1, false)); return {}; } },
        { "dawSetTrackSolo", [] (E e, P p) -> juce::var { e.getTracks().setTrackSolo (slotOf (p), boolParam (p, 1, false)); return {}; } },
        { "dawSetTrackOctave", [] (E e, P p) -> juce::var { e.getTracks().setTrackOctave (slotOf (p), intParam (p, 1, 0)); return {}; } },
        { "dawSetTrackSemitone", [] (E e, P p) -> juce::var { e.getTracks().setTrackSemitone (slotOf (p), intParam (p, 1, 0)); return {}; } },
        { "dawSetTrackPitch", setPitch },
        { "dawSetTrackInput", [] (E e, P p) -> juce::var { e.getTracks().setTrackInput (slotOf (p), intParam (p, 1, 0)); return {}; } },
        { "dawSetTrackMonitoring", [] (E e, P p) -> juce::var { e.getTracks().setTrackMonitoring (slotOf (p), boolParam (p, 1, false)); return {}; } },
        { "dawSetTrackName", [] (E e, P p) -> juce::var { e.getTracks().setTrackName (slotOf (p), stringParam (p, 1)); return {}; } },
    };
}
} // namespace ktr
