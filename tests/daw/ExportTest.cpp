/*
 * Builds small projects through the page's commands, renders or exports them offline and compares
 * the resulting samples with numbers worked out by hand. Project holds the engine, a temporary
 * folder and the builders; render collects the blocks in memory, exportTo writes a file, and
 * playLive gives the live output to compare with. Instruments that play a constant make onsets and
 * levels readable at single samples. Other tests hold a render open, cancel it or edit the project
 * from a second thread, then check that the files on disk are whole or untouched.
 */
#include "daw/export/DawOfflineRender.h"
#include "instruments/AudioFormats.h"
#include "tests/daw/ClipFixtures.h"
#include "tests/daw/DawFixtures.h"
#include "tests/daw/DawTestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

// Offline render and WAV/MP3 export, through the page's commands, asserting on the files'
// samples: lengths, onsets and levels, what must not enter a file (the metronome, live notes,
// live pedal tails, a busy lock), what a failure leaves behind, and the MP3 against the WAV.

namespace ktr
{
namespace
{
using test::ConstantReader;
using test::DawRig;
using test::GatedJobs;
using test::TempTree;

juce::String u (const char* utf8) { return juce::String::fromUTF8 (utf8); }

// Quarter and half beats are whole sample counts too, 4096 and 8192, so tests can name the exact
// sample of a note's start and end.
constexpr double rate32k = 32768.0; // 120 BPM: a beat is 16384 samples exactly
constexpr float dcLevel = 0.5f;

/** A 32-bit float WAV: every value is stored exactly. */
juce::File writeWav (const juce::File& file, double rate, int frames, const std::function<float (int)>& value)
{
    // The output stream creates the file but not its folder, so the folder has to exist first.
    file.getParentDirectory().createDirectory();
    juce::AudioBuffer<float> data (1, frames);
    for (int i = 0; i < frames; ++i)
        data.setSample (0, i, value (i));

    juce::WavAudioFormat wav;
    // The writer owns the stream. Both go when the function returns, which completes the WAV
    // header, so the caller gets a finished file.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (data, 0, frames);
    return file;
}

/** A file read back with the program's own readers. */
juce::AudioBuffer<float> readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // An unreadable file gives a buffer with no channels and no samples, which the length checks
    // of the callers then report.
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> out ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&out, 0, out.getNumSamples(), 0, true, true);
    return out;
}

// What a render told its sink: the rate and length announced at opening, then the samples.
// playLive fills only the two channels and leaves ok, rate and total at their initial values.
struct Render
{
    bool ok = false;
    double rate = 0.0;
    juce::int64 total = 0;
    std::vector<float> left, right;
};

/** A project built through the page's commands on an engine prepared as a device at this
    rate (or on one no device ever prepared). */
struct Project
{
    explicit Project (double rate = rate32k, bool device = true) : rig (rate, 256), sampleRate (rate)
    {
        // Replaces the rig's prepared engine with one that has no device rate. sampleRate still
        // keeps the constructor's rate, so in this case it describes the instrument's sample and
        // not the render.
        if (! device)
            rig.engine = std::make_shared<DawEngine>();

        rig.command ("dawSetBPM", { 120.0 });
    }

    DawEngine& engine() { return *rig.engine; }
    juce::var command (const juce::String& name, const CommandParams& params = {}) { return rig.command (name, params); }

    /** A MIDI track whose instrument plays a constant; its slot. */
    int addDcTrack()
    {
        // With no attack and no release the note is a rectangle: it reaches its level on its first
        // sample and drops to zero on its last. Pitch does not matter either, because a constant
        // stays the same constant at any playback speed, so the 128 keys share one sound rooted at
        // 60.
        const auto slot = (int) command ("dawAddMidiTrack", { "dc" });
        ConstantReader reader (sampleRate, (int) sampleRate * 30, dcLevel);
        juce::BigInteger notes;
        notes.setRange (0, 128, true);
        SfzRegion region;
        region.ampeg_attack = 0.0;
        region.ampeg_release = 0.0;
        // The sound is put into the track directly and not through a command, so the tracks' mutex
        // has to be taken here.
        const std::lock_guard<std::mutex> hold (engine().getTracks().getTracksMutex());
        engine().getTracks()[slot].addSound (new KTRSound (sampleRate, notes, 60, region, {}, KTRSampleData::createFromReader (reader)));
        return slot;
    }

    int addNotes (int slot, double start, double length, const juce::String& notesJson)
    {
        // Positions and lengths are in beats, and a note's "b" counts from the start of its clip:
        // b 0 in a clip at beat 1 sounds at sample 16384. Returns the clip's id.
        return (int) command ("dawAddMidiClip", { slot, "{\"start\":" + juce::String (start) + ",\"length\":" + juce::String (length)
                                                            + ",\"notes\":" + notesJson + "}" });
    }

    /** An audio track with a file placed at beat, decoded (and, unless asked not to wait, its
        first frames in memory, as when a musician waits for the clip to be drawn). */
    std::pair<int, int> addAudioClip (const juce::File& file, double beat, bool wait = true)
    {
        const auto slot = (int) command ("dawAddAudioTrack", { "audio" });
        const auto id = (int) command ("dawAddAudioClip", { slot, file.getFullPathName(), beat });

        if (wait)
        {
            // Gives up after 20 seconds so that a stuck decoder cannot hang the run. The clip's id
            // is returned in either case.
            const auto deadline = juce::Time::getMillisecondCounter() + 20000;
            while (engine().getNumDecodeJobs() > 0 && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep (2);
        }

        return { slot, id };
    }

    Render render()
    {
        Render r;
        DawOfflineRender::Sink sink;
        sink.open = [&] (double rate, juce::int64 total) { r.rate = rate; r.total = total; return true; };
        sink.write = [&] (const juce::AudioBuffer<float>& block, int n)
        {
            // Takes n frames, the count passed along with the block, and not the block's own size,
            // which may be larger.
            r.left.insert (r.left.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
            r.right.insert (r.right.end(), block.getReadPointer (1), block.getReadPointer (1) + n);
            return true;
        };
        r.ok = engine().getOfflineRender().renderProject (sink);
        return r;
    }

    /** Plays live from beat 0 in blocks of blockSize; both outputs. */
    Render playLive (juce::int64 total, int blockSize)
    {
        // The last block is cut to fit: 20000 samples in blocks of 256 are 78 full blocks and one
        // of 32. A caller that wants another starting point sends dawSeekBeats first.
        command ("dawPlay");
        Render r;
        for (juce::int64 done = 0; done < total; done += blockSize)
        {
            const auto outs = rig.render ((int) std::min<juce::int64> (blockSize, total - done));
            r.left.insert (r.left.end(), outs[0].begin(), outs[0].end());
            r.right.insert (r.right.end(), outs[1].begin(), outs[1].end());
        }
        return r;
    }

    // Resolves the name inside the temporary folder and returns the command's answer, the full
    // path on success and an empty string on failure.
    juce::String exportTo (const char* command, const juce::String& name) { return rig.command (command, { tree.root.getChildFile (name).getFullPathName() }).toString(); }

    // Members are destroyed in reverse order, so the rig goes before the folder its engine reads
    // from and writes to.
    TempTree tree;
    DawRig rig;
    double sampleRate;
};

/** Samples of one channel of a file. */
std::vector<float> channel (const juce::AudioBuffer<float>& b, int c)
{
    return c < b.getNumChannels() ? std::vector<float> (b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples()) : std::vector<float>();
}

int firstAbove (const std::vector<float>& s, float threshold, size_t from = 0)
{
    for (size_t i = from; i < s.size(); ++i)
        if (std::abs (s[i]) > threshold)
            return (int) i;
    return -1;
}

// The range is half open and is cut at the end of the data. A range wholly past the end gives 0,
// the same as silence, so lengths are checked separately.
float peakOf (const std::vector<float>& s, size_t from, size_t to)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min (to, s.size()); ++i)
        p = std::max (p, std::abs (s[i]));
    return p;
}

constexpr float q16 = 1.5f / 32768.0f; // one 16-bit step, with rounding

// ---- Lengths, levels, solo and mute ------------------------------------------------------------

TEST (ProjectExport, LengthIsTheProjectPlusTwoSecondsAtTheRenderRate)
{
    // At 120 BPM a beat at 48 kHz is 24000 samples and the two extra seconds are 96000. The third
    // row passes 32768 Hz but has no device, so its total is counted at 48 kHz. In the last row
    // one second is two beats, hence the end at beat 3.
    struct Case { const char* label; double rate; bool device; bool audio; juce::int64 total; };
    const Case cases[] = {
        { "1-beat MIDI clip, 48 kHz", 48000.0, true, false, 24000 + 96000 },
        { "1-beat MIDI clip, 32768 Hz", rate32k, true, false, 16384 + 65536 },
        { "no device: the engine's 48 kHz", rate32k, false, false, 24000 + 96000 },
        { "a 1 s audio clip at beat 1 ends at beat 3", rate32k, true, true, 3 * 16384 + 65536 },
    };

    for (const auto& c : cases)
    {
        Project p (c.rate, c.device);

        // The MIDI clip has no notes: its own length of one beat decides where the project ends.
        if (c.audio)
            p.addAudioClip (writeWav (p.tree.root.getChildFile ("dc.wav"), rate32k, (int) rate32k, [] (int) { return dcLevel; }), 1.0);
        else
            p.addNotes (p.addDcTrack(), 0.0, 1.0, "[]");

        EXPECT_EQ (p.exportTo ("dawExportWav", "out.wav"), p.tree.root.getChildFile ("out.wav").getFullPathName()) << c.label;
        const auto file = readAudio (p.tree.root.getChildFile ("out.wav"));
        EXPECT_EQ (file.getNumChannels(), 2) << c.label;
        EXPECT_EQ ((juce::int64) file.getNumSamples(), c.total) << c.label;
    }
}

// The note starts a quarter beat in, at sample 4096, and lasts half a beat, 8192 samples, so it
// ends at 12288. The audio clip follows at beat 1, which leaves a silent stretch between the two
// to check.
TEST (ProjectExport, NotesAndClipsSitOnTheirSamplesAtTheirLevels)
{
    Project p;
    const auto midi = p.addDcTrack();
    p.addNotes (midi, 0.0, 1.0, "[{\"b\":0.25,\"l\":0.5,\"n\":60,\"v\":100}]");
    const auto [audio, id] = p.addAudioClip (writeWav (p.tree.root.getChildFile ("dc.wav"), rate32k, (int) rate32k, [] (int) { return dcLevel; }), 1.0);
    p.command ("dawSetClipGain", { audio, id, 0.8 });

    ASSERT_FALSE (p.exportTo ("dawExportWav", "out.wav").isEmpty()) << p.engine().getLastLoadLog();
    const auto left = channel (readAudio (p.tree.root.getChildFile ("out.wav")), 0);
    ASSERT_EQ (left.size(), (size_t) (3 * 16384 + 65536));

    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f) << i;
    // The level depends on velocity and track volume, so the first sample serves as the reference.
    // The rest must equal it exactly, which shows that the note has neither a ramp nor a step.
    const auto note = left[4096];
    EXPECT_GT (note, 0.05f);
    for (int i = 4096; i < 12288; ++i)
        ASSERT_EQ (left[(size_t) i], note) << i;
    for (int i = 12300; i < 16386; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f) << i;

    // The clip is expected to sound two samples after its beat, at 16386. The fades are 196 and
    // 1310 samples long, so the flat part checked below runs from 16582 up to 47844, at 0.5 * 0.8
    // times the track's default volume.
    const int onset = 16384 + 2, fadeIn = (int) (rate32k * 0.006), fadeOut = (int) (rate32k * 0.04);
    const auto plateau = dcLevel * 0.8f * DawTrack::defaultVolume;
    EXPECT_EQ (left[(size_t) onset - 1], 0.0f);
    EXPECT_NE (left[(size_t) onset + 30], 0.0f);
    for (int i = onset + fadeIn; i < onset + (int) rate32k - fadeOut; ++i)
        ASSERT_NEAR (left[(size_t) i], plateau, q16) << i;
    EXPECT_EQ (peakOf (left, (size_t) onset + (size_t) rate32k + 4, left.size()), 0.0f);
}

// A sounds in samples 0 to 8192 and B from 16384 to 24576, so each window hears one track only. In
// the fourth row mute wins over solo on A, and A's solo still silences B, so nothing is heard.
TEST (ProjectExport, SoloAndMuteDecideWhichTracksAreInTheFile)
{
    struct Case { const char* label; bool soloA, muteA, soloB; bool hearA, hearB; };
    const Case cases[] = {
        { "both", false, false, false, true, true },
        { "A soloed", true, false, false, true, false },
        { "A muted", false, true, false, false, true },
        { "A soloed and muted", true, true, false, false, false },
        { "both soloed", true, false, true, true, true },
    };

    for (const auto& c : cases)
    {
        Project p;
        const auto a = p.addDcTrack(), b = p.addDcTrack();
        p.addNotes (a, 0.0, 1.0, "[{\"b\":0,\"l\":0.5,\"n\":60,\"v\":100}]");
        p.addNotes (b, 1.0, 1.0, "[{\"b\":0,\"l\":0.5,\"n\":60,\"v\":100}]");
        p.command ("dawSetTrackSolo", { a, c.soloA });
        p.command ("dawSetTrackMute", { a, c.muteA });
        p.command ("dawSetTrackSolo", { b, c.soloB });

        const auto r = p.render();
        ASSERT_TRUE (r.ok) << c.label;
        EXPECT_EQ (peakOf (r.left, 0, 8192) > 0.05f, c.hearA) << c.label;
        EXPECT_EQ (peakOf (r.left, 16384, 16384 + 8192) > 0.05f, c.hearB) << c.label;
    }
}

// ---- The file is the project, whatever plays live -------------------------------------------------

/** A project of a DC MIDI track through a delay pedal and an audio clip through a delay chain. */
void buildMixedProject (Project& p)
{
    // The file's 44.1 kHz differs from the project's rate and the clip is stretched by 1.5, so
    // resampling and stretching are both at work. The steps are fixed, so two projects built here
    // can be compared sample by sample.
    const auto midi = p.addDcTrack();
    p.addNotes (midi, 0.0, 4.0, "[{\"b\":0.5,\"l\":1,\"n\":60,\"v\":100},{\"b\":2.25,\"l\":0.5,\"n\":64,\"v\":80}]");
    p.command ("dawAddTrackFx", { midi, "Delay" });
    p.command ("dawSetTrackFxParam", { midi, 0, "level", 1.0 });
    p.command ("dawSetTrackPan", { midi, -0.4 });
    const auto file = writeWav (p.tree.root.getChildFile ("sine.wav"), 44100.0, 44100,
                                [] (int i) { return 0.4f * (float) std::sin (0.01 * i); });
    const auto [audio, id] = p.addAudioClip (file, 0.75);
    p.command ("dawSetClipStretch", { audio, id, 1.5 });
    p.command ("dawSetTrackPan", { audio, 0.3 });
    p.command ("dawAddClipFx", { audio, id, "Delay" }); // a clip chain whose tail outlasts the clip
    p.command ("dawSetClipFxParam", { audio, id, 0, "level", 1.0 });
}

// Uses two projects so that neither run inherits the other's delay tails or voices. Live playback
// covers exactly file.total samples, and the comparison allows no tolerance. The peak check keeps
// two silent results from counting as equal.
TEST (ProjectExport, LivePlaybackInBlocksOf256EqualsTheExport)
{
    Project exported;
    buildMixedProject (exported);
    const auto file = exported.render();
    ASSERT_TRUE (file.ok);

    Project live;
    buildMixedProject (live);
    const auto heard = live.playLive (file.total, 256);

    EXPECT_GT (peakOf (file.left, 0, file.left.size()), 0.1f);
    EXPECT_EQ (heard.left, file.left);
    EXPECT_EQ (heard.right, file.right);
}

// A file that cannot be read gives an empty block, so callers first assert that the export
// answered with a path.
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

TEST (ProjectExport, WhatPlaysLiveNeverEntersTheFile)
{
    Project p;
    buildMixedProject (p);
    const auto dc = p.addDcTrack();
    p.addNotes (dc, 3.0, 1.0, "[{\"b\":0,\"l\":1,\"n\":60,\"v\":100}]");
    ASSERT_FALSE (p.exportTo ("dawExportWav", "reference.wav").isEmpty());
    const auto reference = bytesOf (p.tree.root.getChildFile ("reference.wav"));

    struct Case { const char* label; std::function<void (Project&)> live; };
    // The cases run one after another on the same project and nothing is undone: the metronome and
    // the loop stay on and held notes are not released, so later exports face more leftovers. The
    // first case does nothing live and establishes that repeating an export gives identical bytes.
    const Case cases[] = {
        { "a second export", [] (Project&) {} },
        { "the metronome on while playing", [] (Project& q) { q.command ("dawSetMetronomeEnabled", { true }); q.playLive (20000, 256); } },
        { "a delay ringing from live playing", [] (Project& q) { q.command ("dawSeekBeats", { 0.5 }); q.playLive (40000, 256); } },
        { "held live notes", [dc] (Project& q) { q.command ("dawNoteOn", { dc, 72, 127 }); q.command ("dawNoteOn", { 0, 67, 127 }); q.rig.render (256); } },
        { "the loop on, mid-pass", [] (Project& q) { q.command ("dawSetLoopEnabled", { true }); q.command ("dawSetLoopRegion", { 1.0, 2.0 }); q.playLive (30000, 256); } },
        { "a file preview playing", [] (Project& q)
          {
              const auto file = writeWav (q.tree.root.getChildFile ("preview.wav"), rate32k, (int) rate32k, [] (int) { return 0.5f; });
              EXPECT_TRUE ((bool) q.command ("dawStartPreview", { file.getFullPathName() }));
              q.rig.render (256);
          } },
        { "a MIDI preview playing", [dc] (Project& q)
          {
              q.command ("dawStartMidiPreview", { dc, R"({"length":1,"notes":[{"b":0,"l":1,"n":64,"v":127}]})" });
              q.rig.render (256);
              // Confirms that the preview is really active when the export starts; without it the
              // case would prove nothing.
              EXPECT_TRUE (q.engine().getTracks()[dc].midiPreviewActive.load());
          } },
    };

    for (const auto& c : cases)
    {
        c.live (p);
        ASSERT_FALSE (p.exportTo ("dawExportWav", "again.wav").isEmpty()) << c.label;
        EXPECT_TRUE (bytesOf (p.tree.root.getChildFile ("again.wav")) == reference) << c.label;
    }
}

TEST (ProjectExport, LiveOutputIsSilentWhileTheRenderRunsAndThePositionAdvances)
{
    Project p;
    p.addNotes (p.addDcTrack(), 0.0, 4.0, "[{\"b\":0,\"l\":4,\"n\":60,\"v\":100}]");
    p.command ("dawPlay");
    ASSERT_GT (p.rig.render (256)[0][100], 0.05f) << "the note sounds live";

    // release is a manual-reset event: once signalled it stays so, and the remaining writes pass
    // straight through. With automatic reset just one write would go on and the next would wait
    // out its ten seconds.
    juce::WaitableEvent firstBlock, release { true };
    DawOfflineRender::Sink sink;
    sink.open = [] (double, juce::int64) { return true; };
    // Holds the render inside its first block, so the live blocks on the test's thread surely run
    // while the render is in progress.
    sink.write = [&] (const juce::AudioBuffer<float>&, int) { firstBlock.signal(); release.wait (10000); return true; };
    std::atomic<bool> ok { false };
    std::thread worker ([&] { ok = p.engine().getOfflineRender().renderProject (sink); });

    ASSERT_TRUE (firstBlock.wait (10000));
    const auto before = p.engine().getTransport().getPositionSamples();
    for (int k = 0; k < 20; ++k)
    {
        const auto outs = p.rig.render (256);
        EXPECT_EQ (peakOf (outs[0], 0, 256) + peakOf (outs[1], 0, 256), 0.0f) << "block " << k;
    }
    // Twenty silent blocks still move the transport by 5120 samples: the live output is muted, not
    // stopped.
    EXPECT_EQ (p.engine().getTransport().getPositionSamples(), before + 20 * 256);

    release.signal();
    worker.join();
    EXPECT_TRUE (ok.load());
    p.rig.render (256); // the notes-off after the render silenced the note: a new one sounds
    p.command ("dawNoteOn", { 0, 60, 100 });
    EXPECT_GT (p.rig.render (256)[0][100], 0.05f) << "live output is back";
}

// ---- No running device ----------------------------------------------------------------------------

int zeroCrossings (const std::vector<float>& s, size_t from, size_t to)
{
    // Counts changes of sign, with zero taken as positive; a sine has two per cycle. There is no
    // bounds check, so s must hold at least to samples.
    int n = 0;
    for (size_t i = from + 1; i < to; ++i)
        n += (s[i - 1] < 0.0f) != (s[i] < 0.0f) ? 1 : 0;
    return n;
}

TEST (ProjectExport, WithoutADeviceSynthsAndPedalsRunAtTheRenderRate)
{
    Project p (48000.0, false);
    ASSERT_EQ (p.engine().getDeviceRate(), 0.0);
    const auto slot = (int) p.command ("dawAddMidiTrack", { "tone" });
    {
        const std::lock_guard<std::mutex> hold (p.engine().getTracks().getTracksMutex());
        p.engine().getTracks()[slot].addSound (test::makeToneSound (48000.0, 440.0, 4.0).get());
    }
    p.addNotes (slot, 0.0, 2.0, "[{\"b\":0,\"l\":1,\"n\":69,\"v\":127}]");
    p.command ("dawAddTrackFx", { slot, "Delay" });
    p.command ("dawSetTrackFxParam", { slot, 0, "level", 1.0 });

    const auto r = p.render();
    ASSERT_TRUE (r.ok);
    EXPECT_EQ (r.rate, 48000.0);

    // One second of the tone from 0.1 s on: 440 Hz, not the 479 Hz of a 44.1 kHz synthesiser.
    const auto hz = zeroCrossings (r.left, 4800, 4800 + 24000) / 2.0 / 0.5;
    // The window is 24000 samples, half a second. At 440 Hz it holds 220 cycles or 440 crossings,
    // and 440 / 2 / 0.5 gives 440 again.
    EXPECT_NEAR (hz, 440.0, 3.0);

    // The note ends at 0.5 s; only a prepared delay repeats it afterwards.
    EXPECT_GT (peakOf (r.left, 48000 + 4800, 48000 + 48000), 0.05f);
}

// ---- Failures keep the old file --------------------------------------------------------------------

int filesIn (const juce::File& folder)
{
    // Adds files whose names start with a dot to the visible ones, so a hidden temporary file left
    // by an export would raise the count. Folders are not counted.
    return folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*")
         + (int) folder.findChildFiles (juce::File::findFiles, false, ".*").size();
}

// Rows with a null log check only how the message begins. The old files' contents and the file
// count are compared in each row, so a failure may neither touch an earlier export nor leave a
// partial one.
TEST (ProjectExport, FailuresAnswerEmptyAndKeepTheOldFile)
{
    struct Case { const char* label; const char* command; bool withClip; const char* target; const char* log; };
    const Case cases[] = {
        { "empty project (WAV)", "dawExportWav", false, "old.wav", "EXPORT ERRO: projeto vazio (sem clips)." },
        { "empty project (MP3)", "dawExportMp3", false, "old.mp3", "EXPORT ERRO: projeto vazio (sem clips)." },
        { "a folder that is a file (WAV)", "dawExportWav", true, "blocker/out.wav", "EXPORT ERRO: não abriu WAV: out.wav" },
        { "a folder that is a file (MP3)", "dawExportMp3", true, "blocker/out.mp3", "EXPORT ERRO: não abriu MP3." },
        { "a folder as the target", "dawExportWav", true, "folder", nullptr },
        { "no path", "dawExportWav", true, "", nullptr },
    };

    for (const auto& c : cases)
    {
        Project p;
        if (c.withClip)
            p.addNotes (p.addDcTrack(), 0.0, 1.0, "[]");
        // "blocker" is an ordinary file, so "blocker/out.wav" names a place where no file can be
        // created.
        p.tree.touch ("blocker", "a file");
        p.tree.root.getChildFile ("folder").createDirectory();
        const auto old = p.tree.touch ("old.wav", "old take");
        p.tree.touch ("old.mp3", "old mp3");
        const auto before = filesIn (p.tree.root);

        // exportTo would turn an empty name into the path of the temporary folder itself, so the
        // row without a path sends its empty string directly.
        const auto answer = juce::String (c.target).isEmpty() ? p.command (c.command, { "" }).toString()
                                                               : p.exportTo (c.command, c.target);
        EXPECT_EQ (answer, "") << c.label;
        if (c.log != nullptr)
            EXPECT_EQ (p.engine().getLastLoadLog(), u (c.log)) << c.label;
        else
            EXPECT_TRUE (p.engine().getLastLoadLog().startsWith ("EXPORT ERRO")) << c.label << ": " << p.engine().getLastLoadLog();
        EXPECT_EQ (old.loadFileAsString(), "old take") << c.label;
        EXPECT_EQ (p.tree.root.getChildFile ("old.mp3").loadFileAsString(), "old mp3") << c.label;
        EXPECT_EQ (filesIn (p.tree.root), before) << c.label << ": no partial file left";
    }
}

// The target arrives as a file address, but the answer is the plain path. The new length of 81920
// samples and the unchanged file count show that the old content was replaced and no helper file
// remains.
TEST (ProjectExport, AnExistingTargetIsReplacedWhole)
{
    Project p;
    p.addNotes (p.addDcTrack(), 0.0, 1.0, "[{\"b\":0,\"l\":0.5,\"n\":60,\"v\":100}]");
    const auto target = p.tree.touch ("take.wav", "old take");
    const auto before = filesIn (p.tree.root);

    EXPECT_EQ (p.command ("dawExportWav", { "file://" + target.getFullPathName() }).toString(), target.getFullPathName());
    EXPECT_EQ (readAudio (target).getNumSamples(), 16384 + 65536);
    EXPECT_EQ (filesIn (p.tree.root), before);
}

TEST (ProjectExport, QuittingMidExportLeavesNoFileBehind)
{
    Project p;
    p.addNotes (p.addDcTrack(), 0.0, 4000.0, "[{\"b\":0,\"l\":4000,\"n\":60,\"v\":100}]"); // 2000 s
    const auto before = filesIn (p.tree.root);
    juce::String answer = "not yet";
    std::thread worker ([&] { answer = p.exportTo ("dawExportWav", "long.wav"); });

    // Cancelling must hit a running export, so the test waits for it to begin and then gives it 50
    // ms to work.
    while (! p.engine().getOfflineRender().isExporting())
        std::this_thread::yield();
    juce::Thread::sleep (50);

    EXPECT_TRUE (p.engine().getOfflineRender().cancelAndWait (5000));
    // The worker writes answer, so it may be read only after the join. Its initial text differs
    // from the empty string, which therefore has to come from the export.
    worker.join();
    EXPECT_EQ (answer, "");
    EXPECT_EQ (p.engine().getLastLoadLog(), u ("EXPORT ERRO: exportação cancelada."));
    EXPECT_FALSE (p.tree.root.getChildFile ("long.wav").exists());
    EXPECT_EQ (filesIn (p.tree.root), before);
    // Cancelling is final for this engine: a later export is refused too.
    EXPECT_EQ (p.exportTo ("dawExportWav", "later.wav"), "") << "no export starts once cancelled";
}

// ---- Audio clips are waited for ----------------------------------------------------------------------

TEST (ProjectExport, ALongClipExportedWhileStillDecodingHasNoSilentGap)
{
    // The clip has 1310720 frames. The export has to wait for the decoder and then for the reader,
    // because a block rendered before its data arrived would contain zeros.
    Project p;
    const int frames = (int) rate32k * 40; // far longer than a reader keeps ahead
    const auto file = writeWav (p.tree.root.getChildFile ("long.wav"), rate32k, frames, [] (int) { return dcLevel; });
    p.addAudioClip (file, 0.0, false); // no wait: the export is asked while it decodes

    ASSERT_FALSE (p.exportTo ("dawExportWav", "out.wav").isEmpty()) << p.engine().getLastLoadLog();
    const auto left = channel (readAudio (p.tree.root.getChildFile ("out.wav")), 0);
    ASSERT_EQ (left.size(), (size_t) frames + 65536);

    const auto plateau = dcLevel * DawTrack::defaultVolume;
    int silent = 0;
    // Counts the samples that stray from the plateau, leaving out the fades at both ends, and so
    // reports the size of a gap as one number.
    for (int i = 2 + (int) (rate32k * 0.006); i < frames - (int) (rate32k * 0.04); ++i)
        silent += std::abs (left[(size_t) i] - plateau) > q16 ? 1 : 0;
    EXPECT_EQ (silent, 0);
}

TEST (ProjectExport, AClipThatDoesNotGetReadyInTimeFailsTheExport)
{
    // Two ways of not being ready: a clip whose file is still being decoded, and a decoded clip
    // whose reversed version is still being made.
    struct Case { const char* label; bool decoded; };
    for (const auto c : { Case { "still decoding", false }, Case { "still reversing", true } })
    {
        Project p;
        const auto file = writeWav (p.tree.root.getChildFile ("dc.wav"), rate32k, (int) rate32k, [] (int) { return dcLevel; });
        int slot = -1, id = -1;
        if (c.decoded)
            std::tie (slot, id) = p.addAudioClip (file, 0.0);
        else
            slot = (int) p.command ("dawAddAudioTrack", { "audio" });

        // Work given to the gated jobs stays unfinished until open() is called, so the export is
        // sure to run out of time whatever the machine's speed.
        GatedJobs gated (p.engine());
        if (c.decoded)
            gated.jobs.setClipReverse (slot, id, true);
        else
            gated.jobs.addAudioClipFromFile (slot, file.getFullPathName(), 0.0);

        // The limits have to be set before the export that is meant to run into them.
        p.engine().getOfflineRender().setWaitLimits (1000, 300);
        const auto before = filesIn (p.tree.root);
        EXPECT_EQ (p.exportTo ("dawExportWav", "out.wav"), "") << c.label;
        EXPECT_EQ (p.engine().getLastLoadLog(), u ("EXPORT ERRO: clips de áudio ainda em preparação; tente de novo.")) << c.label;
        EXPECT_EQ (filesIn (p.tree.root), before) << c.label;

        gated.open();
        // Unlike a cancelled export, one that timed out can be repeated: the same command succeeds
        // once the clip can finish.
        EXPECT_FALSE (p.exportTo ("dawExportWav", "out.wav").isEmpty()) << c.label << ": " << p.engine().getLastLoadLog();
    }
}

// ---- A storm of edits, sweeps and live notes ----------------------------------------------------------

TEST (ProjectExport, AStormOfEditsSweepsAndLiveNotesGivesTheQuietFile)
{
    Project p;
    const auto midi = p.addDcTrack();
    juce::StringArray notes;
    // The notes start every half beat and last 0.375, on keys 48 to 71. The last one starts at
    // 31.5 and ends at 31.875, inside the 32-beat clip.
    for (int k = 0; k < 64; ++k)
        notes.add ("{\"b\":" + juce::String (k * 0.5) + ",\"l\":0.375,\"n\":" + juce::String (48 + k % 24) + ",\"v\":100}");
    const auto notesJson = "[" + notes.joinIntoString (",") + "]";
    const auto clip = p.addNotes (midi, 0.0, 32.0, notesJson);
    p.command ("dawAddTrackFx", { midi, "Delay" });
    p.command ("dawSetTrackFxParam", { midi, 0, "level", 1.0 });
    const auto [audio, id] = p.addAudioClip (writeWav (p.tree.root.getChildFile ("sine.wav"), rate32k, (int) rate32k * 8,
                                                       [] (int i) { return 0.3f * (float) std::sin (0.02 * i); }),
                                             1.0);
    p.command ("dawAddTrackFx", { audio, "Chorus" });
    p.command ("dawSetMidiInputTarget", { midi, 0 });

    ASSERT_FALSE (p.exportTo ("dawExportWav", "quiet.wav").isEmpty());
    const auto quiet = bytesOf (p.tree.root.getChildFile ("quiet.wav"));

    // Thread timing differs from run to run, so several rounds give the edits more chances to land
    // at an awkward moment.
    for (int round = 0; round < 3; ++round)
    {
        std::atomic<bool> done { false };
        // The structured bindings are copied into named captures because C++17 does not let a
        // lambda capture them directly.
        std::thread storm ([&, midiSlot = midi, audioSlot = audio, audioId = id]
        {
            int k = 0;
            while (! done.load())
            {
                bool handled = false;
                // Calls the dispatcher with a flag of its own and not through the rig, whose
                // command is in use by the export on the other thread.
                auto call = [&] (const juce::String& name, const CommandParams& params) { handleDawCommand (p.engine(), name, params, handled); };
                // The notes, the position and the pedal level are rewritten with the values they
                // already have. The project's content stays the same while its data is being
                // replaced, so the file must not change by a single byte.
                call ("dawUpdateClipNotes", { midiSlot, clip, notesJson });
                call ("dawSetClipGain", { audioSlot, audioId, 1.0 });
                call ("dawMoveClip", { audioSlot, audioId, 1.0 });
                call ("dawSetTrackFxParam", { midiSlot, 0, "level", 1.0 });
                call ("dawNoteOn", { midiSlot, 60 + k % 12, 100 });
                DawEngine::handleStudioMidi (&p.engine(), juce::MidiMessage::noteOn (1, 40 + k % 12, (juce::uint8) 100));
                // Controller 64 is the sustain pedal, held down here, and the studio's notes get
                // no note-off, so live voices pile up during the export.
                DawEngine::handleStudioMidi (&p.engine(), juce::MidiMessage::controllerEvent (1, 64, 127));
                call ("dawNoteOff", { midiSlot, 60 + k % 12 });
                ++k;
            }
        });

        const auto answer = p.exportTo ("dawExportWav", "storm.wav");
        // Stops and joins the storm before asserting, because a failed assertion returns at once
        // and would destroy a thread that is still running.
        done = true;
        storm.join();
        ASSERT_FALSE (answer.isEmpty());
        EXPECT_TRUE (bytesOf (p.tree.root.getChildFile ("storm.wav")) == quiet) << "round " << round;
    }
}

// ---- MP3 ---------------------------------------------------------------------------------------------

TEST (ProjectExport, TheMp3IsTheWavAt192kbps)
{
    Project p (48000.0);
    p.addNotes (p.addDcTrack(), 0.0, 4.0, "[{\"b\":1,\"l\":0.5,\"n\":60,\"v\":100}]");
    const auto tone = (int) p.command ("dawAddMidiTrack", { "tone" });
    {
        const std::lock_guard<std::mutex> hold (p.engine().getTracks().getTracksMutex());
        p.engine().getTracks()[tone].addSound (test::makeToneSound (48000.0, 440.0, 4.0).get());
    }
    p.addNotes (tone, 0.0, 4.0, "[{\"b\":2,\"l\":1.5,\"n\":69,\"v\":127}]");

    ASSERT_FALSE (p.exportTo ("dawExportWav", "song.wav").isEmpty());
    const auto mp3File = p.tree.root.getChildFile ("song.mp3");
    ASSERT_EQ (p.exportTo ("dawExportMp3", "song.mp3"), mp3File.getFullPathName()) << p.engine().getLastLoadLog();
    EXPECT_EQ (p.engine().getLastLoadLog(), u ("✅ Export MP3 nativo: song.mp3"));

    const auto bytes = bytesOf (mp3File);
    // The header checks below read four bytes, so the size is checked first. A first byte of 0xff
    // also means that no ID3 tag precedes the audio.
    ASSERT_GT (bytes.getSize(), 4u);
    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    EXPECT_EQ (b[0], 0xff);
    // The mask drops the lowest bit, which only tells whether the frame carries a checksum.
    EXPECT_EQ (b[1] & 0xfe, 0xfa) << "MPEG-1 Layer III";
    EXPECT_EQ (b[2] >> 4, 0xb) << "192 kbps";
    EXPECT_EQ ((b[2] >> 2) & 3, 1) << "48 kHz";
    EXPECT_EQ (b[3] >> 6, 0) << "stereo";

    const auto wav = readAudio (p.tree.root.getChildFile ("song.wav"));
    const auto mp3 = readAudio (mp3File);
    ASSERT_EQ (mp3.getNumChannels(), 2);
    // Both files have 192000 samples. That is not a multiple of the 1152 samples in an MP3 frame,
    // so equal lengths mean the codec's padding was removed on reading. The loop below also
    // indexes both files with one counter.
    ASSERT_EQ (mp3.getNumSamples(), wav.getNumSamples());

    for (int c = 0; c < 2; ++c)
    {
        const auto w = channel (wav, c), m = channel (mp3, c);
        // The constant starts at sample 24000 and stops at 36000, and the tone starts at 48000. A
        // second search from 46000 begins in the silence between them and finds the tone's onset.
        for (const auto from : { (size_t) 0, (size_t) 2 * 24000 - 2000 })
            EXPECT_NEAR (firstAbove (m, 0.05f, from), firstAbove (w, 0.05f, from), 2) << "onset, channel " << c;

        double signal = 0.0, noise = 0.0;
        for (size_t i = 0; i < w.size(); ++i)
        {
            signal += (double) w[i] * w[i];
            noise += (double) (w[i] - m[i]) * (w[i] - m[i]);
        }
        // More than 20 dB means that the error holds less than a hundredth of the signal's energy.
        // The difference is taken sample by sample, so a shift in time would count as noise too;
        // the lower bound on noise avoids dividing by zero.
        EXPECT_GT (10.0 * std::log10 (signal / std::max (noise, 1.0e-12)), 20.0) << "channel " << c;
    }
}
} // namespace
} // namespace ktr
