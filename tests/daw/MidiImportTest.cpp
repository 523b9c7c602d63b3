/*
 * Assembles MIDI files byte by byte, imports them through the dawImportMidiProject command and
 * checks both the answer text and what the engine holds afterwards. TrackBytes builders make the
 * tracks, midiFile or header and append join them into a file, and import writes that file to a
 * temporary folder for the length of one command. The tests then read tracks, clips, names, tempo
 * and revision from the rig. Most cases use 96 ticks per beat, so ticks divided by 96 give the
 * expected beats. Tables build a new rig per case, so that nothing carries over.
 */
#include "daw/import/DawMidiImport.h"
#include "tests/daw/DawTestRig.h"
#include "tests/studio/MidiFileBytes.h"

#include <gtest/gtest.h>

using namespace ktr;
using namespace ktr::test;

namespace
{
/** A MIDI file written by the test, removed with the fixture. */
struct MidiFixture
{
    // The random folder name keeps test runs that go on at the same time from sharing or deleting
    // each other's files. With empty bytes no file is left after this constructor, so a test that
    // needs an empty file must create it itself.
    explicit MidiFixture (const Bytes& bytes, const juce::String& name = "import.mid")
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("ktr-midi-import-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        folder.createDirectory();
        file = folder.getChildFile (name);
        file.replaceWithData (bytes.data(), bytes.size());
    }

    ~MidiFixture() { folder.deleteRecursively(); }

    juce::File folder, file;
};

juce::String import (DawRig& rig, const Bytes& bytes)
{
    // The fixture goes away when this function returns, so the import must have read all it needs
    // from the file by the time the command answers.
    MidiFixture f (bytes);
    return rig.command ("dawImportMidiProject", { f.file.getFullPathName() }).toString();
}

// Channels count from 1 here and from 0 in the status byte, so channel 10 gives 0x99 and 0x89.
// Both times are deltas in ticks: onDelta 600 with length 168 puts the note-off at tick 768. No
// end event is added; the callers that make a chunk themselves call end() first.
TrackBytes noteTrack (int channel, int note, std::uint32_t onDelta, std::uint32_t length, int velocity = 100)
{
    TrackBytes t;
    const auto ch = (std::uint8_t) (channel - 1);
    t.at (onDelta, { (std::uint8_t) (0x90 | ch), (std::uint8_t) note, (std::uint8_t) velocity })
        .at (length, { (std::uint8_t) (0x80 | ch), (std::uint8_t) note, 0 });
    return t;
}

// The tempo is in microseconds per quarter note, so 500000 gives 60000000 / 500000 = 120 BPM. The
// denominator is stored as a power of two: exponent 2 means 4. The track has no notes, so it
// yields no track in the project.
TrackBytes conductor (std::uint32_t tempo = 500000, int numerator = 4, int exponent = 2)
{
    TrackBytes t;
    t.tempo (0, tempo).at (0, { 0xff, 0x58, 0x04, (std::uint8_t) numerator, (std::uint8_t) exponent, 24, 8 }).end();
    return t;
}

/** The notes of the one MIDI clip of a slot. */
std::vector<DawNote> clipNotes (DawRig& rig, int slot, double* clipLength = nullptr)
{
    const auto clips = rig.engine->getTracks()[slot].copyMidiClips();
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void. The
    // test goes on after a failure, hence the check for an empty list before clips[0].
    EXPECT_EQ (clips.size(), 1u) << slot;
    if (clips.empty())
        return {};
    // Clips start at beat 0 even when the first note comes later; the silence before it lies
    // inside the clip, in the note's own start.
    EXPECT_EQ (clips[0].start, 0.0);
    EXPECT_EQ (clips[0].gain, 1.0f);
    if (clipLength != nullptr)
        *clipLength = clips[0].length;
    return clips[0].notes;
}

// These hold UTF-8 bytes and are compared through String::fromUTF8, as juce::String's plain
// constructor from char* expects ASCII.
const char* const notFound = "{\"error\":\"Arquivo MIDI não encontrado.\"}";
const char* const corrupted = "{\"error\":\"Arquivo MIDI corrompido ou formato inválido.\"}";
} // namespace

// A path that leads to no regular file gets the first message, and a file that cannot be read as
// MIDI gets the second. In both cases the old track, its clip and sound, the tempo and the
// revision must stay, so the file has to be judged before the project is cleared.
TEST (DawMidiImport, ErrorsAnswerTheirTextAndLeaveTheProjectUntouched)
{
    struct Case { const char* what; Bytes bytes; bool asFolder; bool emptyPath; const char* answer; };
    // The label "missing file" is compared further down to decide whether the file is deleted, so
    // renaming it changes the case. "header only" promises one track that does not follow, and
    // "truncated track" loses its last 4 bytes after the file has been built.
    const Case cases[] = {
        { "missing file", {}, false, false, notFound },
        { "empty path", {}, false, true, notFound },
        { "a folder", {}, true, false, notFound },
        { "not MIDI", { 'R', 'I', 'F', 'F', 1, 2, 3 }, false, false, corrupted },
        { "empty file", {}, false, false, corrupted },
        { "header only", header (1, 1, 96), false, false, corrupted },
        { "zero division", midiFile (1, 0, { noteTrack (1, 60, 0, 96) }), false, false, corrupted },
        { "truncated track", [] { auto b = midiFile (1, 96, { noteTrack (1, 60, 0, 96) }); b.resize (b.size() - 4); return b; }(), false, false, corrupted },
    };

    for (const auto& c : cases)
    {
        DawRig rig;
        const auto slot = rig.addToneTrack();
        DawMidiClip clip;
        clip.notes.push_back ({});
        rig.engine->getTracks()[slot].addMidiClip (clip);
        rig.command ("dawSetBPM", { 90.0 });
        // Read after the track, clip and tempo are set up, so that their own changes do not count
        // as the import's.
        const auto revBefore = rig.engine->getRevision();

        MidiFixture f (c.bytes);
        // Without this step the "empty file" case would have no file at all and would get the "not
        // found" answer instead of the "corrupted" one.
        if (c.bytes.empty())
            f.file.create(); // writing no bytes would remove it
        if (c.bytes.empty() && juce::String (c.what) == "missing file")
            f.file.deleteFile();
        juce::String path = f.file.getFullPathName();
        if (c.asFolder)
            path = f.folder.getFullPathName();
        if (c.emptyPath)
            path = {};

        EXPECT_EQ (rig.command ("dawImportMidiProject", { path }).toString(), juce::String::fromUTF8 (c.answer)) << c.what;
        EXPECT_TRUE (rig.engine->getTracks()[slot].active.load()) << c.what;
        EXPECT_EQ (rig.engine->getTracks()[slot].clipCount.load(), 1) << c.what;
        EXPECT_EQ (rig.engine->getTracks()[slot].getNumSounds(), 1) << c.what;
        EXPECT_EQ (rig.engine->getRevision(), revBefore) << c.what;
        EXPECT_EQ (rig.engine->getTransport().getBpm(), 90.0) << c.what;
    }
}

TEST (DawMidiImport, AnswerFormRevisionAndTheConductorTrack)
{
    DawRig rig;
    rig.addToneTrack(); // replaced by the import
    rig.command ("dawPlay");
    const auto revBefore = rig.engine->getRevision();

    const auto answer = import (rig, midiFile (1, 96, { conductor(), noteTrack (1, 60, 0, 96), noteTrack (2, 64, 0, 96) }));

    EXPECT_EQ (answer, "{\"tracks\":[{\"slot\":0,\"program\":0},{\"slot\":1,\"program\":0}], \"bpm\":120, \"tsn\":4, \"tsd\":4}");
    // The conductor track is added and removed (2), two tracks are added (2), one at the end.
    EXPECT_EQ (rig.engine->getRevision(), revBefore + 5);
    // No block is rendered in this test, so the seek back to 0 can be seen still waiting.
    EXPECT_EQ (rig.engine->getTransport().getState(), 0);
    EXPECT_TRUE (rig.engine->getTransport().isSeekPending());
    EXPECT_EQ (rig.engine->getTransport().getSeekTarget(), 0.0);

    for (int s = 0; s < 2; ++s)
    {
        EXPECT_TRUE (rig.engine->getTracks()[s].active.load());
        EXPECT_EQ (rig.engine->getTracks()[s].getNumSounds(), 0); // the page loads instruments itself
        // The number in the name counts the conductor track, although that track was removed
        // again: slot 0 is called "Pista 2" and slot 1 "Pista 3".
        EXPECT_EQ (rig.engine->getTracks().getTrackName (s), "Pista " + juce::String (s + 2));
    }
    EXPECT_FALSE (rig.engine->getTracks()[2].active.load());

    // No notes at all: the project is still cleared and the array is empty.
    EXPECT_EQ (import (rig, midiFile (1, 96, { conductor() })), "{\"tracks\":[], \"bpm\":120, \"tsn\":4, \"tsd\":4}");
    // The two tracks of the first import are gone too, so a file without notes replaces the
    // project just as any other valid file does.
    for (auto& track : rig.engine->getTracks())
        EXPECT_FALSE (track.active.load());
}

// Channel 10 answers with program 128, one past the MIDI range of 0..127, and needs no program
// event for it. On the other track two changes share tick 0 before the first note, and the later
// one, 33, counts.
TEST (DawMidiImport, ProgramsAndDrums)
{
    TrackBytes programs;
    programs.at (0, { 0xc0, 5 }).at (0, { 0xc0, 33 }).at (0, { 0x90, 40, 90 }).at (96, { 0x80, 40, 0 }).end();

    DawRig rig;
    const auto answer = import (rig, midiFile (1, 96, { noteTrack (10, 36, 0, 48), programs }));
    EXPECT_EQ (answer, "{\"tracks\":[{\"slot\":0,\"program\":128},{\"slot\":1,\"program\":33}], \"bpm\":120, \"tsn\":4, \"tsd\":4}");
}

TEST (DawMidiImport, NotePairing)
{
    struct Case { const char* what; TrackBytes track; std::vector<DawNote> expected; };

    // The ticks are 0, 96, 192 and 240. Note 60 lasts 192 / 96 = 2 beats, and note 62 runs from
    // beat 1 to 2.5, which makes 1.5.
    const auto running = []
    {
        TrackBytes t; // running status, note-on velocity 0 as the note-off
        t.at (0, { 0x90, 60, 100 }).at (96, { 62, 90 }).at (96, { 60, 0 }).at (48, { 62, 0 }).end();
        return t;
    }();
    // The off at tick 192 closes the note begun at 96, giving 1 beat. The one at 288 closes the
    // note begun at 0, giving 3. Closing the oldest first would give 2 and 2.
    const auto overlapping = []
    {
        TrackBytes t; // the second note-on of a note closes first
        t.at (0, { 0x90, 60, 100 }).at (96, { 0x90, 60, 80 }).at (96, { 0x80, 60, 0 }).at (96, { 0x80, 60, 0 }).end();
        return t;
    }();
    // The track goes on to tick 192, beat 2, but the open notes still get 0.25 beats and are not
    // stretched to its end.
    const auto leftovers = []
    {
        TrackBytes t; // an orphan note-off is ignored; open notes last 0.25, by note, oldest first
        t.at (0, { 0x80, 50, 0 }).at (0, { 0x90, 64, 70 }).at (48, { 0x90, 64, 71 }).at (48, { 0x90, 62, 72 }).end (96);
        return t;
    }();
    const auto tiny = []
    {
        TrackBytes t; // at one tick note-offs come first, so this off finds nothing open and the note is left open
        t.at (96, { 0x90, 60, 100 }).at (0, { 0x80, 60, 0 }).end();
        return t;
    }();

    // One tick is 1 / 960 = 0.00104 beats, below the shortest length the import keeps.
    const auto short960 = []
    {
        TrackBytes t; // one tick at 960 per beat: lengthened to 0.0156 beats
        t.at (0, { 0x90, 60, 100 }).at (1, { 0x80, 60, 0 }).end();
        return t;
    }();

    const Case cases[] = {
        { "shortest note", short960, { { 0.0, 0.0156, 60, 100 } } },
        { "running status", running, { { 0.0, 2.0, 60, 100 }, { 1.0, 1.5, 62, 90 } } },
        { "reverse closing", overlapping, { { 0.0, 3.0, 60, 100 }, { 1.0, 1.0, 60, 80 } } },
        { "leftovers", leftovers, { { 0.0, 0.25, 64, 70 }, { 0.5, 0.25, 64, 71 }, { 1.0, 0.25, 62, 72 } } },
        { "off at the on's tick", tiny, { { 1.0, 0.25, 60, 100 } } },
    };

    // The label "shortest note" also selects 960 ticks per beat instead of 96, so it must stay the
    // same in the table and in the comparison.
    for (const auto& c : cases)
    {
        DawRig rig;
        import (rig, midiFile (1, juce::String (c.what) == "shortest note" ? 960 : 96, { c.track }));
        auto notes = clipNotes (rig, 0);
        // Import order is not start order, since leftover notes are added by note number when the
        // track ends. Sorting by start and then by note makes the list match the table.
        std::stable_sort (notes.begin(), notes.end(), [] (const DawNote& a, const DawNote& b)
                          { return a.start != b.start ? a.start < b.start : a.note < b.note; });
        ASSERT_EQ (notes.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < notes.size(); ++i)
        {
            EXPECT_DOUBLE_EQ (notes[i].start, c.expected[i].start) << c.what << " " << i;
            EXPECT_DOUBLE_EQ (notes[i].length, c.expected[i].length) << c.what << " " << i;
            EXPECT_EQ (notes[i].note, c.expected[i].note) << c.what << " " << i;
            EXPECT_EQ (notes[i].velocity, c.expected[i].velocity) << c.what << " " << i;
        }
    }
}

// The end is measured from beat 0, not from the first note: 600 + 168 = 768 ticks is exactly 8
// beats. A whole number stays as it is, but one tick more, 769 / 96 = 8.01, gives 9.
TEST (DawMidiImport, ClipLengthIsTheNoteEndRoundedUpToWholeBeats)
{
    struct Case { std::uint32_t onTick, lengthTicks; double clip; };
    const Case cases[] = { { 0, 720, 8.0 }, { 600, 168, 8.0 }, { 0, 768, 8.0 }, { 0, 769, 9.0 }, { 0, 1, 1.0 } };

    for (const auto& c : cases)
    {
        DawRig rig;
        import (rig, midiFile (1, 96, { noteTrack (1, 60, c.onTick, c.lengthTicks) })); // 96 ticks per beat
        double length = 0.0;
        clipNotes (rig, 0, &length);
        EXPECT_EQ (length, c.clip) << c.onTick << "+" << c.lengthTicks;
    }
}

// The answer reports what the file says, while the transport keeps what it accepts. 12000000
// microseconds are 5 BPM in the answer but 20 in the transport, and 133.333 is shortened just in
// the text. Numerator and denominator are accepted or refused separately: 3/32 sets the 3 and
// keeps the earlier 2, and 40/2 keeps the earlier 5.
TEST (DawMidiImport, TempoAndSignatureAsReadAndAsSet)
{
    struct Case { std::uint32_t tempo; int numerator, exponent; const char* answerTail; double bpm; int tsn, tsd; };
    const Case cases[] = {
        { 500000, 4, 2, "\"bpm\":120, \"tsn\":4, \"tsd\":4}", 120.0, 4, 4 },
        { 12000000, 4, 2, "\"bpm\":5, \"tsn\":4, \"tsd\":4}", 20.0, 4, 4 },
        { 450000, 4, 2, "\"bpm\":133.333, \"tsn\":4, \"tsd\":4}", 60.0 / 0.45, 4, 4 },
        { 600000, 7, 3, "\"bpm\":100, \"tsn\":7, \"tsd\":8}", 100.0, 7, 8 },
        { 500000, 3, 5, "\"bpm\":120, \"tsn\":3, \"tsd\":32}", 120.0, 3, 2 },
        { 500000, 40, 1, "\"bpm\":120, \"tsn\":40, \"tsd\":2}", 120.0, 5, 2 },
    };

    for (const auto& c : cases)
    {
        DawRig rig;
        rig.command ("dawSetTimeSignature", { 5, 2 }); // what a refused value leaves
        const auto answer = import (rig, midiFile (1, 96, { conductor (c.tempo, c.numerator, c.exponent), noteTrack (1, 60, 0, 96) }));
        EXPECT_TRUE (answer.endsWith (c.answerTail)) << answer;
        EXPECT_NEAR (rig.engine->getTransport().getBpm(), c.bpm, 1.0e-9) << answer;
        EXPECT_EQ (rig.engine->getTransport().getNumerator(), c.tsn == 5 && c.numerator == 3 ? 3 : c.tsn) << answer;
        EXPECT_EQ (rig.engine->getTransport().getDenominator(), c.tsd) << answer;
    }
}

TEST (DawMidiImport, FilesOtherProgramsWrite)
{
    struct Case { const char* what; Bytes bytes; const char* answer; };

    // The last tempo, 600000, gives 100 BPM; the first, 400000, would give 150, so the answer
    // shows which one was used.
    const auto tempos = []
    {
        TrackBytes t; // 65 tempo changes: the last one wins
        for (int i = 0; i < 64; ++i)
            t.tempo (10, (std::uint32_t) (400000 + i));
        t.tempo (10, 600000).end();
        return t;
    }();
    // The reader has to move on by the length each event declares and not by the usual 2 bytes;
    // otherwise it would take the bytes that follow for events and lose the note.
    const auto keySignatures = []
    {
        TrackBytes t; // key signatures of length 1 and 5, one claiming 20 sharps
        t.at (0, { 0xff, 0x59, 0x01, 0x02 }).at (0, { 0xff, 0x59, 0x05, 0x14, 0x00, 1, 2, 3 })
            .at (0, { 0xff, 0x59, 0x02, 20, 1 }).at (0, { 0x90, 60, 100 }).at (96, { 0x80, 60, 0 }).end();
        return t;
    }();
    // The valid tempo of 1000000 comes first, so 60 BPM in the answer proves that the short one
    // did not replace it. An exponent of 40 would need a denominator of 2 to the 40th, too large
    // for a 32-bit int, and the signature stays 4/4.
    const auto shortMetas = []
    {
        TrackBytes t; // a tempo meta of 2 bytes and a signature with exponent 40: both left out
        t.tempo (0, 1000000).at (0, { 0xff, 0x51, 0x02, 0x07, 0xa1 }).at (0, { 0xff, 0x58, 0x04, 3, 40, 24, 8 })
            .at (0, { 0x90, 60, 100 }).at (96, { 0x80, 60, 0 }).end();
        return t;
    }();
    auto trailing = midiFile (1, 96, { noteTrack (1, 60, 0, 96) });
    append (trailing, { 0x00, 0x00, 0x0d, 0x0a, 'g', 'a', 'r', 'b' });
    // The header counts one track, and the unknown chunk stands before it. It must be skipped
    // without being counted as that track.
    auto unknownChunk = header (1, 1, 96);
    append (unknownChunk, chunk ("XFIH", { 1, 2, 3, 4, 5 }));
    append (unknownChunk, noteTrack (1, 60, 0, 96).end().chunk());
    const auto smpte = header (1, 1, 0xe728); // -25 frames per second, 40 subframes: 960 per beat
    auto smpteFile = smpte;
    append (smpteFile, noteTrack (1, 60, 960, 1920).end().chunk());

    const Case cases[] = {
        { "65 tempo changes", midiFile (1, 96, { tempos, noteTrack (1, 60, 0, 96) }), "{\"tracks\":[{\"slot\":0,\"program\":0}], \"bpm\":100, \"tsn\":4, \"tsd\":4}" },
        { "key signatures", midiFile (1, 96, { keySignatures }), "{\"tracks\":[{\"slot\":0,\"program\":0}], \"bpm\":120, \"tsn\":4, \"tsd\":4}" },
        { "short metas", midiFile (0, 96, { shortMetas }), "{\"tracks\":[{\"slot\":0,\"program\":0}], \"bpm\":60, \"tsn\":4, \"tsd\":4}" },
        { "trailing garbage", trailing, "{\"tracks\":[{\"slot\":0,\"program\":0}], \"bpm\":120, \"tsn\":4, \"tsd\":4}" },
        { "unknown chunk", unknownChunk, "{\"tracks\":[{\"slot\":0,\"program\":0}], \"bpm\":120, \"tsn\":4, \"tsd\":4}" },
        { "SMPTE", smpteFile, "{\"tracks\":[{\"slot\":0,\"program\":0}], \"bpm\":120, \"tsn\":4, \"tsd\":4}" },
    };

    for (const auto& c : cases)
    {
        DawRig rig;
        EXPECT_EQ (import (rig, c.bytes), c.answer) << c.what;
    }

    // The answer carries no note positions, so the SMPTE file is imported again to check them: 960
    // ticks are beat 1, and 1920 ticks are 2 beats.
    DawRig rig;
    import (rig, smpteFile);
    const auto notes = clipNotes (rig, 0);
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_DOUBLE_EQ (notes[0].start, 1.0);
    EXPECT_DOUBLE_EQ (notes[0].length, 2.0);
}

TEST (DawMidiImport, AFormatZeroSongSplitsByChannel)
{
    // The low four bits of the status byte hold the channel, so 0x91 is channel 2 and 0x99 is
    // channel 10. Slots follow the channel order, and each name gets its channel added, because
    // the file has one name for all three parts.
    TrackBytes song; // bass on channel 1 (program 33), piano on channel 2, drums on channel 10
    song.name ("Song").at (0, { 0xc0, 33 }).at (0, { 0xc1, 2 })
        .at (0, { 0x90, 40, 100 }).at (0, { 0x91, 64, 90 }).at (0, { 0x99, 36, 120 })
        .at (96, { 0x80, 40, 0 }).at (0, { 0x81, 64, 0 }).at (0, { 0x89, 36, 0 }).end();

    DawRig rig;
    EXPECT_EQ (import (rig, midiFile (0, 96, { song })),
               "{\"tracks\":[{\"slot\":0,\"program\":33},{\"slot\":1,\"program\":2},{\"slot\":2,\"program\":128}], \"bpm\":120, \"tsn\":4, \"tsd\":4}");

    const int expectedNotes[] = { 40, 64, 36 };
    const char* names[] = { "Song (canal 1)", "Song (canal 2)", "Song (canal 10)" };
    for (int s = 0; s < 3; ++s)
    {
        const auto notes = clipNotes (rig, s);
        ASSERT_EQ (notes.size(), 1u) << s;
        EXPECT_EQ (notes[0].note, expectedNotes[s]) << s;
        EXPECT_EQ (rig.engine->getTracks().getTrackName (s), names[s]);
    }
}

// In the second row 0xe3 would open a three-byte UTF-8 sequence, but the "o" after it cannot
// continue one. The name is therefore read as Latin-1, where 0xe3 is the same letter as in the
// first row. An empty name event gives "Track 1". In these literals a hex escape takes in any hex
// digits that follow it, so a letter from a to f there would change the byte.
TEST (DawMidiImport, NamesReadAsUtf8ElseLatin1)
{
    struct Case { std::string bytes; const char* name; };
    const Case cases[] = {
        { "Viol\xc3\xa3o", "Viol\xc3\xa3o" },
        { "Viol\xe3o", "Viol\xc3\xa3o" },
        { "", "Track 1" },
    };

    for (const auto& c : cases)
    {
        TrackBytes t;
        t.name (c.bytes).at (0, { 0x90, 60, 100 }).at (96, { 0x80, 60, 0 }).end();
        DawRig rig;
        import (rig, midiFile (1, 96, { t }));
        EXPECT_EQ (rig.engine->getTracks().getTrackName (0), juce::String::fromUTF8 (c.name));
    }
}

// Slots run from 0 to 31, so 34 tracks leave 2 out. The answer keeps its usual form, and the
// warning appears just in the load log.
TEST (DawMidiImport, TracksPastThe32SlotsAreLeftOutWithAWarning)
{
    auto bytes = header (1, 34, 96);
    for (int i = 0; i < 34; ++i)
        append (bytes, noteTrack (1, 40 + i, 0, 96).end().chunk());

    DawRig rig;
    const auto answer = import (rig, bytes);
    const auto parsed = juce::JSON::parse (answer);
    // ASSERT stops the test here, so the lookup of entry 31 below does not run on a shorter list.
    ASSERT_EQ (parsed["tracks"].size(), 32) << answer;
    EXPECT_EQ ((int) parsed["tracks"][31]["slot"], 31);
    EXPECT_TRUE (answer.endsWith ("], \"bpm\":120, \"tsn\":4, \"tsd\":4}")) << answer;
    EXPECT_EQ (rig.engine->getLastLoadLog(), midiImportLeftOutMessage (2));
    EXPECT_TRUE (rig.engine->getLastLoadLog().startsWith (juce::String::fromUTF8 ("⚠️ ")));
}

TEST (DawMidiImport, FileAddressWithDriveSlashAndEscapedBlank)
{
    MidiFixture f (midiFile (1, 96, { noteTrack (1, 60, 0, 96) }), "my song.mid");
    DawRig rig;
    const auto address = "file://" + f.file.getFullPathName().replace (" ", "%20");
    EXPECT_EQ (rig.command ("dawImportMidiProject", { address }).toString(),
               "{\"tracks\":[{\"slot\":0,\"program\":0}], \"bpm\":120, \"tsn\":4, \"tsd\":4}");
}
