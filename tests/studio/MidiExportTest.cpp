/*
 * Exports pad loops to Standard MIDI Files and checks the result both as raw bytes and as the
 * events JUCE reads back. The cases with a rig load loops into pads, export through a command or
 * project(), then hand the file to bytesOf() or readBack(), whose result feeds channelEvents(),
 * noteOnTicks() or lastTick(). A pad unit is 960 ticks at 480 per quarter, so a loop of 2.0 is
 * 1920 ticks, one bar of 4/4. Track 0 carries the tempo and the notes start at track 1. Expected
 * ticks are loop times multiplied by 960, plus the start of their scene.
 */
#include "studio/export/MidiExport.h"
#include "tests/studio/AudioFileFixtures.h"
#include "tests/studio/MidiFileBytes.h"
#include "tests/studio/PadTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// MIDI files written from the pads, checked byte by byte and read back with JUCE's reader.

namespace ktr
{
namespace
{
using test::Bytes;
using test::PadRig;
using test::ScratchFolder;

// A file that cannot be read gives an empty vector, so a contains() check on it fails instead of
// crashing.
Bytes bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    const auto* p = static_cast<const std::uint8_t*> (data.getData());
    return Bytes (p, p + data.getSize());
}

// Finds the needle at any offset, without regard to event or chunk boundaries; callers pass whole
// meta events, type and length bytes included, to make a chance match unlikely.
bool contains (const Bytes& haystack, const Bytes& needle)
{
    return std::search (haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Uses EXPECT because ASSERT needs a function that returns void. After a failed read the caller
// still gets a MidiFile, so a test that dereferences a track must first assert that the track
// exists.
juce::MidiFile readBack (const juce::File& file)
{
    juce::MidiFile midi;
    juce::FileInputStream in (file);
    EXPECT_TRUE (in.openedOk() && midi.readFrom (in)) << file.getFullPathName();
    EXPECT_EQ (midi.getTimeFormat(), 480);
    return midi;
}

struct Seen
{
    // The status keeps its channel nibble, so 0x96 is a note-on on zero-based channel 6. Data
    // bytes that the message lacks stay 0, such as data2 of a program change.
    int tick = 0, status = 0, data1 = 0, data2 = 0;
};

/** The channel events of one track, in file order. */
std::vector<Seen> channelEvents (const juce::MidiFile& midi, int track)
{
    std::vector<Seen> seen;
    // A track index out of range gives a null pointer and so an empty list, which lets callers
    // compare the result without checking the track count first.
    if (const auto* t = midi.getTrack (track))
        for (const auto* e : *t)
            if (! e->message.isMetaEvent() && ! e->message.isSysEx())
            {
                const auto* d = e->message.getRawData();
                seen.push_back ({ (int) std::lround (e->message.getTimeStamp()), d[0],
                                  e->message.getRawDataSize() > 1 ? d[1] : 0, e->message.getRawDataSize() > 2 ? d[2] : 0 });
            }
    return seen;
}

// Leaves out note-ons with velocity 0, since MIDI treats them as note-offs.
std::vector<int> noteOnTicks (const juce::MidiFile& midi, int track)
{
    std::vector<int> ticks;
    for (const auto& e : channelEvents (midi, track))
        if ((e.status & 0xf0) == 0x90 && e.data2 > 0)
            ticks.push_back (e.tick);
    return ticks;
}

// Takes the time of the track's last event, meta events included, so an end-of-track placed after
// the last note counts. A missing or empty track gives -1, which no real tick can equal.
int lastTick (const juce::MidiFile& midi, int track)
{
    const auto* t = midi.getTrack (track);
    return t != nullptr && t->getNumEvents() > 0 ? (int) std::lround (t->getEventTime (t->getNumEvents() - 1)) : -1;
}

/** A loop with one note per entry (start, end) and its end-of-track at length. */
juce::MidiMessageSequence loopOf (double length, std::vector<std::pair<double, double>> notes, int note = 60)
{
    // Every note has velocity 100, which the volume check relies on: a pad volume of 0.5 must give
    // 50.
    std::vector<test::LoopNote> list;
    for (auto [start, end] : notes)
        list.push_back ({ start, end, note, 100, 1 });
    return test::makeLoop (length, list);
}

// Calls the project export directly with all its arguments, so a case can vary tempo, signature or
// channel info alone. The result is the given path on success and an empty string on refusal.
struct MidiRig : PadRig
{
    juce::String project (const juce::File& file, double bpm = 120.0, const juce::String& signature = {},
                          const juce::String& info = {})
    {
        return exportProjectMidi (engine(), file.getFullPathName(), bpm, signature, info);
    }
};
} // namespace

//==============================================================================
struct TempoCase
{
    double bpm;
    // Expected microseconds per quarter note, the unit of the tempo event.
    int value;
};

class MidiExportTempo : public ::testing::TestWithParam<TempoCase> {};

TEST_P (MidiExportTempo, IsTruncatedAndFitsTheEventsTwentyFourBits)
{
    // The value is 60,000,000 / bpm with the fraction dropped: 90 gives 666,666.67 and so 666666.
    // It is held between 1 and 0xffffff: 1 BPM would need 60,000,000, more than 24 bits hold, and
    // 1e12 BPM would drop to 0. Zero, negative, infinite and NaN tempos fall back to 500000.
    EXPECT_EQ (midiexport::microsecondsPerQuarterNote (GetParam().bpm), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, MidiExportTempo,
    ::testing::Values (TempoCase { 90.0, 666666 }, TempoCase { 120.0, 500000 }, TempoCase { 0.0, 500000 },
                       TempoCase { -40.0, 500000 }, TempoCase { std::numeric_limits<double>::quiet_NaN(), 500000 },
                       TempoCase { std::numeric_limits<double>::infinity(), 500000 },
                       TempoCase { 1.0, 0xffffff }, TempoCase { 1.0e12, 1 }));

TEST (MidiExport, TempoNinetyIsWrittenAs0A2C2AInBothFiles)
{
    MidiRig rig;
    ScratchFolder dir;
    rig.load (4, 0, loopOf (2.0, { { 0.0, 0.5 } }));
    // The pad export takes no tempo argument, so its 90 BPM has to come from this global setting;
    // the project export is given its own.
    rig.command ("setGlobalBPM", { 90.0 });

    const auto pad = dir.file ("pad.mid"), project = dir.file ("project.mid");
    EXPECT_EQ (rig.command ("exportPadMidi", { 4, 0, pad.getFullPathName() }).toString(), pad.getFullPathName());
    EXPECT_EQ (rig.command ("exportProjectMidi", { project.getFullPathName(), 90.0 }).toString(), project.getFullPathName());

    // 0x0a2c2a is 666666, the truncated value. Rounding up would end the event in 0x2b.
    for (const auto& file : { pad, project })
        EXPECT_TRUE (contains (bytesOf (file), { 0xff, 0x51, 0x03, 0x0a, 0x2c, 0x2a })) << file.getFileName();

    // A tempo that is not a number counts as 120 (500000 = 07 A1 20).
    EXPECT_EQ (rig.project (project, std::numeric_limits<double>::quiet_NaN()), project.getFullPathName());
    EXPECT_TRUE (contains (bytesOf (project), { 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20 }));
}

struct SignatureCase
{
    const char* text;
    Bytes event;
    int secondSceneTick; ///< scene 0 holds a 2.5 loop: one bar of the signature, rounded
};

class MidiExportSignature : public ::testing::TestWithParam<SignatureCase> {};

// A 2.5 loop fits no bar evenly, so the start of scene 1 shows how the length was rounded. In 3/4
// a bar is 1.5 units: 2.5 / 1.5 = 1.67 rounds to 2 bars, 3.0 units, tick 2880.
TEST_P (MidiExportSignature, WritesItsEventAndMeasuresScenesInItsBars)
{
    MidiRig rig;
    ScratchFolder dir;
    rig.load (4, 0, loopOf (2.5, { { 0.0, 0.5 } }));
    rig.load (4, 1, loopOf (1.0, { { 0.0, 0.5 } }));

    const auto file = dir.file ("sig.mid");
    ASSERT_EQ (rig.project (file, 120.0, GetParam().text), file.getFullPathName());
    EXPECT_TRUE (contains (bytesOf (file), GetParam().event));
    // The exact list also rules out a second pass of the loop at 2.5, which would add a note-on at
    // tick 2400 in the scenes that last 3.0 units.
    EXPECT_EQ (noteOnTicks (readBack (file), 1), (std::vector<int> { 0, GetParam().secondSceneTick }));
}

// In the event the denominator is a power of two: 8 is written as 03 and 4 as 02. An empty
// signature counts as 4/4. Names are chosen by index because a test name may not contain the slash
// of "6/8" or be empty.
INSTANTIATE_TEST_SUITE_P (
    Cases, MidiExportSignature,
    ::testing::Values (SignatureCase { "6/8", { 0xff, 0x58, 0x04, 0x06, 0x03, 0x01, 0x60 }, 2880 }, // bar 3.0
                       SignatureCase { "3/4", { 0xff, 0x58, 0x04, 0x03, 0x02, 0x01, 0x60 }, 2880 }, // 2.5 = 2 bars of 1.5
                       SignatureCase { "", { 0xff, 0x58, 0x04, 0x04, 0x02, 0x01, 0x60 }, 1920 }),  // round (2.5 / 2) = 1 bar
    [] (const auto& info) { return std::string (info.index == 0 ? "SixEight" : info.index == 1 ? "ThreeFour" : "FourFour"); });

// Scene 0 lasts as long as channel 5's loop, 4.0 units or 3840 ticks, so channel 4's 2.0 loop
// starts at 0 and again at 1920. The empty scene 1 adds no time, which puts scene 2 at 3840.
TEST (MidiExport, AShortLoopRepeatsToTheLongestLoopOfItsScene)
{
    MidiRig rig;
    ScratchFolder dir;
    rig.load (4, 0, loopOf (2.0, { { 0.0, 1.0 } }));
    rig.command ("setPadRepeatCount", { 4, 0, 2 });
    rig.load (5, 0, loopOf (4.0, { { 0.0, 1.0 } }));
    rig.load (5, 2, loopOf (2.0, { { 0.0, 1.0 } })); // scene 1 empty: scene 2 follows scene 0

    const auto file = dir.file ("scenes.mid");
    ASSERT_EQ (rig.project (file), file.getFullPathName());
    const auto midi = readBack (file);
    // The tempo track plus one track for each of the two channels that hold loops.
    ASSERT_EQ (midi.getNumTracks(), 3);
    EXPECT_EQ (noteOnTicks (midi, 1), (std::vector<int> { 0, 1920 }));
    EXPECT_EQ (noteOnTicks (midi, 2), (std::vector<int> { 0, 3840 }));
}

TEST (MidiExport, ALoopShorterThanItsSceneCoversItAndStopsAtItsEnd)
{
    // A 2-bar loop whose note lasts almost 2 bars, in a 3-bar scene: its second pass starts at
    // bar 2 and is cut at bar 3, where its note is released; the next scene starts there.
    MidiRig rig;
    ScratchFolder dir;
    rig.load (4, 0, loopOf (4.0, { { 0.0, 3.9 } }));
    rig.load (5, 0, loopOf (6.0, { { 0.0, 1.0 } }));
    // Another pitch than scene 0's, so at tick 5760 the release of the old note and the start of
    // the new one can be told apart.
    rig.load (4, 1, loopOf (2.0, { { 0.0, 1.0 } }, 72));

    const auto file = dir.file ("spill.mid");
    ASSERT_EQ (rig.project (file), file.getFullPathName());
    const auto events = channelEvents (readBack (file), 1);

    std::vector<std::tuple<int, int, int>> onsAndOffs; // tick, note, on
    // The mask 0xe0 lets both 0x80 and 0x90 through and nothing else, so note-offs count in either
    // form, as status 0x80 or as a note-on with velocity 0.
    for (const auto& e : events)
        if ((e.status & 0xe0) == 0x80)
            onsAndOffs.emplace_back (e.tick, e.data1, (e.status & 0xf0) == 0x90 && e.data2 > 0);

    // 3.9 units are 3744 ticks. The second pass would release its note at 3840 + 3744 = 7584, but
    // the scene ends at 3 x 1920 = 5760. The order counts too: the release of 60 comes before the
    // start of 72 at the same tick.
    const std::vector<std::tuple<int, int, int>> expected {
        { 0, 60, 1 }, { 3744, 60, 0 },   // pass 1
        { 3840, 60, 1 }, { 5760, 60, 0 }, // pass 2, released at the scene's end (bar 3)
        { 5760, 72, 1 }, { 6720, 72, 0 }, // scene 1
    };
    EXPECT_EQ (onsAndOffs, expected);
}

// Channel 3 has instrument id 0, so only its name marks it as drums. Its octave shift would move
// note 36 if it were applied, while channel 6 shows that an ordinary channel does get its program,
// semitones and volume.
TEST (MidiExport, ADrumChannelByNameGoesToChannelTenWithoutProgramOrTransposition)
{
    MidiRig rig;
    ScratchFolder dir;
    rig.load (3, 0, loopOf (2.0, { { 0.0, 0.5 } }, 36));
    rig.command ("setPadOctave", { 3, 0, 1 });
    rig.load (6, 0, loopOf (2.0, { { 0.0, 0.5 } }, 60));
    rig.command ("setPadSemitone", { 6, 0, 2 });
    rig.command ("setPadVolume", { 6, 0, 0.5 });

    const auto info = juce::String::fromUTF8 (R"([{"channel":3,"instrumentId":0,"instrumentName":"BATERIA ACÚSTICA"},)"
                                              R"({"channel":6,"instrumentId":130,"instrumentName":"Piano"}])");
    const auto file = dir.file ("drums.mid");
    ASSERT_EQ (rig.project (file, 120.0, "", info), file.getFullPathName());
    const auto midi = readBack (file);

    const auto drums = channelEvents (midi, 1);
    // Without this an empty track would pass the loop below with nothing checked; it also proves
    // that track 1 exists before it is dereferenced further down.
    ASSERT_FALSE (drums.empty());
    for (const auto& e : drums)
    {
        EXPECT_NE (e.status & 0xf0, 0xc0) << "no program change on a drum track";
        EXPECT_EQ (e.status & 0x0f, 9) << "MIDI channel 10";
        EXPECT_EQ (e.data1, 36) << "not transposed";
    }

    const auto piano = channelEvents (midi, 2);
    // At least a program change, a note-on and a note-off, in that order; the indexing below
    // depends on it.
    ASSERT_GE (piano.size(), 3u);
    EXPECT_EQ (piano[0].status, 0xc6);
    // Program numbers have seven bits, so id 130 is written as 2.
    EXPECT_EQ (piano[0].data1, 130 & 0x7f);
    EXPECT_EQ (piano[1].status, 0x96);
    // Note 60 raised by the pad's 2 semitones.
    EXPECT_EQ (piano[1].data1, 62);
    EXPECT_EQ (piano[1].data2, 50) << "velocity scaled by the pad volume";

    // Track names: the channel's instrument, or "Canal n".
    juce::String name;
    for (const auto* e : *midi.getTrack (1))
        if (e->message.isTrackNameEvent())
            name = e->message.getTextFromTextMetaEvent();
    EXPECT_EQ (name, juce::String::fromUTF8 ("BATERIA ACÚSTICA"));
}

TEST (MidiExport, ThePadFileCarriesTheLoopsNotesAndEndsAtItsLength)
{
    // A loop as a MIDI file brings it: its own 120-BPM tempo at 0, two notes, the end at 2.0.
    MidiRig rig;
    ScratchFolder dir;
    // The bytes end at tick 480 + 480 + 960 = 1920, which is 2.0 pad units, well after the last
    // note-off at 960. An export that stopped at the last note would therefore be caught.
    const auto source = dir.file ("loop.mid");
    test::TrackBytes track;
    track.tempo (0, 500000).at (0, { 0x90, 60, 100 }).at (480, { 0x80, 60, 0 }).at (0, { 0x90, 64, 90 })
        .at (480, { 0x80, 64, 0 }).end (960);
    const auto bytes = test::midiFile (1, 480, { track });
    ASSERT_TRUE (source.replaceWithData (bytes.data(), bytes.size()));
    rig.engine().loadPadLoopWorker (7, 0, source.getFullPathName(), "loop");
    // Guards the cases below: exporting a pad whose load had failed would be refused for being
    // empty, which would hide the real cause.
    ASSERT_GT (rig.pads().copyPadLoop (7, 0).getNumEvents(), 0);
    // Differs from the loop's own 120 BPM, yet the expected ticks stay the same: the tempo changes
    // the event in track 0, not the positions of the notes.
    rig.command ("setGlobalBPM", { 90.0 });

    // The order matters, since all three share one pad: "loaded" must export before "reversed"
    // turns the loop round, and "metaFirst" then replaces it.
    for (const auto kind : { "loaded", "reversed", "metaFirst" })
    {
        const bool reversed = juce::String (kind) == "reversed";

        if (reversed)
            rig.engine().reversePadMidiWorker (7, 0);

        if (juce::String (kind) == "metaFirst")
        {
            // What a reversal used to leave: the loop's tempo and end-of-track at 0, before its notes.
            juce::MidiMessageSequence loop;
            loop.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
            loop.addEvent (juce::MidiMessage::endOfTrack(), 0.0);
            // The notes where a reversal puts them: 64 at 0.5 to 1.0 in a loop of 2.0 moves to 1.0
            // to 1.5, and 60 at 0 to 0.5 moves to 1.5 to 2.0.
            for (auto [note, start] : { std::pair { 64, 1.0 }, std::pair { 60, 1.5 } })
            {
                loop.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), start);
                loop.addEvent (juce::MidiMessage::noteOff (1, note), start + 0.5);
            }
            loop.sort();
            rig.load (7, 0, loop);
        }

        const auto file = dir.file (juce::String (kind) + ".mid");
        ASSERT_EQ (rig.command ("exportPadMidi", { 7, 0, file.getFullPathName() }).toString(), file.getFullPathName());
        const auto midi = readBack (file);
        ASSERT_EQ (midi.getNumTracks(), 2);

        int tempos = 0;
        for (const auto* e : *midi.getTrack (1))
            tempos += e->message.isTempoMetaEvent() ? 1 : 0;
        EXPECT_EQ (tempos, 0) << kind << ": the loop's own tempo would override track 0";
        EXPECT_EQ (lastTick (midi, 1), 1920) << kind << ": the track ends at the loop's length";

        // The one end of track is the file's last event: a reader stops there.
        const auto bytes = bytesOf (file);
        const Bytes endOfTrack { 0xff, 0x2f, 0x00 };
        // The first match closes track 0. The second must then be track 1's, and any early
        // end-of-track left among its events would be found here before the real one.
        const auto firstEnd = std::search (bytes.begin(), bytes.end(), endOfTrack.begin(), endOfTrack.end());
        const auto secondEnd = std::search (firstEnd + 1, bytes.end(), endOfTrack.begin(), endOfTrack.end());
        ASSERT_NE (secondEnd, bytes.end());
        EXPECT_EQ (secondEnd + 3, bytes.end()) << kind << ": track 1 ends with its only end-of-track event";

        const auto notes = channelEvents (midi, 1);
        // Two note-ons and two note-offs; a program change in a pad file would make this five.
        ASSERT_EQ (notes.size(), 4u);
        for (const auto& e : notes)
            EXPECT_EQ (e.status & 0x0f, 7) << "the pad's channel";
        EXPECT_EQ (noteOnTicks (midi, 1), juce::String (kind) == "loaded" ? (std::vector<int> { 0, 480 }) : (std::vector<int> { 960, 1440 }));
        // The track name event; 13 is the number of characters in the text that follows.
        EXPECT_TRUE (contains (bytesOf (file), { 0xff, 0x03, 13, 'K', 'T', 'R', ' ', 'U', 's', 'e', 'r', ' ', 'L', 'o', 'o', 'p' }));
    }
}

TEST (MidiExport, ExportingTwiceToOnePathLeavesOnlyTheSecond)
{
    MidiRig rig;
    ScratchFolder dir;
    // Eight full channels make the first file much longer than the second, so bytes left over from
    // it would show.
    for (int c = 4; c < 12; ++c)
        rig.load (c, 0, loopOf (8.0, { { 0.0, 1.0 }, { 2.0, 3.0 }, { 4.0, 5.0 } }));

    const auto file = dir.file ("twice.mid"), fresh = dir.file ("fresh.mid");
    ASSERT_EQ (rig.project (file), file.getFullPathName());
    const auto big = bytesOf (file).size();

    for (int c = 5; c < 12; ++c)
        rig.command ("clearPadMidi", { c, 0 });

    ASSERT_EQ (rig.project (file), file.getFullPathName());
    ASSERT_EQ (rig.project (fresh), fresh.getFullPathName());
    EXPECT_LT (bytesOf (file).size(), big);
    // A fresh path has no earlier content, so equal bytes prove that the first export left nothing
    // behind in the reused file.
    EXPECT_EQ (bytesOf (file), bytesOf (fresh));
    EXPECT_EQ (readBack (file).getNumTracks(), 2);
    EXPECT_EQ (dir.folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 2) << "nothing left beside";
}

// A refused export returns an empty string and must not touch the target, even though that file
// already exists and could be replaced.
TEST (MidiExport, RefusalsAnswerEmptyAndKeepAnExistingFile)
{
    MidiRig rig;
    ScratchFolder dir;
    const auto file = dir.file ("kept.mid");
    ASSERT_TRUE (file.replaceWithText ("earlier"));

    EXPECT_EQ (rig.command ("exportPadMidi", { 4, 0, file.getFullPathName() }).toString(), juce::String()) << "empty pad";
    // Channel 16 and, below, scene 128 each lie one past the last valid index.
    EXPECT_EQ (rig.command ("exportPadMidi", { 16, 0, file.getFullPathName() }).toString(), juce::String());
    EXPECT_EQ (rig.command ("exportPadMidi", { 4, 128, file.getFullPathName() }).toString(), juce::String());
    EXPECT_EQ (rig.project (file), juce::String()) << "no channel with pads";

    // From here the pad has content, so the refusals that follow can only come from the path: one
    // is relative, the other lies below a regular file, where no folder can exist.
    rig.load (4, 0, loopOf (2.0, { { 0.0, 0.5 } }));
    EXPECT_EQ (rig.command ("exportPadMidi", { 4, 0, "relative/x.mid" }).toString(), juce::String());
    EXPECT_EQ (rig.command ("exportPadMidi", { 4, 0, file.getChildFile ("under a file.mid").getFullPathName() }).toString(), juce::String());
    EXPECT_EQ (file.loadFileAsString(), "earlier");
}

TEST (MidiExport, AFileAddressIsWrittenAtItsPathAndAnsweredUnchanged)
{
    MidiRig rig;
    ScratchFolder dir;
    rig.load (4, 0, loopOf (2.0, { { 0.0, 0.5 } }));

    const auto file = dir.file ("new folder").getChildFile ("my song.mid");
    // Folder and file names both contain a space, so the file is found at its path only if each
    // %20 is decoded. The answer must still be the address as it was given.
    const auto address = "file://" + file.getFullPathName().replace (" ", "%20");
    EXPECT_EQ (rig.command ("exportProjectMidi", { address }).toString(), address);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (readBack (file).getNumTracks(), 2);
}
} // namespace ktr

namespace ktr
{
TEST (MidiExport, AZeroLengthNoteIsNeverLeftHeldInTheProject)
{
    // A note-on followed at its own time by its note-off (drum hits often come so): a reader that
    // puts note-offs first at equal times (JUCE's) would hold it to the end of the file, so the
    // scene's end releases it too.
    MidiRig rig;
    ScratchFolder dir;
    juce::MidiMessageSequence loop;
    loop.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    loop.addEvent (juce::MidiMessage::noteOff (1, 60), 0.5);
    // addEvent() keeps events of equal time in the order they were added, so here the note-on
    // stands before its note-off.
    loop.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 100), 1.0);
    loop.addEvent (juce::MidiMessage::noteOff (1, 38), 1.0);
    // A note-on a twentieth of a tick before the loop's end: the file's whole ticks put it on
    // the scene's end, where it is released, so it is left out.
    loop.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 2.0 - 0.05 / midiexport::ticksPerPadUnit);
    loop.addEvent (juce::MidiMessage::endOfTrack(), 2.0);
    rig.load (4, 0, loop);

    const auto file = dir.file ("zero.mid");
    ASSERT_EQ (rig.project (file), file.getFullPathName());
    const auto midi = readBack (file);
    ASSERT_GT (midi.getNumTracks(), 1);

    // A copy, because getTrack() gives a const sequence and updateMatchedPairs() changes the one
    // it works on by linking each note-on to its note-off.
    auto track = *midi.getTrack (1);
    track.updateMatchedPairs();
    int ons = 0;
    for (const auto* e : track)
        if (e->message.isNoteOn())
        {
            ++ons;
            EXPECT_NE (e->noteOffObject, nullptr) << "note " << e->message.getNoteNumber() << " at " << e->message.getTimeStamp();
        }
    // Notes 60 and 38; a third would mean that note 64 had been written at the scene's end.
    EXPECT_EQ (ons, 2);
}
} // namespace ktr

namespace ktr
{
TEST (MidiExport, ALoopLongerThanAFileCanHoldEndsAtTheLastTickAFileHolds)
{
    // 960 ticks per pad unit: a note 300,000 units in lies past the 28 bits of a delta time,
    // which a writer would wrap into garbage.
    juce::MidiMessageSequence loop;
    // This pair lies well inside the range and must survive unchanged, which shows that only the
    // part that does not fit is dropped.
    loop.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    loop.addEvent (juce::MidiMessage::noteOff (1, 60), 1.0);
    loop.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 300000.0);
    loop.addEvent (juce::MidiMessage::noteOff (1, 62), 300001.0);
    loop.addEvent (juce::MidiMessage::endOfTrack(), 300002.0);

    juce::MemoryOutputStream out;
    // Builds the file straight from the sequence, without a rig. 300,000 x 960 = 288,000,000
    // ticks, above the 268,435,455 that 28 bits can hold.
    ASSERT_TRUE (midiexport::buildPadFile (loop, 0, 120.0).writeTo (out, 1));
    // The false means the stream reads from out's memory without copying it, so out must outlive
    // the reading.
    juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
    juce::MidiFile back;
    ASSERT_TRUE (back.readFrom (in));
    ASSERT_EQ (back.getNumTracks(), 2);

    const auto& track = *back.getTrack (1);
    std::vector<std::pair<double, int>> notes;
    for (const auto* e : track)
        if (e->message.isNoteOnOrOff())
            notes.emplace_back (e->message.getTimeStamp(), e->message.getNoteNumber());

    // Note 62 is gone entirely, on and off alike, and note 60 ends at 1.0 x 960 ticks.
    const std::vector<std::pair<double, int>> expected { { 0.0, 60 }, { 960.0, 60 } };
    EXPECT_EQ (notes, expected);
    EXPECT_EQ (track.getEndTime(), midiexport::maxFileTick);
}
} // namespace ktr
