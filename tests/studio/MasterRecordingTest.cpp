/*
 * Records the engine's master output while rendering through its callback, keeps what each call
 * produced, and compares that with the decoded file. The rig feeds a continuing sine through the
 * live input and returns the captured samples, which a helper then checks against the file for
 * length and value. A take has to be stopped, or the engine destroyed, before its file is read.
 * Some tests use the recorder without an engine to reach its FIFO counts and failure answers.
 * Others cover heap use in the callback, the choice of folder, and starts and stops against a
 * rendering thread.
 */
#include "studio/FileAddress.h"
#include "tests/studio/AudioFileFixtures.h"
#include "tests/studio/StudioTestRig.h"
#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

// The master recording, judged by the file: every frame the callback sent to the device is in
// it, in order, nothing else; whatever the block size, the device layout or what happens to
// the take (a second start, an export, the engine going away).

namespace ktr
{
namespace
{
using test::ScratchFolder;
using test::StudioRig;

constexpr double rate = 48000.0;
// One step of a 16-bit sample, the unit of the tolerances below.
constexpr float lsb = 1.0f / 32768.0f;

/** A sine on input 1 that continues across blocks; monitored, it reaches every output. */
struct SineInput
{
    // The phase lives in the object, so each block begins where the last one ended, whatever its
    // size. 997 shares no factor with 48,000, so the sampled pattern repeats only after a full
    // second and a lost 128-frame block shifts all that follows.
    std::vector<float> next (int n)
    {
        std::vector<float> block ((size_t) n);

        for (auto& x : block)
        {
            x = 0.6f * (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * 997.0 / rate;
        }

        return block;
    }

    double phase = 0.0;
};

/** Renders through the engine's callback and keeps what reached the first two outputs. */
struct Recorded
{
    std::vector<float> left, right;
};

struct RecordingRig
{
    RecordingRig()
    {
        rig.engine->openDesktopAudio(); // the fake device: 48 kHz, blocks of 128
        rig.engine->setRootPath (dir.folder.getFullPathName());
        // These three calls let the sine through to the outputs, so a take holds a signal that
        // changes from frame to frame and not silence.
        rig.engine->setLiveInputEnabled (true);
        rig.engine->setInputMonitoringEnabled (true);
        rig.engine->setChannelMute (0, false);
    }

    juce::File recording() const { return dir.file ("KTR_Master_Record.wav"); }

    /** `outputs` channels (null where `nullOutputs` says), `blocks` blocks of `blockSize`,
        paced to at most `speed` times real time so the disk thread keeps up as a real device
        lets it (0 = unpaced). */
    Recorded render (int blocks, int blockSize, int outputs = 2, double speed = 20.0, std::vector<bool> nullOutputs = {})
    {
        Recorded kept;
        std::vector<std::vector<float>> out ((size_t) outputs, std::vector<float> ((size_t) blockSize));
        // Deadlines are counted from this moment and not from the previous block, so late wake-ups
        // do not add up. At 20 times real time a block of 128 frames is due about every 0.13 ms.
        const auto start = std::chrono::steady_clock::now();

        for (int b = 0; b < blocks; ++b)
        {
            const auto in = sine.next (blockSize);
            std::vector<float*> pointers;

            // A list shorter than the output count leaves the remaining outputs connected. Output
            // 0 is kept as the left side, so the cases never make it null.
            for (int k = 0; k < outputs; ++k)
                pointers.push_back (k < (int) nullOutputs.size() && nullOutputs[(size_t) k] ? nullptr : out[(size_t) k].data());

            test::renderDirect (*rig.engine, { in.data() }, pointers, blockSize);
            // Copied at once, because the next block overwrites the same buffers.
            kept.left.insert (kept.left.end(), out[0].begin(), out[0].end());
            // With one output, or a null second one, the recorder must put the first output on
            // both sides, so the expected right side repeats the left. The count is tested first,
            // which keeps pointers[1] in range.
            const auto& second = outputs > 1 && pointers[1] != nullptr ? out[1] : out[0];
            kept.right.insert (kept.right.end(), second.begin(), second.end());

            if (speed > 0.0)
                std::this_thread::sleep_until (start + std::chrono::duration<double> ((b + 1) * blockSize / rate / speed));
        }

        return kept;
    }

    // Declared before the rig, so it is destroyed after it: the engine has gone before the folder
    // object does.
    ScratchFolder dir;
    StudioRig rig;
    SineInput sine;
};

/** The file holds exactly these frames, each within 16-bit rounding. */
void expectFileHolds (const juce::File& file, const Recorded& expected)
{
    // A fatal assertion here ends only this helper, and the calling test carries on. The length is
    // checked before the loop so that no read goes past the decoded audio.
    const auto decoded = test::readAudioFile (file);
    ASSERT_TRUE (decoded.opened) << file.getFullPathName();
    ASSERT_EQ (decoded.audio.getNumChannels(), 2);
    ASSERT_EQ (decoded.audio.getNumSamples(), (int) expected.left.size());

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& want = ch == 0 ? expected.left : expected.right;
        const auto* got = decoded.audio.getReadPointer (ch);

        // Rounding alone costs up to half a step, so 1.5 steps leave one more in hand.
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR (got[i], want[i], 1.5f * lsb) << "channel " << ch << ", frame " << i;
    }
}

int wavBitsPerSample (const juce::File& file)
{
    // The released stream belongs to the reader from here on, and the true flag makes JUCE delete
    // it if the file does not open as WAV. The answer is then 0.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    return reader != nullptr ? (int) reader->bitsPerSample : 0;
}

//==============================================================================
TEST (MasterRecording, AMinuteOfBlocksReachesTheFileFrameForFrame)
{
    RecordingRig r;
    r.rig.command ("startRecording");
    EXPECT_EQ (r.rig.engine->getStatus(), juce::String::fromUTF8 ("🔴 GRAVAÇÃO INICIADA: A captar Master Out (FIFO Lock-Free)..."));

    // This is 2,880,000 frames, thirty times the FIFO, so the disk thread has to drain it
    // throughout. At the default pace it takes about 3 s.
    const auto rendered = r.render (22500, 128); // 60 s at 48 kHz
    const auto answer = r.rig.command ("stopRecording").toString();

    EXPECT_EQ (answer, fileAddressForPage (r.recording()));
    EXPECT_EQ (r.rig.engine->getStatus(), juce::String::fromUTF8 ("⏹️ GRAVAÇÃO PARADA. Ficheiro guardado com sucesso."));
    EXPECT_EQ (wavBitsPerSample (r.recording()), 16);
    EXPECT_EQ (test::readAudioFile (r.recording()).rate, rate);
    expectFileHolds (r.recording(), rendered);
}

class MasterRecordingBlockSize : public ::testing::TestWithParam<int> {};

TEST_P (MasterRecordingBlockSize, TheSineComesOutWholeWithoutAClick)
{
    const auto blockSize = GetParam();
    RecordingRig r;
    r.rig.command ("startRecording");
    // The cast applies before the division: 120,000 / 441 gives 272 blocks, or 119,952 frames.
    // Each size in the list sends more than the FIFO's 96,000 frames, so the take cannot fit in it
    // at once.
    const auto rendered = r.render ((int) (2.5 * rate) / blockSize, blockSize);
    r.rig.command ("stopRecording");

    expectFileHolds (r.recording(), rendered);

    // No step anywhere: consecutive frames differ no more than the sine itself moves (the FIFO
    // wraps inside blocks for these sizes: 96000 is no multiple of them).
    const auto decoded = test::readAudioFile (r.recording());
    // The sine moves at most 0.1305 * 0.6 per frame, and the tanh soft clip is steepest at zero
    // with a slope of 0.75. That gives about 0.0587, plus three steps for rounding. A drop from a
    // peak, about 0.42, to silence would be far over the limit.
    const auto maxStep = (float) (juce::MathConstants<double>::twoPi * 997.0 / rate * 0.75 * 0.6) + 3.0f * lsb;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 1; i < decoded.audio.getNumSamples(); ++i)
            ASSERT_LE (std::abs (decoded.audio.getSample (ch, i) - decoded.audio.getSample (ch, i - 1)), maxStep)
                << "a click at frame " << i;
}

INSTANTIATE_TEST_SUITE_P (Sizes, MasterRecordingBlockSize, ::testing::Values (1, 100, 128, 441, 1000, 4096));

struct LayoutCase
{
    const char* what;
    int outputs;
    std::vector<bool> nullOutputs;
};

class MasterRecordingLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (MasterRecordingLayout, RecordsTheFirstTwoOutputsOrTheFirstOneAsBothSides)
{
    const auto& c = GetParam();
    RecordingRig r;
    r.rig.engine->setChannelMute (1, false); // (channel volume only: the input stays mono)
    r.rig.command ("startRecording");
    // Unpaced, yet no frame can be dropped: 200 * 128 is 25,600 frames, which fits in the FIFO
    // even if the disk thread has not run.
    const auto rendered = r.render (200, 128, c.outputs, 0.0, c.nullOutputs);
    r.rig.command ("stopRecording");

    expectFileHolds (r.recording(), rendered);

    const auto decoded = test::readAudioFile (r.recording());
    // Exact equality is right here, with no rounding allowance, because both sides come from the
    // same output samples.
    if (c.outputs == 1 || (c.nullOutputs.size() > 1 && c.nullOutputs[1]))
        for (int i = 0; i < decoded.audio.getNumSamples(); ++i)
            ASSERT_EQ (decoded.audio.getSample (0, i), decoded.audio.getSample (1, i)) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P (Devices, MasterRecordingLayout,
                          ::testing::Values (LayoutCase { "mono", 1, {} }, LayoutCase { "stereo", 2, {} },
                                             LayoutCase { "secondNull", 2, { false, true } },
                                             LayoutCase { "fourOutputs", 4, {} }),
                          [] (const auto& info) { return std::string (info.param.what); });

TEST (MasterRecording, AFileThatCannotBeWrittenStartsNoTake)
{
    RecordingRig r;
    ASSERT_TRUE (r.recording().createDirectory()); // the name is taken by a folder
    r.rig.command ("startRecording");

    EXPECT_EQ (r.rig.engine->getStatus(), juce::String::fromUTF8 ("❌ ERRO: Falha ao aceder à memória para gravação."));
    EXPECT_FALSE (r.rig.engine->getMasterRecorder().isRecording());
    // Blocks keep arriving with no take running. They must neither replace the folder nor give the
    // stop a file to answer with.
    r.render (10, 128, 2, 0.0);

    EXPECT_EQ (r.rig.command ("stopRecording").toString(), juce::String()) << "no file to offer";
    EXPECT_TRUE (r.recording().isDirectory());
}

class MasterRecorderUnwritable : public ::testing::TestWithParam<const char*> {};

TEST_P (MasterRecorderUnwritable, NoTakeStartsAndNothingIsClaimedWritten)
{
    ScratchFolder dir;
    dir.file ("plain").replaceWithText ("a file, not a folder");
    const juce::String which (GetParam());
    // A plain file cannot have children, so opening below it fails. Any other parameter picks the
    // path under /proc, which the Linux kernel provides and no disk backs.
    const auto file = which == "belowAFile" ? dir.file ("plain").getChildFile ("take.wav")
                                            : juce::File ("/proc/ktr_no_such_take.wav"); // not even root creates files there

    juce::TimeSliceThread thread ("recorder");
    MasterRecorder recorder (thread);
    EXPECT_EQ (recorder.start (file, rate), MasterRecorder::StartResult::cannotOpen);
    EXPECT_FALSE (recorder.isRecording());

    std::vector<float> block (128, 0.5f);
    // After a failed start the block has to be discarded, and the stop must then report that no
    // file existed.
    recorder.writeBlock (block.data(), block.data(), 128);
    EXPECT_FALSE (recorder.stop().existed);
}

INSTANTIATE_TEST_SUITE_P (Places, MasterRecorderUnwritable, ::testing::Values ("belowAFile", "procFs"));

// A stop with nothing running is still handled and shows the usual status text. The empty answer
// is what tells it apart from a finished take.
TEST (MasterRecording, StopWithoutAStartAnswersEmpty)
{
    RecordingRig r;
    EXPECT_EQ (r.rig.command ("stopRecording").toString(), juce::String());
    EXPECT_TRUE (r.rig.lastHandled);
    EXPECT_EQ (r.rig.engine->getStatus(), juce::String::fromUTF8 ("⏹️ GRAVAÇÃO PARADA. Ficheiro guardado com sucesso."));
}

TEST (MasterRecording, ASecondStartFinishesTheFirstTakeThenStartsAfresh)
{
    RecordingRig r;
    r.rig.command ("startRecording");
    r.render (375, 128); // 1 s
    r.rig.command ("startRecording");
    const auto second = r.render (190, 128);
    r.rig.command ("stopRecording");

    // The file must be 190 * 128 = 24,320 frames long. Had the second take been appended to the
    // 48,000 frames of the first, the length check would find 72,320.
    expectFileHolds (r.recording(), second);
}

TEST (MasterRecording, FramesWithoutRoomInTheFifoAreCountedAndReported)
{
    RecordingRig r;
    r.rig.command ("startRecording");
    auto kept = r.render (10, 128);
    // That is 97,000 frames in a single call. A block that does not fit is dropped whole and not
    // cut, so the file joins the 10 blocks before it to the 10 after it, 2,560 frames in all, and
    // the status names the 97,000.
    r.render (1, MasterRecorder::fifoFrames + 1000); // one block larger than the whole FIFO
    const auto after = r.render (10, 128);
    kept.left.insert (kept.left.end(), after.left.begin(), after.left.end());
    kept.right.insert (kept.right.end(), after.right.begin(), after.right.end());

    EXPECT_FALSE (r.rig.command ("stopRecording").toString().isEmpty());
    EXPECT_EQ (r.rig.engine->getStatus(),
               juce::String::fromUTF8 ("⚠️ GRAVAÇÃO PARADA. Ficheiro guardado, mas faltam 97000 amostras (o disco não acompanhou)."));
    expectFileHolds (r.recording(), kept);
}

TEST (MasterRecorderFifo, WrittenAndDroppedFramesAddUpToWhatCame)
{
    ScratchFolder dir;
    // Declared before the recorder built on it, so it also outlives it.
    juce::TimeSliceThread idle ("never started"); // nothing drains until stop
    MasterRecorder recorder (idle);
    ASSERT_EQ (recorder.start (dir.file ("take.wav"), rate), MasterRecorder::StartResult::started);

    std::vector<float> block (128, 0.25f);
    for (int b = 0; b < 1000; ++b)
        recorder.writeBlock (block.data(), block.data(), 128);

    // With the thread idle, the stop itself has to move the waiting frames into the file.
    const auto take = recorder.stop();
    EXPECT_TRUE (take.writtenOk);
    // One slot of the FIFO stays free, leaving 95,999. Integer division gives 749 blocks, or
    // 95,872 frames written, and the other 32,128 of the 128,000 count as dropped.
    EXPECT_EQ (take.framesWritten, (MasterRecorder::fifoFrames - 1) / 128 * 128) << "whole blocks only";
    EXPECT_EQ (take.framesWritten + take.framesDropped, 1000 * 128);
    EXPECT_EQ (test::readAudioFile (dir.file ("take.wav")).audio.getNumSamples(), take.framesWritten);
}

TEST (MasterRecording, AnExportAndATakeExcludeEachOther)
{
    RecordingRig r;
    r.rig.command ("startRecording");
    EXPECT_FALSE (r.rig.engine->beginOfflineRender()) << "no export while recording";
    r.rig.command ("stopRecording");
    // Removed so that a file found later could only come from the export's blocks.
    r.recording().deleteFile();

    ASSERT_TRUE (r.rig.engine->beginOfflineRender());
    r.rig.command ("startRecording");
    EXPECT_EQ (r.rig.engine->getStatus(), juce::String::fromUTF8 ("⚠️ GRAVAÇÃO RECUSADA: export em curso."));
    r.render (50, 128, 2, 0.0); // the export's own blocks
    EXPECT_FALSE (r.recording().exists()) << "exported blocks never reach a recording";
    r.rig.engine->endOfflineRender();

    // Ending the export lifts the refusal, and the same command starts a take again.
    r.rig.command ("startRecording");
    EXPECT_TRUE (r.rig.engine->getMasterRecorder().isRecording());
}

TEST (MasterRecording, TheEngineGoingAwayMidTakeLeavesAValidWav)
{
    RecordingRig r;
    r.rig.command ("startRecording");
    const auto rendered = r.render (375, 128);
    // No stop command is sent, so destroying the engine has to drain the FIFO and finish the WAV.
    // All 48,000 frames must still be there.
    r.rig.engine.reset();

    expectFileHolds (r.recording(), rendered);
}

TEST (MasterRecording, TheCallbackAllocatesNothingWhileRecording)
{
    RecordingRig r;
    // Start-up blocks, and later four blocks of the take, run before counting begins, so only the
    // steady state is measured.
    test::passStartupBlocks (*r.rig.engine);
    r.rig.command ("startRecording");

    std::vector<float> in (128, 0.1f), left (128), right (128);
    // These lists are built outside the counted scope, because building vectors for each call
    // would allocate and be counted.
    const std::vector<const float*> inputs { in.data() };
    const std::vector<float*> outputs { left.data(), right.data() };
    r.render (4, 128, 2, 0.0);

    for (int b = 0; b < 50; ++b)
    {
        // A new scope for each block lets the failure name the first block that allocates. The
        // call to renderDirect lies inside it, so that helper must not allocate either.
        test::HeapCounter::Scope scope;
        test::renderDirect (*r.rig.engine, inputs, outputs, 128);
        ASSERT_EQ (scope.allocations(), 0u) << "block " << b;
    }
}

struct FolderCase
{
    const char* what;
    int root; // 0 empty, 1 an existing folder, 2 a missing folder, 3 a relative path
};

class MasterRecordingFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P (MasterRecordingFolder, UsesAWritableRootElseTheDocumentsFolder)
{
    ScratchFolder dir;
    // Indexed by the root number of the case, so the order must match the numbers listed there.
    // The missing folder is named but not created, and only entry 1 is to be used as given.
    const juce::String roots[] = { {}, dir.folder.getFullPathName(), dir.file ("missing").getFullPathName(), "relative/assets" };
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    EXPECT_EQ (MasterRecorder::recordingFolder (roots[GetParam().root]), GetParam().root == 1 ? dir.folder : documents);
}

INSTANTIATE_TEST_SUITE_P (Roots, MasterRecordingFolder,
                          ::testing::Values (FolderCase { "empty", 0 }, FolderCase { "existing", 1 },
                                             FolderCase { "missing", 2 }, FolderCase { "relative", 3 }),
                          [] (const auto& info) { return std::string (info.param.what); });

//==============================================================================
TEST (MasterRecordingStress, StartAndStopAThousandTimesWhileAnotherThreadRenders)
{
    RecordingRig r;
    // Used directly, so the loop can check the result of each start and the frame count of each
    // stop.
    auto& recorder = r.rig.engine->getMasterRecorder();
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread device ([&]
    {
        std::vector<float> in (128, 0.3f), left (128), right (128);

        while (running.load())
        {
            test::renderDirect (*r.rig.engine, { in.data() }, { left.data(), right.data() }, 128);
            blocks.fetch_add (1);
            std::this_thread::yield();
        }
    });

    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_EQ (recorder.start (r.recording(), rate), MasterRecorder::StartResult::started) << i;

        const auto seen = blocks.load();
        // Every tenth take waits for three more counted blocks. The first may have been under way
        // when the take started, but the next two began after it. The other takes may end with no
        // frames at all.
        while (i % 10 == 0 && blocks.load() < seen + 3)
            std::this_thread::yield(); // now and then a take that holds a few blocks

        const auto take = recorder.stop();
        ASSERT_TRUE (take.writtenOk) << i;
        const auto decoded = test::readAudioFile (r.recording());
        ASSERT_TRUE (decoded.opened) << i;
        // Must hold for an empty take too, where the file opens and both counts are 0.
        ASSERT_EQ ((juce::int64) decoded.audio.getNumSamples(), take.framesWritten) << i;
    }

    // The flag is cleared before the join so that the loop can end, and the join comes before the
    // rig and its engine are destroyed.
    running.store (false);
    device.join();
    EXPECT_GT (blocks.load(), 0);
}
} // namespace
} // namespace ktr
