/*
 * Checks clip rendering at two levels. The lower tests call a clip, a track or a free function
 * directly and compare the resulting MIDI events, clip ids and pans or values with tables; the
 * events come through eventsOf, so their order counts as well as their content. The playback tests
 * build a DawRig with a track that plays a constant sample on all notes, set 120 BPM, start the
 * transport and then render blocks. A held note is then a flat level in the output, and a missed
 * or late note-off shows as a key still down.
 */
#include "studio/midi/MidiEventText.h"
#include "tests/daw/ClipFixtures.h"
#include "tests/daw/DawTestRig.h"
#include "tests/daw/MidiEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

// MIDI clips: the events one clip adds for a block, the track's walk over its clips (current
// clip, transposition, note-offs that survive a busy lock or an edit), and what is heard
// through the callback.

namespace ktr
{
namespace
{
using test::ConstantReader;
using test::DawRig;

using test::clipOf;
using test::Event;
using test::eventsOf;
using test::note;

constexpr int on = test::noteOnStatus, off = test::noteOffStatus, cc = test::controllerStatus;

// One row of the render table. b0 and b1 are beats on the timeline, while note starts are relative
// to the clip. n must equal (b1 - b0) * 100, because the test passes 100 samples per beat: beats 1
// to 3 need n = 200. Expected times count from the block's first sample.
struct RenderCase
{
    const char* label;
    DawMidiClip clip;
    double b0, b1;
    int n; // at 100 samples per beat
    std::vector<Event> expected;
};

// Works on its own copy, so the clip from clipOf keeps its prepared notes and just these three
// fields change. The fades are lengths in beats.
DawMidiClip withGain (DawMidiClip c, float gain, double fadeIn, double fadeOut)
{
    c.gain = gain;
    c.fadeIn = fadeIn;
    c.fadeOut = fadeOut;
    return c;
}

// Sample positions come from beats relative to b0. In "cut at the clip end" the clip covers beats
// 1 to 2, so the note sounds from beat 1.5, sample 50, and its off is pulled from beat 5.5 back to
// beat 2, sample 100. In the fade rows the velocity is scaled at the note's start: halfway through
// a one-beat fade, 100 becomes 50. A scaled velocity stops at 1, since a note-on with velocity 0
// would mean a note-off.
TEST (MidiClipRender, EventsOfOneBlockTable)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // Where two events share a sample, the order in the list is part of the rule: the controller
    // goes before its note-on so that the note starts with the new value, and in the last row the
    // off of 62 goes before the on of 64. An off that falls on its own note's on-sample moves one
    // later, 50 to 51, except at the last sample, 99, where the block has no later place.
    const RenderCase cases[] = {
        { "on and off in one block", clipOf (0, 4, { note (0.25, 0.5) }), 0, 1, 100, { { 25, on, 60, 100 }, { 75, off, 60, 0 } } },
        { "a note at the last sample ends there", clipOf (0, 4, { note (0.99, 0.001) }), 0, 1, 100, { { 99, on, 60, 100 }, { 99, off, 60, 0 } } },
        { "an off on the on's sample moves one later", clipOf (0, 4, { note (0.5, 0.001) }), 0, 1, 100, { { 50, on, 60, 100 }, { 51, off, 60, 0 } } },
        { "cut at the clip end", clipOf (1, 1, { note (0.5, 4) }), 1, 3, 200, { { 50, on, 60, 100 }, { 100, off, 60, 0 } } },
        { "a note at the clip length is silent", clipOf (0, 1, { note (1.0, 0.5), note (1.5, 0.2) }), 0, 3, 300, {} },
        { "an off without its on", clipOf (0, 4, { note (0.5, 1.0) }), 1, 2, 100, { { 50, off, 60, 0 } } },
        { "a long note's off far from its start", clipOf (0, 64, { note (0, 40), note (30, 1) }), 40, 41, 100, { { 0, off, 60, 0 } } },
        { "a block after the clip", clipOf (0, 1, { note (0.5, 2) }), 1.5, 2, 50, {} },
        { "a block before the clip", clipOf (2, 1, { note (0, 0.5) }), 1, 2, 100, {} },
        { "notes masked to 7 bits", clipOf (0, 4, { note (0, 0.5, 200) }), 0, 1, 100, { { 0, on, 200 & 0x7F, 100 }, { 50, off, 200 & 0x7F, 0 } } },
        { "gain scales velocity", withGain (clipOf (0, 4, { note (1, 0.5) }), 0.5f, 0, 0), 1, 2, 100, { { 0, on, 60, 50 }, { 50, off, 60, 0 } } },
        { "fade-in 1 beat at 0.5", withGain (clipOf (0, 4, { note (0.5, 0.25) }), 1, 1, 0), 0, 1, 100, { { 50, on, 60, 50 }, { 75, off, 60, 0 } } },
        { "fade-in 1 beat at 0 plays at 1", withGain (clipOf (0, 4, { note (0, 0.25) }), 1, 1, 0), 0, 1, 100, { { 0, on, 60, 1 }, { 25, off, 60, 0 } } },
        { "fade-out 1 beat at 3.5", withGain (clipOf (0, 4, { note (3.5, 0.25) }), 1, 0, 1), 3, 4, 100, { { 50, on, 60, 50 }, { 75, off, 60, 0 } } },
        { "gain 0 still sounds at 1", withGain (clipOf (0, 4, { note (0, 0.25) }), 0, 0, 0), 0, 1, 100, { { 0, on, 60, 1 }, { 25, off, 60, 0 } } },
        { "t = 30 sends 88 first", clipOf (0, 4, { note (0.5, 0.25, 60, 100, 30.0f) }), 0, 1, 100, { { 50, cc, 102, 88 }, { 50, on, 60, 100 }, { 75, off, 60, 0 } } },
        { "t = -0.5 sends 63", clipOf (0, 4, { note (0.5, 0.25, 60, 100, -0.5f) }), 0, 1, 100, { { 50, cc, 102, 63 }, { 50, on, 60, 100 }, { 75, off, 60, 0 } } },
        { "t = NaN sends 64", clipOf (0, 4, { note (0.5, 0.25, 60, 100, nan) }), 0, 1, 100, { { 50, cc, 102, 64 }, { 50, on, 60, 100 }, { 75, off, 60, 0 } } },
        { "t = 0 sends none", clipOf (0, 4, { note (0.5, 0.25, 60, 100, 0.0f) }), 0, 1, 100, { { 50, on, 60, 100 }, { 75, off, 60, 0 } } },
        { "clip starting mid-block", clipOf (0.5, 2, { note (0, 0.25, 62), note (0.25, 0.25, 64) }), 0, 1, 100, { { 50, on, 62, 100 }, { 75, off, 62, 0 }, { 75, on, 64, 100 } } },
    };

    for (const auto& c : cases)
    {
        juce::MidiBuffer buffer;
        c.clip.render (buffer, c.b0, c.b1, 100.0, c.n);
        EXPECT_EQ (eventsOf (buffer), c.expected) << c.label;
    }
}

// The value is 64 plus the transposition, rounded and held to 24 either way: 30 gives 64 + 24 =
// 88, and -0.5 rounds away from zero to 63. NaN has no usable number and gives the centre, 64,
// while infinity is limited like a large value.
TEST (MidiClipRender, TransposeControllerValueTable)
{
    const std::pair<float, int> cases[] = { { 30.0f, 88 }, { -0.5f, 63 }, { 0.5f, 65 }, { 0.0f, 64 }, { -30.0f, 40 },
                                            { 2.4f, 66 }, { std::numeric_limits<float>::quiet_NaN(), 64 },
                                            { std::numeric_limits<float>::infinity(), 88 } };

    for (const auto& [t, value] : cases)
        EXPECT_EQ (transposeControllerValue (t), value) << t;
}

TEST (MidiClipRender, StartingTheWalkNearTheBlockGivesTheEventsOfAWalkFromTheFirstNote)
{
    // An imported song: one long clip with notes of every length, some far longer than others.
    std::mt19937 random (7);
    // The engine has a fixed seed, so a failure can be repeated. Starts reach beat 600 while the
    // clip is 590 long, so some notes lie past its end and must stay silent in both walks.
    std::uniform_real_distribution<double> startOf (0.0, 600.0), lengthOf (0.01, 2.0);
    std::vector<DawNote> notes;
    for (int i = 0; i < 3000; ++i)
        notes.push_back (note (startOf (random), i % 97 == 0 ? 37.0 : lengthOf (random), 30 + i % 60));

    const auto clip = clipOf (3.0, 590.0, notes);
    auto fromFirst = clip;
    // Set after clipOf, which has already run prepareNotes on the clip. The other clip keeps its
    // own value, so the two differ just in where the walk begins.
    fromFirst.maxNoteLength = 1.0e12; // the walk starts at the first note

    for (const auto samplesPerBeat : { 24000.0, 16384.0, 22050.0 })
        for (const auto n : { 64, 441, 1024 })
        {
            const auto step = n / samplesPerBeat;
            int compared = 0;

            // Renders one block in 37 to keep the run short. That covers about 600 / 37 = 16
            // beats, and 3000 notes with two events each over 600 beats make about 10 events a
            // beat, so some 160 events are expected against the limit of 100 below.
            for (double b0 = 0.0; b0 < 600.0; b0 += step * 37.0)
            {
                juce::MidiBuffer fast, slow;
                clip.render (fast, b0, b0 + step, samplesPerBeat, n);
                fromFirst.render (slow, b0, b0 + step, samplesPerBeat, n);
                ASSERT_EQ (eventsOf (fast), eventsOf (slow)) << "block at beat " << b0;
                compared += fast.getNumEvents();
            }

            EXPECT_GT (compared, 100) << "the blocks must meet notes";
        }
}

// The shift is octave * 12 + semitone, so 1 and -2 give +10. Results are held to 0..127: 120 + 10
// becomes 127, and 12 - 24 becomes 0. The 0x81 row shows that note-offs on another channel move
// too and keep their channel. Polyphonic aftertouch, 0xA0, stays as it is although its first data
// byte is a note number.
TEST (MidiTrack, TransposeTable)
{
    struct Case { const char* label; int octave, semitone; std::vector<Event> in, out; };
    const Case cases[] = {
        { "+10", 1, -2, { { 0, on, 60, 100 }, { 5, off, 60, 0 } }, { { 0, on, 70, 100 }, { 5, off, 70, 0 } } },
        { "120 becomes 127", 1, -2, { { 0, on, 120, 90 } }, { { 0, on, 127, 90 } } },
        { "down to 0", -2, 0, { { 0, on, 12, 90 }, { 1, 0x81, 10, 0 } }, { { 0, on, 0, 90 }, { 1, 0x81, 0, 0 } } },
        { "controllers, bend and aftertouch unchanged", 1, 0,
          { { 3, cc, 102, 70 }, { 3, on, 40, 80 }, { 4, 0xA0, 40, 5 }, { 6, 0xE0, 0, 64 } },
          { { 3, cc, 102, 70 }, { 3, on, 52, 80 }, { 4, 0xA0, 40, 5 }, { 6, 0xE0, 0, 64 } } },
        { "no shift", 0, 0, { { 0, on, 60, 100 } }, { { 0, on, 60, 100 } } },
    };

    for (const auto& c : cases)
    {
        DawTrack track;
        track.prepareToPlay (48000.0);
        track.octave.store (c.octave);
        track.semitone.store (c.semitone);

        juce::MidiBuffer buffer;
        for (const auto& e : c.in)
        {
            const juce::uint8 bytes[] = { (juce::uint8) e.status, (juce::uint8) e.data1, (juce::uint8) e.data2 };
            buffer.addEvent (bytes, 3, e.time);
        }

        track.transposeMidi (buffer);
        EXPECT_EQ (eventsOf (buffer), c.out) << c.label;
    }
}

// The pans differ so that a wrong choice shows in the pan as well as in the id. At beat 2.5 the
// second clip, ended at 2.0, is still within its two beats too, but the later one wins by its
// greater start. At 4.0 the hold is over: the id becomes -1 and the pan returns to 0.
TEST (MidiTrack, CurrentClipIsTheLatestStartedAndStaysTwoBeatsAfterItsEnd)
{
    DawTrack track;
    auto first = clipOf (0, 2, {});
    first.pan = -0.5f;
    auto second = clipOf (0, 2, {});
    second.pan = 0.25f;
    auto later = clipOf (1, 1, {});
    later.pan = 0.75f;
    auto muted = clipOf (1.5, 1, {});
    muted.mute = true;

    track.addMidiClip (first);
    const auto secondId = track.addMidiClip (second);
    const auto laterId = track.addMidiClip (later);
    track.addMidiClip (muted);

    struct Step { double b0; int id; float pan; };
    const Step steps[] = {
        { 0.0, secondId, 0.25f },  // equal starts: the later in the list
        { 1.0, laterId, 0.75f },   // the greatest start
        { 1.75, laterId, 0.75f },  // a muted clip never becomes current
        { 2.5, laterId, 0.75f },   // held two beats after its end (2.0)
        { 3.99, laterId, 0.75f },
        { 4.0, -1, 0.0f },
    };

    juce::MidiBuffer buffer;
    for (const auto& step : steps)
    {
        // A block of 0.01 beat at 100 samples per beat is exactly one sample, so the answer
        // belongs to the beat in the step.
        track.renderMidiClips (buffer, step.b0, step.b0 + 0.01, 100.0, 1);
        EXPECT_EQ (track.getCurrentClipId(), step.id) << step.b0;
        EXPECT_EQ (track.getCurrentClipPan(), step.pan) << step.b0;
    }
}

TEST (MidiTrack, DrumMapsTable)
{
    struct Case { int mode, in, out; };
    // Mode 1 moves 36 but leaves 52 alone, so a map need not cover a note. Numbers outside 0..127,
    // here 200 and -1, come back unchanged.
    const Case cases[] = { { 1, 36, 27 }, { 1, 52, 52 }, { 3, 47, 45 }, { 0, 36, 36 }, { 2, 200, 200 }, { 1, -1, -1 } };

    for (const auto& c : cases)
        EXPECT_EQ (remapDrumNote (c.mode, c.in), c.out) << c.mode << " " << c.in;
}

// ---- Through the callback --------------------------------------------------------------------

int addConstantTrack (DawRig& rig, double rate)
{
    const auto slot = (int) rig.command ("dawAddMidiTrack", { "dc" });
    ConstantReader reader (rate, (int) rate * 8);
    juce::BigInteger notes;
    // Covers notes 0 to 127, so whatever number a test puts in a clip finds this sound.
    notes.setRange (0, 128, true);
    SfzRegion region;
    // With no attack or release the level steps at the note events themselves, which the
    // sample-exact checks below depend on.
    region.ampeg_attack = 0.0;
    region.ampeg_release = 0.0;
    // Held until the function returns, so the tracks mutex is locked while the sound is added to
    // the slot.
    const std::lock_guard<std::mutex> hold (rig.engine->getTracks().getTracksMutex());
    rig.engine->getTracks()[slot].addSound (new KTRSound (rate, notes, 60, region, {}, KTRSampleData::createFromReader (reader)));
    return slot;
}

// Builds a new rig for each call, so two results differ just by block size and rate. One second at
// 120 BPM is two beats, enough to hold the note's end at beat 0.75.
std::vector<float> renderConstantNote (int blockSize, double rate)
{
    DawRig rig (rate, blockSize);
    const auto slot = addConstantTrack (rig, rate);
    rig.engine->getTracks()[slot].addMidiClip (clipOf (0.0, 4.0, { note (0.25, 0.5) }));
    rig.command ("dawSetBPM", { 120.0 });
    rig.command ("dawPlay");
    return rig.renderLeft ((int) rate, blockSize);
}

// At 32768 Hz the onset is 0.25 * 32768 / 2 = 4096, the first sample of a 64-sample block. At
// 48000 Hz it is 6000, which is 93 * 64 + 48 and so falls inside a block. The other block sizes
// split the note elsewhere, yet the whole output must match the reference float for float.
TEST (MidiClipPlayback, ANoteSoundsExactlyWhereItSitsForEveryBlockSize)
{
    for (const auto rate : { 32768.0, 48000.0 })
    {
        // 120 BPM: half a second per beat.
        const auto onset = (int) (0.25 * rate / 2.0), end = (int) (0.75 * rate / 2.0);
        const auto reference = renderConstantNote (64, rate);

        for (int i = 0; i < onset; ++i)
            ASSERT_EQ (reference[(size_t) i], 0.0f) << rate << " Hz, sample " << i;

        const auto plateau = reference[(size_t) onset];
        EXPECT_GT (plateau, 0.05f) << rate;
        for (int i = onset; i < end; ++i)
            ASSERT_EQ (reference[(size_t) i], plateau) << rate << " Hz, sample " << i;
        EXPECT_LT (std::abs (reference[(size_t) end + 200]), plateau) << "released after the note's end";

        for (const auto blockSize : { 128, 441, 1024 })
            EXPECT_EQ (renderConstantNote (blockSize, rate), reference) << rate << " Hz, blocks of " << blockSize;
    }
}

// Tells held notes from released ones: a voice in its release no longer has its key down. The note
// number is checked as well because a voice without a note reports -1.
bool anyKeyDown (DawTrack& track)
{
    for (int v = 0; v < track.getNumVoices(); ++v)
        if (auto* voice = track.getVoice (v); voice->isKeyDown() && voice->getCurrentlyPlayingNote() >= 0)
            return true;
    return false;
}

TEST (MidiClipPlayback, NoteOffsSkippedWhileTheClipsAreBusyComeAtTheNextBlock)
{
    DawRig rig (48000.0, 128);
    const auto slot = addConstantTrack (rig, 48000.0);
    auto& track = rig.engine->getTracks()[slot];
    track.addMidiClip (clipOf (0.0, 8.0, { note (0.0, 0.5, 60), note (0.0, 1.0, 64) }));
    rig.command ("dawSetBPM", { 120.0 });
    rig.command ("dawPlay");

    rig.renderLeft (128 * 10, 128);
    ASSERT_TRUE (anyKeyDown (track)) << "the notes sound";

    {
        // Busy over both ends (0.5 beat = 12000 samples, 1 beat = 24000).
        test::MutexHolder busy (track.getClipsMutex());
        // This render has to finish while the mutex is held, so a callback that waited for the
        // lock would hang here. It runs past sample 24000, where the longer note ends, so both
        // note-offs fall due in the busy time.
        rig.renderLeft (30000, 128);
        EXPECT_TRUE (anyKeyDown (track)) << "nothing could end them while busy";
    }

    const auto outs = rig.render (128);
    EXPECT_FALSE (anyKeyDown (track)) << "the first block with the lock ends them";
    EXPECT_EQ (outs[0][1], 0.0f) << "released from sample 0 (no release time)";
}

// Each pitch returns after 5 * 0.5 = 2.5 beats, longer than a note's 1.75, so equal pitches do not
// overlap within the clip, though up to four different ones sound together. A move can jump the
// clip past a note's end or back before its start, and the off must still arrive.
TEST (MidiClipPlayback, AClipMovedSixtyTimesASecondOverSustainedNotesLeavesNoneHanging)
{
    DawRig rig (48000.0, 128);
    const auto slot = addConstantTrack (rig, 48000.0);
    auto& track = rig.engine->getTracks()[slot];

    std::vector<DawNote> notes;
    for (int i = 0; i < 16; ++i)
        notes.push_back (note (i * 0.5, 1.75, 40 + i % 5));
    const auto id = track.addMidiClip (clipOf (0.0, 9.0, notes));
    rig.command ("dawSetBPM", { 120.0 });
    rig.command ("dawPlay");

    // 48000 / 128 = 375 blocks a second: a move every 6 blocks is 60 a second; every fifth
    // move also holds the clips mutex over a few blocks, as an edit on another thread would.
    const auto totalBlocks = (int) (6.0 * 375);
    for (int b = 0; b < totalBlocks; ++b)
    {
        if (b % 6 == 0)
        {
            // The start cycles through 0.0, 0.2 and 0.4 beats. Busy blocks follow every fifth
            // move; as 5 and 3 share no factor, they meet all three positions in turn.
            const auto shift = ((b / 6) % 3 - 1) * 0.2; // -0.2, 0, +0.2 beats
            track.editMidiClip (id, [shift] (DawMidiClip& c) { c.start = 0.2 + shift; });
        }

        if (b % 30 == 0)
        {
            test::MutexHolder busy (track.getClipsMutex());
            rig.renderLeft (128 * 4, 128);
        }

        rig.render (128);
    }

    // Six seconds are twelve beats: the clip ended at 9.4 beats at the latest.
    EXPECT_FALSE (anyKeyDown (track));
}
} // namespace
} // namespace ktr
