/*
 * Checks how played notes become a MIDI clip. Arming a track opens an empty list, each note event
 * adds its beat to it, and finishing pairs note-ons with note-offs, disarms, empties the list and
 * answers the clip's id, or -1 if no note was played. The first suite calls the track directly
 * with chosen beats. The others use the page's commands, where the beat comes from the transport
 * and the outcome is read from the answer, the log and the track's state.
 */
#include "tests/daw/DawTestRig.h"

#include <gtest/gtest.h>

#include <limits>

namespace ktr
{
namespace
{
// Beats are absolute positions on the timeline, unlike the clip-relative ones in Expected. An
// event before beat 0 is possible.
struct Played
{
    double beat;
    int note;
    bool on;
    int velocity = 100;
};

// A start is the played or quantised beat minus the clip's start: a note at 4.2 in a clip that
// begins at 3.0 is expected at 1.2.
struct Expected
{
    double start, length;
    int note, velocity;
};

// bar and grid are lengths in beats. A grid of 0 leaves the times as played, and a bar of 0 counts
// as four beats, so a note at 5.0 then gives a clip that starts at 4.0.
struct CaptureCase
{
    const char* name;
    double bar, grid;
    std::vector<Played> events;
    int expectedId; // -1: no clip
    double clipStart, clipLength;
    std::vector<Expected> notes; // relative to the clip, sorted by start
};

class MidiCapture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P (MidiCapture, PlayedNotesBecomeOneClipOnWholeBars)
{
    const auto& c = GetParam();
    test::DawRig rig;
    const auto slot = rig.addToneTrack();
    auto& track = rig.engine->getTracks()[slot];

    track.armMidiCapture();
    // Events have to come after arming and in the order played, since pairing depends on it.
    // Values out of range are passed in on purpose: note 300 and velocity 500 must both end as
    // 127, and the note-off for 300 must still find its note-on.
    for (const auto& e : c.events)
        track.captureMidiEvent (e.beat, e.note, e.velocity, e.on);

    // A note-off closes the latest open note-on of its key: with ons at 0.0 and 1.0 and offs at
    // 1.5 and 3.0, the lengths are 3.0 and 0.5. A note still held ends at the last event, so one
    // from 1.0 with a last event at 3.5 lasts 2.5. If the held note is itself the last event, that
    // would be zero, and it gets 0.25 instead.
    const auto id = track.finishMidiCapture (c.bar, c.grid);
    EXPECT_FALSE (track.captureArmed.load());
    EXPECT_TRUE (track.getCapturedEvents().empty());
    // An ASSERT, because the id is used to fetch the clip below. The first clip of a new track has
    // id 1.
    ASSERT_EQ (id, c.expectedId);

    if (id < 0)
    {
        EXPECT_EQ (track.getNumMidiClips(), 0);
        return;
    }

    const auto clip = track.copyMidiClip (id);
    ASSERT_TRUE (clip.has_value());
    EXPECT_DOUBLE_EQ (clip->start, c.clipStart);
    EXPECT_DOUBLE_EQ (clip->length, c.clipLength);
    EXPECT_FLOAT_EQ (clip->gain, 1.0f);
    // The loop below indexes both lists by the expected size, so a different count has to end the
    // test here.
    ASSERT_EQ (clip->notes.size(), c.notes.size());

    for (size_t i = 0; i < c.notes.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_NEAR (clip->notes[i].start, c.notes[i].start, 1e-9);
        EXPECT_NEAR (clip->notes[i].length, c.notes[i].length, 1e-9);
        EXPECT_EQ (clip->notes[i].note, c.notes[i].note);
        EXPECT_EQ (clip->notes[i].velocity, c.notes[i].velocity);
    }
}

// NaN makes every ordered comparison false, so a check such as grid <= 0 would let it through to
// the rounding. The row that uses it expects the played times unchanged.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P (
    MidiCapture, MidiCapture,
    ::testing::Values (
        CaptureCase { "threeFourBarsFrom4Point2To7Point9", 3.0, 0.0, { { 4.2, 60, true }, { 7.9, 60, false } }, 1, 3.0, 6.0,
                      { { 1.2, 3.7, 60, 100 } } },
        CaptureCase { "gridMovesTheStartAndKeepsThePlayedLength", 4.0, 0.25, { { 1.12, 62, true }, { 1.62, 62, false } }, 1, 0.0, 4.0,
                      { { 1.0, 0.5, 62, 100 } } },
        CaptureCase { "aNanGridQuantisesNothing", 4.0, nan, { { 1.12, 62, true }, { 1.62, 62, false } }, 1, 0.0, 4.0,
                      { { 1.12, 0.5, 62, 100 } } },
        CaptureCase { "aHeldNoteLastsToTheLastEvent", 4.0, 0.0, { { 1.0, 60, true }, { 2.0, 64, true }, { 3.5, 64, false } }, 1, 0.0, 4.0,
                      { { 1.0, 2.5, 60, 100 }, { 2.0, 1.5, 64, 100 } } },
        CaptureCase { "aHeldLastNoteLastsAQuarterBeat", 4.0, 0.0, { { 2.0, 60, true } }, 1, 0.0, 4.0, { { 2.0, 0.25, 60, 100 } } },
        CaptureCase { "sixEightBarsAreThreeBeats", 3.0, 0.0, { { 4.0, 60, true }, { 5.0, 60, false } }, 1, 3.0, 3.0,
                      { { 1.0, 1.0, 60, 100 } } },
        CaptureCase { "noEventsMakeNoClip", 4.0, 0.0, {}, -1, 0, 0, {} },
        CaptureCase { "onlyNoteOffsMakeNoClip", 4.0, 0.0, { { 1.0, 60, false }, { 2.0, 61, false } }, -1, 0, 0, {} },
        CaptureCase { "aRepeatedKeyPairsLastInFirstOut", 4.0, 0.0,
                      { { 0.0, 60, true, 10 }, { 1.0, 60, true, 20 }, { 1.5, 60, false }, { 3.0, 60, false } }, 1, 0.0, 4.0,
                      { { 0.0, 3.0, 60, 10 }, { 1.0, 0.5, 60, 20 } } },
        CaptureCase { "aZeroBarCountsAsFourBeats", 0.0, 0.0, { { 5.0, 60, true }, { 6.0, 60, false } }, 1, 4.0, 4.0,
                      { { 1.0, 1.0, 60, 100 } } },
        CaptureCase { "aNoteAcrossABarLineGrowsTheClip", 4.0, 0.0, { { 3.0, 60, true }, { 9.0, 60, false } }, 1, 0.0, 12.0,
                      { { 3.0, 6.0, 60, 100 } } },
        CaptureCase { "outOfRangeEventsAreClamped", 4.0, 0.0, { { 0.5, 300, true, 500 }, { 1.0, 300, false } }, 1, 0.0, 4.0,
                      { { 0.5, 0.5, 127, 127 } } },
        CaptureCase { "anEarlyNoteRoundedBelowZeroStartsAtZero", 4.0, 1.0, { { -0.2, 60, true }, { 0.3, 60, false } }, 1, 0.0, 4.0,
                      { { 0.0, 0.5, 60, 100 } } }),
    [] (const auto& info) { return std::string (info.param.name); });

/** Positions the stopped transport at a beat (a seek is applied at the next block). */
void moveTo (test::DawRig& rig, double beat)
{
    rig.command ("dawSeekBeats", { beat });
    rig.render (128);
}

TEST (MidiCaptureCommands, NotesFromThePageAreCapturedAtTheTransportPositionInSixEight)
{
    test::DawRig rig;
    const auto slot = rig.addToneTrack();
    rig.command ("dawSetTimeSignature", { 6, 8 });
    rig.command ("dawStartMidiCapture", { slot });
    EXPECT_EQ (rig.engine->getLastLoadLog(), juce::String::fromUTF8 ("⏺️ Captura MIDI armada no slot ") + juce::String (slot) + ".");

    moveTo (rig, 4.0);
    rig.command ("dawNoteOn", { slot, 60, 127 });
    moveTo (rig, 5.0);
    rig.command ("dawNoteOff", { slot, 60 });

    // The second argument is the grid, here none. The bar length comes from the time signature, 6
    // * 4 / 8 = 3 beats, so the note from 4.0 to 5.0 lies in the bar from 3.0 to 6.0.
    const auto id = (int) rig.command ("dawStopMidiCapture", { slot, 0.0 });
    ASSERT_EQ (id, 1);
    EXPECT_EQ (rig.engine->getLastLoadLog(), juce::String::fromUTF8 ("✅ Take gravado: clip 1 no slot ") + juce::String (slot) + ".");

    const auto clip = rig.engine->getTracks()[slot].copyMidiClip (id);
    ASSERT_TRUE (clip.has_value());
    EXPECT_DOUBLE_EQ (clip->start, 3.0); // a 6/8 bar is 3 beats: integer division would make it 0 or 4
    EXPECT_DOUBLE_EQ (clip->length, 3.0);
    ASSERT_EQ (clip->notes.size(), 1u);
    EXPECT_EQ (clip->notes[0].velocity, 127);
}

// act runs a whole sequence of commands and returns the number to compare, so one table holds
// cases of different length. It is the stop's answer except in the last row, which returns the
// armed flag.
struct StopCase
{
    const char* name;
    std::function<int (test::DawRig&, int slot)> act;
    int answer;
    const char* log; // null: the log keeps what it had
};

class MidiCaptureStops : public ::testing::TestWithParam<StopCase> {};

TEST_P (MidiCaptureStops, AStopWithoutNotesAnswersMinusOne)
{
    test::DawRig rig;
    const auto slot = rig.addToneTrack();
    // A known text in the log lets the rows with a null log show that the command wrote nothing.
    rig.engine->setLastLoadLog ("before");

    EXPECT_EQ (GetParam().act (rig, slot), GetParam().answer);
    EXPECT_EQ (rig.engine->getLastLoadLog(), GetParam().log != nullptr ? juce::String::fromUTF8 (GetParam().log) : juce::String ("before"));
}

INSTANTIATE_TEST_SUITE_P (
    MidiCapture, MidiCaptureStops,
    ::testing::Values (
        StopCase { "unarmed", [] (test::DawRig& r, int s) { return (int) r.command ("dawStopMidiCapture", { s }); }, -1,
                   "ℹ️ Captura encerrada sem notas — nenhum clip criado." },
        StopCase { "armedWithoutNotes", [] (test::DawRig& r, int s) { r.command ("dawStartMidiCapture", { s }); return (int) r.command ("dawStopMidiCapture", { s }); }, -1,
                   "ℹ️ Captura encerrada sem notas — nenhum clip criado." },
        StopCase { "cancelledDropsTheNotes",
                   [] (test::DawRig& r, int s)
                   {
                       // The cancel drops the note-on and disarms. The note-off that follows must
                       // not bring the note back, so the stop has nothing to make a clip from.
                       r.command ("dawStartMidiCapture", { s });
                       r.command ("dawNoteOn", { s, 60, 100 });
                       r.command ("dawCancelMidiCapture", { s });
                       r.command ("dawNoteOff", { s, 60 });
                       return (int) r.command ("dawStopMidiCapture", { s });
                   },
                   -1, "ℹ️ Captura encerrada sem notas — nenhum clip criado." },
        StopCase { "rearmingDropsEarlierNotes",
                   [] (test::DawRig& r, int s)
                   {
                       // The second start begins a new take on a track that is already armed, and
                       // the note of the first take must not leak into it.
                       r.command ("dawStartMidiCapture", { s });
                       r.command ("dawNoteOn", { s, 60, 100 });
                       r.command ("dawStartMidiCapture", { s });
                       return (int) r.command ("dawStopMidiCapture", { s });
                   },
                   -1, "ℹ️ Captura encerrada sem notas — nenhum clip criado." },
        StopCase { "inactiveSlot", [] (test::DawRig& r, int) { return (int) r.command ("dawStopMidiCapture", { 20 }); }, -1, nullptr },
        StopCase { "slotOutOfRange", [] (test::DawRig& r, int) { return (int) r.command ("dawStopMidiCapture", { 99 }); }, -1, nullptr },
        StopCase { "audioTrackRefused",
                   [] (test::DawRig& r, int)
                   {
                       // Only the flag shows whether the start was refused: 0 means that the audio
                       // track was never armed.
                       const auto audio = (int) r.command ("dawAddAudioTrack", { "a" });
                       r.command ("dawStartMidiCapture", { audio });
                       return (int) r.engine->getTracks()[audio].captureArmed.load();
                   },
                   0, "❌ ERRO (rec): captura MIDI só em faixas MIDI." }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (MidiCaptureCommands, ResetDisarms)
{
    test::DawRig rig;
    const auto slot = rig.addToneTrack();
    rig.command ("dawStartMidiCapture", { slot });
    rig.command ("dawNoteOn", { slot, 60, 100 });
    rig.command ("dawRemoveTrack", { slot });

    // The slot can still be indexed after its track is removed. Its flag and events must be
    // cleared, or the next track in this slot would begin with an old take.
    auto& track = rig.engine->getTracks()[slot];
    EXPECT_FALSE (track.captureArmed.load());
    EXPECT_TRUE (track.getCapturedEvents().empty());
}

// A juce::var lets a row hold a number, a text or nothing; a void one stands for an argument that
// is left out.
struct VelocityCase
{
    const char* name;
    juce::var velocity;
    int captured; // -1: refused, nothing played
};

class NoteOnVelocity : public ::testing::TestWithParam<VelocityCase> {};

TEST_P (NoteOnVelocity, IsClampedToTheMidiRangeAndANonFiniteOneIsRefused)
{
    test::DawRig rig;
    const auto slot = rig.addToneTrack();
    rig.command ("dawStartMidiCapture", { slot });
    // The argument is omitted, not passed as void, so that the command's own default of 100 is
    // what gets tested.
    if (GetParam().velocity.isVoid())
        rig.command ("dawNoteOn", { slot, 69 });
    else
        rig.command ("dawNoteOn", { slot, 69, GetParam().velocity });

    const auto events = rig.engine->getTracks()[slot].getCapturedEvents();

    // A refusal must leave no event behind and name the command in the log.
    if (GetParam().captured < 0)
    {
        EXPECT_TRUE (events.empty());
        EXPECT_TRUE (rig.engine->getLastLoadLog().contains ("dawNoteOn"));
        return;
    }

    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].velocity, GetParam().captured);

    // A clamped velocity still sounds: 500 outside every layer would be silence.
    const auto left = rig.renderLeft (4800, 128);
    float peak = 0.0f;
    for (auto s : left)
        peak = juce::jmax (peak, std::abs (s));

    // Velocity 1, which -20 is clamped to, is left out, since a note that soft need not reach this
    // level.
    if (GetParam().captured > 1)
        EXPECT_GT (peak, 0.05f);
}

// A negative velocity becomes 1 and not 0, because a MIDI note-on with velocity 0 means note-off.
// The text "nan" has its own row: it arrives as a string and is not a number until converted, so a
// check on doubles alone would miss it.
INSTANTIATE_TEST_SUITE_P (
    MidiCapture, NoteOnVelocity,
    ::testing::Values (VelocityCase { "default", juce::var(), 100 },
                       VelocityCase { "inRange", juce::var (64), 64 },
                       VelocityCase { "above127", juce::var (500), 127 },
                       VelocityCase { "negative", juce::var (-20), 1 },
                       VelocityCase { "nan", juce::var (std::numeric_limits<double>::quiet_NaN()), -1 },
                       VelocityCase { "infinite", juce::var (std::numeric_limits<double>::infinity()), -1 },
                       VelocityCase { "nanText", juce::var ("nan"), -1 }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace ktr
