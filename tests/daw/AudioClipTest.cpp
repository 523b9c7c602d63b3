/*
 * Writes small WAV files with known contents, places them as clips, renders through the callback
 * and compares the samples with values worked out from tempo and sample rate. Most tests use
 * Project, which holds a temporary folder, an engine and one audio track: addClip places a file
 * and waits for it, edit changes the clip, and play returns the left channel. Decoding and reading
 * ahead happen on other threads, so samples may be compared only after the helpers have waited for
 * both. Tests that look at a clip before it is decoded hold the decoding back with GatedJobs.
 */
#include "daw/commands/DawCommandTable.h"
#include "tests/daw/ClipFixtures.h"
#include "tests/daw/DawFixtures.h"
#include "tests/daw/DawTestRig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

// Audio clips: placing a file on the timeline through the page's commands, decoding it in the
// background, and hearing it through the callback exactly where it sits, every loop pass.

namespace ktr
{
namespace
{
using test::DawRig;
using test::GatedJobs;
using test::TempTree;

// The expected log lines hold accents and emoji, which juce::String's plain const char*
// constructor does not accept, as it expects ASCII.
juce::String u (const char* utf8) { return juce::String::fromUTF8 (utf8); }

using SampleFunction = std::function<float (int channel, int frame)>;

/** A 32-bit float WAV: every value is stored exactly. */
juce::File writeWav (const juce::File& file, double rate, int channels, int frames, const SampleFunction& value)
{
    file.getParentDirectory().createDirectory();
    // FileOutputStream writes at the end of a file that already exists, so old contents would stay
    // in front of the new header.
    file.deleteFile();
    juce::AudioBuffer<float> data (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            data.setSample (c, i, value (c, i));

    juce::WavAudioFormat wav;
    // The writer owns the stream. Both end when the function returns, which completes the header
    // and closes the file before the caller loads it.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate,
                                                                          (unsigned int) channels, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (data, 0, frames);
    return file;
}

constexpr float level = 0.5f;
float constant (int, int) { return level; }

/** Waits for the decode pool; a job that never ends (a deadlock) ends the test program, since
    the engine's destructor would wait for it for ever. */
void waitForDecodes (DawRig& rig)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (rig.engine->getNumDecodeJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
        {
            ADD_FAILURE() << "a decode job hangs";
            // _Exit ends the process without flushing the output buffers, so the failure message
            // would be lost without this.
            std::fflush (stdout);
            std::_Exit (1);
        }
        juce::Thread::sleep (2);
    }
}

// The folder is declared before the rig, so the engine is destroyed first and no longer reads the
// files when the folder is deleted.
struct Project
{
    explicit Project (double rate = 32768.0, int blockSize = 128) : rig (rate, blockSize)
    {
        // At 120 BPM a beat lasts half a second, so the tests turn beats into samples as beats *
        // rate / 2.
        rig.command ("dawSetBPM", { 120.0 });
        slot = (int) rig.command ("dawAddAudioTrack", { "audio" });
    }

    // Decoding has to end first: a placeholder has no readers yet, and waitUntilLoaded skips null
    // readers and would return at once.
    int addClip (const juce::File& file, double beat)
    {
        const auto id = (int) rig.command ("dawAddAudioClip", { slot, file.getFullPathName(), beat });
        waitForDecodes (rig);
        waitUntilLoaded (id);
        return id;
    }

    /** Waits, as a musician who waits for the clip to be drawn, until the first seconds of its
        files are in memory: the tests render far faster than real time. */
    void waitUntilLoaded (int id)
    {
        // The readers are collected inside edit but waited for after it returns, so the clip is
        // not kept in an edit during the wait. The pointers are only good while the clip stays on
        // the track.
        std::vector<std::pair<ReadAheadReader*, juce::int64>> readers;
        edit (id, [&] (DawAudioClip& c)
        {
            // At most 65536 frames are asked for, and never more than the clip has: a file of 3000
            // frames waits for 3000, one of twelve seconds for the first 65536.
            for (auto* r : { c.reader.get(), c.reversedReader.get() })
                if (r != nullptr)
                    readers.emplace_back (r, std::min<juce::int64> (c.length, 65536));
        });

        for (auto [reader, frames] : readers)
            EXPECT_TRUE (reader->waitUntilResident (0, (int) frames, 10000));
    }

    template <typename Edit>
    void edit (int id, Edit&& f) { rig.engine->getTracks()[slot].editAudioClip (id, std::forward<Edit> (f)); }

    // In a new Project play begins at beat 0, so an index into the result is also the position on
    // the timeline in samples.
    std::vector<float> play (int samples, int blockSize)
    {
        rig.command ("dawPlay");
        return rig.renderLeft (samples, blockSize);
    }

    TempTree tree;
    DawRig rig;
    int slot = 0;
};

// The fade curve the clips are expected to follow, 3u² - 2u³ with u held to 0..1. It is flat at
// both ends and symmetric: 0.25 gives 0.15625 and 0.5 gives 0.5.
float smooth (double u) { u = juce::jlimit (0.0, 1.0, u); return (float) ((3.0 - 2.0 * u) * u * u); }

TEST (AudioClipPlayback, ADcClipAtBeatOneStartsOnItsSampleWithItsFadesAndPlateau)
{
    const double rate = 32768.0; // 120 BPM: a beat is 16384 samples exactly
    Project p (rate);
    const auto file = writeWav (p.tree.root.getChildFile ("dc.wav"), rate, 1, (int) rate, constant);
    const auto id = p.addClip (file, 1.0);
    p.edit (id, [] (DawAudioClip& c) { c.gain = 0.8f; });

    const auto out = p.play ((int) (rate * 2), 128);
    // File level, clip gain and the track's default volume multiply. The rig's left output is
    // expected to hold just this product, with nothing else added on the way.
    const auto plateau = level * 0.8f * DawTrack::defaultVolume;
    const int onset = 16384 + 2; // the interpolator's latency
    // At 32768 Hz the fades come to 196 and 1310 samples, cut down to whole ones. The clip sounds
    // from sample 16386 up to 49154.
    const int fadeIn = (int) (rate * 0.006), fadeOut = (int) (rate * 0.04);
    const int end = onset + (int) rate; // one second of file

    for (int i = 0; i < onset; ++i)
        ASSERT_EQ (out[(size_t) i], 0.0f) << i;
    for (int k = 0; k < fadeIn; ++k)
        ASSERT_NEAR (out[(size_t) (onset + k)], plateau * smooth ((double) k / fadeIn), 1.0e-4) << "fade-in " << k;
    for (int i = onset + fadeIn; i < end - fadeOut; ++i)
        ASSERT_NEAR (out[(size_t) i], plateau, 1.0e-6) << i;
    // Counts backwards from the end, so k = 1 is the last sample of the clip and the same rising
    // curve describes the fall.
    for (int k = 1; k < fadeOut; ++k)
        ASSERT_NEAR (out[(size_t) (end - k)], plateau * smooth ((double) k / fadeOut), 1.0e-3) << "fade-out " << k;
    // Two samples after the end are left unchecked, the same amount as the interpolator's latency;
    // from there on the output must be exactly zero.
    for (int i = end + 2; i < (int) out.size(); ++i)
        ASSERT_EQ (out[(size_t) i], 0.0f) << i;
}

TEST (AudioClipPlayback, EveryBlockSizeGivesTheSameOutput)
{
    struct Case { double fileRate, engineRate; };
    for (const auto c : { Case { 32768.0, 32768.0 }, Case { 44100.0, 48000.0 }, Case { 48000.0, 48000.0 } })
    {
        std::vector<float> reference;

        // The first size gives the reference and the others must equal it bit for bit, with no
        // tolerance. 441 is not a power of two, so the clip's start and end fall at other places
        // within a block than with the other sizes.
        for (const auto blockSize : { 64, 128, 441, 1024 })
        {
            Project p (c.engineRate, blockSize);
            const auto file = writeWav (p.tree.root.getChildFile ("sine.wav"), c.fileRate, 2, (int) c.fileRate,
                                        [&] (int ch, int i) { return 0.4f * (float) std::sin (0.01 * i + ch); });
            const auto id = p.addClip (file, 0.75);
            p.edit (id, [] (DawAudioClip& clip) { clip.pan = 0.3f; clip.stretch = 1.5; });
            const auto out = p.play ((int) (c.engineRate * 3), blockSize);

            if (reference.empty())
            {
                reference = out;
                // Beat 0.75 at 48000 Hz is sample 18000, plus 2 for the interpolator. Silence just
                // before it and sound shortly after show that the reference is a real clip, as
                // four silent renders would also be equal.
                const auto onset = (int) (0.75 * c.engineRate / 2.0) + 2;
                EXPECT_EQ (reference[(size_t) onset - 1], 0.0f) << c.fileRate;
                EXPECT_NE (reference[(size_t) onset + 10], 0.0f) << c.fileRate;
            }
            else
            {
                EXPECT_EQ (out, reference) << c.fileRate << " on " << c.engineRate << ", blocks of " << blockSize;
            }
        }
    }
}

// Counts changes between negative and not negative, so a sample of exactly zero counts as positive
// and is not counted twice. A sine crosses twice per cycle: 600 Hz over half a second gives 600.
int zeroCrossings (const std::vector<float>& s, int from, int to)
{
    int n = 0;
    for (int i = from + 1; i < to; ++i)
        n += (s[(size_t) i - 1] < 0.0f) != (s[(size_t) i] < 0.0f);
    return n;
}

TEST (AudioClipPlayback, StretchTwoSpansTwiceTheBeatsAnOctaveDown)
{
    const double rate = 48000.0;
    std::vector<std::vector<float>> outs;
    for (const auto stretch : { 1.0, 2.0 })
    {
        Project p (rate);
        const auto file = writeWav (p.tree.root.getChildFile ("sine.wav"), rate, 1, (int) rate,
                                    [&] (int, int i) { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 600.0 * i / rate); });
        const auto id = p.addClip (file, 0.0);
        p.edit (id, [stretch] (DawAudioClip& c) { c.stretch = stretch; });
        // 2.5 seconds are 120000 samples, so even the stretched clip, which ends near 96000, is
        // followed by silence. Otherwise lastSound would report the end of the render and not the
        // end of the clip.
        outs.push_back (p.play ((int) (rate * 2.5), 128));
    }

    // One second of file: 2 beats at stretch 1, 4 beats (2 s) at stretch 2.
    const auto lastSound = [] (const std::vector<float>& s)
    { int last = 0; for (int i = 0; i < (int) s.size(); ++i) if (s[(size_t) i] != 0.0f) last = i; return last; };
    EXPECT_NEAR (lastSound (outs[0]), 48000, 4);
    EXPECT_NEAR (lastSound (outs[1]), 96000, 4);

    // 600 Hz, then 300 Hz: crossings over the same middle half second.
    EXPECT_NEAR (zeroCrossings (outs[0], 12000, 36000), 600, 2);
    EXPECT_NEAR (zeroCrossings (outs[1], 12000, 36000), 300, 2);
}

// One second long with each sample equal to its time in the file, so a rendered value tells which
// part of the file is playing: 0.5 is the middle.
juce::File rampFile (const juce::File& file, double rate)
{
    return writeWav (file, rate, 1, (int) rate, [rate] (int, int i) { return (float) (i / rate); });
}

// Each sample must be strictly smaller than the one before, so a held or repeated sample fails
// too. A failing ASSERT leaves only this helper, not the test that called it.
void expectDescending (const std::vector<float>& out, int from, int to, const char* label)
{
    for (int i = from + 1; i < to; ++i)
        ASSERT_LT (out[(size_t) i], out[(size_t) i - 1]) << label << " at " << i;
}

TEST (AudioClipPlayback, AReversedRampDescends)
{
    const double rate = 48000.0;

    for (const bool beforeDecoding : { false, true })
    {
        const auto label = beforeDecoding ? "set reversed on the placeholder" : "set reversed once decoded";
        Project p (rate);
        const auto file = rampFile (p.tree.root.getChildFile ("ramp.wav"), rate);
        int id = 0;

        if (beforeDecoding)
        {
            // Decoding is held back until open, so the reverse request is certain to reach the
            // clip while it is still a placeholder.
            GatedJobs gated (*p.rig.engine);
            id = gated.jobs.addAudioClipFromFile (p.slot, file.getFullPathName(), 0.0);
            EXPECT_TRUE (gated.jobs.setClipReverse (p.slot, id, true)) << label;
            gated.open();
        }
        else
        {
            id = p.addClip (file, 0.0);
            EXPECT_TRUE ((bool) p.rig.command ("dawSetClipReverse", { p.slot, id, true })) << label;
            // Reversing a clip that is already decoded starts a second background job, and its log
            // line is checked next.
            waitForDecodes (p.rig);
        }

        EXPECT_EQ (p.rig.engine->getLastLoadLog(), u ("🔁 Clip invertido pronto.")) << label;
        // Needed on both paths: the first has not waited for any reader yet, and on the second the
        // reversed reader is new.
        p.waitUntilLoaded (id);
        const auto out = p.play ((int) rate, 128);
        // The range leaves out the fades. At 48000 Hz the fade-in takes 288 samples and would
        // rise, and the fade-out starts near sample 46082.
        expectDescending (out, 2000, 46000, label);
        // Played backwards, sample 2000 is near file time 0.96. Played forwards it would be about
        // 0.04, so this also rules out a wrong starting point.
        EXPECT_GT (out[2000], 0.9f * DawTrack::defaultVolume) << label;
    }
}

TEST (AudioClipPlayback, ARegionSetBeforeDecodingIsApplied)
{
    const double rate = 48000.0;
    Project p (rate);
    const auto file = rampFile (p.tree.root.getChildFile ("ramp.wav"), rate);
    int id = 0;
    {
        GatedJobs gated (*p.rig.engine);
        id = gated.jobs.addAudioClipFromFile (p.slot, file.getFullPathName(), 0.0);
        // A region is limited by the file's length, as the table test below shows. On a
        // placeholder it is therefore marked as pending and takes effect with the decoded file.
        p.edit (id, [] (DawAudioClip& c) { c.setRegion (0.5, 0.25); });
        bool pending = false;
        p.edit (id, [&] (DawAudioClip& c) { pending = c.regionPending && ! c.ready.load(); });
        EXPECT_TRUE (pending) << "set on the placeholder";
    }
    p.waitUntilLoaded (id);

    // Neither starting value is a possible result here, so an edit that finds no clip makes the
    // checks fail.
    double offset = -1, duration = -1;
    p.edit (id, [&] (DawAudioClip& c) { offset = c.offset; duration = c.duration; });
    EXPECT_EQ (offset, 0.5);
    EXPECT_EQ (duration, 0.25);

    // The ramp's value is the file time: the clip plays 0.5 s to 0.75 s.
    const auto out = p.play (24000, 128);
    // Index 6002 is 6000 samples after the onset, or 0.125 s into the region, so the expected
    // value is 0.5 + 0.125 = 0.625. The region's 12000 samples end at index 12002.
    EXPECT_NEAR (out[6002] / DawTrack::defaultVolume, 0.5 + 6000.0 / rate, 1.0e-3);
    EXPECT_EQ (out[12002 + 10], 0.0f) << "a quarter second, then silence";
}

TEST (AudioClipRegion, SetRegionTable)
{
    struct Case { const char* label; double offset, duration, wantOffset, wantDuration; };
    // The file is one second long and a region is at least 20 ms. An offset of 5.0 is therefore
    // pulled back to 0.98, which leaves just that minimum. A stored duration of -1 means "to the
    // end of the file".
    const Case cases[] = {
        { "a tiny duration is 20 ms", 0.0, 0.001, 0.0, 0.02 },
        { "an offset past the end", 5.0, 0.5, 0.98, 0.02 },
        { "a duration beyond the end ends there", 0.5, 9.0, 0.5, 0.5 },
        { "duration 0 plays to the end", 0.25, 0.0, 0.25, -1.0 },
        { "a negative duration plays to the end", 0.25, -3.0, 0.25, -1.0 },
        { "a negative offset is 0", -2.0, 0.3, 0.0, 0.3 },
    };

    TempTree tree;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Clips read through this thread, so it is declared outside the loop and outlives each of
    // them.
    juce::TimeSliceThread disk ("test disk");
    disk.startThread();
    const auto file = writeWav (tree.root.getChildFile ("one.wav"), 48000.0, 1, 48000, constant);

    for (const auto& c : cases)
    {
        // A new clip for each row, so no row starts from the region the last one left behind.
        DawAudioClip clip;
        ASSERT_TRUE (clip.loadFromFile (formats, disk, file.getFullPathName()));
        clip.setRegion (c.offset, c.duration);
        EXPECT_NEAR (clip.offset, c.wantOffset, 1.0e-9) << c.label;
        EXPECT_NEAR (clip.duration, c.wantDuration, 1.0e-9) << c.label;
        // With a set duration that is the answer; with -1 it is what remains after the offset, for
        // example 1.0 - 0.25 = 0.75 seconds.
        EXPECT_NEAR (clip.playableSeconds(), c.wantDuration > 0 ? c.wantDuration : 1.0 - c.wantOffset, 1.0e-9) << c.label;
    }
}

TEST (AudioClipJobs, ACorruptFileRemovesItsPlaceholder)
{
    Project p;
    const auto file = p.tree.touch ("broken.wav", "RIFF\x10\0\0\0WAVEjunkjunkjunk");
    // Taken before the add, so the later check counts the add and the removal and not the set-up
    // of the project.
    const auto revBefore = p.rig.engine->getRevision();
    const auto id = (int) p.rig.command ("dawAddAudioClip", { p.slot, file.getFullPathName(), 1.0 });
    EXPECT_GT (id, 0) << "the answer comes before decoding";
    waitForDecodes (p.rig);

    EXPECT_EQ (p.rig.engine->getTracks()[p.slot].getNumAudioClips(), 0);
    // The count is stored apart from the clip list, so both have to be back at zero after the
    // removal.
    EXPECT_EQ (p.rig.engine->getTracks()[p.slot].clipCount.load(), 0);
    EXPECT_EQ (p.rig.engine->getLastLoadLog(), u ("❌ ERRO: falha ao decodificar: broken.wav"));
    EXPECT_EQ (p.rig.engine->getRevision(), revBefore + 2) << "one for the add, one for the removal";

    // The track still answers clip commands.
    EXPECT_FALSE ((bool) p.rig.command ("dawSetClipReverse", { p.slot, id, true }));
}

TEST (AudioClipJobs, AddingAnswersAtOnceAndInstallsLater)
{
    Project p;
    // These take slots 1 and 2 after the project's audio track in slot 0, which is why the first
    // row can name slot 2 as a MIDI track.
    p.rig.command ("dawAddMidiTrack", {});
    p.rig.command ("dawAddMidiTrack", {});
    const auto file = writeWav (p.tree.root.getChildFile ("a.wav"), 32768.0, 1, 3000, constant);
    // A refused command must leave this number unchanged. The accepted one further down raises it
    // by one for the placeholder and by one more for the decoded clip.
    const auto rev = p.rig.engine->getRevision();

    struct Case { const char* label; juce::var slot; juce::String path; juce::var beat; int answer; juce::String log; };
    const Case cases[] = {
        { "a MIDI track", 2, file.getFullPathName(), 0.0, -1, u ("❌ ERRO: o slot 2 não é uma faixa de Áudio.") },
        { "slot 40", 40, file.getFullPathName(), 0.0, -1, u ("❌ ERRO: slot inválido ou faixa inativa (40).") },
        { "missing file", 0, "nowhere.wav", 0.0, -1, u ("❌ ERRO: Áudio não encontrado: nowhere.wav") },
        { "NaN start", 0, file.getFullPathName(), std::numeric_limits<double>::quiet_NaN(), -1, nonFiniteMessage ("dawAddAudioClip") },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ ((int) p.rig.command ("dawAddAudioClip", { c.slot, c.path, c.beat }), c.answer) << c.label;
        EXPECT_EQ (p.rig.engine->getLastLoadLog(), c.log) << c.label;
        EXPECT_EQ (p.rig.engine->getRevision(), rev) << c.label;
        EXPECT_EQ (p.rig.engine->getTracks()[0].getNumAudioClips(), 0) << c.label;
    }

    GatedJobs gated (*p.rig.engine);
    // The start of -3.0 is before the timeline and is moved to beat 0. The id is 1, so the four
    // refused calls above have used none up.
    const auto id = gated.jobs.addAudioClipFromFile (0, file.getFullPathName(), -3.0);
    EXPECT_EQ (id, 1);
    EXPECT_EQ (p.rig.engine->getLastLoadLog(), u ("⏳ Carregando áudio em background: a.wav"));
    EXPECT_EQ (p.rig.engine->getRevision(), rev + 1);
    // Both start as the opposite of what is expected, so an edit that finds no clip would fail the
    // checks below.
    double start = -1;
    bool ready = true;
    p.edit (id, [&] (DawAudioClip& c) { start = c.start; ready = c.ready.load(); });
    EXPECT_EQ (start, 0.0);
    EXPECT_FALSE (ready) << "a placeholder until decoded";
    p.rig.command ("dawPlay");
    const auto silent = p.rig.renderLeft (4096, 128);
    EXPECT_EQ (std::count (silent.begin(), silent.end(), 0.0f), 4096) << "the placeholder is silent";

    gated.open();
    EXPECT_EQ (p.rig.engine->getLastLoadLog(), u ("✅ Clip de áudio pronto: a.wav"));
    EXPECT_EQ (p.rig.engine->getRevision(), rev + 2);
}

TEST (AudioClipJobs, ATrackRemovedWhileDecodingGetsNoClip)
{
    Project p;
    const auto file = writeWav (p.tree.root.getChildFile ("a.wav"), 32768.0, 1, 32768, constant);
    p.rig.command ("dawAddAudioClip", { p.slot, file.getFullPathName(), 0.0 });
    p.rig.command ("dawRemoveTrack", { p.slot });
    // The new track gets the slot just freed. A decode job that found its target by slot number
    // alone would put the old clip on this track.
    EXPECT_EQ ((int) p.rig.command ("dawAddAudioTrack", {}), p.slot);
    waitForDecodes (p.rig);

    EXPECT_EQ (p.rig.engine->getTracks()[p.slot].getNumAudioClips(), 0);
    EXPECT_NE (p.rig.engine->getLastLoadLog(), u ("✅ Clip de áudio pronto: a.wav"));
}

// ---- Loop passes -----------------------------------------------------------------------------

/** Waits (as a musician waits before pressing play) until the frames where a pass starts are
    in memory. */
void waitUntilResident (Project& p, int id, double fromSeconds)
{
    ReadAheadReader* reader = nullptr;
    double rate = 0;
    // Positions in a reader are frames of the file, so the time is multiplied by the file's own
    // rate and not by the engine's.
    p.edit (id, [&] (DawAudioClip& c) { reader = c.reader.get(); rate = c.sourceRate; });
    ASSERT_NE (reader, nullptr);
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (! reader->isResident ((juce::int64) (fromSeconds * rate), 4096) && juce::Time::getMillisecondCounter() < deadline)
    {
        p.rig.render (128); // stopped: the clip tells its reader where play will begin
        juce::Thread::sleep (5);
    }
}

TEST (AudioClipPlayback, EveryLoopPassSoundsFromItsFirstFrame)
{
    const double rate = 48000.0;

    struct Case { const char* label; double loopStart, loopBeats; int passes; };
    // The file lasts twelve seconds, which is 24 beats. The loops cover seconds 0 to 2, 6 to 8 and
    // 1 to 9, so each lies wholly inside the clip and no pass contains its end.
    const Case cases[] = {
        { "loop 0-4 at the clip start", 0.0, 4.0, 10 },
        { "loop start inside the clip", 12.0, 4.0, 10 },
        // Eight-second passes: more than the reader holds, so a pass start is gone from memory
        // by the end of the pass unless the reader keeps it.
        { "passes longer than the reader holds", 2.0, 16.0, 3 },
    };

    for (const auto& c : cases)
    {
        // Length of one pass in samples: 4 beats give 96000 and 16 beats give 384000. Both are
        // multiples of 128, so each pass starts on a block boundary and the block count below
        // divides evenly.
        const auto pass = (int) (c.loopBeats * rate / 2.0);
        Project p (rate);
        // Twelve seconds: more than a reader holds at once, so passes depend on read-ahead.
        const auto file = writeWav (p.tree.root.getChildFile ("long.wav"), rate, 2, (int) (rate * 12),
                                    [] (int ch, int i) { return 0.3f + 0.2f * (float) std::sin (i * 0.001 + ch); });
        const auto id = p.addClip (file, 0.0);
        p.rig.command ("dawSetLoopRegion", { c.loopStart, c.loopStart + c.loopBeats });
        p.rig.command ("dawSetLoopEnabled", { true });
        // The position is set before the wait, because the stopped clip reads ahead from where the
        // transport stands. Play comes last, once those frames are in memory.
        p.rig.command ("dawSeekBeats", { c.loopStart });
        waitUntilResident (p, id, c.loopStart / 2.0);
        p.rig.command ("dawPlay");

        // At about four times real time: the disk thread works as it would.
        std::vector<float> out;
        for (int b = 0; b < c.passes * pass / 128; ++b)
        {
            const auto block = p.rig.render (128);
            out.insert (out.end(), block[0].begin(), block[0].end());
            if (b % 4 == 3)
                juce::Thread::sleep (2);
        }

        // Pass 0 is the reference for the others, so the comparison starts with pass 1.
        for (int k = 1; k < c.passes; ++k)
        {
            int silent = 0, differing = 0;
            // The file's values stay between 0.1 and 0.5, so a zero here means that frames were
            // not in memory in time. The first 8 samples are left out, as the interpolator's
            // latency makes the very first ones silent.
            for (int i = 8; i < 4096; ++i)
                silent += out[(size_t) (k * pass + i)] == 0.0f;
            // Covers the whole pass without a tolerance, its first samples included, so the fade
            // and the start-up of the interpolator must be the same in each pass.
            for (int i = 0; i < pass; ++i)
                differing += out[(size_t) (k * pass + i)] != out[(size_t) i];
            EXPECT_EQ (silent, 0) << c.label << ", pass " << k;
            EXPECT_EQ (differing, 0) << c.label << ", pass " << k;
        }
    }
}
} // namespace
} // namespace ktr
