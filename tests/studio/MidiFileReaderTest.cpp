/*
 * Feeds hand-built MIDI files, held in memory as bytes, to the reader and checks what comes back.
 * One table lists files that must read, with the seconds of their note-ons; another lists files
 * that must be refused, with the expected error. Single tests then cover event order at equal
 * ticks, the tempo and time signature lists, and track names, and the last compares times with
 * JUCE's own reader. The builders take delta ticks, so an event's tick is the sum of its track's
 * deltas up to it.
 */
#include "studio/midi/MidiFileReader.h"
#include "tests/studio/MidiFileBytes.h"

#include <gtest/gtest.h>

#include <random>

namespace ktr
{
namespace
{
using test::Bytes;
using test::TrackBytes;

MidiFileReadResult readBytes (const Bytes& b) { return MidiFileReader::read (b.data(), b.size()); }

/** The times of every note-on (velocity above 0), track by track, after conversion to seconds. */
std::vector<double> noteOnSeconds (MidiFileContents file)
{
    // The parameter is a copy, so the caller's contents stay in ticks.
    file.convertTicksToSeconds();
    std::vector<double> times;

    for (const auto& track : file.tracks)
        for (const auto* e : track)
            if (e->message.isNoteOn())
                times.push_back (e->message.getTimeStamp());

    return times;
}

// 480 ticks per quarter; the tempo map in track 0 (120 BPM, then 60 BPM from beat 2 at tick 960),
// the notes in track 1 at beats 1, 3 and 4: 0.5 s, 1.0 + 1.0 s, 1.0 + 2.0 s.
TrackBytes tempoTrack (bool secondTempo = true)
{
    TrackBytes t;
    t.tempo (0, 500000);
    if (secondTempo)
        t.tempo (960, 1000000);
    return t.end();
}

// The deltas add up to note-ons at ticks 480, 1440 and 1920, each held for 240 ticks. Only the
// last two lie after the tempo change at tick 960.
TrackBytes noteTrack()
{
    TrackBytes t;
    t.at (480, { 0x90, 60, 100 }).at (240, { 0x80, 60, 0 });
    t.at (720, { 0x91, 62, 90 }).at (240, { 0x81, 62, 0 });
    t.at (240, { 0x91, 64, 80 }).at (240, { 0x81, 64, 0 });
    return t.end();
}

Bytes formatOneFile() { return test::midiFile (1, 480, { tempoTrack(), noteTrack() }); }

// Puts the given raw event at tick 960, where tempoTrack() has its second tempo. If the reader
// drops the event, the notes keep 120 BPM to the end.
Bytes withTempoEvent (std::initializer_list<std::uint8_t> tempoEvent)
{
    TrackBytes t;
    t.tempo (0, 500000).at (960, tempoEvent).end();
    return test::midiFile (1, 480, { t, noteTrack() });
}

struct ReadCase
{
    const char* name;
    Bytes file;
    std::vector<double> noteOns;
};

std::vector<ReadCase> readCases()
{
    const std::vector<double> tempoChange { 0.5, 2.0, 3.0 }, steady120 { 0.5, 1.5, 2.0 };
    std::vector<ReadCase> cases;

    // Format 0, running status through a velocity-0 note-on and into the next note.
    TrackBytes single;
    single.tempo (0, 500000).at (480, { 0x90, 60, 100 }).at (480, { 60, 0 }).at (0, { 62, 80 }).at (480, { 0x80, 62, 0 }).end();
    cases.push_back ({ "format0RunningStatus", test::midiFile (0, 480, { single }), { 0.5, 1.0 } });

    cases.push_back ({ "format1TempoMapOfTrack0TimesTrack1", formatOneFile(), tempoChange });
    cases.push_back ({ "riffWrapped", test::riffWrapped (formatOneFile()), tempoChange });

    auto trailing = formatOneFile();
    test::append (trailing, { 'g', 'a', 'r', 'b', 'a', 'g', 'e', 0, 0, 1 });
    cases.push_back ({ "bytesAfterTheLastTrack", trailing, tempoChange });

    // The header declares two tracks, so the unknown chunk must be stepped over by its length and
    // not counted as one of them.
    auto extraChunk = test::header (1, 2, 480);
    test::append (extraChunk, tempoTrack().chunk());
    test::append (extraChunk, test::chunk ("XFIH", { 1, 2, 3, 4, 5 }));
    test::append (extraChunk, noteTrack().chunk());
    cases.push_back ({ "unknownChunkBetweenTracks", extraChunk, tempoChange });

    // The header chunk is 10 bytes long here, so a reader that assumes six would look for the
    // first track four bytes too early.
    auto longHeader = test::header (1, 2, 480, 10);
    test::append (longHeader, tempoTrack().chunk());
    test::append (longHeader, noteTrack().chunk());
    cases.push_back ({ "headerLongerThanSixBytes", longHeader, tempoChange });

    cases.push_back ({ "tempoWithTwoDataBytesIgnored", withTempoEvent ({ 0xff, 0x51, 0x02, 0x0f, 0x42 }), steady120 });
    cases.push_back ({ "tempoOfZeroMicrosecondsIgnored", withTempoEvent ({ 0xff, 0x51, 0x03, 0, 0, 0 }), steady120 });
    cases.push_back ({ "shortTimeSignatureIgnored", withTempoEvent ({ 0xff, 0x58, 0x01, 0x03 }), steady120 });
    // The second data byte is the denominator's power of two, and 2 to the 31 does not fit a
    // signed 32-bit int.
    cases.push_back ({ "timeSignatureExponent31Ignored", withTempoEvent ({ 0xff, 0x58, 0x04, 0x03, 31, 24, 8 }), steady120 });

    // SMPTE: 25 frames of 40 subframes, so 1000 ticks a second whatever the tempo events say.
    TrackBytes smpte;
    // In the division 0xe728 the high byte is -25 as a signed byte and the low byte is 40. Ticks
    // 1000 and 1500 therefore fall at 1.0 and 1.5 s.
    smpte.tempo (0, 250000).at (1000, { 0x90, 60, 100 }).at (500, { 0x90, 61, 100 }).end();
    cases.push_back ({ "smpte25x40", test::midiFile (0, 0xe728, { smpte }), { 1.0, 1.5 } });

    // A track that breaks off in a malformed event keeps the events before it; the next track reads.
    TrackBytes broken;
    // Status 0xf4 is undefined in the MIDI standard, so its data length is unknown and parsing
    // cannot go on past it. Note 60 counts at 0.5 s and note 61 is lost. With no tempo event the
    // default of 120 BPM applies, so noteTrack() adds 0.5, 1.5 and 2.0.
    broken.at (480, { 0x90, 60, 100 }).at (0, { 0xf4, 1, 2 }).at (0, { 0x90, 61, 100 });
    auto brokenFirst = test::midiFile (1, 480, { broken, noteTrack() });
    cases.push_back ({ "malformedEventEndsOnlyItsTrack", brokenFirst, { 0.5, 0.5, 1.5, 2.0 } });

    // A huge delta (the largest 4-byte quantity) stays finite and ordered.
    TrackBytes far;
    far.at (0x0fffffff, { 0x90, 60, 1 }).end();
    cases.push_back ({ "largestDelta", test::midiFile (0, 480, { far }), { 0x0fffffff / 960.0 } });
    return cases;
}

class RealFiles : public ::testing::TestWithParam<ReadCase> {};

TEST_P (RealFiles, ReadAndTimeTheirNotes)
{
    const auto result = readBytes (GetParam().file);
    ASSERT_TRUE (result.ok()) << (int) result.error;
    const auto times = noteOnSeconds (result.contents);
    ASSERT_EQ (times.size(), GetParam().noteOns.size());

    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR (times[i], GetParam().noteOns[i], 1e-9) << "note-on " << i;
}

// googletest builds test names from these strings, so each must be unique in its table and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (MidiFileReader, RealFiles, ::testing::ValuesIn (readCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

struct RefusedCase
{
    const char* name;
    Bytes file;
    MidiFileError error;
};

std::vector<RefusedCase> refusedCases()
{
    auto truncatedTrack = formatOneFile();
    truncatedTrack.resize (truncatedTrack.size() - 3);

    auto missingTrack = test::header (1, 3, 480);
    test::append (missingTrack, tempoTrack().chunk());
    test::append (missingTrack, noteTrack().chunk());

    Bytes riffWithoutData { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D' };

    // The oversized file is all zeros, so its size must be checked before its tag, or the error
    // would be notMidi. headerLongerThanTheFile declares 9 bytes but has 6, which would pass as a
    // header on their own. The division 0xe700 means 25 frames of 0 subframes, so 0 ticks a second
    // and nothing to divide by.
    return {
        { "empty", {}, MidiFileError::notMidi },
        { "text", { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!' }, MidiFileError::notMidi },
        { "riffWithoutDataChunk", riffWithoutData, MidiFileError::notMidi },
        { "headerOnlyTag", { 'M', 'T', 'h', 'd' }, MidiFileError::badHeader },
        { "headerOfFourBytes", test::chunk ("MThd", { 0, 1, 0, 1 }), MidiFileError::badHeader },
        { "headerLongerThanTheFile", Bytes { 'M', 'T', 'h', 'd', 0, 0, 0, 9, 0, 1, 0, 1, 1, 0xe0 }, MidiFileError::badHeader },
        { "format3", test::midiFile (3, 480, { noteTrack() }), MidiFileError::badHeader },
        { "zeroTicksPerQuarter", test::midiFile (1, 0, { tempoTrack(), noteTrack() }), MidiFileError::badDivision },
        { "smpteWithZeroSubframes", test::midiFile (0, 0xe700, { noteTrack() }), MidiFileError::badDivision },
        { "truncatedTrackChunk", truncatedTrack, MidiFileError::truncated },
        { "fewerTracksThanDeclared", missingTrack, MidiFileError::truncated },
        { "overTheSizeLimit", Bytes (MidiFileReader::maxFileBytes + 1, 0), MidiFileError::tooLarge },
    };
}

class BrokenFiles : public ::testing::TestWithParam<RefusedCase> {};

// Some of these files hold readable tracks before the fault, such as the one with a missing track.
// A refused read must not hand those over.
TEST_P (BrokenFiles, AreRefusedWithTheirReason)
{
    const auto result = readBytes (GetParam().file);
    EXPECT_EQ (result.error, GetParam().error);
    EXPECT_TRUE (result.contents.tracks.empty());
}

INSTANTIATE_TEST_SUITE_P (MidiFileReader, BrokenFiles, ::testing::ValuesIn (refusedCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (MidiFileReader, VelocityZeroNoteOnsCloseTheirNotes)
{
    TrackBytes t;
    t.at (0, { 0x90, 60, 100 }).at (480, { 0x90, 60, 0 }).at (0, { 0x90, 62, 100 }).at (480, { 62, 0 }).end();
    auto result = readBytes (test::midiFile (0, 480, { t }));
    ASSERT_TRUE (result.ok());

    auto& track = result.contents.tracks[0];
    track.updateMatchedPairs();
    std::vector<std::pair<int, double>> noteEnds; // note, tick of its note-off

    // isNoteOn() is false for velocity 0, so only the two real starts are listed. The -1.0 stands
    // for a note that nothing closed.
    for (const auto* e : track)
        if (e->message.isNoteOn())
            noteEnds.emplace_back (e->message.getNoteNumber(), e->noteOffObject != nullptr ? e->noteOffObject->message.getTimeStamp() : -1.0);

    EXPECT_EQ (noteEnds, (std::vector<std::pair<int, double>> { { 60, 480.0 }, { 62, 960.0 } }));
}

TEST (MidiFileReader, AtEqualTicksNoteOffsComeBeforeNoteOns)
{
    // The file writes the repeated note's note-on before the note-off that ends the first one.
    TrackBytes t;
    // At tick 480 the file has note-on, note-off, controller, and the reader must deliver
    // note-off, controller, note-on. In file order the first note's note-off would follow the
    // start of the second note of the same pitch and could end it at once.
    t.at (0, { 0x90, 60, 100 }).at (480, { 0x90, 60, 90 }).at (0, { 0x80, 60, 0 }).at (0, { 0xb0, 64, 127 }).at (480, { 0x80, 60, 0 }).end();
    auto result = readBytes (test::midiFile (0, 480, { t }));
    ASSERT_TRUE (result.ok());

    auto& track = result.contents.tracks[0];
    track.updateMatchedPairs();
    const auto& first = track.getEventPointer (0)->message;
    ASSERT_TRUE (first.isNoteOn());
    ASSERT_NE (track.getEventPointer (0)->noteOffObject, nullptr);
    EXPECT_EQ (track.getEventPointer (0)->noteOffObject->message.getTimeStamp(), 480.0);
    EXPECT_TRUE (track.getEventPointer (1)->message.isNoteOff());
    EXPECT_TRUE (track.getEventPointer (2)->message.isController()); // other events keep their order
    ASSERT_TRUE (track.getEventPointer (3)->message.isNoteOn());
    ASSERT_NE (track.getEventPointer (3)->noteOffObject, nullptr);
    EXPECT_EQ (track.getEventPointer (3)->noteOffObject->message.getTimeStamp(), 960.0);
}

TEST (MidiFileReader, TempoMapAndTimeSignaturesListOnlyTheEventsKept)
{
    TrackBytes t;
    // Three events must be dropped: the tempo with two data bytes and the tempo of zero, both at
    // tick 480, and the one-byte time signature at tick 960. The signature with two bytes, 3 and
    // 2, is enough to be kept as 3/4, since 2 to the power 2 is 4.
    t.tempo (0, 600000).at (0, { 0xff, 0x58, 0x04, 6, 3, 24, 8 }).at (480, { 0xff, 0x51, 0x02, 1, 2 }).at (0, { 0xff, 0x51, 0x03, 0, 0, 0 }).tempo (480, 400000);
    t.at (0, { 0xff, 0x58, 0x01, 2 }).at (0, { 0xff, 0x58, 0x02, 3, 2 }).end();
    const auto result = readBytes (test::midiFile (0, 480, { t }));
    ASSERT_TRUE (result.ok());
    const auto& file = result.contents;

    ASSERT_EQ (file.tempoChanges.size(), 2u);
    EXPECT_EQ (file.tempoChanges[0].microsecondsPerQuarter, 600000);
    EXPECT_EQ (file.tempoChanges[1].tick, 960.0);
    ASSERT_EQ (file.timeSignatures.size(), 2u);
    EXPECT_EQ (file.timeSignatures[0].numerator, 6);
    EXPECT_EQ (file.timeSignatures[0].denominator, 8);
    EXPECT_EQ (file.timeSignatures[1].numerator, 3);
    EXPECT_EQ (file.timeSignatures[1].denominator, 4);

    // The dropped events must be gone from the track too, so that it agrees with the two lists.
    int tempoEvents = 0, signatureEvents = 0;
    for (const auto* e : file.tracks[0])
    {
        tempoEvents += e->message.isTempoMetaEvent() ? 1 : 0;
        signatureEvents += e->message.isTimeSignatureMetaEvent() ? 1 : 0;
    }
    EXPECT_EQ (tempoEvents, 2);
    EXPECT_EQ (signatureEvents, 2);
    // Two quarters at 0.6 s make 1.2 s, and one more at 0.4 s makes 1.6 s.
    EXPECT_NEAR (file.secondsAtTick (960), 1.2, 1e-12);
    EXPECT_NEAR (file.secondsAtTick (1440), 1.6, 1e-12);
}

struct NameCase
{
    const char* name;
    std::string bytes;
    const char* utf8;
};

class TrackNames : public ::testing::TestWithParam<NameCase> {};

TEST_P (TrackNames, AreUtf8ElseLatin1)
{
    TrackBytes t;
    t.name ("ignored").name (GetParam().bytes).end(); // the last name of a track is its name
    // The first track has no name and still takes a place in trackNames, so that indexes match the
    // tracks.
    const auto result = readBytes (test::midiFile (1, 96, { TrackBytes().end(), t }));
    ASSERT_TRUE (result.ok());
    ASSERT_EQ (result.contents.trackNames.size(), 2);
    EXPECT_EQ (result.contents.trackNames[0], juce::String());
    EXPECT_EQ (result.contents.trackNames[1], juce::String::fromUTF8 (GetParam().utf8));
}

// A name that is not valid UTF-8 as a whole is read as Latin-1. A 0xe9 or 0xc3 at the end starts a
// sequence that never finishes, so it becomes a character of its own. The explicit length of 5
// keeps the bytes after the zero in the input.
INSTANTIATE_TEST_SUITE_P (MidiFileReader, TrackNames,
                          ::testing::Values (NameCase { "ascii", "Piano", "Piano" }, NameCase { "utf8", "Bateria \xc3\xa9", "Bateria é" },
                                             NameCase { "latin1", "Bateria \xe9", "Bateria é" }, NameCase { "latin1Alone", "\xb5", "µ" },
                                             NameCase { "cutUtf8IsLatin1", "ab\xc3", "abÃ" }, NameCase { "lineBreakKept", "a\nb", "a\nb" },
                                             NameCase { "stopsAtZero", std::string ("ab\0cd", 5), "ab" }),
                          [] (const auto& info) { return std::string (info.param.name); });

/** A well-formed format 1 file: many tempo changes and some time signatures in track 0 (some at
    equal ticks), notes in three more tracks. */
Bytes denseTempoFile (int tempoChanges, int notesPerTrack, unsigned seed)
{
    std::mt19937 random (seed);
    const auto below = [&random] (int n) { return (int) (random() % (unsigned) n); };

    TrackBytes tempo;
    for (int i = 0; i < tempoChanges; ++i)
    {
        // Deltas are 0, 37 or 74 ticks, so several tempo changes can share one tick.
        tempo.tempo ((std::uint32_t) below (3) * 37, (std::uint32_t) (200000 + below (1000000)));
        if (i % 50 == 0)
            tempo.at (0, { 0xff, 0x58, 0x04, (std::uint8_t) (2 + below (6)), 2, 24, 8 });
    }
    tempo.end();

    std::vector<TrackBytes> notes (3);
    for (auto& t : notes)
    {
        for (int i = 0; i < notesPerTrack; ++i)
        {
            // Velocity starts at 1, because 0 would turn the note-on into a note-off.
            const auto note = (std::uint8_t) (40 + below (40));
            t.at ((std::uint32_t) below (200), { 0x90, note, (std::uint8_t) (1 + below (126)) }).at ((std::uint32_t) below (200), { 0x80, note, 0 });
        }
        t.end();
    }

    return test::midiFile (1, 384, { tempo, notes[0], notes[1], notes[2] });
}

// Times are compared with no tolerance, so the conversion must round just as JUCE's does. An
// equivalent formula that adds up in another order can differ in the last bit and fail here.
TEST (MidiFileReader, SecondsEqualJucesConversionExactly)
{
    const auto bytes = denseTempoFile (400, 600, 7);

    auto ours = readBytes (bytes);
    ASSERT_TRUE (ours.ok());
    ours.contents.convertTicksToSeconds();

    juce::MidiFile reference;
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    // The second argument stops JUCE from adding note-offs of its own, which could change the
    // number of events.
    ASSERT_TRUE (reference.readFrom (stream, false));
    reference.convertTimestampTicksToSeconds();

    ASSERT_EQ ((int) ours.contents.tracks.size(), reference.getNumTracks());

    for (int t = 0; t < reference.getNumTracks(); ++t)
    {
        const auto& mine = ours.contents.tracks[(std::size_t) t];
        const auto& theirs = *reference.getTrack (t);
        ASSERT_EQ (mine.getNumEvents(), theirs.getNumEvents());

        for (int i = 0; i < theirs.getNumEvents(); ++i)
            ASSERT_EQ (mine.getEventTime (i), theirs.getEventTime (i)) << "track " << t << " event " << i;
    }
}
} // namespace
} // namespace ktr
