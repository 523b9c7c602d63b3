/*
 * Sends notes, controllers and bends into a studio engine with a DAW attached and checks which of
 * the two ends up with them. LiveRig joins the engines; the two tables each start from a fresh
 * rig, set a target, inject messages and compare the state of the tracks with that of studio
 * channel 0. The rule behind the note cases is that a note-off follows its note-on to wherever
 * that note started, whatever the target or mode is by then. The stress test calls the DAW's
 * handler directly from two threads while a third keeps switching the target.
 */
#include "tests/daw/DawTestRig.h"
#include "tests/studio/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace ktr
{
namespace
{
using juce::MidiMessage;

/** The notes held down on a synthesiser (key down, playing), ascending. */
std::vector<int> heldNotes (KTRSynthesiser& synth)
{
    // A note sounding on two voices is listed twice, so an expected { 36 } also proves that just
    // one voice holds it.
    std::vector<int> notes;
    const juce::ScopedLock sl (synth.getLock());

    // An idle voice reports a negative note, and a released voice may still be ringing with its
    // key up; neither counts as held.
    for (int v = 0; v < synth.getNumVoices(); ++v)
        if (auto* voice = synth.getVoice (v); voice->isKeyDown() && voice->getCurrentlyPlayingNote() >= 0)
            notes.push_back (voice->getCurrentlyPlayingNote());

    // Voice order depends on which voices were free, so sorting is what lets the tests compare
    // against fixed lists.
    std::sort (notes.begin(), notes.end());
    return notes;
}

/** A studio engine (tone on every channel, active channel 0) with a DAW attached that has two
    tone MIDI tracks (slots 0 and 1) and an audio track (slot 2). The DAW goes first. */
struct LiveRig
{
    LiveRig()
    {
        studio.command ("setActiveMidiChannel", { 0 });
        a = daw.addToneTrack();
        b = daw.addToneTrack();
        audio = (int) daw.command ("dawAddAudioTrack", { "in" });
        // Attached last, once the tracks exist and their slots are known.
        daw.engine->attachToStudioEngine (studio.engine.get());
    }

    // Runs before the members are destroyed, so both engines are still alive for the detach. After
    // that daw goes before studio, because it is declared later.
    ~LiveRig() { daw.engine->detachFromStudioEngine(); }

    void inject (const MidiMessage& m) { studio.inject (m); }
    void target (int slot, int mode = 0) { daw.command ("dawSetMidiInputTarget", { slot, mode }); }
    std::vector<int> onTrack (int slot) { return heldNotes (daw.engine->getTracks()[slot]); }
    std::vector<int> onStudio() { return studio.heldNotes (0); }
    KTRSynthesiser& track (int slot) { return daw.engine->getTracks()[slot]; }

    test::MidiRig studio;
    test::DawRig daw;
    int a = -1, b = -1, audio = -1;
};

using Notes = std::vector<int>;

// One routing scenario: play sets targets and injects notes, and the lists are the notes still
// held afterwards. They must be ascending, as heldNotes sorts its result.
struct RouteCase
{
    const char* name;
    std::function<void (LiveRig&)> play;
    Notes onA, onB, onStudio;
};

class LiveMidiRouting : public ::testing::TestWithParam<RouteCase> {};

TEST_P (LiveMidiRouting, NotesEndWhereTheyStartedAndTheRestReachesTheStudio)
{
    LiveRig rig;
    GetParam().play (rig);

    EXPECT_EQ (rig.onTrack (rig.a), GetParam().onA);
    EXPECT_EQ (rig.onTrack (rig.b), GetParam().onB);
    EXPECT_EQ (rig.onStudio(), GetParam().onStudio);
}

// Velocity must not be 0, which would make this a note-off. The juce::uint8 cast selects the
// overload with a 0 to 127 velocity instead of the float one.
MidiMessage on (int note, int channel = 1) { return MidiMessage::noteOn (channel, note, (juce::uint8) 100); }
MidiMessage off (int note, int channel = 1) { return MidiMessage::noteOff (channel, note); }

// Mode 1 maps 36 to 27 and mode 0 leaves notes as they are. In the mode change case, 36 starts 27,
// then 40 plays unmapped, and the note-off for 36 must end 27, not look for 36; only 40 remains.
// In the retrigger case the second 36 first releases 27 and then plays as 36. In the foreign
// note-off case 55 and 57 start on the studio before a target is set, so the later note-off for 55
// still goes there and leaves 57.
INSTANTIATE_TEST_SUITE_P (
    LiveMidi, LiveMidiRouting,
    ::testing::Values (
        RouteCase { "mode1Plays36As27OnTheTarget", [] (LiveRig& r) { r.target (r.a, 1); r.inject (on (36)); }, { 27 }, {}, {} },
        RouteCase { "anyInputChannelPlaysTheTarget", [] (LiveRig& r) { r.target (r.b); r.inject (on (64, 10)); }, {}, { 64 }, {} },
        RouteCase { "noteOffEndsTheMappedNoteOnItsTrackAfterATargetChange",
                    [] (LiveRig& r) { r.target (r.a, 1); r.inject (on (36)); r.inject (on (60)); r.target (r.b); r.inject (off (36)); },
                    {}, {}, {} },
        RouteCase { "noteOffEndsTheNoteItStartedAfterAModeChange",
                    [] (LiveRig& r) { r.target (r.a, 1); r.inject (on (36)); r.target (r.a, 0); r.inject (on (40)); r.inject (off (36)); },
                    { 40 }, {}, {} },
        RouteCase { "noteOnWithVelocityZeroIsANoteOff",
                    [] (LiveRig& r) { r.target (r.a); r.inject (on (50)); r.inject (MidiMessage::noteOn (1, 50, (juce::uint8) 0)); },
                    {}, {}, {} },
        RouteCase { "aRetriggerReleasesTheFirstNote",
                    [] (LiveRig& r) { r.target (r.a, 1); r.inject (on (36)); r.target (r.a, 0); r.inject (on (36)); },
                    { 36 }, {}, {} },
        RouteCase { "aRetriggerAfterATargetChangeLeavesOneNote",
                    [] (LiveRig& r) { r.target (r.a); r.inject (on (62)); r.target (r.b); r.inject (on (62)); r.inject (off (62)); },
                    {}, {}, {} },
        RouteCase { "aForeignNoteOffReachesTheStudio",
                    [] (LiveRig& r) { r.inject (on (55)); r.inject (on (57)); r.target (r.a); r.inject (off (55)); },
                    {}, {}, { 57 } },
        RouteCase { "withoutATargetTheStudioPlays", [] (LiveRig& r) { r.target (-1); r.inject (on (48)); }, {}, {}, { 48 } },
        RouteCase { "anAudioTrackTargetLeavesNotesToTheStudio", [] (LiveRig& r) { r.target (r.audio); r.inject (on (48)); }, {}, {}, { 48 } },
        RouteCase { "aRemovedTargetLeavesNotesToTheStudio",
                    [] (LiveRig& r) { r.target (r.a); r.daw.command ("dawRemoveTrack", { r.a }); r.inject (on (49)); }, {}, {}, { 49 } }),
    [] (const auto& info) { return std::string (info.param.name); });

// One message and the synthesiser value it may alter. untouched is that value before the message,
// changed the value after it, and dawTakes tells whether the studio must be left alone.
struct ControlCase
{
    const char* name;
    bool midiTarget;
    MidiMessage message;
    std::function<float (KTRSynthesiser&)> read;
    float untouched, changed;
    bool dawTakes;
};

class LiveMidiControls : public ::testing::TestWithParam<ControlCase> {};

TEST_P (LiveMidiControls, ControllersAndBendsGoToTheTargetOrTheStudio)
{
    const auto& c = GetParam();
    LiveRig rig;
    rig.target (c.midiTarget ? rig.a : -1);
    rig.inject (c.message);
    // What the studio keeps reaches its synthesisers through its live queue at the next block.
    rig.studio.engine->deliverQueuedLiveMidi();

    auto& studioSynth = rig.studio.engine->getChannelSynth (0);
    // With a target, volume 0 gives 0.0 on the track and 1.0 on the studio; without one the two
    // swap. For a swallowed message changed equals untouched, so both sides must still read 1.0.
    EXPECT_NEAR (c.read (rig.track (rig.a)), c.dawTakes && c.changed != c.untouched ? c.changed : c.untouched, 1e-4);
    EXPECT_NEAR (c.read (studioSynth), c.dawTakes ? c.untouched : c.changed, 1e-4);
}

// 16383 is the top of the 14-bit pitch wheel range and is expected to raise the pitch by two
// semitones, a ratio of 2^(2/12), about 1.1225. Channels 3 and 5 show that the input channel
// doesn't matter when there is a target.
INSTANTIATE_TEST_SUITE_P (
    LiveMidi, LiveMidiControls,
    ::testing::Values (
        ControlCase { "volumeReachesTheTarget", true, MidiMessage::controllerEvent (3, 7, 0),
                      [] (KTRSynthesiser& s) { return s.getVolume(); }, 1.0f, 0.0f, true },
        ControlCase { "bendReachesTheTarget", true, MidiMessage::pitchWheel (5, 16383),
                      [] (KTRSynthesiser& s) { return s.getBendRatio(); }, 1.0f, std::pow (2.0f, 2.0f / 12.0f), true },
        // Swallowed: neither the target nor the studio sees it.
        ControlCase { "controller102IsSwallowed", true, MidiMessage::controllerEvent (1, 102, 76),
                      [] (KTRSynthesiser& s) { return s.getNextNoteTranspose(); }, 1.0f, 1.0f, true },
        ControlCase { "withoutATargetVolumeReachesTheStudio", false, MidiMessage::controllerEvent (1, 7, 0),
                      [] (KTRSynthesiser& s) { return s.getVolume(); }, 1.0f, 0.0f, false },
        ControlCase { "withoutATargetBendReachesTheStudio", false, MidiMessage::pitchWheel (1, 16383),
                      [] (KTRSynthesiser& s) { return s.getBendRatio(); }, 1.0f, std::pow (2.0f, 2.0f / 12.0f), false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (LiveMidi, TheHookIsInstalledAndReported)
{
    LiveRig rig;
    EXPECT_EQ (rig.daw.command ("dawIsMidiInputAttached"), juce::var (true));
    // Mode 9 is out of range and reads back as 3, while slot 40 has no track and reads back as -1,
    // meaning no target.
    rig.target (rig.b, 9);
    EXPECT_EQ (rig.daw.command ("dawGetMidiInputTarget"), juce::var (rig.b));
    EXPECT_EQ (rig.daw.engine->getLiveMidi().getNoteMapMode(), 3);
    rig.target (40);
    EXPECT_EQ (rig.daw.command ("dawGetMidiInputTarget"), juce::var (-1));

    // LiveRig's destructor detaches again, so a second detach has to be harmless.
    rig.daw.engine->detachFromStudioEngine();
    EXPECT_EQ (rig.daw.command ("dawIsMidiInputAttached"), juce::var (false));
}

// Run under ThreadSanitizer by CI (the suite name holds "Stress").
TEST (LiveMidiStress, RacingNoteOffsAndTargetChangesReleaseEachNoteOnce)
{
    // The capture records every release the DAW makes: one note-on and exactly one note-off
    // per controller note means no note was released twice nor left hanging.
    LiveRig rig;
    // Both captures start before the first note, since a note-on missing from the record would
    // make its note-off look like a second release.
    rig.daw.command ("dawStartMidiCapture", { rig.a });
    rig.daw.command ("dawStartMidiCapture", { rig.b });

    // Set before the threads start, or the first notes could find no target, go to the studio and
    // leave the final count short.
    rig.target (rig.a);
    constexpr int rounds = 300;
    std::atomic<bool> done { false };

    std::thread retarget ([&]
    {
        for (int i = 0; ! done.load(); ++i)
            rig.target (i % 2 == 0 ? rig.a : rig.b);
    });

    for (int round = 0; round < rounds; ++round)
    {
        for (int note = 30; note < 40; ++note)
            rig.daw.engine->handleStudioMidi (rig.daw.engine.get(), on (note));

        // The two threads release different halves, 30 to 34 and 35 to 39, so each note gets one
        // note-off. The join ends the round before the same notes are played again.
        std::thread offs ([&] { for (int note = 30; note < 35; ++note) rig.daw.engine->handleStudioMidi (rig.daw.engine.get(), off (note)); });
        for (int note = 35; note < 40; ++note)
            rig.daw.engine->handleStudioMidi (rig.daw.engine.get(), off (note));
        offs.join();
    }

    done.store (true);
    // With this thread joined as well, nothing else sends notes or moves the target while the
    // captures are read.
    retarget.join();

    int ons = 0, offsSeen = 0;
    for (const auto slot : { rig.a, rig.b })
    {
        // Counted per slot, so a note started on one track and released on the other shows up as
        // an error on both, even though the totals would match.
        std::map<int, int> balance;
        auto& track = rig.daw.engine->getTracks()[slot];

        // Each event is a note-on or a note-off; pairing per note must balance exactly.
        const auto events = track.getCapturedEvents();
        for (const auto& e : events)
        {
            balance[e.note] += e.noteOn ? 1 : -1;
            ASSERT_GE (balance[e.note], 0) << "a note was released twice on slot " << slot;
            (e.noteOn ? ons : offsSeen)++;
        }

        for (const auto& [note, open] : balance)
            EXPECT_EQ (open, 0) << "note " << note << " left hanging on slot " << slot;
        EXPECT_TRUE (heldNotes (track).empty());
    }

    EXPECT_EQ (ons, offsSeen);
    // 300 rounds of 10 notes make 3000 note-ons over both tracks.
    EXPECT_EQ (ons, rounds * 10); // the target is always a MIDI track: the DAW takes every note
}
} // namespace
} // namespace ktr
