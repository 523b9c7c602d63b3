/*
 * Plays MIDI files through the whole engine and finds, sample by sample, when their notes become
 * audible. A test builds a file from bytes, loads it with PlaybackRig::load(), starts it by
 * command, then renders a fixed number of blocks and looks for the first sound. Time passes only
 * as blocks are rendered, so positions follow from block counts: 128 blocks are 48,000 samples,
 * one second. A note starts with the block whose end reaches its time, hence the expected starts
 * one block, 375 samples, early. Each test instrument answers to one key, which lets keyOf() tell
 * which one a channel received.
 */
#include "tests/studio/InstrumentFolder.h"
#include "tests/studio/MidiFileBytes.h"
#include "tests/studio/StudioTestRig.h"

#include <gtest/gtest.h>

#include <thread>

// MIDI-file playback heard through the fake device at 48 kHz in 375-sample blocks: files written
// byte by byte, instruments from a folder of one-key sine instruments.

namespace ktr
{
namespace
{
using test::Bytes;
using test::TrackBytes;

constexpr int blockSize = 375;

// Opens the audio device and points the engine at a folder with a piano on key 60, a guitar on key
// 62 and a percussion kit on key 36. A file's note is audible only if its channel received the
// instrument with that key.
struct PlaybackRig : test::StudioRig
{
    PlaybackRig()
        : test::StudioRig (driver())
    {
        engine->openDesktopAudio();
        folder.addInstrument ("001_piano", 60);
        folder.addInstrument ("025_guitarnylon", 62);
        folder.addInstrument ("129_percussion", 36);
        command ("setRootPath", { folder.root.getFullPathName() });
    }

    // Static because the base class needs the driver before any member of this rig exists.
    static test::FakeDriver driver()
    {
        test::FakeDriver d;
        d.blockSize = blockSize;
        return d;
    }

    juce::File write (const juce::String& name, const Bytes& bytes)
    {
        auto file = folder.root.getChildFile (name);
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    }

    void load (const juce::File& file)
    {
        command ("loadMidi", { file.getFullPathName() });
        // Waits until the load has finished or been refused, so the status, the instruments and
        // the playback position can be read straight afterwards.
        while (engine->isLoaderBusy())
            std::this_thread::yield();
    }

    /** Renders blocks; the first output's samples end to end. */
    std::vector<float> render (int numBlocks)
    {
        // Playback moves on with each call, and sample indices count from the start of this call,
        // not from the start of the file.
        std::vector<float> all;
        for (int b = 0; b < numBlocks; ++b)
        {
            const auto out = renderThroughDevice ({}, blockSize);
            all.insert (all.end(), out[0].begin(), out[0].end());
        }
        return all;
    }

    test::InstrumentFolder folder;
};

/** The first sample that is not silent, or -1. */
int firstSound (const std::vector<float>& samples)
{
    // The small threshold keeps tiny numerical residue from counting as the start of a note.
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs (samples[i]) > 1e-6f)
            return (int) i;
    return -1;
}

/** Format 0, 480 ticks per quarter at 120 BPM: note 60 (a piano on MIDI channel 1) at each tick. */
Bytes notesAt (std::initializer_list<std::uint32_t> ticks)
{
    TrackBytes t;
    t.tempo (0, 500000);
    std::uint32_t last = 0;
    for (const auto tick : ticks)
    {
        // Each note lasts 24 ticks, 25 ms at 120 BPM. Ticks must rise by at least 24 from one
        // entry to the next, since the unsigned delta would otherwise wrap: { 480, 1920 } gives
        // deltas of 480 and 1920 - 504 = 1416.
        t.at (tick - last, { 0x90, 60, 100 }).at (24, { 0x80, 60, 0 });
        last = tick + 24;
    }
    t.end();
    return test::midiFile (0, 480, { t });
}

struct TempoCase
{
    const char* name;
    double bpm;
    // First sample of the block in which the note must start. At 60 BPM the note at tick 960 falls
    // at 2.0 s, sample 96,000, so its block starts at 96,000 - 375 = 95,625.
    int startSample;
};

class FileTempo : public ::testing::TestWithParam<TempoCase> {};

TEST_P (FileTempo, ANoteAtOneSecondStartsInTheBlockThatReachesIt)
{
    PlaybackRig rig;
    rig.load (rig.write ("one.mid", notesAt ({ 960 })));
    ASSERT_EQ (rig.engine->getStatus(), juce::String::fromUTF8 ("🚀 SUCESSO: Banda preparada para tocar!"));
    // The file says 120 BPM, so the global tempo has to override it: 60 doubles the time to the
    // note and 240 halves it.
    rig.command ("setGlobalBPM", { GetParam().bpm });
    rig.command ("playMidi");

    // Three blocks more than the one expected, so a late note shows up as a wrong start and not
    // merely as silence.
    const auto out = rig.render (GetParam().startSample / blockSize + 4);
    const auto start = firstSound (out);
    EXPECT_GE (start, GetParam().startSample);
    EXPECT_LT (start, GetParam().startSample + blockSize);
}

INSTANTIATE_TEST_SUITE_P (MidiFilePlayback, FileTempo,
                          ::testing::Values (TempoCase { "at120", 120.0, 47625 }, TempoCase { "at60", 60.0, 95625 },
                                             TempoCase { "at240", 240.0, 23625 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (MidiFilePlayback, TheFirstTracksTempoMapTimesTheOthers)
{
    // The tempo doubles at beat 2 (1.0 s); the note at beat 4 comes 2 fast beats later: 1.5 s.
    TrackBytes tempo;
    tempo.tempo (0, 500000).tempo (960, 250000).end();
    TrackBytes notes;
    // 1920 ticks are four beats: two at 0.5 s and two at 0.25 s make 1.5 s, sample 72,000. With
    // the first tempo alone the note would come at 2.0 s, beyond the 75,000 samples rendered.
    notes.at (1920, { 0x90, 60, 100 }).at (24, { 0x80, 60, 0 }).end();

    PlaybackRig rig;
    rig.load (rig.write ("two.mid", test::midiFile (1, 480, { tempo, notes })));
    rig.command ("playMidi");
    const auto start = firstSound (rig.render (200));
    EXPECT_GE (start, 71625);
    EXPECT_LT (start, 71625 + blockSize);
}

TEST (MidiFilePlayback, PauseResumeStaysSilentAndPlayContinuesWhereItPaused)
{
    PlaybackRig rig;
    rig.load (rig.write ("pause.mid", notesAt ({ 480, 1920 }))); // 0.5 s and 2.0 s
    rig.command ("playMidi");
    // The note at 0.5 s must have sounded, as silence would give -1. Playback now stands at 1.0 s,
    // and the pause keeps that position.
    EXPECT_GE (firstSound (rig.render (128)), 24000 - blockSize); // 1.0 s played

    rig.command ("pauseMidi");
    rig.command ("resumeMidi");
    EXPECT_EQ (rig.engine->getStatus(), juce::String::fromUTF8 ("▶ Projecto retomado do PAUSE."));
    // 256 blocks are two seconds. Had the resume started playback, the second note would have come
    // after one.
    EXPECT_EQ (firstSound (rig.render (256)), -1); // the 2.0 s note would have sounded here

    rig.command ("playMidi");
    const auto start = firstSound (rig.render (160));
    EXPECT_GE (start, 47625); // one more second of the file
    EXPECT_LT (start, 47625 + blockSize);
}

TEST (MidiFilePlayback, StopThenPlayRestartsAtTheBeginning)
{
    PlaybackRig rig;
    rig.load (rig.write ("stop.mid", notesAt ({ 480 })));
    rig.command ("playMidi");
    rig.render (128);
    rig.command ("stopMidi");
    // Lets whatever still rings after the stop die away outside the output that is measured below.
    rig.render (20);
    rig.command ("playMidi");
    const auto start = firstSound (rig.render (80));
    // The note comes 0.5 s after the start again. Had playback gone on from 1.0 s, the only note
    // would already be past and the result -1.
    EXPECT_GE (start, 23625);
    EXPECT_LT (start, 23625 + blockSize);
}

/** The single key every sound of a channel plays, or -1. */
int keyOf (StudioEngine& engine, int channel)
{
    auto& synth = engine.getChannelSynth (channel);
    if (synth.getNumSounds() == 0)
        return -1;
    // Asks only the first sound and returns the lowest key it accepts, which is enough while each
    // instrument covers a single key.
    for (int key = 0; key < 128; ++key)
        if (synth.getSound (0)->appliesToNote (key))
            return key;
    return -1;
}

// The guitar track names program 24 and then program 0 at the same tick, to show which one counts.
// In the drum track the bytes { 36, 0 } use running status: they repeat the 0x99 before them, and
// velocity 0 ends the note.
Bytes bandFile()
{
    TrackBytes guitar;
    guitar.name ("Guitar").at (0, { 0xc0, 24 }).at (0, { 0xc0, 0 }).at (10, { 0x90, 62, 100 }).at (10, { 0x80, 62, 0 }).end();
    TrackBytes drums;
    drums.at (0, { 0xc9, 5 }).at (10, { 0x99, 36, 100 }).at (10, { 36, 0 }).end();
    return test::midiFile (1, 480, { TrackBytes().tempo (0, 500000).end(), guitar, drums });
}

TEST (MidiFilePlayback, ChannelsGetTheFirstProgramAndChannel10TheKit)
{
    PlaybackRig rig;
    rig.load (rig.write ("band.mid", bandFile()));

    EXPECT_EQ (keyOf (*rig.engine, 0), 62); // program 24 came first, 0 later is ignored
    EXPECT_EQ (keyOf (*rig.engine, 9), 36); // the kit, whatever program change channel 10 names
    // Program 24 picks the folder numbered 025, as programs count from 0 and the folders from 1.
    EXPECT_EQ (rig.engine->getLoadedMidiInstruments(), (std::vector<std::string> { "CH 1 -> 025_guitarnylon", "CH 10 -> 129_percussion" }));
    EXPECT_EQ (rig.command ("getLoadedMidiInstruments").size(), 2);
}

struct BrokenCase
{
    const char* name;
    Bytes file;
};

// Files that must be refused as a whole. Apart from its division, the track in the first two is
// well formed, so the timing alone has to be the reason.
std::vector<BrokenCase> brokenFiles()
{
    auto truncated = notesAt ({ 480 });
    // The last four bytes are the end-of-track event with its delta time, so the track chunk now
    // declares four bytes more than the file holds.
    truncated.resize (truncated.size() - 4);
    TrackBytes t;
    t.at (0, { 0x90, 62, 100 }).end();
    return {
        { "zeroDivision", test::midiFile (0, 0, { t }) },
        { "smpteZeroSubframes", test::midiFile (0, 0xe700, { t }) },
        { "truncated", truncated },
        { "notMidi", { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' } },
    };
}

class RefusedFile : public ::testing::TestWithParam<BrokenCase> {};

// A refused file must leave the loaded one untouched: its instruments, its position and its
// playing state. The next note of the old file is the proof, since it comes on time only if
// playback neither stopped nor restarted.
TEST_P (RefusedFile, LeavesTheOldFilePlaying)
{
    PlaybackRig rig;
    rig.load (rig.write ("good.mid", notesAt ({ 480, 1440 }))); // 0.5 s and 1.5 s
    rig.command ("playMidi");
    rig.render (100);

    rig.load (rig.write ("bad.mid", GetParam().file));
    EXPECT_EQ (rig.engine->getStatus(), juce::String::fromUTF8 ("❌ ERRO: Ficheiro MIDI invalido ou corrompido."));
    EXPECT_EQ (rig.engine->getLoadedMidiInstruments(), (std::vector<std::string> { "CH 1 -> 001_piano" }));
    EXPECT_EQ (keyOf (*rig.engine, 0), 60);

    const auto start = firstSound (rig.render (100)); // the 1.5 s note, 37,500 samples in
    // The note at sample 72,000 lies 34,500 into this output; the window allows one block on
    // either side.
    EXPECT_GE (start, 72000 - 37500 - blockSize);
    EXPECT_LT (start, 72000 - 37500 + blockSize);
}

INSTANTIATE_TEST_SUITE_P (MidiFilePlayback, RefusedFile, ::testing::ValuesIn (brokenFiles()),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (MidiFilePlayback, AMissingPathIsReported)
{
    PlaybackRig rig;
    // Sent without load(), which would wait for the loader: a missing path must be reported at
    // once, with the loader not busy.
    rig.command ("loadMidi", { rig.folder.root.getChildFile ("nothing.mid").getFullPathName() });
    EXPECT_EQ (rig.engine->getStatus(), juce::String::fromUTF8 ("❌ Erro: Ficheiro MIDI não encontrado!"));
    EXPECT_FALSE (rig.engine->isLoaderBusy());
}

TEST (MidiFilePlayback, MutingAFileChannelSilencesIt)
{
    PlaybackRig rig;
    rig.load (rig.write ("mute.mid", notesAt ({ 480, 1440 })));
    rig.command ("playMidi");
    EXPECT_NE (firstSound (rig.render (80)), -1); // channel 1 starts muted, the file plays it anyway

    rig.command ("setChannelMute", { 0, true });
    // 80 + 120 blocks reach sample 75,000, past the second note at 72,000, so the silence is due
    // to the mute and not to a gap in the file.
    EXPECT_EQ (firstSound (rig.render (120)), -1);
}

TEST (MidiFilePlayback, ADeviceKeyboardIsSilentOnTheActiveChannelWhileAFileIsLoaded)
{
    PlaybackRig rig;
    // Tick 48,000 is 50 seconds in and playback is never started, so any sound in the four blocks
    // would come from the keyboard.
    rig.load (rig.write ("keys.mid", notesAt ({ 48000 })));
    rig.command ("setActiveMidiChannel", { 0 });
    rig.engine->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    EXPECT_EQ (firstSound (rig.render (4)), -1);
}
} // namespace
} // namespace ktr

namespace ktr
{
namespace
{
TEST (MidiFilePlayback, LoadingDuringAnInstrumentLoadAnswersBusyAndChangesNothing)
{
    PlaybackRig rig;
    rig.load (rig.write ("first.mid", notesAt ({ 480 })));
    // Large enough that its load should still be running when the next two commands arrive; the
    // assertion below stops the test if it is not.
    const auto big = rig.folder.addBigInstrument ("big", 3000);
    const auto other = rig.write ("other.mid", bandFile());

    rig.command ("loadSFZ", { 5, big.getFullPathName() });
    ASSERT_TRUE (rig.engine->isLoaderBusy()); // the SFZ load holds the loader token from here
    // Sent directly, because load() would wait out the instrument load before the status could be
    // read.
    rig.command ("loadMidi", { other.getFullPathName() });
    EXPECT_EQ (rig.engine->getStatus(), juce::String::fromUTF8 ("❌ ERRO: Motor ocupado com outro carregamento. Tenta de novo."));

    while (rig.engine->isLoaderBusy())
        std::this_thread::yield();

    EXPECT_EQ (rig.engine->getLoadedMidiInstruments(), (std::vector<std::string> { "CH 1 -> 001_piano" }));
    // The first file has no channel 10, so a key here could only come from the refused file.
    EXPECT_EQ (keyOf (*rig.engine, 9), -1); // the band's kit never loaded
}

// Controllers 20 and 21 must work from the incoming message itself: both playing checks come
// before any further block is rendered. Unlike a pause, the stop also takes the position back to
// 0.
TEST (MidiFilePlayback, LearntPlayAndStopDriveTheFile)
{
    PlaybackRig rig;
    rig.load (rig.write ("learn.mid", notesAt ({ 480 })));
    rig.command ("mapMidiCC", { 20, "play", 0, 0, "" });
    rig.command ("mapMidiCC", { 21, "stop", 0, 0, "" });

    rig.engine->handleIncomingMidiMessage (nullptr, juce::MidiMessage::controllerEvent (1, 20, 127));
    EXPECT_TRUE (rig.engine->getMidiPlayback().isPlaying());
    rig.render (10);
    EXPECT_GT (rig.engine->getMidiPlayback().getPosition(), 0.0);

    rig.engine->handleIncomingMidiMessage (nullptr, juce::MidiMessage::controllerEvent (1, 21, 127));
    EXPECT_FALSE (rig.engine->getMidiPlayback().isPlaying());
    EXPECT_EQ (rig.engine->getMidiPlayback().getPosition(), 0.0);
}
} // namespace
} // namespace ktr

#include "tests/support/HeapCounter.h"

namespace ktr
{
namespace
{
// The audio callback must not allocate memory while file playback, metronome and tuner are all
// active, as a heap call can block the audio thread for an unbounded time.
TEST (MidiFilePlayback, TheBlockAllocatesNothingWhileAFileClickAndTunerRun)
{
    PlaybackRig rig;
    TrackBytes t;
    t.tempo (0, 500000);
    // Notes rotate over four channels and keys 40 to 79. At 24 ticks each, the 400 notes last 9600
    // ticks or 10 s at 120 BPM, so events keep arriving through all the measured blocks.
    for (int i = 0; i < 400; ++i)
        t.at (12, { (std::uint8_t) (0x90 | (i % 4)), (std::uint8_t) (40 + i % 40), 100 }).at (12, { (std::uint8_t) (0x80 | (i % 4)), (std::uint8_t) (40 + i % 40), 0 });
    rig.load (rig.write ("dense.mid", test::midiFile (0, 480, { t.end() })));

    rig.command ("setMetronomeEnabled", { true });
    rig.command ("playAllChannels");
    rig.command ("setTunerActive", { true, 0 });
    rig.command ("playMidi");
    test::passStartupBlocks (*rig.engine);

    // The buffers are created before counting starts, and the loop below calls the callback
    // directly because render() grows a vector.
    std::vector<float> in ((std::size_t) blockSize, 0.1f), left ((std::size_t) blockSize), right ((std::size_t) blockSize);
    const float* inputs[] = { in.data() };
    float* outputs[] = { left.data(), right.data() };
    // One block with exactly these buffers before the count, so that anything set up on first use
    // is not counted.
    rig.engine->audioDeviceIOCallbackWithContext (inputs, 1, outputs, 2, blockSize, {});

    test::HeapCounter::Scope scope;
    for (int b = 0; b < 400; ++b) // 3.1 s: every note of the file, about 40 clicks' worth of beats
        rig.engine->audioDeviceIOCallbackWithContext (inputs, 1, outputs, 2, blockSize, {});
    EXPECT_EQ (scope.allocations(), 0u);
    // 400 blocks are 3.125 s. Without this check, a file that never played would also pass with no
    // allocations.
    EXPECT_GT (rig.engine->getMidiPlayback().getPosition(), 3.0);
}
} // namespace
} // namespace ktr

namespace ktr
{
namespace
{
struct QuirkCase
{
    const char* name;
    Bytes file;
};

/** Files other programs write, each holding note 60 at 0.5 s (tick 480 at 120 BPM) and, when
    its timing is misread, starting it elsewhere or not at all. */
std::vector<QuirkCase> quirkFiles()
{
    const auto clean = notesAt ({ 480 });

    // Bytes after the last declared track are to be ignored, not read as another chunk or taken as
    // damage.
    auto trailing = clean;
    test::append (trailing, { 0, 0, 'j', 'u', 'n', 'k' });

    TrackBytes running; // running status through a velocity-0 note-on that ends the note
    running.tempo (0, 500000).at (480, { 0x90, 60, 100 }).at (24, { 60, 0 }).end();

    // The short tempo has two data bytes instead of three, and the time signature one instead of
    // four. The reader must step over each by its declared length, or it would lose its place
    // before the note.
    TrackBytes badTempos; // a short tempo and a zero tempo before the note change nothing
    badTempos.tempo (0, 500000).at (0, { 0xff, 0x51, 0x02, 0x0f, 0x42 }).at (0, { 0xff, 0x51, 0x03, 0, 0, 0 });
    badTempos.at (0, { 0xff, 0x58, 0x01, 4 }).at (480, { 0x90, 60, 100 }).at (24, { 0x80, 60, 0 }).end();

    TrackBytes tempoOnly;
    tempoOnly.tempo (0, 1000000).tempo (160, 250000).end(); // 160 ticks at 60 BPM (1/3 s), then 240 BPM
    TrackBytes note;
    note.at (480, { 0x90, 60, 100 }).at (24, { 0x80, 60, 0 }).end(); // 1/3 s + 320 ticks at 240 BPM (1/6 s)

    // The header declares two tracks, yet three chunks follow. The unknown one between them must
    // be skipped by its length and must not count as a track, or the note's track would never be
    // read.
    auto withChunk = test::header (1, 2, 480);
    test::append (withChunk, tempoOnly.chunk());
    test::append (withChunk, test::chunk ("XFKM", { 9, 9, 9 }));
    test::append (withChunk, note.chunk());

    return {
        { "clean", clean },
        { "riffWrapped", test::riffWrapped (clean) },
        { "bytesAfterTheLastTrack", trailing },
        { "runningStatusAndVelocityZero", test::midiFile (0, 480, { running }) },
        { "malformedTempoAndSignatureMetas", test::midiFile (0, 480, { badTempos }) },
        { "tempoMapOfTrack1AndAnExtraChunk", withChunk },
    };
}

class QuirkyFile : public ::testing::TestWithParam<QuirkCase> {};

TEST_P (QuirkyFile, PlaysItsNoteAtHalfASecond)
{
    PlaybackRig rig;
    rig.load (rig.write ("quirk.mid", GetParam().file));
    ASSERT_EQ (rig.engine->getStatus(), juce::String::fromUTF8 ("🚀 SUCESSO: Banda preparada para tocar!"));
    rig.command ("playMidi");
    // 80 blocks are 30,000 samples, enough to reach the note at 24,000; a note that is lost gives
    // -1 and fails the first check.
    const auto start = firstSound (rig.render (80));
    EXPECT_GE (start, 23625); // the block that reaches 0.5 s: 24,000 / 375 = 64th block
    EXPECT_LT (start, 23625 + blockSize);
}

INSTANTIATE_TEST_SUITE_P (MidiFilePlayback, QuirkyFile, ::testing::ValuesIn (quirkFiles()),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace ktr
