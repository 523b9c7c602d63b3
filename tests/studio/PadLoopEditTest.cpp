/*
 * Checks edits to a pad's stored MIDI loop in two ways: by reading the loop back as plain event
 * records, and by rendering blocks and looking at the sample on which each note came out. An edit
 * goes through a helper that returns after its background work is done, so the loop read next is
 * the edited one. The live cases start the pad, render up to a known position, edit between two
 * blocks and render on. With the rig's default 375-sample blocks at 48 kHz, 128 blocks make 1.0 of
 * loop time, or 48000 samples.
 */
#include "tests/studio/PadTestRig.h"

#include "studio/pads/PadLoopEdits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

// Drum grids, reversing and time scaling of pad loops, through the dispatcher (their workers
// run on detached threads; the tests wait for them) and the callback.

namespace ktr
{
namespace
{
using test::LoopNote;
using test::makeLoop;
using test::PadRig;

// One MIDI message as plain numbers, so that expected loops can be written as literals and
// compared field by field.
struct Ev
{
    double time;
    int status, note, velocity;
};

std::vector<Ev> eventsOf (const juce::MidiMessageSequence& loop)
{
    std::vector<Ev> out;
    for (int i = 0; i < loop.getNumEvents(); ++i)
    {
        const auto& m = loop.getEventPointer (i)->message;
        // Messages shorter than three bytes get 0 for what they lack. The end-of-track event is
        // the raw bytes ff 2f 00, so it shows up as status 0xff, note 0x2f, velocity 0, which is
        // how the expected lists spell it.
        out.push_back ({ m.getTimeStamp(), m.getRawData()[0], m.getRawDataSize() > 1 ? m.getRawData()[1] : 0,
                         m.getRawDataSize() > 2 ? m.getRawData()[2] : 0 });
    }
    return out;
}

// Compares time, status and note in order; velocity is left out. The size check comes first
// because the loop indexes both lists by the first one's size, and its failure leaves this helper
// but not the calling test.
void expectSameLoop (const juce::MidiMessageSequence& a, const juce::MidiMessageSequence& b)
{
    const auto x = eventsOf (a), y = eventsOf (b);
    ASSERT_EQ (x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        EXPECT_NEAR (x[i].time, y[i].time, 1e-9) << i;
        EXPECT_EQ (x[i].status, y[i].status) << i;
        EXPECT_EQ (x[i].note, y[i].note) << i;
    }
}

struct EditRig : PadRig
{
    juce::var run (const juce::String& name, const CommandParams& params)
    {
        // The command can return before its worker has stored the new loop, so the wait must come
        // before a test reads the pad. The returned value is the command's own, taken before the
        // wait.
        auto result = command (name, params);
        engine().waitForDetachedWork();
        return result;
    }

    juce::MidiMessageSequence loopOf (int c, int p) { return pads().copyPadLoop (c, p); }
};

juce::String grid (const char* text) { return juce::String::fromUTF8 (text); }

//==============================================================================
struct GridCase
{
    // Becomes part of the googletest name, so it must be unique within the suite and use only
    // letters, digits and underscores.
    const char* name;
    const char* json;
    std::vector<Ev> expected; ///< the loop's events (status for channel 3, i.e. MIDI channel 4)
};

// googletest finds this by argument lookup and prints the name in place of the struct's raw bytes.
inline void PrintTo (const GridCase& c, std::ostream* os) { *os << c.name; }

class DrumGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P (DrumGrid, BuildsTheLoopOfItsSteps)
{
    const auto& c = GetParam();
    EditRig rig;
    rig.run ("injectDrumGrid", { 3, 7, grid (c.json) });
    const auto got = eventsOf (rig.loopOf (3, 7));

    ASSERT_EQ (got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_NEAR (got[i].time, c.expected[i].time, 1e-9) << i;
        EXPECT_EQ (got[i].status, c.expected[i].status) << i;
        EXPECT_EQ (got[i].note, c.expected[i].note) << i;
        EXPECT_EQ (got[i].velocity, c.expected[i].velocity) << i;
    }
}

// A step is 0.125 long and the end event falls at the step count times that: 8 steps end at 1.0, 4
// at 0.5. A lone hit lasts 0.1; the hit at 0.5 followed by one -1 covers two steps and lasts
// 0.2375. Velocity is the step value times 127, so 0.5 gives 63.5 and is stored as 64. An empty
// expected list means that the pad, which was never loaded, still has no events.
INSTANTIATE_TEST_SUITE_P (
    Grids, DrumGrid,
    ::testing::Values (
        GridCase { "KickWithAnExtendedHit", R"({"Kick": [1, 0, 0, 0, 1, -1, 0, 0]})",
                   { { 0.0, 0x93, 36, 127 }, { 0.1, 0x83, 36, 0 }, { 0.5, 0x93, 36, 127 }, { 0.7375, 0x83, 36, 0 }, { 1.0, 0xff, 0x2f, 0 } } },
        GridCase { "NumberedKey", R"({"N35": [1]})", { { 0.0, 0x93, 35, 127 }, { 0.1, 0x83, 35, 0 }, { 0.125, 0xff, 0x2f, 0 } } },
        GridCase { "HalfVelocityRoundsToEven", R"({"Snare": [0, 0.5]})",
                   { { 0.125, 0x93, 38, 64 }, { 0.225, 0x83, 38, 0 }, { 0.25, 0xff, 0x2f, 0 } } },
        GridCase { "LowerCaseNameIgnored", R"({"kick": [1, 1]})", {} },
        GridCase { "LeadingZeroIgnored", R"({"N036": [1], "N128": [1]})", {} },
        GridCase { "NonArrayValueSkipped", R"({"Kick": 1, "Clap": [0, 0, 0, 1]})",
                   { { 0.375, 0x93, 39, 127 }, { 0.475, 0x83, 39, 0 }, { 0.5, 0xff, 0x2f, 0 } } }),
    [] (const auto& info) { return std::string (info.param.name); });

class DrumGridRefused : public ::testing::TestWithParam<const char*> {};

TEST_P (DrumGridRefused, NotAnObjectLeavesTheLoop)
{
    EditRig rig;
    const auto old = makeLoop (2.0, { { 0.0, 0.5, 60 } });
    rig.load (3, 7, old);
    rig.run ("injectDrumGrid", { 3, 7, grid (GetParam()) });
    expectSameLoop (rig.loopOf (3, 7), old);
}

// Some of these are valid JSON but not an object: an array, a number and a quoted string. They
// must be refused just like text that does not parse.
INSTANTIATE_TEST_SUITE_P (Texts, DrumGridRefused, ::testing::Values ("[1, 0, 1]", "not json", "", "42", "\"Kick\""));

TEST (DrumGridLive, AGridInjectedIntoAPlayingPadKeepsItsPhase)
{
    // The edit lands at 0.5, after the new kick at 0.0 and before the snare at 1.0. A pad that
    // keeps its position therefore plays the snare first and the kick only on the next pass; one
    // that restarted would play the kick at once.
    EditRig rig;
    rig.load (2, 0, makeLoop (2.0, { { 0.0, 0.1, 60 }, { 1.0, 1.1, 61 } }));
    rig.command ("playPad", { 2, 0 });
    rig.renderBlocks (64); // 0.5 into the pass

    // One bar: a snare on beat 3 (step 8, 1.0) and a kick on the downbeat.
    rig.run ("injectDrumGrid", { 2, 0, grid (R"({"Kick": [1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], "Snare": [0, 0, 0, 0, 0, 0, 0, 0, 1]})") });
    rig.renderBlocks (300);

    const auto ons = rig.noteOns (2);
    ASSERT_GE (ons.size(), 3u);
    EXPECT_EQ (ons[0].data1, 60);
    EXPECT_EQ (ons[1].data1, 38);
    EXPECT_EQ (ons[1].sample, 48000); // beat 3 of the same bar
    EXPECT_EQ (ons[2].data1, 36);
    EXPECT_EQ (ons[2].sample, 96000); // the next downbeat
}

TEST (DrumGridLive, TheGridTextFedBackGivesTheSameGrid)
{
    // The first grid uses drum names but is read back with N-number keys, so the comparison is
    // between two texts the engine wrote. The copy goes to another pad, so the second text cannot
    // come from the first pad's loop. The step 0.7874015748 is 100/127, a velocity that is neither
    // full nor half.
    EditRig rig;
    rig.run ("injectDrumGrid", { 0, 5, grid (R"({"Kick": [1, 0, 0, 0, 0.7874015748, -1, 0, 0], "HiHatClosed": [0.5, 0.25, 0.5, 0.25, 0.5, 0.25, 0.5, 0.25]})") });
    const auto first = rig.command ("getPadGridJson", { 0, 5 }).toString();
    ASSERT_TRUE (first.contains ("\"N36\"") && first.contains ("\"N42\"")) << first;

    rig.run ("injectDrumGrid", { 0, 6, first });
    EXPECT_EQ (rig.command ("getPadGridJson", { 0, 6 }).toString(), first);
}

//==============================================================================
TEST (PadReverse, ANoteAtTheStartPlaysAtTheEndOfTheLoop)
{
    EditRig rig;
    const auto original = makeLoop (2.0, { { 0.0, 0.1, 60 }, { 0.5, 1.0, 64 } });
    rig.load (1, 0, original);
    rig.run ("reversePadMidi", { 1, 0 });

    const auto reversed = rig.loopOf (1, 0);
    EXPECT_DOUBLE_EQ (reversed.getEndTime(), 2.0);
    EXPECT_DOUBLE_EQ (rig.pads().pad (1, 0).length.load(), 2.0);

    // Every note-off follows its note-on; the end event stays last.
    juce::MidiMessageSequence linked (reversed);
    // Links each note-on to its note-off on a copy, since the loop itself is const here. A
    // note-off sorted ahead of its note-on would leave that link null.
    linked.updateMatchedPairs();
    for (int i = 0; i < linked.getNumEvents(); ++i)
        if (const auto* e = linked.getEventPointer (i); e->message.isNoteOn())
        {
            ASSERT_NE (e->noteOffObject, nullptr);
            EXPECT_GT (e->noteOffObject->message.getTimeStamp(), e->message.getTimeStamp());
        }
    EXPECT_TRUE (reversed.getEventPointer (reversed.getNumEvents() - 1)->message.isEndOfTrackMetaEvent());

    rig.command ("playPad", { 1, 0 });
    // 260 blocks are 97500 samples: past the last note-off near 96000, but short of 144000, where
    // the second pass plays its first note. That is why exactly four events are expected.
    rig.renderBlocks (260);

    std::vector<test::PadEvent> notes;
    for (const auto& e : rig.events)
        if (e.channel == 1)
            notes.push_back (e);

    ASSERT_EQ (notes.size(), 4u); // two notes in the first pass
    EXPECT_TRUE (notes[0].isNoteOn());
    EXPECT_EQ (notes[0].data1, 64);
    EXPECT_EQ (notes[0].sample, 48000); // 2.0 - 1.0
    EXPECT_EQ (notes[1].data1, 64);
    EXPECT_TRUE (notes[1].isNoteOff());
    EXPECT_EQ (notes[1].sample, 72000); // 2.0 - 0.5
    EXPECT_TRUE (notes[2].isNoteOn());
    EXPECT_EQ (notes[2].data1, 60);
    EXPECT_NEAR ((double) notes[2].sample, 91200.0, 1.0); // 1.9 (the offset is truncated)
    EXPECT_TRUE (notes[3].isNoteOff());
    EXPECT_EQ (notes[3].data1, 60);
    EXPECT_NEAR ((double) notes[3].sample, 96000.0, 1.0); // released at the loop end, not a pass later

    // A note from s to e in a loop of length L moves to L - e up to L - s, so reversing again
    // restores it: 0.5 to 1.0 becomes 1.0 to 1.5 and then 0.5 to 1.0.
    rig.run ("reversePadMidi", { 1, 0 });
    expectSameLoop (rig.loopOf (1, 0), original);
}

TEST (PadReverse, ANoteEndingAtTheStartFoldsToTheStart)
{
    // A zero-length note at 0 would land on the loop end, where it never plays.
    const auto out = padloops::reversed (makeLoop (2.0, { { 0.0, 0.0, 50 }, { 1.0, 2.0, 52 } }));
    const auto ev = eventsOf (out);
    // Two note-ons, two note-offs and the end event: the zero-length note must be moved, not
    // dropped.
    ASSERT_EQ (ev.size(), 5u);
    for (const auto& e : ev)
        if ((e.status & 0xf0) == 0x90)
            EXPECT_LT (e.time, 2.0) << e.note;
    EXPECT_DOUBLE_EQ (out.getEndTime(), 2.0);
}

//==============================================================================
TEST (PadScale, DoublingStretchesTheLoopAndRestartsThePad)
{
    EditRig rig;
    rig.load (4, 1, makeLoop (2.0, { { 0.0, 0.1, 60 }, { 1.0, 1.1, 62 } }));
    rig.command ("playPad", { 4, 1 });
    rig.renderBlocks (64);
    rig.run ("scalePadMidiTime", { 4, 1, 2.0 });

    EXPECT_DOUBLE_EQ (rig.pads().pad (4, 1).length.load(), 4.0);
    EXPECT_DOUBLE_EQ (rig.pads().pad (4, 1).position.load(), 0.0);
    EXPECT_TRUE (rig.command ("getPadIsPlaying", { 4, 1 }));

    // Counted after the edit but before more rendering, so it holds just the note from the old
    // loop's start. The 300 blocks that follow cover 2.34 of the new 4.0 pass, enough for its
    // notes at 0.0 and 2.0 and too short for a wrap.
    const auto before = rig.noteOns (4).size();
    rig.renderBlocks (300);
    const auto ons = rig.noteOns (4);
    ASSERT_EQ (ons.size(), before + 2);
    EXPECT_EQ (ons[before].sample, 64 * 375);
    EXPECT_EQ (ons[before + 1].sample, 64 * 375 + 96000); // 2.0 after the restart
}

class PadScaleRefused : public ::testing::TestWithParam<double> {};

TEST_P (PadScaleRefused, ChangesNothing)
{
    EditRig rig;
    const auto old = makeLoop (2.0, { { 0.0, 0.1, 60 }, { 1.0, 1.1, 62 } });
    rig.load (4, 1, old);
    rig.command ("playPad", { 4, 1 });
    rig.renderBlocks (64);
    // Nothing is rendered between this reading and the check, so a difference could come only from
    // the command, such as a restart.
    const auto position = rig.pads().pad (4, 1).position.load();

    rig.run ("scalePadMidiTime", { 4, 1, GetParam() });
    expectSameLoop (rig.loopOf (4, 1), old);
    EXPECT_DOUBLE_EQ (rig.pads().pad (4, 1).position.load(), position);
    EXPECT_DOUBLE_EQ (rig.pads().pad (4, 1).length.load(), 2.0);
}

// 1.0e308 is finite, but times the loop length of 2.0 it overflows to infinity, so testing the
// factor alone would not catch it. A factor of 1.0 must also leave the position alone rather than
// restart the pad.
INSTANTIATE_TEST_SUITE_P (Factors, PadScaleRefused,
                          ::testing::Values (0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                             1.0e308, 1.0));
} // namespace
} // namespace ktr
