/*
 * Checks the master recorder by comparing the WAV it writes with the samples rendered to the
 * outputs. The recording tests start by command, feed a ramp through a monitored audio track, stop
 * or restart to finish the file, and only then read it back. Two rigs fed the same ramp, one of
 * them clicking, separate what is heard from what is recorded. Refused starts are checked through
 * the answer, the log line and the state left behind.
 */
#include "tests/daw/RecordingFixtures.h"

#include <gtest/gtest.h>

namespace ktr
{
namespace
{
using test::DawRig;
using test::TempTree;

/** A rig whose mix is its monitored input 0 (an audio track), with the metronome clicking
    over a rolling transport when asked. */
struct MixRig
{
    // The slot answered by the add command addresses the track in the commands after it. Play
    // comes last, so the transport starts rolling with input, monitoring and metronome already
    // set.
    explicit MixRig (bool metronome)
    {
        const auto slot = (int) rig.command ("dawAddAudioTrack", {});
        rig.command ("dawSetTrackInput", { slot, 0 });
        rig.command ("dawSetTrackMonitoring", { slot, true });
        rig.command ("dawSetMetronomeEnabled", { metronome });
        rig.command ("dawPlay");
    }

    /** Feeds the ramp and returns the left and right outputs. */
    std::vector<std::vector<float>> feed (juce::int64 first, int frames, int blockSize)
    {
        std::vector<std::vector<float>> outs (2);
        for (int done = 0; done < frames; done += blockSize)
        {
            // The last block may be short: 4800 frames in blocks of 128 are 37 full blocks and one
            // of 64.
            const auto n = juce::jmin (blockSize, frames - done);
            std::vector<std::vector<float>> inputs (1, std::vector<float> ((size_t) n));
            for (int i = 0; i < n; ++i)
                inputs[0][(size_t) i] = test::rampSample (first + done + i);

            const auto block = rig.render (n, 2, inputs);
            for (int c = 0; c < 2; ++c)
                outs[(size_t) c].insert (outs[(size_t) c].end(), block[(size_t) c].begin(), block[(size_t) c].end());

            // True for the first block at or after each multiple of 4096 frames. With blocks of
            // 256 that is every 16th block, beginning with the first.
            if (done % 4096 < blockSize)
                juce::Thread::sleep (2); // the disk thread keeps up, as with a device
        }
        return outs;
    }

    DawRig rig;
};

// Returns the frame of the first mismatch, searching the whole left channel before the right, or
// -1 if there is none. The tolerance of 2^-23 is one step of a 24-bit sample, which absorbs the
// rounding of the file format. The loop runs over the file's length, so expected must be at least
// as long: assert the frame count before calling, since an empty file would also give -1.
int firstDifference (const juce::AudioBuffer<float>& file, const std::vector<std::vector<float>>& expected)
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < file.getNumSamples(); ++i)
            if (std::abs (file.getSample (c, i) - expected[(size_t) c][(size_t) i]) > std::ldexp (1.0f, -23))
                return i;
    return -1;
}

TEST (MasterRecording, IsRefusedWithoutADeviceRate)
{
    TempTree tree;
    DawEngine engine; // never started
    bool handled = false;
    const auto path = tree.root.getChildFile ("m.wav").getFullPathName();

    // Without a start there is no rate to write into a WAV header, so the command must refuse
    // before it creates anything. A stop with nothing running answers an empty string, not an
    // error.
    EXPECT_EQ (handleDawCommand (engine, "dawStartMasterRec", { path }, handled), juce::var (false));
    EXPECT_EQ (engine.getLastLoadLog(), "MASTER REC ERRO: device sem sample rate.");
    EXPECT_EQ (handleDawCommand (engine, "dawIsMasterRecording", {}, handled), juce::var (false));
    EXPECT_EQ (handleDawCommand (engine, "dawStopMasterRec", {}, handled).toString(), juce::String());
    EXPECT_FALSE (juce::File (path).exists());
}

TEST (MasterRecording, HoldsTheFedMixWithoutTheMetronome)
{
    TempTree tree;
    // The rigs differ only in the metronome, so the plain one renders exactly the mix that the
    // clicking one should record.
    MixRig clicking (true), plain (false);
    const auto file = tree.root.getChildFile ("sub/master.wav");

    ASSERT_EQ (clicking.rig.command ("dawStartMasterRec", { "file://" + file.getFullPathName() }), juce::var (true));
    EXPECT_EQ (clicking.rig.engine->getLastLoadLog(), juce::String::fromUTF8 ("⏺ MASTER REC (DAW): master.wav"));
    EXPECT_EQ (clicking.rig.command ("dawIsMasterRecording"), juce::var (true));

    // One second is long enough for a click to sound, as beats are 24000 samples apart at the
    // default tempo. Without a click the last check of this test could not hold.
    const auto heard = clicking.feed (0, 48000, 256);
    const auto mix = plain.feed (0, 48000, 256);

    EXPECT_EQ (clicking.rig.command ("dawStopMasterRec").toString(), file.getFullPathName());
    EXPECT_EQ (clicking.rig.engine->getLastLoadLog(), juce::String::fromUTF8 ("⏹ MASTER REC (DAW) salvo: master.wav"));
    EXPECT_EQ (clicking.rig.command ("dawIsMasterRecording"), juce::var (false));

    const auto wav = test::readWav (file);
    ASSERT_TRUE (wav.opened);
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.bits, 24);
    EXPECT_EQ (wav.rate, 48000.0);
    ASSERT_EQ (wav.samples.getNumSamples(), 48000);
    EXPECT_EQ (firstDifference (wav.samples, mix), -1);
    EXPECT_NE (firstDifference (wav.samples, heard), -1); // the clicks were heard, not recorded
}

TEST (MasterRecording, ARestartMakesANewFileAndFinishesTheOld)
{
    TempTree tree;
    MixRig m (false);
    const auto first = tree.root.getChildFile ("a.wav"), second = tree.root.getChildFile ("b.wav");

    ASSERT_EQ (m.rig.command ("dawStartMasterRec", { first.getFullPathName() }), juce::var (true));
    const auto mixA = m.feed (0, 4800, 128);
    // There is no stop in between: the second start has to close a.wav with its 4800 frames, and
    // b.wav has to begin at ramp position 4800 with nothing lost or written twice.
    ASSERT_EQ (m.rig.command ("dawStartMasterRec", { second.getFullPathName() }), juce::var (true));
    const auto mixB = m.feed (4800, 9600, 128);
    EXPECT_EQ (m.rig.command ("dawStopMasterRec").toString(), second.getFullPathName());

    const auto a = test::readWav (first), b = test::readWav (second);
    ASSERT_TRUE (a.opened && b.opened);
    ASSERT_EQ (a.samples.getNumSamples(), 4800);
    ASSERT_EQ (b.samples.getNumSamples(), 9600);
    EXPECT_EQ (firstDifference (a.samples, mixA), -1);
    EXPECT_EQ (firstDifference (b.samples, mixB), -1);
}

TEST (MasterRecording, ABlockWithoutTheTracksMutexIsRecordedAsTheSilenceHeard)
{
    TempTree tree;
    MixRig m (false);
    const auto file = tree.root.getChildFile ("m.wav");
    ASSERT_EQ (m.rig.command ("dawStartMasterRec", { file.getFullPathName() }), juce::var (true));

    auto heard = m.feed (0, 2560, 256);
    {
        // While the mutex is held, the ten blocks fed here cannot use the tracks and come out
        // silent. The holder goes out of scope before the next feed, so the mix returns.
        test::MutexHolder export_ (m.rig.engine->getTracks().getTracksMutex());
        const auto busy = m.feed (2560, 2560, 256);
        for (int c = 0; c < 2; ++c)
            heard[(size_t) c].insert (heard[(size_t) c].end(), busy[(size_t) c].begin(), busy[(size_t) c].end());
    }
    const auto after = m.feed (5120, 2560, 256);
    for (int c = 0; c < 2; ++c)
        heard[(size_t) c].insert (heard[(size_t) c].end(), after[(size_t) c].begin(), after[(size_t) c].end());

    m.rig.command ("dawStopMasterRec");
    const auto wav = test::readWav (file);
    ASSERT_EQ (wav.samples.getNumSamples(), 7680); // in time: no block skipped
    EXPECT_EQ (firstDifference (wav.samples, heard), -1);
    // Frames 2560 to 5119 were rendered under the held mutex. The level check after them shows
    // that the signal came back, so the silence is a gap of the right length and not the end of
    // the recording.
    EXPECT_EQ (wav.samples.getMagnitude (2560, 2560), 0.0f);
    EXPECT_GT (wav.samples.getMagnitude (5120, 2560), 0.1f);
}

// The path is a function because it lies in a TempTree that exists only once the test body runs.
// Only the start of the log line is compared, as the rest varies.
struct FailCase
{
    const char* name;
    std::function<juce::String (TempTree&)> path;
    const char* logStart;
};

class MasterFailures : public ::testing::TestWithParam<FailCase> {};

TEST_P (MasterFailures, AreReportedAndLeaveNothingRecording)
{
    TempTree tree;
    DawRig rig;
    const auto path = GetParam().path (tree);
    // Read before the command so that one check serves both cases: a path that was no folder must
    // not become one, and an existing folder must still be there.
    const auto wasFolder = juce::File (path).isDirectory();
    EXPECT_EQ (rig.command ("dawStartMasterRec", { path }), juce::var (false));
    EXPECT_EQ (juce::File (path).isDirectory(), wasFolder);
    EXPECT_TRUE (rig.engine->getLastLoadLog().startsWith (juce::String::fromUTF8 (GetParam().logStart))) << rig.engine->getLastLoadLog();
    EXPECT_EQ (rig.command ("dawIsMasterRecording"), juce::var (false));
    EXPECT_EQ (rig.command ("dawStopMasterRec").toString(), juce::String());
}

// In the first case a plain file stands where the parent folder should be, so neither the folder
// nor the WAV can be created.
INSTANTIATE_TEST_SUITE_P (
    MasterRecording, MasterFailures,
    ::testing::Values (FailCase { "underAPlainFile", [] (TempTree& t) { return t.touch ("f.txt").getChildFile ("m.wav").getFullPathName(); },
                                  "MASTER REC ERRO: não abriu " },
                       // A folder at the path is never deleted to make room.
                       FailCase { "anEmptyFolder", [] (TempTree& t) { auto f = t.root.getChildFile ("empty"); f.createDirectory(); return f.getFullPathName(); },
                                  "MASTER REC ERRO: não abriu " }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
} // namespace ktr
