/*
 * Turns the page's clip commands into calls on the engine's clip editor and audio clip jobs, and
 * answers clip, note and waveform queries with JSON text. Each table row pairs a command name with
 * a handler; most handlers take the track slot from parameter 0 and the clip id from parameter 1.
 * Positions, lengths, gain, fades, stretch and pan pass through finiteParam first, and the edit is
 * called only when every number is finite. A refused edit answers false, or -1 for the commands
 * that add or split.
 */
#include "daw/DawEngine.h"
#include "daw/commands/DawCommandTable.h"
#include "daw/json/DawClipJson.h"

namespace ktr
{
namespace
{
using P = const CommandParams&;
using E = DawEngine&;

// A missing slot reads as 0, so a command sent without parameters addresses slot 0.
int slotOf (P p) { return intParam (p, 0, 0); }
int idOf (P p) { return intParam (p, 1, 0); }
DawClipEditor& editor (E e) { return e.getClipEditor(); }

/** Reads the finite numbers at these indices (defaults where missing); a NaN or an infinity
    refuses the whole command, which then changes nothing. */
template <size_t N>
bool finiteNumbers (E e, const char* command, P p, const std::array<std::pair<int, double>, N>& wanted,
                    std::array<double, N>& out)
{
    // Stops at the first refused number, so out may be only partly filled: callers may read it
    // only after a true result.
    for (size_t i = 0; i < N; ++i)
    {
        const auto value = finiteParam (e, command, p, wanted[i].first, wanted[i].second);
        if (! value)
            return false;
        out[i] = *value;
    }
    return true;
}

// The start is checked before the jobs are asked for anything, so a refused one answers -1 without
// the file being handed on.
juce::var addAudioClip (E e, P p)
{
    const auto start = finiteParam (e, "dawAddAudioClip", p, 2, 0.0);
    if (! start)
        return -1;
    return e.getAudioClipJobs().addAudioClipFromFile (slotOf (p), stringParam (p, 1), *start);
}

juce::var moveClip (E e, P p)
{
    const auto start = finiteParam (e, "dawMoveClip", p, 2, 0.0);
    // The test asks whether a value is present, not whether it is non-zero: a start of 0.0 still
    // moves the clip, while a refused one answers false without being dereferenced.
    return start && editor (e).moveClip (slotOf (p), idOf (p), *start);
}

// One body for the edits that take a start and a length. The editor method is a template argument;
// the command name is passed in only for the refusal message. A missing start is 0 and a missing
// length 4, so parameters 2, 7, 8 edit clip 7 of slot 2 with start 8 and length 4.
template <bool (DawClipEditor::*Edit) (int, int, double, double)>
juce::var startAndLength (E e, P p, const char* command)
{
    std::array<double, 2> v {};
    return finiteNumbers<2> (e, command, p, { { { 2, 0.0 }, { 3, 4.0 } } }, v) && (editor (e).*Edit) (slotOf (p), idOf (p), v[0], v[1]);
}

// All three numbers are read before the edit, so a NaN in the last one also keeps the first two
// from being applied.
juce::var trimClip (E e, P p)
{
    std::array<double, 3> v {};
    return finiteNumbers<3> (e, "dawTrimClip", p, { { { 2, 0.0 }, { 3, 0.0 }, { 4, 0.0 } } }, v)
        && editor (e).trimClip (slotOf (p), idOf (p), v[0], v[1], v[2]);
}

juce::var splitClip (E e, P p)
{
    const auto beat = finiteParam (e, "dawSplitClip", p, 2, 0.0);
    return beat ? editor (e).splitClip (slotOf (p), idOf (p), *beat) : -1;
}

// A missing gain becomes 1.0, but a non-finite one is refused rather than replaced by that
// default.
juce::var setGain (E e, P p)
{
    const auto gain = finiteParam (e, "dawSetClipGain", p, 2, 1.0);
    return gain && editor (e).setClipGain (slotOf (p), idOf (p), (float) *gain);
}

juce::var setFades (E e, P p)
{
    std::array<double, 2> v {};
    return finiteNumbers<2> (e, "dawSetClipFades", p, { { { 2, 0.0 }, { 3, 0.0 } } }, v)
        && editor (e).setClipFades (slotOf (p), idOf (p), (float) v[0], (float) v[1]);
}

juce::var setStretch (E e, P p)
{
    const auto stretch = finiteParam (e, "dawSetClipStretch", p, 2, 1.0);
    return stretch && editor (e).setClipStretch (slotOf (p), idOf (p), *stretch);
}

juce::var setPan (E e, P p)
{
    const auto pan = finiteParam (e, "dawSetClipPan", p, 2, 0.0);
    return pan && editor (e).setClipPan (slotOf (p), idOf (p), (float) *pan);
}

// Null both when the slot yields no track and when its track is inactive; the text queries turn
// either case into an empty JSON list.
DawTrack* activeTrack (E e, int slot)
{
    auto* track = e.getTracks().get (slot);
    return track != nullptr && track->active.load() ? track : nullptr;
}
} // namespace

DawCommandRows dawClipCommands()
{
    // Handlers are plain function pointers, so the lambdas capture nothing, and those returning a
    // bool or text declare juce::var to match the pointer type. dawGetClipWaveformFull skips the
    // active check, so an inactive track is still passed to the writer.
    return {
        { "dawAddAudioClip", addAudioClip },
        { "dawSetClipReverse", [] (E e, P p) -> juce::var { return e.getAudioClipJobs().setClipReverse (slotOf (p), idOf (p), boolParam (p, 2, false)); } },
        { "dawAddMidiClip", [] (E e, P p) -> juce::var { return editor (e).addMidiClip (slotOf (p), stringParam (p, 1)); } },
        { "dawUpdateClipNotes", [] (E e, P p) -> juce::var { return editor (e).updateClipNotes (slotOf (p), idOf (p), stringParam (p, 2)); } },
        { "dawRemoveClip", [] (E e, P p) -> juce::var { return editor (e).removeClip (slotOf (p), idOf (p)); } },
        { "dawMoveClip", moveClip },
        { "dawClearTrackClips", [] (E e, P p) -> juce::var { editor (e).clearTrackClips (slotOf (p)); return {}; } },
        { "dawResizeMidiClip", [] (E e, P p) { return startAndLength<&DawClipEditor::resizeMidiClip> (e, p, "dawResizeMidiClip"); } },
        { "dawStretchMidiClip", [] (E e, P p) { return startAndLength<&DawClipEditor::stretchMidiClip> (e, p, "dawStretchMidiClip"); } },
        { "dawStretchAudioClip", [] (E e, P p) { return startAndLength<&DawClipEditor::stretchAudioClip> (e, p, "dawStretchAudioClip"); } },
        { "dawTrimClip", trimClip },
        { "dawSplitClip", splitClip },
        { "dawSetClipGain", setGain },
        { "dawSetClipFades", setFades },
        { "dawSetClipStretch", setStretch },
        { "dawSetClipPan", setPan },
        { "dawSetClipMute", [] (E e, P p) -> juce::var { return editor (e).setClipMute (slotOf (p), idOf (p), boolParam (p, 2, false)); } },

        // Clip, note and waveform texts.
        { "dawGetTrackClips", [] (E e, P p) -> juce::var
          { auto* t = activeTrack (e, slotOf (p)); return t != nullptr ? writeClipListJson (*t, e.getTransport().getBpm()) : juce::String ("[]"); } },
        { "dawGetAllTrackClips", [] (E e, P) -> juce::var { return writeAllTrackClipsJson (e); } },
        { "dawGetClipNotes", [] (E e, P p) -> juce::var
          { auto* t = activeTrack (e, slotOf (p)); return t != nullptr ? writeTrackNotesJson (*t, idOf (p)) : juce::String ("[]"); } },
        { "getClipWaveformJson", [] (E e, P p) -> juce::var
          { auto* t = activeTrack (e, slotOf (p)); return t != nullptr ? writeClipWaveformJson (*t, idOf (p)) : juce::String ("[]"); } },
        { "dawGetClipWaveformFull", [] (E e, P p) -> juce::var
          { auto* t = e.getTracks().get (slotOf (p)); return t != nullptr ? writeClipPeaksJson (*t, idOf (p)) : juce::String ("[]"); } },
        { "dawGetFileWaveform", [] (E e, P p) -> juce::var { return writeFileWaveformJson (e, stringParam (p, 0)); } },
    };
}
} // namespace ktr
