/*
 * Describes takes as lists of Hit values and checks what becomes of them at two levels. The Seal
 * tests turn the hits into a MIDI sequence with takeOf, call noterecording::seal directly and read
 * the fields of its result, with no engine involved. The LiveTake tests go through LiveRig: they
 * arm a pad with startNoteRecording, let play send the hits and render, end the take by command,
 * then read the status text and a copy of the pad's loop. They share the global testClock, which
 * LiveRig resets and play moves, so only one LiveRig may be in use at a time.
 */
#include "tests/studio/PadTestRig.h"

#include "tests/studio/ToneSound.h"

#include "studio/pads/NoteRecordingSeal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

// Note recording into pads: the seal (grid, offset, quantisation, double hits, ends, evening,
// lengths) on takes made by the tests, and takes played live through "noteOn" into armed pads
// and the callback, fresh and overdubbed, with the pad running, stopped or never started.

namespace ktr
{
namespace
{
using noterecording::SealInput;
using test::makeLoop;
using test::PadRig;

// Times are seconds from the start of the take, or from the call to play in the live tests. With
// just two values, { 0.0, 0.1 } is note 60 at velocity 100.
struct Hit
{
    double on, off; ///< off < 0: no note-off (held past the stop)
    int note = 60;
    int velocity = 100;
};

juce::MidiMessageSequence takeOf (const std::vector<Hit>& hits, int midiChannel = 1)
{
    juce::MidiMessageSequence take;
    for (const auto& h : hits)
    {
        // The cast picks the JUCE overload that takes velocity as 0 to 127; the other one takes a
        // float from 0 to 1.
        take.addEvent (juce::MidiMessage::noteOn (midiChannel, h.note, (juce::uint8) h.velocity), h.on);
        // A held hit adds no note-off at all, so the seal has to supply the end itself.
        if (h.off >= 0.0)
            take.addEvent (juce::MidiMessage::noteOff (midiChannel, h.note), h.off);
    }
    take.sort();
    return take;
}

/** Copies of the note-ons (the loop may be a temporary). */
std::vector<juce::MidiMessage> onsOf (const juce::MidiMessageSequence& loop)
{
    std::vector<juce::MidiMessage> ons;
    for (int i = 0; i < loop.getNumEvents(); ++i)
        if (loop.getEventPointer (i)->message.isNoteOn())
            ons.push_back (loop.getEventPointer (i)->message);
    return ons;
}

//==============================================================================
struct SealCase
{
    // Also becomes part of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char* name;
    std::vector<Hit> hits;
    bool drum;
    int expectedD;     ///< 0: 3 or 6
    double expectedTL;
    int expectedOns;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SealCase; without it a failure would print the raw bytes of the struct.
inline void PrintTo (const SealCase& c, std::ostream* os) { *os << c.name; }

class Seal : public ::testing::TestWithParam<SealCase> {};

TEST_P (Seal, GridLengthAndKeptNotes)
{
    const auto& c = GetParam();
    SealInput in;
    in.take = takeOf (c.hits);
    in.drum = c.drum;
    const auto r = noterecording::seal (in);

    ASSERT_FALSE (r.empty);
    // Onsets 1/6 s apart fit a 0.5 s beat split in 3 (steps of 0.1667 s) as well as one split in 6
    // (0.0833 s), so either value is right.
    if (c.expectedD == 0)
        EXPECT_TRUE (r.d == 3 || r.d == 6) << r.d;
    else
        EXPECT_EQ (r.d, c.expectedD);
    EXPECT_NEAR (r.TL, c.expectedTL, 1e-9);
    EXPECT_EQ ((int) onsOf (r.loop).size(), c.expectedOns);
    // getEndTime is the timestamp of the last event, so this holds only if the sealed loop has an
    // event exactly at TL, after the last note has ended.
    EXPECT_NEAR (r.loop.getEndTime(), c.expectedTL, 1e-9);
}

// Eighths 0.25 s apart would also fit a beat split in 2, yet d must be 8. The two double-hit cases
// put the same 10 ms gap through melodic and drum material, and three hits must leave two note-ons
// in both.
INSTANTIATE_TEST_SUITE_P (
    Takes, Seal,
    ::testing::Values (
        SealCase { "EighthsAtOneTwentyTakeTheFinestGrid", { { 0.0, 0.1 }, { 0.25, 0.35 }, { 0.5, 0.6 }, { 0.75, 0.85 } }, false, 8, 1.0, 4 },
        SealCase { "Triplets", { { 0.0, 0.1, 60 }, { 1.0 / 6, 0.25, 62 }, { 2.0 / 6, 0.4, 64 }, { 0.5, 0.6, 60 }, { 4.0 / 6, 0.7, 62 }, { 5.0 / 6, 0.9, 64 } }, false, 0, 1.0, 6 },
        SealCase { "DoubleHitWithinTenMilliseconds", { { 0.0, 0.1 }, { 0.01, 0.1 }, { 0.5, 0.6 } }, false, 8, 1.0, 2 },
        SealCase { "DrumChannelDoubleHit", { { 0.0, 0.1, 36 }, { 0.01, 0.1, 36 }, { 0.5, 0.6, 38 } }, true, 8, 1.0, 2 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (SealDetails, AHeldNoteEndsJustBeforeTheLoopEnd)
{
    SealInput in;
    in.take = takeOf ({ { 0.0, 0.1 }, { 0.25, -1.0, 64 } });
    const auto r = noterecording::seal (in);
    // A copy, because r is const and updateMatchedPairs has to write the links from note-ons to
    // note-offs that are read below.
    juce::MidiMessageSequence loop (r.loop);
    loop.updateMatchedPairs();

    for (int i = 0; i < loop.getNumEvents(); ++i)
        if (const auto* e = loop.getEventPointer (i); e->message.isNoteOn() && e->message.getNoteNumber() == 64)
        {
            // An unmatched note-on has a null noteOffObject, so the test must stop here before the
            // next line follows it.
            ASSERT_NE (e->noteOffObject, nullptr);
            EXPECT_NEAR (e->noteOffObject->message.getTimeStamp(), r.TL - 0.001, 1e-9);
        }
}

TEST (SealDetails, SteadyLatenessIsRemoved)
{
    std::vector<Hit> hits;
    // The first onset is exact and the other seven are 10 ms late: 0.3, 0.56, 0.81 and so on. The
    // 0.3 s lead-in is no multiple of 0.125, so the grid check below also shows that it was taken
    // out.
    for (int i = 0; i < 8; ++i)
        hits.push_back ({ 0.3 + i * 0.25 + (i == 0 ? 0.0 : 0.01), 0.3 + i * 0.25 + 0.1, 60 + i });
    SealInput in;
    in.take = takeOf (hits);
    const auto r = noterecording::seal (in);
    // A plain mean of the eight deviations would give 0.00875, so the one exact onset must not
    // pull D down.
    EXPECT_NEAR (r.D, 0.01, 1e-9);
    // Adding 1e-9 keeps an onset that is a rounding error below a step from leaving a remainder
    // near 0.125 instead of near 0.
    for (const auto& on : onsOf (r.loop))
        EXPECT_NEAR (std::fmod (on.getTimeStamp() + 1e-9, 0.125), 0.0, 1e-6) << on.getTimeStamp();
}

TEST (SealDetails, MelodicVelocitiesMoveHalfWayToTheirMedian)
{
    SealInput in;
    // The median of 100, 60 and 80 is 80, so 100 comes down to 90, 60 goes up to 70 and 80 stays.
    in.take = takeOf ({ { 0.0, 0.1, 60, 100 }, { 0.5, 0.6, 60, 60 }, { 1.0, 1.1, 60, 80 } });
    auto ons = onsOf (noterecording::seal (in).loop);
    ASSERT_EQ (ons.size(), 3u);
    EXPECT_EQ (ons[0].getVelocity(), 90);
    EXPECT_EQ (ons[1].getVelocity(), 70);
    EXPECT_EQ (ons[2].getVelocity(), 80);

    in.drum = true; // drum material keeps its dynamics
    ons = onsOf (noterecording::seal (in).loop);
    EXPECT_EQ (ons[0].getVelocity(), 100);
    EXPECT_EQ (ons[1].getVelocity(), 60);
}

TEST (SealDetails, DrumMaterialQuantisesHarder)
{
    // 0.02 off a sixteenth at 120 BPM (G = 0.0625 with d 8): within 0.22 G, so the strength is
    // the material's own: 0.6 leaves 0.008 of the deviation, 0.85 leaves 0.003.
    for (const bool drum : { false, true })
    {
        SealInput in;
        in.drum = drum;
        // Only the last hit is off the grid, by 0.01 s or 0.16 of a 0.0625 s step; the three exact
        // ones leave no steady lateness to remove.
        in.take = takeOf ({ { 0.0, 0.05, 40 }, { 0.125, 0.15, 41 }, { 0.25, 0.3, 42 }, { 0.375 + 0.01, 0.4, 43 } });
        const auto ons = onsOf (noterecording::seal (in).loop);
        ASSERT_EQ (ons.size(), 4u);
        // The onset at 0.385 moves to 0.379 for melodic material and to 0.3765 for drums.
        EXPECT_NEAR (ons[3].getTimeStamp(), 0.375 + 0.01 * (drum ? 0.15 : 0.4), 1e-6) << drum;
    }
}

TEST (SealDetails, AFreeTakeKeepsItsBarOriginBeforeTheFirstNote)
{
    // Armed 0.5 s into a running bar; the first note 0.5 s later is beat 3 of that bar.
    SealInput in;
    in.transportRunning = true;
    in.barPhase = 0.5;
    in.take = takeOf ({ { 0.5, 0.6 } });
    const auto r = noterecording::seal (in);
    // O is the loop's origin on the take's own time axis. The note lands at 0.5 - (-0.5) = 1.0,
    // and the loop is filled up to the whole 2 s bar.
    EXPECT_NEAR (r.O, -0.5, 1e-9);
    ASSERT_EQ (onsOf (r.loop).size(), 1u);
    EXPECT_NEAR (onsOf (r.loop)[0].getTimeStamp(), 1.0, 1e-9);
    EXPECT_NEAR (r.TL, 2.0, 1e-9);
}

//==============================================================================
// Live takes: notes sent with "noteOn" at chosen times on a clock the test drives.
double testClock = 0.0;
// The engine is given this plain function, which carries no state, so the time has to sit in a
// variable at namespace scope.
double readTestClock() { return testClock; }

struct LiveRig : PadRig
{
    LiveRig()
    {
        // Starting again from 1.0 s wipes out whatever time an earlier test left in the shared
        // clock.
        testClock = 1.0;
        engine().setLiveMidiClock (&readTestClock);
        render();
    }

    // Runs before the destructor of PadRig, while the engine still exists.
    ~LiveRig() { engine().setLiveMidiClock (nullptr); }

    /** Renders block by block, sending each note when the clock passes its time (seconds after now). */
    void play (int channel, const std::vector<Hit>& hits, double seconds)
    {
        // Hit times count from the clock at the call, so a second call goes on where the last one
        // ended.
        const auto start = testClock;
        std::vector<bool> onSent (hits.size()), offSent (hits.size());
        // Rounded up to whole blocks: with 512 samples, 1.2 s is 112.5 blocks, so 113 are
        // rendered. A hit due after the last block is not sent.
        const auto blocks = (int) std::ceil (seconds * 48000.0 / numSamples);

        for (int b = 0; b < blocks; ++b)
        {
            const auto blockEnd = start + (b + 1) * (double) numSamples / 48000.0;

            for (size_t i = 0; i < hits.size(); ++i)
            {
                auto send = [&] (double at, bool on)
                {
                    // The clock must be set before the command, so that the note is stamped with
                    // its own time and not a block edge. Hits are taken in list order, so the
                    // clock can step back within a block.
                    testClock = start + at;
                    if (on)
                        command ("noteOn", { channel, hits[i].note, hits[i].velocity });
                    else
                        command ("noteOff", { channel, hits[i].note });
                };

                // The strict comparison leaves a hit exactly on the block end to the next block,
                // and the flags keep a note from being sent again in later blocks.
                if (! onSent[i] && start + hits[i].on < blockEnd)
                    send (hits[i].on, true), onSent[i] = true;
                if (! offSent[i] && hits[i].off >= 0.0 && start + hits[i].off < blockEnd)
                    send (hits[i].off, false), offSent[i] = true;
            }

            // Moved before the render, so that no note sent for this block lies ahead of the clock
            // when the callback runs.
            testClock = blockEnd;
            render();
        }
    }
};

TEST (LiveTake, FourEighthsMakeAOneBeatPairLoop)
{
    LiveRig rig;
    rig.command ("startNoteRecording", { 2, 4 });
    EXPECT_EQ (rig.engine().getStatus(), juce::String::fromUTF8 ("🔴 REC Canal 2 Pad 4"));
    rig.play (2, { { 0.0, 0.1, 60 }, { 0.25, 0.35, 62 }, { 0.5, 0.6, 64 }, { 0.75, 0.85, 65 } }, 1.2);
    rig.command ("stopNoteRecording", { 2 });

    // The arming text shows channel and pad as passed, 2 and 4, while this one counts from 1,
    // hence 3 and 5.
    EXPECT_EQ (rig.engine().getStatus(), juce::String::fromUTF8 ("✅ Gravação selada e quantizada: Canal 3 Pad 5"));
    const auto loop = rig.pads().copyPadLoop (2, 4);
    // Although 1.2 s were played, the loop is as long as the four eighths, 4 x 0.25 s.
    EXPECT_NEAR (loop.getEndTime(), 1.0, 1e-9);
    const auto ons = onsOf (loop);
    ASSERT_EQ (ons.size(), 4u);
    for (size_t i = 0; i < ons.size(); ++i)
        EXPECT_NEAR (ons[i].getTimeStamp(), 0.25 * (double) i, 0.002) << i;
    EXPECT_FALSE (rig.command ("getPadIsPlaying", { 2, 4 })); // the seal starts nothing
}

TEST (LiveTake, NothingPlayedLeavesThePadUntouched)
{
    LiveRig rig;
    const auto old = makeLoop (2.0, { { 0.0, 0.5, 48 } });
    rig.load (1, 0, old);
    rig.command ("startNoteRecording", { 1, 0 });
    rig.play (1, {}, 0.5);
    rig.command ("stopNoteRecording", { 1 });
    EXPECT_EQ (rig.engine().getStatus(), juce::String::fromUTF8 ("⚪ Nada gravado (pad vazio) Canal 2"));
    EXPECT_EQ (rig.pads().copyPadLoop (1, 0).getNumEvents(), old.getNumEvents());
}

TEST (LiveTake, CancelDiscardsTheTake)
{
    LiveRig rig;
    rig.command ("startNoteRecording", { 3, 1 });
    rig.play (3, { { 0.0, 0.1 } }, 0.3);
    rig.command ("cancelNoteRecording", { 3 });
    EXPECT_EQ (rig.engine().getStatus(), juce::String::fromUTF8 ("🚫 REC CANCELADO Canal 3 (take descartado)"));
    // After a cancel, stopping must find nothing to seal, so the pad that never held a loop still
    // has no events.
    rig.command ("stopNoteRecording", { 3 });
    EXPECT_EQ (rig.pads().copyPadLoop (3, 1).getNumEvents(), 0);
}

TEST (LiveTake, AnOverdubOverThreePassesRepeatsTheOldNotes)
{
    LiveRig rig;
    rig.load (0, 0, makeLoop (2.0, { { 0.0, 0.1, 36 } }));
    rig.command ("playPad", { 0, 0 });
    rig.render();
    rig.command ("startNoteRecording", { 0, 0 });
    EXPECT_EQ (rig.engine().getStatus(), juce::String::fromUTF8 ("🟠 OVERDUB Canal 0 Pad 0"));
    // Against the 2 s loop, 2.5 falls in the second pass and 5.2 in the third. The new notes
    // differ from 36, so old and new can be counted apart.
    rig.play (0, { { 0.5, 0.6, 40 }, { 2.5, 2.6, 41 }, { 5.2, 5.3, 42 } }, 5.6); // the last note past 2.5 passes
    rig.command ("stopNoteRecording", { 0 });

    EXPECT_TRUE (rig.engine().getStatus().startsWith (juce::String::fromUTF8 ("✅ Overdub somado (x3)"))) << rig.engine().getStatus();
    const auto loop = rig.pads().copyPadLoop (0, 0);
    // Three passes of 2 s; the old note once in each pass and the three new ones make the six
    // note-ons below.
    EXPECT_NEAR (loop.getEndTime(), 6.0, 1e-9);
    int kicks = 0;
    for (const auto& on : onsOf (loop))
        kicks += on.getNoteNumber() == 36 ? 1 : 0;
    EXPECT_EQ (kicks, 3);
    EXPECT_EQ ((int) onsOf (loop).size(), 6);
    EXPECT_TRUE (rig.command ("getPadIsPlaying", { 0, 0 }));
}

TEST (LiveTake, AnOverdubOnAStoppedPadKeepsEveryNote)
{
    LiveRig rig;
    rig.load (0, 0, makeLoop (2.0, { { 0.0, 0.1, 36 } }));
    rig.command ("startNoteRecording", { 0, 0 });
    // The repeats are 0.25 s apart, far wider than the 10 ms gap that the seal cases treat as a
    // double hit, so all four must survive.
    rig.play (0, { { 0.0, 0.05, 50 }, { 0.25, 0.3, 50 }, { 0.5, 0.55, 50 }, { 0.75, 0.8, 50 } }, 1.0);
    rig.command ("stopNoteRecording", { 0 });

    int fifties = 0;
    for (const auto& on : onsOf (rig.pads().copyPadLoop (0, 0)))
        fifties += on.getNoteNumber() == 50 ? 1 : 0;
    EXPECT_EQ (fifties, 4);
}

TEST (LiveTake, ArmedHalfASecondIntoARunningBarANoteHalfASecondLaterLandsOnBeatThree)
{
    LiveRig rig;
    rig.engine().getChannelSynth (3).addSound (test::makeToneSound()); // live notes join the channel's events
    rig.load (0, 0, makeLoop (2.0, { { 0.0, 0.1, 36 } }));
    rig.command ("playPad", { 0, 0 });
    rig.renderBlocks (64); // the bar began on the first of these blocks; 0.5 s into it now
    // The old loop has its note at time 0, so the sample of its first note-on marks the start of
    // the bar.
    const auto barStart = rig.noteOns (0).at (0).sample;

    rig.command ("startNoteRecording", { 3, 2 });
    rig.play (3, { { 0.5, 0.6, 60 } }, 1.0);
    rig.command ("stopNoteRecording", { 3 });

    // The callback delivered the note on its own sample, beat 3 of the running bar...
    const auto delivered = rig.noteOns (3);
    ASSERT_EQ (delivered.size(), 1u);
    // Half a second before arming and half a second after it make 1 s, or 48000 samples.
    EXPECT_EQ (delivered[0].sample, barStart + 48000);

    // ...and the seal keeps it there: the loop's bar is the running bar.
    const auto ons = onsOf (rig.pads().copyPadLoop (3, 2));
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_NEAR (ons[0].getTimeStamp(), 1.0, 1e-6);
    EXPECT_NEAR (rig.pads().copyPadLoop (3, 2).getEndTime(), 2.0, 1e-9);
}

TEST (LiveTake, DrumChannelTakesAreDrumMaterial)
{
    LiveRig rig;
    rig.command ("startNoteRecording", { 9, 0 });
    // These are the velocities of the melodic test, where 100 and 60 become 90 and 70; channel 9
    // must leave them alone.
    rig.play (9, { { 0.0, 0.1, 36, 100 }, { 0.5, 0.6, 36, 60 }, { 1.0, 1.1, 36, 80 } }, 1.3);
    rig.command ("stopNoteRecording", { 9 });
    const auto ons = onsOf (rig.pads().copyPadLoop (9, 0));
    ASSERT_EQ (ons.size(), 3u);
    EXPECT_EQ (ons[0].getVelocity(), 100); // no evening on drums
    EXPECT_EQ (ons[1].getVelocity(), 60);
}
} // namespace
} // namespace ktr
