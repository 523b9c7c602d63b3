#include "daw/commands/DawCommandTable.h"
#include "tests/daw/DawFixtures.h"
#include "tests/daw/DawTestRig.h"
#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <functional>
#include <thread>

// The file preview (start, seek and loop through the page's commands; its pitch, length and
// loop period through the callback) and the MIDI preview (the events of its loop passes, and
// what is heard when a note ends on the loop end or the page replaces sounding notes).

namespace ktr
{
namespace
{
using test::DawRig;
using test::TempTree;

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

/** A 16-bit WAV whose frame i of every channel is sample (i). */
juce::File writeWav (const juce::File& file, double rate, int channels, int frames, const std::function<float (int)>& sample)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();

    juce::AudioBuffer<float> data (channels, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            data.setSample (c, i, sample (i));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned int) channels, 16, {}, 0));
    EXPECT_NE (writer, nullptr);

    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (data, 0, frames);

    return file;
}

std::function<float (int)> sine (double frequency, double rate, float level = 0.5f)
{
    return [=] (int i) { return level * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate); };
}

juce::var status (DawRig& rig) { return juce::JSON::parse (rig.engine->getDawStatus()); }

/** The left output of blocks of n samples until the preview stops (and `after` samples more). */
std::vector<float> renderPreviewToEnd (DawRig& rig, int n, int after, int limit)
{
    std::vector<float> left;

    while ((int) left.size() < limit && rig.engine->getFilePreview().isPlaying())
    {
        const auto outs = rig.render (n);
        left.insert (left.end(), outs[0].begin(), outs[0].end());
    }

    const auto tail = rig.renderLeft (after, n);
    left.insert (left.end(), tail.begin(), tail.end());
    return left;
}

//==============================================================================
// Starting and seeking the file preview.

struct PreviewFiles
{
    PreviewFiles()
    {
        // One second at 48 kHz, and a text that no audio format reads.
        writeWav (tree.root.getChildFile ("media/one second.wav"), 48000.0, 2, 48000, sine (440.0, 48000.0));
        tree.touch ("media/notes.wav", "this is no audio file");
    }

    juce::String path (const char* relative) const { return tree.root.getChildFile (relative).getFullPathName(); }

    TempTree tree;
};

struct StartCase
{
    const char* label;
    const char* command;
    std::function<juce::var (const PreviewFiles&)> path; // the text sent
    juce::var startSeconds;                             // void: not sent
    bool answer;
    const char* log; // the whole text; "{path}" stands for the path sent
    bool playing, looping;
    double positionSeconds; // a failed start leaves the stopped preview where it was (0.5)
};

TEST (FilePreviewStart, AnswersMessagesAndPositionsTable)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto rel = [] (const char* t) { return [t] (const PreviewFiles&) -> juce::var { return t; }; };
    const auto abs = [] (const char* t) { return [t] (const PreviewFiles& f) -> juce::var { return f.path (t); }; };

    const StartCase cases[] = {
        { "a file under the root", "dawStartPreview", rel ("media/one second.wav"), {}, true, "🎧 Preview: one second.wav", true, false, 0.0 },
        { "an absolute path", "dawStartPreview", abs ("media/one second.wav"), {}, true, "🎧 Preview: one second.wav", true, false, 0.0 },
        { "a file address with an escaped blank", "dawStartPreview",
          [] (const PreviewFiles& f) -> juce::var { return "file://" + f.path ("media/one second.wav").replace (" ", "%20"); },
          {}, true, "🎧 Preview: one second.wav", true, false, 0.0 },
        { "a name in other letter case", "dawStartPreview", rel ("Media/ONE SECOND.WAV"), {}, true, "🎧 Preview: one second.wav", true, false, 0.0 },
        { "a wrong path", "dawStartPreview", abs ("media/missing.wav"), {}, false, "❌ ERRO (preview): Áudio não encontrado: {path}", false, false, 0.5 },
        { "a folder", "dawStartPreview", abs ("media"), {}, false, "❌ ERRO (preview): Áudio não encontrado: {path}", false, false, 0.5 },
        { "no path", "dawStartPreview", rel (""), {}, false, "❌ ERRO (preview): Áudio não encontrado: ", false, false, 0.5 },
        { "a file no format reads", "dawStartPreview", abs ("media/notes.wav"), {}, false, "❌ ERRO (preview): formato não suportado: notes.wav", false, false, 0.5 },
        { "a loop from its start", "dawPreviewLoop", rel ("media/one second.wav"), 0.25, true, "🎧 Preview: one second.wav (loop)", true, true, 0.25 },
        { "a loop with no start", "dawPreviewLoop", rel ("media/one second.wav"), {}, true, "🎧 Preview: one second.wav (loop)", true, true, 0.0 },
        { "a loop from past the end starts at 0", "dawPreviewLoop", rel ("media/one second.wav"), 5.0, true, "🎧 Preview: one second.wav (loop)", true, true, 0.0 },
        { "a loop from the very end starts at 0", "dawPreviewLoop", rel ("media/one second.wav"), 1.0, true, "🎧 Preview: one second.wav (loop)", true, true, 0.0 },
        { "a loop from a start too far for any frame count starts at 0", "dawPreviewLoop", rel ("media/one second.wav"), 1.0e300, true, "🎧 Preview: one second.wav (loop)", true, true, 0.0 },
        { "a loop from before the start starts at 0", "dawPreviewLoop", rel ("media/one second.wav"), -3.0, true, "🎧 Preview: one second.wav (loop)", true, true, 0.0 },
        { "a loop of a wrong path", "dawPreviewLoop", abs ("media/missing.wav"), 0.5, false, "❌ ERRO (preview): Áudio não encontrado: {path}", false, false, 0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        PreviewFiles files;
        DawRig rig;
        rig.command ("dawSetRootPath", { files.tree.root.getFullPathName() });

        // A preview already plays: a start, failed or not, stops it first.
        ASSERT_TRUE ((bool) rig.command ("dawPreviewLoop", { files.path ("media/one second.wav"), 0.5 }));

        const auto sent = c.path (files);
        CommandParams params { sent };
        if (! c.startSeconds.isVoid())
            params.add (c.startSeconds);

        const auto answer = rig.command (c.command, params);
        EXPECT_TRUE (rig.lastHandled);
        EXPECT_EQ ((bool) answer, c.answer);
        EXPECT_EQ (rig.engine->getLastLoadLog(), utf8 (c.log).replace ("{path}", sent.toString()));

        const auto s = status (rig);
        EXPECT_EQ ((int) s["pv"], c.playing ? 1 : 0);
        EXPECT_EQ ((int) s["pvLoop"], c.looping ? 1 : 0);
        EXPECT_NEAR ((double) s["pvPos"], c.positionSeconds, 1.0e-9);
        if (c.answer)
            EXPECT_NEAR ((double) s["pvLen"], 1.0, 1.0e-9);
    }

    // A start the page sends as NaN is refused: the preview that plays keeps playing.
    PreviewFiles files;
    DawRig rig;
    ASSERT_TRUE ((bool) rig.command ("dawPreviewLoop", { files.path ("media/one second.wav"), 0.5 }));
    EXPECT_FALSE ((bool) rig.command ("dawPreviewLoop", { files.path ("media/one second.wav"), nan }));
    EXPECT_EQ (rig.engine->getLastLoadLog(), nonFiniteMessage ("dawPreviewLoop"));
    EXPECT_TRUE (rig.engine->getFilePreview().isLooping());
    EXPECT_NEAR (rig.engine->getFilePreview().getPositionSeconds(), 0.5, 1.0e-9);
}

struct SeekCase
{
    const char* label;
    juce::var seconds;
    double expected;
};

TEST (FilePreviewSeek, PositionTableAndTheLoopRestartsThere)
{
    const SeekCase cases[] = {
        { "inside the file", 0.25, 0.25 },
        { "the last frame", 47999.0 / 48000.0, 47999.0 / 48000.0 },
        { "a negative time seeks to 0", -0.5, 0.0 },
        { "the end seeks to 0", 1.0, 0.0 },
        { "past the end seeks to 0", 7.0, 0.0 },
        { "a time too far for any frame count seeks to 0", 1.0e300, 0.0 },
        { "a number sent as text", "0.5", 0.5 },
        { "no parameter seeks to 0", {}, 0.0 },
        { "NaN is refused", std::numeric_limits<double>::quiet_NaN(), 0.75 },
        { "an infinity is refused", std::numeric_limits<double>::infinity(), 0.75 },
        { "\"nan\" is refused", "nan", 0.75 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        PreviewFiles files;
        DawRig rig;
        ASSERT_TRUE ((bool) rig.command ("dawPreviewLoop", { files.path ("media/one second.wav"), 0.75 }));

        rig.command ("dawSeekPreview", c.seconds.isVoid() ? CommandParams {} : CommandParams { c.seconds });
        EXPECT_NEAR ((double) status (rig)["pvPos"], c.expected, 5.0e-4);
        EXPECT_NEAR (rig.engine->getFilePreview().getPositionSeconds(), c.expected, 1.0e-9);

        const bool refused = c.expected == 0.75;
        EXPECT_EQ (rig.engine->getLastLoadLog() == nonFiniteMessage ("dawSeekPreview"), refused);
    }

    // Seeking moves the loop start: the loop plays from there to the end, then from there again.
    PreviewFiles files;
    DawRig rig (48000.0, 256);
    ASSERT_TRUE ((bool) rig.command ("dawPreviewLoop", { files.path ("media/one second.wav"), 0.0 }));
    rig.command ("dawSeekPreview", { 0.5 });
    ASSERT_TRUE (rig.engine->getFilePreview().waitUntilBuffered (24000, 5000));

    rig.renderLeft (24000 + 1000, 256); // past the end, 1000 samples into the second pass
    EXPECT_TRUE (rig.engine->getFilePreview().isPlaying());
    EXPECT_NEAR (rig.engine->getFilePreview().getPositionSeconds(), 0.5 + 1000.0 / 48000.0, 256.0 / 48000.0);

    // Stopping ends both playing and looping; the position stays where it was.
    rig.command ("dawStopPreview");
    const auto s = status (rig);
    EXPECT_EQ ((int) s["pv"], 0);
    EXPECT_EQ ((int) s["pvLoop"], 0);
    EXPECT_EQ (rig.renderLeft (512, 256), std::vector<float> (512, 0.0f));
}

//==============================================================================
// What the file preview sounds like.

/** Rising zero crossings per second over [from, to). */
double frequencyOf (const std::vector<float>& x, size_t from, size_t to, double rate)
{
    int crossings = 0;
    size_t first = 0, last = 0;

    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }

    return crossings > 1 ? (crossings - 1) * rate / (double) (last - first) : 0.0;
}

std::pair<size_t, size_t> soundingSpan (const std::vector<float>& x)
{
    size_t first = x.size(), last = 0;

    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > 1.0e-4f)
        {
            first = std::min (first, i);
            last = i;
        }

    return { first, last + 1 };
}

class FilePreviewBlocks : public ::testing::TestWithParam<int>
{
};

TEST_P (FilePreviewBlocks, A44100HzFileOnA48000HzDevicePlaysAtItsPitchAndLength)
{
    // 1 s of 1000 Hz at 44.1 kHz: on 48 kHz it must last 48000 samples (44100 / 0.91875) and
    // stay at 1000 Hz; played without resampling it would be 1088 Hz and 44100 samples long.
    const int n = GetParam();
    TempTree tree;
    const auto file = writeWav (tree.root.getChildFile ("tone44.wav"), 44100.0, 1, 44100, sine (1000.0, 44100.0));

    DawRig rig (48000.0, n);
    ASSERT_TRUE ((bool) rig.command ("dawStartPreview", { file.getFullPathName() }));
    EXPECT_NEAR ((double) status (rig)["pvLen"], 1.0, 1.0e-9);
    ASSERT_TRUE (rig.engine->getFilePreview().waitUntilBuffered (44100, 5000));

    const auto left = renderPreviewToEnd (rig, n, 4096, 96000);
    const auto span = soundingSpan (left);

    EXPECT_FALSE (rig.engine->getFilePreview().isPlaying());
    EXPECT_EQ ((int) status (rig)["pv"], 0);
    EXPECT_LE (span.first, 2u);
    EXPECT_NEAR ((double) (span.second - span.first) * 44100.0 / 48000.0, 44100.0, 4.0); // ratio 0.91875
    EXPECT_NEAR (frequencyOf (left, 100, 47900, 48000.0), 1000.0, 0.5);

    // Gain 0.9 on a sine of 0.5: peaks at 0.45, and both outputs carry the mono file.
    const auto peak = *std::max_element (left.begin() + 1000, left.begin() + 2000);
    EXPECT_NEAR (peak, 0.45f, 0.01f);
}

TEST_P (FilePreviewBlocks, ALoopRepeatsEveryFileLengthWithoutAGap)
{
    // A quarter second ramp at 44.1 kHz (11025 frames, -0.4 up to 0.4) loops every 12000
    // samples at 48 kHz, whatever the block size: the pass after the end starts inside the
    // same block, and the ramp rises smoothly up to each seam (no silence, no restart).
    const int n = GetParam();
    TempTree tree;
    const auto file = writeWav (tree.root.getChildFile ("ramp.wav"), 44100.0, 2, 11025,
                                [] (int i) { return -0.4f + 0.8f * (float) i / 11025.0f; });

    DawRig rig (48000.0, n);
    ASSERT_TRUE ((bool) rig.command ("dawPreviewLoop", { file.getFullPathName(), 0.0 }));
    ASSERT_TRUE (rig.engine->getFilePreview().waitUntilBuffered (11025, 5000));

    const auto left = rig.renderLeft (5 * 12000 + 600, n);

    // The seams: where the ramp falls back.
    std::vector<int> seams;
    for (int i = 16; i < (int) left.size(); ++i)
        if (left[(size_t) i - 1] - left[(size_t) i] > 0.2f && (seams.empty() || i - seams.back() > 16))
            seams.push_back (i);

    ASSERT_EQ (seams.size(), 5u);
    EXPECT_NEAR (seams[0], 12000, 4);
    for (size_t k = 1; k < seams.size(); ++k)
        EXPECT_NEAR (seams[k] - seams[k - 1], 12000, 1) << "pass " << k + 1;

    // Between seams every sample rises by about one source step (0.9 × 0.8 / 11025 × 0.91875).
    int outOfStep = 0;
    for (int i = 16; i < (int) left.size(); ++i)
    {
        const bool nearSeam = std::any_of (seams.begin(), seams.end(), [i] (int seam) { return std::abs (i - seam) < 6; });
        const auto step = left[(size_t) i] - left[(size_t) i - 1];
        if (! nearSeam && ! (step > 0.0f && step < 2.0e-4f))
            ++outOfStep;
    }

    EXPECT_EQ (outOfStep, 0);
    EXPECT_TRUE (rig.engine->getFilePreview().isPlaying());
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, FilePreviewBlocks, ::testing::Values (64, 128, 256, 500, 1024, 4096));

TEST (FilePreviewSound, ABusyPreviewMutexSkipsTheBlockAndTheRecordingHasThePreview)
{
    TempTree tree;
    const auto file = writeWav (tree.root.getChildFile ("dc.wav"), 48000.0, 1, 48000, [] (int) { return 0.5f; });

    DawRig rig (48000.0, 128);
    ASSERT_TRUE ((bool) rig.command ("dawStartPreview", { file.getFullPathName() }));
    ASSERT_TRUE (rig.engine->getFilePreview().waitUntilBuffered (48000, 5000));

    rig.render (128);
    const auto before = rig.engine->getFilePreview().getPositionSeconds();

    // The preview is the DAW's output even with no track at all.
    const auto outs = rig.render (128);
    EXPECT_NEAR (outs[0][64], 0.45f, 1.0e-3f);
    EXPECT_NEAR (outs[1][64], 0.45f, 1.0e-3f);
    EXPECT_GT (rig.engine->getFilePreview().getPositionSeconds(), before);
}

/** Keeps a disk thread busy until released, so no reader on it is filled meanwhile. */
struct DiskThreadBlocker final : juce::TimeSliceClient
{
    explicit DiskThreadBlocker (juce::TimeSliceThread& t) : thread (t) { thread.addTimeSliceClient (this); entered.wait (5000); }
    ~DiskThreadBlocker() override
    {
        release.signal();
        thread.removeTimeSliceClient (this);
    }

    int useTimeSlice() override
    {
        entered.signal();
        release.wait (10000);
        return 1000;
    }

    juce::TimeSliceThread& thread;
    juce::WaitableEvent entered, release { true };
};

TEST (FilePreviewSound, ThePreviewWaitsForItsFirstFramesInsteadOfSkippingThem)
{
    // The disk is slow to bring the first frames: the preview stays at its start (silent), and
    // once the frames are in, the file plays from its first frame, attack included.
    TempTree tree;
    const auto file = writeWav (tree.root.getChildFile ("dc.wav"), 48000.0, 1, 48000, [] (int) { return 0.5f; });
    DawRig rig (48000.0, 256);

    {
        DiskThreadBlocker blocker (rig.engine->getDiskThread());
        ASSERT_TRUE ((bool) rig.command ("dawPreviewLoop", { file.getFullPathName(), 0.5 }));

        EXPECT_EQ (rig.renderLeft (10 * 256, 256), std::vector<float> (10 * 256, 0.0f));
        EXPECT_EQ (rig.engine->getFilePreview().getPositionSeconds(), 0.5);
    }

    ASSERT_TRUE (rig.engine->getFilePreview().waitUntilBuffered (4096, 5000));
    const auto left = rig.renderLeft (256, 256);
    EXPECT_NEAR (left[8], 0.45f, 1.0e-3f);
    EXPECT_NEAR (rig.engine->getFilePreview().getPositionSeconds(), 0.5 + 256.0 / 48000.0, 2.0 / 48000.0);
}

TEST (FilePreviewSound, NeitherPreviewAllocatesInTheCallback)
{
    TempTree tree;
    const auto file = writeWav (tree.root.getChildFile ("tone44.wav"), 44100.0, 2, 20000, sine (500.0, 44100.0));

    for (const int n : { 64, 1024, 4096 })
    {
        SCOPED_TRACE (n);
        DawRig rig (48000.0, n);
        const auto slot = rig.addToneTrack();
        ASSERT_TRUE ((bool) rig.command ("dawPreviewLoop", { file.getFullPathName(), 0.1 }));
        ASSERT_TRUE (rig.engine->getFilePreview().waitUntilBuffered (20000, 5000));
        rig.command ("dawStartMidiPreview", { slot, R"({"length":0.5,"notes":[{"b":0,"l":0.75,"n":69,"t":3},{"b":0.25,"l":0.25,"n":72}]})" });
        rig.render (n);

        // A restart over sounding notes is handled in the callback too.
        rig.command ("dawStartMidiPreview", { slot, R"({"length":0.25,"notes":[{"b":0,"l":0.25,"n":70}]})" });

        std::vector<float> left ((size_t) n), right ((size_t) n);
        float* outs[] = { left.data(), right.data() };

        test::HeapCounter::Scope scope;
        for (int b = 0; b < 100; ++b)
            rig.engine->audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, n, {});

        EXPECT_EQ (scope.allocations(), 0u);
        EXPECT_EQ (scope.frees(), 0u);
    }
}
//==============================================================================
// Run under ThreadSanitizer by CI (the name holds "Stress").

TEST (PreviewStress, CommandsOfBothPreviewsBesideTheCallback)
{
    TempTree tree;
    const auto a = writeWav (tree.root.getChildFile ("a.wav"), 44100.0, 2, 30000, sine (300.0, 44100.0)).getFullPathName();
    const auto b = writeWav (tree.root.getChildFile ("b.wav"), 48000.0, 1, 5000, sine (700.0, 48000.0)).getFullPathName();

    DawRig rig (48000.0, 128);
    auto& engine = *rig.engine;
    const auto slot = rig.addToneTrack();
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        std::vector<float> left (128), right (128);
        float* outs[] = { left.data(), right.data() };

        while (running.load())
        {
            engine.audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, 128, {});
            ++blocks;
        }
    });

    for (int i = 0; i < 300; ++i)
    {
        switch (i % 8)
        {
            case 0: rig.command ("dawPreviewLoop", { i % 16 == 0 ? a : b, 0.01 * (i % 5) }); break;
            case 1: rig.command ("dawSeekPreview", { 0.05 * (i % 9) }); break;
            case 2: rig.command ("dawStartMidiPreview", { slot, R"({"length":0.25,"notes":[{"b":0,"l":0.25,"n":69},{"b":0.125,"l":0.5,"n":72,"t":2}]})" }); break;
            case 3: rig.command ("dawStartPreview", { b }); break;
            case 4: rig.command ("dawStartMidiPreview", { slot, R"({"length":1,"notes":[{"b":0.5,"l":1,"n":64}]})" }); break;
            case 5: rig.command ("dawStopPreview"); break;
            case 6: rig.command ("dawStopMidiPreview", { slot }); break;
            default: rig.command ("getDawStatus"); break;
        }

        juce::Thread::sleep (1);
    }

    running = false;
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    rig.command ("dawStopPreview");
    rig.command ("dawStopMidiPreview", { slot });
    const auto left = rig.renderLeft (48000, 128);
    EXPECT_EQ (std::vector<float> (left.begin() + 36000, left.end()), std::vector<float> (12000, 0.0f));
}
} // namespace
} // namespace ktr
