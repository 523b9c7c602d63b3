/*
 * Checks pad loop loading from the outside: each test builds MIDI bytes in memory, writes them to
 * a temporary file, sends the load command to a fresh rig and reads back the status text, the
 * pad's loop or the rendered notes. LoadRig waits for the background work after the command, which
 * has to happen before a result is read. Three tables of cases drive the parameterised tests for
 * length, quirks and failures, while the channel and tempo rules have tests of their own. The
 * quirk tests load two files side by side and compare the loops as short event lists, so the
 * expected loop isn't spelled out by hand.
 */
#include "tests/studio/MidiFileBytes.h"
#include "tests/studio/PadTestRig.h"

#include <gtest/gtest.h>

#include <ostream>

// Pad loops loaded from Standard MIDI Files through "loadPadLoop": the length rounded to whole
// bars, the channel by name, the global tempo, files with the quirks of real programs giving
// their clean twin's loop, and failed loads that keep the loop playing.

namespace ktr
{
namespace
{
using test::Bytes;
using test::makeLoop;
using test::PadRig;
using test::TrackBytes;

// Ticks per quarter note in the files built here. One unit of pad time is two quarters, so 960
// ticks are 1.0 and a bar of four quarters is 2.0.
constexpr int tpq = 480;

// Writes the bytes to a new temporary file and hands it over; the test that asked for it deletes
// it at its end.
juce::File writeFile (const Bytes& bytes)
{
    const auto file = juce::File::createTempFile (".mid");
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

struct LoadRig : PadRig
{
    // Sends the command and then blocks until the engine's detached work is done. Without the wait
    // a test could read the status or the loop from before the load.
    void loadFile (int channel, int pad, const juce::File& file, const juce::String& name = "loop")
    {
        command ("loadPadLoop", { channel, pad, file.getFullPathName(), name });
        // This has to follow the command: the parsing and the swap may still be running when the
        // command returns.
        engine().waitForDetachedWork();
    }
};

// The part of a MIDI event that the comparisons look at: time, status byte and first data byte.
// Velocity is left out, so two loops that differ in velocity alone compare equal.
struct Ev
{
    double time;
    int status, data1;
    // Times are compared with a tolerance, since two files may reach the same moment through
    // different sums of ticks. Status has to match exactly, so a note-on with velocity 0 differs
    // from a real note-off here.
    bool operator== (const Ev& o) const { return std::abs (time - o.time) < 1e-9 && status == o.status && data1 == o.data1; }
};

// Flattens a loop in its stored order, with the end-of-track event included, so comparing two of
// these lists also compares the loop lengths.
std::vector<Ev> eventsOf (const juce::MidiMessageSequence& loop)
{
    std::vector<Ev> out;
    for (int i = 0; i < loop.getNumEvents(); ++i)
    {
        const auto& m = loop.getEventPointer (i)->message;
        // A message of a single byte has no first data byte; 0 stands in for it so that nothing is
        // read past its end.
        out.push_back ({ m.getTimeStamp(), m.getRawData()[0], m.getRawDataSize() > 1 ? m.getRawData()[1] : 0 });
    }
    return out;
}

/** One note from tick 0 to `endTick`, as a clean format-1 file (tempo track, then notes). */
Bytes oneNote (std::uint32_t endTick, int channelNibble = 0)
{
    // The channel nibble is zero-based and goes into both status bytes: nibble 5 gives 0x95 and
    // 0x85. 500000 microseconds per quarter is 120 BPM.
    return test::midiFile (1, tpq, { TrackBytes().tempo (0, 500000).end(),
                                     TrackBytes().at (0, { (std::uint8_t) (0x90 | channelNibble), 60, 100 })
                                                 .at (endTick, { (std::uint8_t) (0x80 | channelNibble), 60, 0 }).end() });
}

//==============================================================================
struct LengthCase
{
    const char* name;
    double lastNoteEnd; ///< pad time; < 0 for a file without notes
    // Expected loop length in pad time, a multiple of 2.0 because a bar is 2.0 long.
    double length;
};

// GoogleTest finds this overload by its argument type and prints the case's name in messages
// instead of a dump of the struct's bytes.
inline void PrintTo (const LengthCase& c, std::ostream* os) { *os << c.name; }

class PadLoopLength : public ::testing::TestWithParam<LengthCase> {};

// Loads a file whose last note ends at the given time and reads the length from the loop's end
// time. The last event must be the end-of-track marker, since that is what carries a length beyond
// the last note-off.
TEST_P (PadLoopLength, RoundsToWholeBarsNeverBeforeTheLastNote)
{
    const auto& c = GetParam();
    LoadRig rig;
    // Pad time becomes ticks by 2 * tpq, for example 3.2 * 960 = 3072. Rounding, not truncating,
    // keeps a product that lands just under a whole number from losing a tick. The file without
    // notes has its tempo track alone.
    const auto bytes = c.lastNoteEnd < 0 ? test::midiFile (1, tpq, { TrackBytes().tempo (0, 500000).end() })
                                         : oneNote ((std::uint32_t) std::llround (c.lastNoteEnd * 2 * tpq));
    const auto file = writeFile (bytes);
    rig.loadFile (2, 20, file);

    const auto loop = rig.pads().copyPadLoop (2, 20);
    // Stops the test on an empty loop, because the check of the last event below would otherwise
    // index event -1.
    ASSERT_GT (loop.getNumEvents(), 0);
    EXPECT_NEAR (loop.getEndTime(), c.length, 1e-9);
    EXPECT_TRUE (loop.getEventPointer (loop.getNumEvents() - 1)->message.isEndOfTrackMetaEvent());
    EXPECT_EQ (rig.engine().getStatus(), "Pad 20 sanitizado e carregado com sucesso!");
    // The row count is one more than the index of the pad just filled, so pad 20 gives 21.
    EXPECT_EQ (rig.pads().getPadRowCount(), 21);
    file.deleteFile();
}

// With bars of 2.0, 3.2 is 1.6 bars and goes to the nearest, 2 bars or 4.0. 4.6 is 2.3 bars: the
// nearest would be 4.0, which cuts the note, so it goes up to 6.0. 5.0 is exactly 2.5 bars and
// also gives 6.0. A file without notes still gets one bar.
INSTANTIATE_TEST_SUITE_P (Files, PadLoopLength,
                          ::testing::Values (LengthCase { "ThreePointTwo", 3.2, 4.0 }, LengthCase { "FourPointSix", 4.6, 6.0 },
                                             LengthCase { "Five", 5.0, 6.0 }, LengthCase { "Empty", -1.0, 2.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// The note in the file sits on nibble 5, which matches neither expected result, so a loader that
// kept the file's channel would fail both checks. 0x99 is a note-on for channel 10, and 0x93 one
// for the zero-based pad channel 3.
TEST (PadLoopChannel, DrumNamesGoToChannelTenOthersToThePadsChannel)
{
    LoadRig rig;
    const auto file = writeFile (oneNote (tpq, 5));
    rig.loadFile (6, 0, file, "Bateria Funk");
    EXPECT_EQ (eventsOf (rig.pads().copyPadLoop (6, 0)).front().status, 0x99);
    rig.loadFile (3, 0, file, "Piano");
    EXPECT_EQ (eventsOf (rig.pads().copyPadLoop (3, 0)).front().status, 0x93);
    file.deleteFile();
}

// The note starts 960 ticks in. Were the file's own tempo followed, two beats at 90 BPM would take
// 1.333 s and the note would start near sample 64000 instead of 48000.
TEST (PadLoopTempo, ANinetyBpmFilePlaysAtTheGlobalTempo)
{
    LoadRig rig;
    // Beat 3 of a 90 BPM file: 1.0 of pad time, heard 1.0 s after the start at 120 BPM.
    const auto file = writeFile (test::midiFile (1, tpq, { TrackBytes().tempo (0, 666667).end(),
                                                           TrackBytes().at (2 * tpq, { 0x90, 64, 90 }).at (tpq / 2, { 0x80, 64, 0 }).end() }));
    rig.loadFile (1, 0, file);
    rig.command ("playPad", { 1, 0 });
    // With 128 blocks to a unit of pad time, 200 blocks go past the note at 1.0 but stop before
    // the loop's second pass at 2.0, so exactly one note-on is expected.
    rig.renderBlocks (200);
    const auto ons = rig.noteOns (1);
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].sample, 48000);
    file.deleteFile();
}

//==============================================================================
struct QuirkCase
{
    const char* name;
    // Bytes of the file under test; they differ from the twin in form, not in the notes they
    // describe.
    Bytes quirky;
    Bytes clean; ///< the same music as a plain format-1 file
};

inline void PrintTo (const QuirkCase& c, std::ostream* os) { *os << c.name; }

/** Two quarter notes, 60 then 62, after a tempo track. */
Bytes cleanTwin()
{
    // Each number given to `at` is a delta from the event before it. The notes therefore run from
    // tick 0 to 480 and from 480 to 960, which is 0.0 to 0.5 and 0.5 to 1.0 in pad time.
    return test::midiFile (1, tpq, { TrackBytes().tempo (0, 500000).end(),
                                     TrackBytes().at (0, { 0x90, 60, 100 }).at (tpq, { 0x80, 60, 0 }).at (0, { 0x90, 62, 100 }).at (tpq, { 0x80, 62, 0 }).end() });
}

/** A chord of 60 and 62, one quarter long. */
Bytes cleanChord()
{
    // The note-ons stand next to each other and so do the note-offs, which lets a case use running
    // status within each pair while keeping ordinary note-off messages.
    return test::midiFile (1, tpq, { TrackBytes().tempo (0, 500000).end(),
                                     TrackBytes().at (0, { 0x90, 60, 100 }).at (0, { 0x90, 62, 100 }).at (tpq, { 0x80, 60, 0 }).at (0, { 0x80, 62, 0 }).end() });
}

/** The clean twin's note track with `bytes` put in before its first note, as a meta or other event. */
Bytes withEventBeforeTheNotes (std::initializer_list<std::uint8_t> bytes)
{
    // The extra event has a delta of 0, so it doesn't move the notes. A reader that skips the
    // wrong number of bytes for it would misread the note-on that follows.
    return test::midiFile (1, tpq, { TrackBytes().tempo (0, 500000).end(),
                                     TrackBytes().at (0, bytes).at (0, { 0x90, 60, 100 }).at (tpq, { 0x80, 60, 0 }).at (0, { 0x90, 62, 100 }).at (tpq, { 0x80, 62, 0 }).end() });
}

Bytes withTrailingBytes (Bytes tail)
{
    // The tail goes after the last chunk and no length field covers it, so a reader has to stop
    // once it has the tracks it was promised.
    auto b = cleanTwin();
    test::append (b, tail);
    return b;
}

/** The clean twin with a chunk of another kind (as some sequencers write their own data) between the tracks. */
Bytes withForeignChunk()
{
    // The header announces two tracks though three chunks follow. The foreign one has to be
    // stepped over by its length without counting as a track, or the notes would be lost.
    auto b = test::header (1, 2, tpq);
    test::append (b, TrackBytes().tempo (0, 500000).end().chunk());
    test::append (b, test::chunk ("XFIH", { 0x43, 0x7b, 0x00, 0x58, 0x46, 0x30, 0x32 }));
    test::append (b, TrackBytes().at (0, { 0x90, 60, 100 }).at (tpq, { 0x80, 60, 0 }).at (0, { 0x90, 62, 100 }).at (tpq, { 0x80, 62, 0 }).end().chunk());
    return b;
}

class PadLoopQuirks : public ::testing::TestWithParam<QuirkCase> {};

// Loads both files into neighbouring pads of one rig and channel, so the channel rule acts on both
// alike and a difference can come from the file alone.
TEST_P (PadLoopQuirks, GiveTheCleanTwinsLoop)
{
    LoadRig rig;
    const auto clean = writeFile (GetParam().clean), quirky = writeFile (GetParam().quirky);
    rig.loadFile (0, 0, clean);
    // Stops here if the clean file fails to load, since comparing against its loop would then mean
    // nothing.
    ASSERT_EQ (rig.engine().getStatus(), "Pad 0 sanitizado e carregado com sucesso!");
    rig.loadFile (0, 1, quirky);
    EXPECT_EQ (rig.engine().getStatus(), "Pad 1 sanitizado e carregado com sucesso!");
    EXPECT_EQ (eventsOf (rig.pads().copyPadLoop (0, 1)), eventsOf (rig.pads().copyPadLoop (0, 0)));
    // Two loops holding nothing, or just an end marker, would also compare equal; this makes sure
    // notes came through.
    EXPECT_GT (rig.pads().copyPadLoop (0, 1).getNumEvents(), 1);
    clean.deleteFile();
    quirky.deleteFile();
}

// Grouped by kind: track layout, running status and velocity-zero note-offs, tempo changes, odd
// meta events, other channel messages, and extra bytes or chunks around the tracks. The tempo
// cases expect the twin's times because ticks alone set pad time. The controller case expects its
// controller, program, bend, pressure and sysex events to be gone from the loop.
INSTANTIATE_TEST_SUITE_P (
    Files, PadLoopQuirks,
    ::testing::Values (
        QuirkCase { "FormatZero", test::midiFile (0, tpq, { TrackBytes().tempo (0, 500000).at (0, { 0x90, 60, 100 }).at (tpq, { 0x80, 60, 0 }).at (0, { 0x90, 62, 100 }).at (tpq, { 0x80, 62, 0 }).end() }), cleanTwin() },
        QuirkCase { "FormatOneNotesSpreadOverTracks", test::midiFile (1, tpq, { TrackBytes().tempo (0, 500000).end(),
                                                                                 TrackBytes().at (0, { 0x90, 60, 100 }).at (tpq, { 0x80, 60, 0 }).end(),
                                                                                 TrackBytes().at (tpq, { 0x90, 62, 100 }).at (tpq, { 0x80, 62, 0 }).end() }), cleanTwin() },
        QuirkCase { "RunningStatusAndVelocityZeroOffs", test::midiFile (1, tpq, { TrackBytes().tempo (0, 500000).end(),
                                                                                   TrackBytes().at (0, { 0x90, 60, 100 }).at (tpq, { 60, 0 }).at (0, { 62, 100 }).at (tpq, { 62, 0 }).end() }), cleanTwin() },
        QuirkCase { "RunningStatusOnly", test::midiFile (1, tpq, { TrackBytes().tempo (0, 500000).end(),
                                                                    TrackBytes().at (0, { 0x90, 60, 100 }).at (0, { 62, 100 }).at (tpq, { 0x80, 60, 0 }).at (0, { 62, 0 }).end() }), cleanChord() },
        QuirkCase { "VelocityZeroOffsOnly", test::midiFile (1, tpq, { TrackBytes().tempo (0, 500000).end(),
                                                                       TrackBytes().at (0, { 0x90, 60, 100 }).at (tpq, { 0x90, 60, 0 }).at (0, { 0x90, 62, 100 }).at (tpq, { 0x90, 62, 0 }).end() }), cleanTwin() },
        QuirkCase { "ManyTempoChanges", test::midiFile (1, tpq, { TrackBytes().tempo (0, 500000).tempo (100, 300000).tempo (100, 900000).tempo (100, 400000).end(),
                                                                   TrackBytes().at (0, { 0x90, 60, 100 }).at (tpq, { 0x80, 60, 0 }).at (0, { 0x90, 62, 100 }).at (tpq, { 0x80, 62, 0 }).end() }), cleanTwin() },
        QuirkCase { "TempoChangesInsideTheNoteTrack", test::midiFile (1, tpq, { TrackBytes().tempo (0, 500000).end(),
                                                                                 TrackBytes().at (0, { 0x90, 60, 100 }).tempo (tpq / 2, 250000).at (tpq / 2, { 0x80, 60, 0 })
                                                                                             .tempo (0, 1000000).at (0, { 0x90, 62, 100 }).at (tpq, { 0x80, 62, 0 }).end() }), cleanTwin() },
        QuirkCase { "MalformedMetaEvent", withEventBeforeTheNotes ({ 0xff, 0x51, 0x02, 0x07, 0xa1 }), cleanTwin() },
        QuirkCase { "MalformedTimeSignature", withEventBeforeTheNotes ({ 0xff, 0x58, 0x01, 0x04 }), cleanTwin() },
        QuirkCase { "EmptyTextMeta", withEventBeforeTheNotes ({ 0xff, 0x01, 0x00 }), cleanTwin() },
        QuirkCase { "UnknownMetaType", withEventBeforeTheNotes ({ 0xff, 0x7e, 0x03, 0x01, 0x02, 0x03 }), cleanTwin() },
        QuirkCase { "ControllersProgramsBendAndSysex", test::midiFile (1, tpq, { TrackBytes().tempo (0, 500000).end(),
                                                                                  TrackBytes().at (0, { 0xf0, 0x05, 0x7e, 0x7f, 0x09, 0x01, 0xf7 }).at (0, { 0xb0, 7, 100 })
                                                                                              .at (0, { 0xc0, 5 }).at (0, { 0x90, 60, 100 }).at (tpq / 2, { 0xe0, 0, 0x50 })
                                                                                              .at (tpq / 2, { 0x80, 60, 0 }).at (0, { 0x90, 62, 100 }).at (0, { 0xd0, 40 })
                                                                                              .at (tpq, { 0x80, 62, 0 }).end() }), cleanTwin() },
        QuirkCase { "BytesAfterTheLastTrack", withTrailingBytes ({ 0x00, 0x12, 0x34, 0x56 }), cleanTwin() },
        QuirkCase { "ZerosPaddingAfterTheLastTrack", withTrailingBytes (Bytes (128, 0)), cleanTwin() },
        QuirkCase { "ForeignChunkBetweenTracks", withForeignChunk(), cleanTwin() },
        QuirkCase { "LongerHeader", [] { auto b = test::header (1, 2, tpq, 10);
                                         // The lambda is called on the spot, since a file with an
                                         // unusual header is put together chunk by chunk. The
                                         // tracks are the clean twin's, so a reader that looks for
                                         // them at a fixed offset would miss them.
                                         test::append (b, TrackBytes().tempo (0, 500000).end().chunk());
                                         test::append (b, TrackBytes().at (0, { 0x90, 60, 100 }).at (tpq, { 0x80, 60, 0 }).at (0, { 0x90, 62, 100 }).at (tpq, { 0x80, 62, 0 }).end().chunk());
                                         return b; }(), cleanTwin() },
        QuirkCase { "RiffWrapped", test::riffWrapped (cleanTwin()), cleanTwin() }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct FailureCase
{
    const char* name;
    // A function rather than a finished file, so the file is made when its case runs and not while
    // the list of cases is being built.
    std::function<juce::File()> makeFile; ///< juce::File() for a path that does not exist
    juce::String status;
};

inline void PrintTo (const FailureCase& c, std::ostream* os) { *os << c.name; }

class PadLoopFailedLoad : public ::testing::TestWithParam<FailureCase> {};

// Starts a one-note loop, lets a load fail on the same pad, and then checks the status, the
// playing flag, the stored loop and the sound that follows.
TEST_P (PadLoopFailedLoad, KeepsTheOldLoopPlaying)
{
    const auto& c = GetParam();
    LoadRig rig;
    rig.load (4, 2, makeLoop (2.0, { { 0.0, 0.5, 48 } }));
    rig.command ("playPad", { 4, 2 });
    // Ten blocks are enough to start the first note, so the failed load lands in the middle of a
    // pass.
    rig.renderBlocks (10);

    const auto file = c.makeFile();
    // An empty juce::File stands for the missing path. The expected message names just the last
    // part of that path, typo.mid.
    rig.command ("loadPadLoop", { 4, 2, file == juce::File() ? juce::String ("/no/such/dir/typo.mid") : file.getFullPathName(), "loop" });
    rig.engine().waitForDetachedWork();

    EXPECT_EQ (rig.engine().getStatus(), c.status);
    EXPECT_TRUE (rig.command ("getPadIsPlaying", { 4, 2 }));
    // The old loop's note-on, note-off and end marker; a failed load that cleared or half filled
    // the pad would change this count.
    EXPECT_EQ (rig.pads().copyPadLoop (4, 2).getNumEvents(), 3);
    // One pass of 2.0 takes 256 blocks. With the ten before, 266 blocks reach into the second
    // pass, so the note at 0.0 is heard twice.
    rig.renderBlocks (256);
    EXPECT_EQ (rig.noteOns (4).size(), 2u); // the loop went on into its second pass
    file.deleteFile();
}

// Apart from the missing file, all cases expect the same parse error. NotMidi opens like a
// RIFF-wrapped file but ends after six bytes. Truncated loses its last 9 bytes, so the last track
// is shorter than its chunk length says. 0xe700 is an SMPTE division of 25 frames with 0 ticks per
// frame, which, like a division of 0, gives ticks no duration. HeaderOnlyHalf keeps 10 of the 14
// bytes of a standard header chunk.
INSTANTIATE_TEST_SUITE_P (
    Files, PadLoopFailedLoad,
    ::testing::Values (
        FailureCase { "MissingFile", [] { return juce::File(); }, juce::String::fromUTF8 ("❌ ERRO DE CAMINHO: Arquivo nao encontrado: typo.mid") },
        FailureCase { "NotMidi", [] { return writeFile ({ 'R', 'I', 'F', 'F', 0, 0 }); }, juce::String::fromUTF8 ("❌ ERRO DE PARSE: Estrutura binaria do MIDI invalida.") },
        FailureCase { "ZeroDivision", [] { return writeFile (test::midiFile (1, 0, { TrackBytes().at (0, { 0x90, 60, 100 }).end() })); },
                      juce::String::fromUTF8 ("❌ ERRO DE PARSE: Estrutura binaria do MIDI invalida.") },
        FailureCase { "Truncated", [] { auto b = cleanTwin(); b.resize (b.size() - 9); return writeFile (b); },
                      juce::String::fromUTF8 ("❌ ERRO DE PARSE: Estrutura binaria do MIDI invalida.") },
        FailureCase { "SmpteDivisionWithoutSubframes", [] { return writeFile (test::midiFile (1, 0xe700, { TrackBytes().at (0, { 0x90, 60, 100 }).end() })); },
                      juce::String::fromUTF8 ("❌ ERRO DE PARSE: Estrutura binaria do MIDI invalida.") },
        FailureCase { "NoTracks", [] { return writeFile (test::header (1, 0, tpq)); },
                      juce::String::fromUTF8 ("❌ ERRO DE PARSE: Estrutura binaria do MIDI invalida.") },
        FailureCase { "FormatThree", [] { return writeFile (test::midiFile (3, tpq, { TrackBytes().at (0, { 0x90, 60, 100 }).end() })); },
                      juce::String::fromUTF8 ("❌ ERRO DE PARSE: Estrutura binaria do MIDI invalida.") },
        FailureCase { "HeaderOnlyHalf", [] { auto b = cleanTwin(); b.resize (10); return writeFile (b); },
                      juce::String::fromUTF8 ("❌ ERRO DE PARSE: Estrutura binaria do MIDI invalida.") },
        FailureCase { "EmptyFile", [] { auto f = juce::File::createTempFile (".mid"); f.create(); return f; },
                      juce::String::fromUTF8 ("❌ ERRO DE PARSE: Estrutura binaria do MIDI invalida.") }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace ktr
