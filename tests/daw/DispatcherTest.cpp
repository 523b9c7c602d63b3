/*
 * Sends page names to the DAW dispatcher and checks three things about the answer: whether the
 * name was handled, what type came back and what the engine looks like afterwards. One table,
 * landedNames, holds the expectation for each name and feeds two tests, one that runs the names
 * without parameters and one that compares them with the dispatcher's own list. The remaining
 * tests cover names that must stay unhandled, slots that cannot be used, the load log and the root
 * path. A new rig for each case keeps one command's effects out of the next.
 */
#include "tests/daw/DawTestRig.h"

#include <gtest/gtest.h>

// The DAW dispatcher through its page names: what each landed name answers with no parameters,
// the failure values of bad slots, and the names it must leave to others.

namespace ktr
{
namespace
{
using test::DawRig;

// The type a page receives, apart from its value: a handler that answers 0 where false is expected
// gets caught even though both convert to the same bool.
enum class Kind { none, boolean, integer, number, text };

// The var type tests are exact, so a bool is not taken for an integer. Both integer widths count
// as one kind, and a type without a kind of its own, such as an array, falls through to none.
Kind kindOf (const juce::var& v)
{
    if (v.isVoid()) return Kind::none;
    if (v.isBool()) return Kind::boolean;
    if (v.isInt() || v.isInt64()) return Kind::integer;
    if (v.isDouble()) return Kind::number;
    if (v.isString()) return Kind::text;
    return Kind::none;
}

// One row of the table. The check receives the rig after the command has run without parameters,
// together with the command's answer, so it can look at either the returned value or the state
// left in the engine.
struct NameCase
{
    const char* name;
    Kind kind;
    std::function<void (DawRig&, const juce::var&)> check;
};

// The expectations show what a missing parameter turns into: slot 0, as the "(0)" in the messages
// tells, 120 BPM, a 4/4 signature, volume 1.0, and false for switches. A default here need not be
// the value of a new engine: dawSetLoopRegion leaves 0 to 0, whereas a new engine starts with 0 to
// 4. A name added to the dispatcher needs a row here, or the list comparison fails.
std::vector<NameCase> landedNames()
{
    using R = DawRig&;
    using V = const juce::var&;
    // Rows capture t by value, so the returned functions carry their own copy and stay valid after
    // this function has ended.
    const auto& t = [] (R r) -> DawTransport& { return r.engine->getTransport(); };

    // Slot 0 holds no track in these rigs, so loads, clip edits and captures answer their failure
    // value: false, -1, an empty string or an empty JSON list. Plain setters still write to the
    // slot. Rows with an empty check rely on the handled flag and the kind alone.
    return {
        { "dawIsInstalled", Kind::boolean, [] (R, V v) { EXPECT_TRUE ((bool) v); } },
        { "dawGetLastLoadLog", Kind::text, [] (R, V v) { EXPECT_EQ (v.toString(), juce::String::fromUTF8 ("Nenhum instrumento carregado ainda.")); } },
        { "dawPlay", Kind::none, [t] (R r, V) { EXPECT_EQ (t (r).getState(), 1); } },
        { "dawPause", Kind::none, [t] (R r, V) { EXPECT_EQ (t (r).getState(), 2); } },
        { "dawResume", Kind::none, [t] (R r, V) { EXPECT_EQ (t (r).getState(), 1); } },
        { "dawStop", Kind::none, [t] (R r, V) { EXPECT_EQ (t (r).getState(), 0); } },
        { "dawSeekBeats", Kind::none, [t] (R r, V) { EXPECT_TRUE (t (r).isSeekPending()); EXPECT_EQ (t (r).getSeekTarget(), 0.0); } },
        { "dawSeekSeconds", Kind::none, [t] (R r, V) { EXPECT_TRUE (t (r).isSeekPending()); EXPECT_EQ (t (r).getSeekTarget(), 0.0); } },
        { "dawSetBPM", Kind::none, [t] (R r, V) { EXPECT_EQ (t (r).getBpm(), 120.0); } },
        { "dawSetTimeSignature", Kind::none, [t] (R r, V) { EXPECT_EQ (t (r).getNumerator(), 4); EXPECT_EQ (t (r).getDenominator(), 4); } },
        { "dawSetMetronomeEnabled", Kind::none, [t] (R r, V) { EXPECT_FALSE (t (r).isMetronomeEnabled()); } },
        { "dawSetLoopEnabled", Kind::none, [t] (R r, V) { EXPECT_FALSE (t (r).isLoopEnabled()); } },
        { "dawSetLoopRegion", Kind::none, [t] (R r, V) { EXPECT_EQ (t (r).getLoopStart(), 0.0); EXPECT_EQ (t (r).getLoopEnd(), 0.0); } },
        { "dawSetRootPath", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getRootPath(), juce::String()); } },
        { "dawAddMidiTrack", Kind::integer, [] (R r, V v) { EXPECT_EQ ((int) v, 0); EXPECT_EQ (r.engine->getTracks().getTrackName (0), "Track 1"); EXPECT_EQ (r.engine->getTracks()[0].type.load(), 0); } },
        { "dawAddAudioTrack", Kind::integer, [] (R r, V v) { EXPECT_EQ ((int) v, 0); EXPECT_EQ (r.engine->getTracks()[0].type.load(), 1); } },
        { "dawRemoveTrack", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getRevision(), 2); } },
        { "dawClearAllTracks", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getRevision(), 33); } },
        { "dawSetTrackVolume", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getTracks()[0].volume.load(), 1.0f); } },
        { "dawSetTrackPan", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getTracks()[0].pan.load(), 0.0f); } },
        { "dawSetTrackMute", Kind::none, [] (R r, V) { EXPECT_FALSE (r.engine->getTracks()[0].mute.load()); } },
        { "dawSetTrackSolo", Kind::none, [] (R r, V) { EXPECT_FALSE (r.engine->getTracks()[0].solo.load()); } },
        { "dawSetTrackOctave", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getTracks()[0].octave.load(), 0); } },
        { "dawSetTrackSemitone", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getTracks()[0].semitone.load(), 0); } },
        { "dawSetTrackPitch", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getTracks()[0].getPitchFactor(), 1.0f); } },
        { "dawSetTrackInput", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getTracks()[0].inputChannel.load(), 0); } },
        { "dawSetTrackMonitoring", Kind::none, [] (R r, V) { EXPECT_FALSE (r.engine->getTracks()[0].monitoring.load()); } },
        { "dawSetTrackName", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getRevision(), 1); } },
        { "dawLoadTrackInstrument", Kind::boolean, [] (R r, V v) { EXPECT_FALSE ((bool) v); EXPECT_EQ (r.engine->getLastLoadLog(), juce::String::fromUTF8 ("❌ ERRO: slot inválido ou faixa inativa (0).")); } },
        { "dawLoadTrackInstrumentAsync", Kind::none, [] (R r, V) { r.waitForLoads(); EXPECT_EQ (r.engine->getLastLoadLog(), juce::String::fromUTF8 ("❌ ERRO: slot inválido ou faixa inativa (0).")); } },
        { "dawAddAudioClip", Kind::integer, [] (R r, V v) { EXPECT_EQ ((int) v, -1); EXPECT_EQ (r.engine->getLastLoadLog(), juce::String::fromUTF8 ("❌ ERRO: slot inválido ou faixa inativa (0).")); } },
        { "dawSetClipReverse", Kind::boolean, [] (R r, V v) { EXPECT_FALSE ((bool) v); EXPECT_EQ (r.engine->getRevision(), 1); } },
        { "dawAddMidiClip", Kind::integer, [] (R, V v) { EXPECT_EQ ((int) v, -1); } },
        { "dawUpdateClipNotes", Kind::boolean, [] (R, V v) { EXPECT_FALSE ((bool) v); } },
        { "dawRemoveClip", Kind::boolean, [] (R r, V v) { EXPECT_FALSE ((bool) v); EXPECT_EQ (r.engine->getRevision(), 1); } },
        { "dawMoveClip", Kind::boolean, [] (R, V v) { EXPECT_FALSE ((bool) v); } },
        { "dawClearTrackClips", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getRevision(), 2); } },
        { "dawResizeMidiClip", Kind::boolean, [] (R, V v) { EXPECT_FALSE ((bool) v); } },
        { "dawStretchMidiClip", Kind::boolean, [] (R, V v) { EXPECT_FALSE ((bool) v); } },
        { "dawStretchAudioClip", Kind::boolean, [] (R, V v) { EXPECT_FALSE ((bool) v); } },
        { "dawTrimClip", Kind::boolean, [] (R, V v) { EXPECT_FALSE ((bool) v); } },
        { "dawSplitClip", Kind::integer, [] (R r, V v) { EXPECT_EQ ((int) v, -1); EXPECT_EQ (r.engine->getLastLoadLog(), juce::String::fromUTF8 ("❌ ERRO (split): slot inválido ou faixa inativa (0).")); } },
        { "dawSetClipGain", Kind::boolean, [] (R, V v) { EXPECT_FALSE ((bool) v); } },
        { "dawSetClipFades", Kind::boolean, [] (R, V v) { EXPECT_FALSE ((bool) v); } },
        { "dawSetClipStretch", Kind::boolean, [] (R, V v) { EXPECT_FALSE ((bool) v); } },
        { "dawSetClipPan", Kind::boolean, [] (R, V v) { EXPECT_FALSE ((bool) v); } },
        { "dawSetClipMute", Kind::boolean, [] (R, V v) { EXPECT_FALSE ((bool) v); } },
        { "dawGetTrackClips", Kind::text, [] (R, V v) { EXPECT_EQ (v.toString(), "[]"); } },
        { "dawGetAllTrackClips", Kind::text, [] (R, V v) { EXPECT_EQ (v.toString(), "{}"); } },
        { "dawGetClipNotes", Kind::text, [] (R, V v) { EXPECT_EQ (v.toString(), "[]"); } },
        { "getClipWaveformJson", Kind::text, [] (R, V v) { EXPECT_EQ (v.toString(), "[]"); } },
        { "dawGetClipWaveformFull", Kind::text, [] (R, V v) { EXPECT_EQ (v.toString(), "[]"); } },
        { "dawGetFileWaveform", Kind::text, [] (R, V v) { EXPECT_EQ (v.toString(), "[]"); } },
        { "dawSetTunerActive", Kind::none, [] (R, V) {} },
        { "dawGetTunerFrequency", Kind::number, [] (R, V v) { EXPECT_EQ ((double) v, 0.0); } },
        { "dawImportMidiProject", Kind::text, [] (R, V v) { EXPECT_EQ (v.toString(), juce::String::fromUTF8 ("{\"error\":\"Arquivo MIDI não encontrado.\"}")); } },
        { "getDawStatus", Kind::text, [] (R, V v) { EXPECT_TRUE (v.toString().startsWith ("{\"st\":0,")); } },
        { "dawNoteOn", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getTracks()[0].getCapturedEvents().size(), 0u); } },
        { "dawNoteOff", Kind::none, [] (R, V) {} },
        { "dawSetMidiInputTarget", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getLiveMidi().getTarget(), -1); } },
        { "dawGetMidiInputTarget", Kind::integer, [] (R, V v) { EXPECT_EQ ((int) v, -1); } },
        { "dawIsMidiInputAttached", Kind::boolean, [] (R, V v) { EXPECT_FALSE ((bool) v); } },
        { "dawStartMidiCapture", Kind::none, [] (R r, V) { EXPECT_FALSE (r.engine->getTracks()[0].captureArmed.load()); } },
        { "dawStopMidiCapture", Kind::integer, [] (R, V v) { EXPECT_EQ ((int) v, -1); } },
        { "dawCancelMidiCapture", Kind::none, [] (R, V) {} },
        { "dawStartAudioRecording", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getLastLoadLog(), "REC ERRO: slot 0 invalido ou nao e faixa de audio."); } },
        { "dawStopAudioRecording", Kind::text, [] (R, V v) { EXPECT_EQ (v.toString(), juce::String()); } },
        { "dawStartMasterRec", Kind::boolean, [] (R r, V v) { EXPECT_FALSE ((bool) v); EXPECT_FALSE (r.engine->getRecorder().isMasterRecording()); } },
        { "dawStopMasterRec", Kind::text, [] (R, V v) { EXPECT_EQ (v.toString(), juce::String()); } },
        { "dawIsMasterRecording", Kind::boolean, [] (R, V v) { EXPECT_FALSE ((bool) v); } },
        { "dawAddTrackFx", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getTracks()[0].getNumTrackEffects(), 0); } },
        { "dawRemoveTrackFx", Kind::none, [] (R, V) {} },
        { "dawClearTrackFx", Kind::none, [] (R, V) {} },
        { "dawSetTrackFxParam", Kind::none, [] (R, V) {} },
        { "dawSetTrackFxBypass", Kind::none, [] (R, V) {} },
        { "dawAddClipFx", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getTracks()[0].getNumClipEffects (-1), -1); } },
        { "dawRemoveClipFx", Kind::none, [] (R, V) {} },
        { "dawClearClipFx", Kind::none, [] (R, V) {} },
        { "dawSetClipFxParam", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getTracks()[0].getNumClipEffects (-1), -1); } },
        { "dawSetClipFxBypass", Kind::none, [] (R, V) {} },
        { "dawStartPreview", Kind::boolean, [] (R r, V v) { EXPECT_FALSE ((bool) v); EXPECT_EQ (r.engine->getLastLoadLog(), juce::String::fromUTF8 ("❌ ERRO (preview): Áudio não encontrado: ")); } },
        { "dawStopPreview", Kind::none, [] (R r, V) { EXPECT_FALSE (r.engine->getFilePreview().isPlaying()); } },
        { "dawPreviewLoop", Kind::boolean, [] (R r, V v) { EXPECT_FALSE ((bool) v); EXPECT_FALSE (r.engine->getFilePreview().isLooping()); } },
        { "dawSeekPreview", Kind::none, [] (R r, V) { EXPECT_EQ (r.engine->getFilePreview().getPositionSeconds(), 0.0); } },
        { "dawStartMidiPreview", Kind::none, [] (R r, V) { EXPECT_FALSE (r.engine->getTracks()[0].midiPreviewActive.load()); } },
        { "dawStopMidiPreview", Kind::none, [] (R r, V) { EXPECT_FALSE (r.engine->getTracks()[0].midiPreviewActive.load()); } },
        { "dawExportWav", Kind::text, [] (R r, V v) { EXPECT_EQ (v.toString(), juce::String()); EXPECT_TRUE (r.engine->getLastLoadLog().startsWith ("EXPORT ERRO")); } },
        { "dawExportMp3", Kind::text, [] (R r, V v) { EXPECT_EQ (v.toString(), juce::String()); EXPECT_TRUE (r.engine->getLastLoadLog().startsWith ("EXPORT ERRO")); } },
    };
}

// Moves the settings away from their defaults first, then sends the bare name and looks for the
// default. A handler that skipped its work when parameters are missing would leave 77 BPM in place
// of 120, and the check would fail.
TEST (DawDispatcher, EveryLandedNameWithNoParametersIsHandledWithItsKindAndDefaults)
{
    for (const auto& c : landedNames())
    {
        // The rig is rebuilt for each name because revisions and slots are compared with absolute
        // numbers: dawRemoveTrack must end at revision 2 and dawAddMidiTrack must get slot 0.
        DawRig rig;
        rig.command ("dawSetBPM", { 77.0 });            // so the default shows
        rig.command ("dawSetTimeSignature", { 3, 8 });
        rig.command ("dawSetMetronomeEnabled", { true });
        rig.command ("dawSetLoopEnabled", { true });
        rig.command ("dawSetLoopRegion", { 1.0, 2.0 });
        // Slot 0 is given values that differ from what the checks expect, such as volume 0.3
        // against 1.0, octave 2 against 0 and input 3 against 0. The calls go straight to the
        // tracks, so the set-up does not depend on the commands under test.
        rig.engine->getTracks().setTrackVolume (0, 0.3f);
        rig.engine->getTracks().setTrackPan (0, 0.3f);
        rig.engine->getTracks().setTrackMute (0, true);
        rig.engine->getTracks().setTrackSolo (0, true);
        rig.engine->getTracks().setTrackOctave (0, 2);
        rig.engine->getTracks().setTrackSemitone (0, 2);
        rig.engine->getTracks().setTrackPitch (0, 2.0f);
        rig.engine->getTracks().setTrackInput (0, 3);
        rig.engine->getTracks().setTrackMonitoring (0, true);
        rig.engine->setRootPath ("/tmp");
        // The checks for these two names look for a pending seek, so a block runs beforehand and
        // the flag they find must come from the command itself.
        if (juce::String (c.name) == "dawSeekSeconds" || juce::String (c.name) == "dawSeekBeats")
            rig.render (64); // the seek pair starts clear
        // A new engine is already in state 0, which is what the dawStop check expects. Pausing
        // first puts it in state 2, so both names have to change the state to pass.
        if (juce::String (c.name) == "dawPlay" || juce::String (c.name) == "dawStop")
            rig.command ("dawPause");

        // The handled flag is compared apart from the answer, because many handled names answer
        // void, just as an unhandled one does.
        const auto result = rig.command (c.name, {});
        EXPECT_TRUE (rig.lastHandled) << c.name;
        EXPECT_EQ ((int) kindOf (result), (int) c.kind) << c.name;
        c.check (rig, result);
    }
}

// Both lists are sorted with case respected and then compared whole, so their order does not
// matter. A name missing on either side fails, and so does a duplicate, since the lengths would
// differ.
TEST (DawDispatcher, KnowsExactlyTheLandedNames)
{
    juce::StringArray expected;
    for (const auto& c : landedNames())
        expected.add (c.name);

    // Sorting works on a local copy, so the dispatcher's own list keeps its order.
    auto known = dawCommandNames();
    known.sort (false);
    expected.sort (false);
    EXPECT_EQ (known, expected);
}

// The spellings "DAWPLAY" and "dawplay" show that case counts, and the empty name is no command
// either. Parameters are supplied to show that they do not make an unknown name acceptable. The
// flag must be false as well as the answer void, because a caller tells "not mine" from "done,
// nothing to return" by the flag.
TEST (DawDispatcher, StudioUnknownAndNotYetLandedNamesAreLeftUnhandled)
{
    for (const auto* name : { "play", "getEngineLog", "setRootPath", "DAWPLAY", "dawplay", "",
                              "dawNoSuchCommand" })
    {
        DawRig rig;
        const auto result = rig.command (name, { 1, 2 });
        EXPECT_FALSE (rig.lastHandled) << name;
        EXPECT_TRUE (result.isVoid()) << name;
    }
}

// Two kinds of unusable slot have their own messages: 40 and -1 lie outside the range, whereas 3
// lies inside it but holds no track. A synchronous load reports an out-of-range slot in the log;
// the asynchronous one and the setters ignore it, so their rows expect the initial text.
TEST (DawDispatcher, BadAndInactiveSlotsAnswerTheirFailureValues)
{
    // An empty pair of braces in the expected column makes a void var, meaning that the command
    // returns nothing; the other rows expect false.
    struct Case { const char* name; CommandParams params; juce::var expected; const char* log; };
    const Case cases[] = {
        { "dawLoadTrackInstrument", { 40, "x.sfz" }, false, "❌ ERRO: slot inválido (40)." },
        { "dawLoadTrackInstrument", { -1, "x.sfz" }, false, "❌ ERRO: slot inválido (-1)." },
        { "dawLoadTrackInstrument", { 3, "x.sfz" }, false, "❌ ERRO: slot inválido ou faixa inativa (3)." },
        { "dawLoadTrackInstrumentAsync", { 40, "x.sfz" }, {}, "Nenhum instrumento carregado ainda." },
        { "dawSetTrackVolume", { 40, 0.5 }, {}, "Nenhum instrumento carregado ainda." },
        { "dawSetTrackName", { 40, "x" }, {}, "Nenhum instrumento carregado ainda." },
        { "dawRemoveTrack", { 40 }, {}, "Nenhum instrumento carregado ainda." },
    };

    for (const auto& c : cases)
    {
        DawRig rig;
        const auto result = rig.command (c.name, c.params);
        // An asynchronous load could write its message after the command has returned, so the log
        // is read only once the loads have finished.
        rig.waitForLoads();
        EXPECT_TRUE (rig.lastHandled) << c.name;
        // A void var also converts to false. Comparing voidness first keeps a missing answer from
        // passing for a real false.
        EXPECT_EQ (result.isVoid(), c.expected.isVoid()) << c.name;
        if (! c.expected.isVoid())
            EXPECT_EQ ((bool) result, (bool) c.expected) << c.name;
        EXPECT_EQ (rig.engine->getLastLoadLog(), juce::String::fromUTF8 (c.log)) << c.name;
        EXPECT_EQ (rig.engine->getRevision(), 1) << c.name << ": a bad slot changes no structure";
    }
}

// Two failing loads with different messages, slot 40 out of range and slot 5 without a track.
// Comparing the whole text shows that the second message replaced the first and was not appended
// to it.
TEST (DawDispatcher, LastLoadLogKeepsOnlyTheLatestMessage)
{
    DawRig rig;
    rig.command ("dawLoadTrackInstrument", { 40 });
    rig.command ("dawLoadTrackInstrument", { 5 });
    EXPECT_EQ (rig.command ("dawGetLastLoadLog").toString(),
               juce::String::fromUTF8 ("❌ ERRO: slot inválido ou faixa inativa (5)."));
}

// The file scheme is recognised in either case and %20 becomes a space. The slash after the empty
// host is dropped before a drive letter, so "/C:/My%20Songs" becomes "C:/My Songs", but it stays
// in "/home/u/My Songs", where it is the root. A path without a scheme is stored as given.
TEST (DawDispatcher, RootPathFromAFileAddress)
{
    struct Case { const char* given; const char* stored; };
    const Case cases[] = {
        { "file:///C:/My%20Songs", "C:/My Songs" },
        { "FILE:///home/u/My%20Songs", "/home/u/My Songs" },
        { "/home/u/plain", "/home/u/plain" },
    };

    for (const auto& c : cases)
    {
        DawRig rig;
        EXPECT_TRUE (rig.command ("dawSetRootPath", { c.given }).isVoid());
        EXPECT_EQ (rig.engine->getRootPath(), c.stored) << c.given;
    }
}
} // namespace
} // namespace ktr
