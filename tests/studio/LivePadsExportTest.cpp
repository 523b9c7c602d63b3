/*
 * Exports pad projects to WAV or MP3 through the same commands the page sends, then reads the
 * files back and checks length, sound and level. A rig on a fake device supplies the engine; the
 * test gives it tones and note loops, requests the export, and compares the engine's flags, status
 * and callback count with what they were. The export command blocks until the file is done, so
 * tests that need something to happen meanwhile run it on a second thread. Expected lengths follow
 * one rule: a pad unit lasts one second at 120 BPM, and two seconds of tail are added.
 */
#include "studio/export/LivePadsExport.h"
#include "tests/studio/AudioFileFixtures.h"
#include "tests/studio/PadTestRig.h"
#include "tests/studio/ToneSound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// The live-pads export on the fake device: the engine leaves the device, renders its own
// callback into a WAV or MP3 beside the target and comes back, with the project's flags as
// they were.

namespace ktr
{
namespace
{
using test::PadRig;
using test::ScratchFolder;

// At this rate a block of 375 frames makes exactly 128 blocks per second, so ten seconds are 1280
// callbacks. Length checks allow one block of difference.
constexpr double rate = 48000.0;
constexpr int blockSize = 375; // the rig's device block: the export renders with it

juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

/** A pad rig whose channel plays an audible tone for every note. */
struct ExportRig : PadRig
{
    ExportRig() : PadRig (blockSize, rate) {}

    void toneOn (int channel, float amplitude = 0.3f)
    {
        // 220 Hz is the pitch of MIDI note 57, the note the pads play, so the tone sounds at its
        // own pitch.
        engine().getChannelSynth (channel).addSound (test::makeToneSound (rate, 220.0, 30.0, 57, amplitude));
        engine().setChannelMute (channel, false); // channels 0..3 start muted (they carry the inputs)
    }

    /** A loop of `length` pad units holding one note over (almost) all of it. */
    void padWithNote (int channel, int pad, double length, int repeats = 1)
    {
        // The note stops 0.05 units before the loop ends, so a repeated pad starts it afresh. A
        // pad of 4 units holds a note of 3.95. The loop's MIDI channel counts from one, hence
        // channel + 1.
        load (channel, pad, test::makeLoop (length, { { 0.0, length - 0.05, 57, 110, channel + 1 } }));
        command ("setPadRepeatCount", { channel, pad, repeats });
    }

    /** A command as the page sends it, from any thread (the rig's own helper is for one thread). */
    juce::var send (const juce::String& name, const CommandParams& params)
    {
        // Set by the handler to tell whether it knew the command, so a misspelt name fails the
        // test instead of passing as an empty answer.
        bool handled = false;
        auto result = handleStudioCommand (engine(), name, params, handled);
        EXPECT_TRUE (handled) << name;
        return result;
    }

    // Returns after the export has ended: the target's full path when the file was written, an
    // empty string when the request was refused or the path could not be written.
    juce::var exportWav (const juce::File& file) { return send ("exportLivePadsWav", { file.getFullPathName() }); }
};

juce::AudioBuffer<float> readBack (const juce::File& file)
{
    // EXPECT is used because gtest's ASSERT macros need a function returning void. After a failed
    // read the caller goes on with whatever buffer came back.
    auto decoded = test::readAudioFile (file);
    EXPECT_TRUE (decoded.opened) << file.getFullPathName();
    return std::move (decoded.audio);
}

/** The first frame of the left channel above floor; the frame count when none is. */
juce::int64 firstAudible (const juce::AudioBuffer<float>& audio, float floor = 1.0e-3f)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (std::abs (audio.getSample (0, i)) > floor)
            return i;
    // A silent file therefore fails the callers' check that the sound starts within the first
    // block, as long as the file is longer than a block.
    return audio.getNumSamples();
}

// Polls every millisecond and gives up with false after the timeout, so an export that never gets
// going fails a test instead of hanging it.
bool waitUntil (const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

bool holdsOnly (const juce::File& file, const char* content) { return file.loadFileAsString() == content; }

/** Files in a folder other than the expected ones (a partial render left behind shows here). */
int filesIn (const juce::File& folder)
{
    // Counts files directly in the folder; subfolders and what they hold do not count. The
    // recording case below relies on this when it puts its take in a subfolder.
    return folder.getNumberOfChildFiles (juce::File::findFiles, "*");
}
} // namespace

// Two passes of 4 units make 8 seconds, and the tail brings the file to 10. Looping is switched
// on, so the export has to ignore it to end at all, and then has to put it back.
TEST (LivePadsExport, OneFourUnitPadTwiceAt120RendersTenSecondsAndPutsEverythingBack)
{
    ExportRig rig;
    ScratchFolder dir;
    rig.toneOn (0);
    rig.padWithNote (0, 0, 4.0, 2);

    // The metronome, the loop flag and the loop list are set before the export so that a missing
    // restore would show in the checks at the end.
    rig.engine().getMetronome().setEnabled (true);
    rig.command ("setProjectLoopEnabled", { true });
    rig.command ("setLoopPads", { "[0, 3]" });
    const auto blocksBefore = rig.engine().getCallbackCount();

    const auto target = dir.file ("live.wav");
    EXPECT_EQ (rig.exportWav (target).toString(), target.getFullPathName());
    EXPECT_EQ (rig.engine().getStatus(), text ("✅ Export Live Pads: 10.0 s"));
    EXPECT_EQ ((double) rig.command ("getLivePadsExportProgress"), 1.0);

    // 8 units at 120 BPM, then the two-second tail; the planned 32 s were not needed.
    const auto audio = readBack (target);
    EXPECT_NEAR (audio.getNumSamples(), 10.0 * rate, blockSize);
    EXPECT_EQ (audio.getNumChannels(), 2);
    EXPECT_LT (firstAudible (audio), blockSize) << "the project starts on the first block";
    // The second pass runs from 4 s to 8 s and its note ends at 7.95 s, so the window from 7.5 s
    // to 7.9 s lies inside the note.
    EXPECT_GT (test::rmsDb (audio.getReadPointer (0, (int) (7.5 * rate)), (int) (0.4 * rate)), -30.0) << "the second pass sounds";
    // The window from 9.0 s to 9.9 s lies in the tail, a second after the last pad ended.
    EXPECT_LT (test::rmsDb (audio.getReadPointer (0, (int) (9.0 * rate)), (int) (0.9 * rate)), -80.0) << "the tail is silent";

    // Flags and the metronome restored, the project stopped, the engine back on the device.
    auto& scenes = rig.pads().getScenes();
    EXPECT_TRUE (rig.engine().getMetronome().isEnabled());
    EXPECT_TRUE (scenes.projectLoop.load());
    EXPECT_TRUE (scenes.loopListActive.load());
    EXPECT_TRUE (scenes.loopPads[0].load() && scenes.loopPads[3].load() && ! scenes.loopPads[1].load());
    EXPECT_FALSE (scenes.projectRunning.load());
    EXPECT_FALSE (rig.engine().getPadIsPlaying (0, 0));

    const auto afterExport = rig.engine().getCallbackCount();
    // Ten seconds are 10 * 48000 / 375 = 1280 blocks, so at least 1279 callbacks must have been
    // counted, one fewer than the full number.
    EXPECT_GT (afterExport - blocksBefore, (int) (10.0 * rate / blockSize) - 2) << "the export rendered the callback itself";
    rig.render();
    EXPECT_TRUE (rig.rig.rendered);
    // Exactly one more callback for one device block shows that the engine is attached again and
    // is not being called twice.
    EXPECT_EQ (rig.engine().getCallbackCount(), afterExport + 1) << "the device calls the engine again";
}

// Scenes 0 to 4 hold no pads and must add neither silence nor length. The pad's 2 seconds and the
// tail give 4.0 s, with sound in the first block.
TEST (LivePadsExport, AProjectWhoseOnlyPadsAreInSceneFiveStartsAtZero)
{
    ExportRig rig;
    ScratchFolder dir;
    rig.toneOn (2);
    rig.padWithNote (2, 5, 2.0);

    const auto target = dir.file ("scene5.wav");
    ASSERT_EQ (rig.exportWav (target).toString(), target.getFullPathName());
    EXPECT_EQ (rig.engine().getStatus(), text ("✅ Export Live Pads: 4.0 s"));

    const auto audio = readBack (target);
    EXPECT_LT (firstAudible (audio), blockSize);
    EXPECT_NEAR (audio.getNumSamples(), 4.0 * rate, blockSize);
}

// Played live, this project would go round scenes 0 and 1 without end. Exported, each plays once:
// 4 units at 240 BPM take 2 s, and the tail makes 4.0 s.
TEST (LivePadsExport, AProjectThatLoopsForeverEndsAfterItsLastScene)
{
    ExportRig rig;
    ScratchFolder dir;
    rig.toneOn (0);
    rig.padWithNote (0, 0, 2.0);
    rig.padWithNote (0, 1, 2.0);
    rig.command ("setProjectLoopEnabled", { true });
    rig.command ("setLoopPads", { "[0, 1]" });
    rig.command ("setGlobalBPM", { 240.0 }); // 4 units last 2 s

    const auto target = dir.file ("loop.wav");
    ASSERT_EQ (rig.exportWav (target).toString(), target.getFullPathName());
    EXPECT_EQ (rig.engine().getStatus(), text ("✅ Export Live Pads: 4.0 s"));
    // The loop was ignored for the file alone; the project still has it switched on afterwards.
    EXPECT_TRUE (rig.pads().getScenes().projectLoop.load());
}

// One reason to refuse an export: how to bring it about, and the status the user must see.
struct RefusalCase
{
    // Becomes part of the gtest name, so it may hold only letters, digits and underscores.
    const char* name;
    // Runs on a rig that already has a tone and a 2-unit pad at channel 0, pad 0, and changes just
    // what the case needs.
    std::function<void (ExportRig&, ScratchFolder&)> arrange;
    const char* status; ///< null: the status stays as it was
};

class LivePadsExportRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A refusal must come before anything is touched: the old file, the metronome, the playing pad and
// the link to the device all have to survive it.
TEST_P (LivePadsExportRefusal, KeepsTheExistingFileAndChangesNothing)
{
    ExportRig rig;
    ScratchFolder dir;
    rig.toneOn (0);
    rig.padWithNote (0, 0, 2.0);
    GetParam().arrange (rig, dir);

    const auto target = dir.file ("kept.wav");
    ASSERT_TRUE (target.replaceWithText ("an earlier export"));
    // Written after the arrangement, because the commands run there may set a status of their own.
    rig.engine().setStatus ("before");
    rig.engine().getMetronome().setEnabled (true);
    // Noted rather than assumed, since the recording case starts the pad and the empty project
    // does not.
    const bool wasPlaying = rig.engine().getPadIsPlaying (0, 0);

    EXPECT_EQ (rig.exportWav (target).toString(), juce::String());
    EXPECT_TRUE (holdsOnly (target, "an earlier export"));
    EXPECT_EQ (filesIn (dir.folder), 1) << "no partial file beside it";
    EXPECT_EQ (rig.engine().getStatus(), GetParam().status != nullptr ? text (GetParam().status) : juce::String ("before"));
    EXPECT_TRUE (rig.engine().getMetronome().isEnabled());
    EXPECT_EQ (rig.engine().getPadIsPlaying (0, 0), wasPlaying) << "the project goes on as it was";

    // Ends the take the recording case began, before callbacks are counted.
    rig.engine().getMasterRecorder().stop();
    const auto blocks = rig.engine().getCallbackCount();
    rig.render();
    EXPECT_EQ (rig.engine().getCallbackCount(), blocks + 1) << "still on the device";
}

INSTANTIATE_TEST_SUITE_P (
    Cases, LivePadsExportRefusal,
    ::testing::Values (
        RefusalCase { "EmptyProject", [] (ExportRig& r, ScratchFolder&) { r.command ("clearPadMidi", { 0, 0 }); },
                      "EXPORT LP: projeto vazio (nenhum pad com notas)." },
        RefusalCase { "WhileRecording",
                      [] (ExportRig& r, ScratchFolder& d)
                      {
                          // The take goes to a folder of its own, not beside the target.
                          const auto recordings = d.file ("recordings");
                          recordings.createDirectory();
                          r.command ("setRootPath", { recordings.getFullPathName() });
                          r.command ("startRecording");
                          ASSERT_TRUE (r.engine().getMasterRecorder().isRecording());
                          // The pad is started and two blocks are rendered, so the refusal meets a
                          // project that is running as well as a take in progress.
                          r.command ("playPad", { 0, 0 });
                          r.renderBlocks (2);
                      },
                      "EXPORT LP: gravação/export em curso." }),
    [] (const auto& info) { return std::string (info.param.name); });

// The failure here is the path, not the project's state. The pad must keep playing, as after a
// refusal, but the status is left alone and the empty answer is the one sign of failure.
TEST (LivePadsExport, AnUnwritablePathAnswersEmptyAndLeavesTheProjectPlaying)
{
    ExportRig rig;
    ScratchFolder dir;
    rig.toneOn (0);
    rig.padWithNote (0, 0, 2.0);
    rig.command ("playPad", { 0, 0 });
    rig.renderBlocks (2);
    ASSERT_TRUE (rig.engine().getPadIsPlaying (0, 0));
    rig.engine().setStatus ("before");

    // A plain file takes the place of the parent folder, so nothing can be created below it,
    // whatever rights the user running the tests has.
    const auto blocker = dir.file ("a file");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    EXPECT_EQ (rig.exportWav (blocker.getChildFile ("x.wav")).toString(), juce::String());
    EXPECT_EQ (rig.command ("exportLivePadsMp3", { blocker.getChildFile ("x.mp3").getFullPathName() }).toString(), juce::String());
    EXPECT_EQ (rig.engine().getStatus(), juce::String ("before"));
    EXPECT_TRUE (rig.engine().getPadIsPlaying (0, 0));
    EXPECT_TRUE (holdsOnly (blocker, "not a folder"));
}

/** A project long enough for a second request to arrive while it renders. */
void longProject (ExportRig& rig, double padUnits)
{
    // One pad on channel 0 without repeats, so at 120 BPM the number of units is also the number
    // of seconds before the tail.
    rig.toneOn (0);
    rig.padWithNote (0, 0, padUnits);
}

TEST (LivePadsExport, ASecondRequestIsRefusedAndTheFirstGoesOnUndisturbed)
{
    ExportRig rig;
    ScratchFolder dir;
    longProject (rig, 60.0);
    const auto target = dir.file ("first.wav");

    // Written by the thread and read after the join, which makes the plain string sufficient.
    juce::String firstAnswer;
    std::thread first ([&] { firstAnswer = rig.exportWav (target).toString(); });
    // The lower bound proves that the first export is rendering; the upper one leaves it enough
    // work for both requests below to arrive before it ends.
    ASSERT_TRUE (waitUntil ([&] { const auto p = rig.engine().getExportState().progress.load(); return p > 0.05f && p < 0.9f; }));

    // Same target and another one: both refused while the first renders; neither file is touched.
    EXPECT_EQ (rig.exportWav (target).toString(), juce::String());
    // The refusal replaces the status at once, while the first export is still running; its own
    // final status comes later and is checked after the join.
    EXPECT_EQ (rig.engine().getStatus(), text ("EXPORT LP: gravação/export em curso."));
    // Goes through send because the first export is still inside a command on another thread, and
    // the rig's own helper is meant for one thread.
    EXPECT_EQ (rig.send ("exportLivePadsMp3", { dir.file ("second.mp3").getFullPathName() }).toString(), juce::String());
    first.join();

    EXPECT_EQ (firstAnswer, target.getFullPathName());
    // 60 units and the tail make 62 s. The right length also shows that the refused requests did
    // not cut the render short.
    EXPECT_EQ (rig.engine().getStatus(), text ("✅ Export Live Pads: 62.0 s"));
    EXPECT_NEAR (readBack (target).getNumSamples(), 62.0 * rate, blockSize);
    EXPECT_FALSE (dir.file ("second.mp3").exists());
    EXPECT_EQ (filesIn (dir.folder), 1);
}

// A device callback may skip work when a mutex is taken, but an export must not, or its content
// would depend on what other threads do. The same project is exported once in peace and once under
// contention, and the files must match byte for byte.
TEST (LivePadsExport, TwoExportsAreBitIdenticalWhileAThreadHammersTheEngineAndFxMutexes)
{
    ExportRig rig;
    ScratchFolder dir;
    for (int c = 0; c < 3; ++c)
    {
        rig.toneOn (c, 0.1f);
        // The pads last 2, 3 and 4 units and play twice, so the longest one gives the scene 8
        // seconds.
        rig.padWithNote (c, 0, 2.0 + c, 2);
        rig.command ("addSynthEffect", { c, "Booster" });
    }

    // The reference render, made before the hammering thread exists.
    const auto quiet = dir.file ("quiet.wav");
    ASSERT_EQ (rig.exportWav (quiet).toString(), quiet.getFullPathName());

    std::atomic<bool> stop { false };
    // The commands here stay away from the sounding project: pads and chains of channels 0 to 2
    // are read at most, because a real edit would make the files differ for a good reason.
    std::thread hammer ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            rig.send ("getPadGridJson", { 0, 0 });          // engine mutex
            rig.send ("copyPadMidi", { 5, 1, 6, 1 });       // engine mutex, empty pads
            rig.send ("setEffectBypass", { 3, 0, false });  // FX path of an unused chain
            {
                // Held for 200 microseconds in a scope of its own, so this thread never holds the
                // FX and the engine mutex together through these guards.
                const std::lock_guard<std::mutex> fx (rig.engine().getFxMutex());
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
            {
                const std::lock_guard<std::mutex> engine (rig.engine().getEngineMutex());
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        }
    });

    // The misses are compared with counts taken right before the busy export, so earlier ones do
    // not matter.
    const auto missesBefore = rig.engine().getEngineLockMisses();
    const auto fxMissesBefore = rig.engine().getChains().getFxLockMisses();
    const auto busy = dir.file ("busy.wav");
    const auto answer = rig.exportWav (busy).toString();
    // The thread is stopped and joined before the answer is asserted, because leaving the test
    // with a joinable std::thread would end the process.
    stop.store (true);
    hammer.join();
    ASSERT_EQ (answer, busy.getFullPathName());

    // The counters tell which lock was missed, which a plain difference between the files would
    // not.
    EXPECT_EQ (rig.engine().getEngineLockMisses(), missesBefore) << "no block skipped the pads";
    EXPECT_EQ (rig.engine().getChains().getFxLockMisses(), fxMissesBefore) << "no chain ran dry";

    juce::MemoryBlock a, b;
    ASSERT_TRUE (quiet.loadFileAsData (a));
    ASSERT_TRUE (busy.loadFileAsData (b));
    // Guards against two equal but empty files: 8 seconds at four bytes a frame are 1,536,000
    // bytes, and the tail comes on top.
    EXPECT_GT (a.getSize(), (size_t) (8.0 * rate * 4));
    EXPECT_TRUE (a == b) << "the exports differ";
}

TEST (LivePadsExport, EveryFrameOfAnAudioPadIsInTheFile)
{
    ExportRig rig;
    ScratchFolder dir;
    constexpr int audioChannel = 5;

    // Twelve seconds of a constant level: far more than a player reads ahead, so most of it
    // comes from the disk thread while the export renders many times faster than real time.
    const auto frames = (int) (12.0 * rate);
    const auto wav = test::writeLevelWav (dir.file ("level.wav"), frames, 0.25f);
    rig.command ("loadPadAudioFile", { audioChannel, 0, wav.getFullPathName() });
    // The load goes on after the command returns, so the player is polled. Players are indexed as
    // channel * padsPerChannel + pad, and the pad is 0 here.
    ASSERT_TRUE (waitUntil ([&] { return rig.engine().getPadPlayer (audioChannel * StudioEngine::padsPerChannel).isLoaded(); }));
    rig.command ("setPadAudioMode", { audioChannel, 0, 1 }); // one-shot

    // A silent MIDI pad gives the scene its length: 14 s at 120 BPM.
    rig.load (1, 0, test::makeLoop (14.0, { { 0.0, 13.9, 60, 100, 2 } }));

    const auto target = dir.file ("audio.wav");
    ASSERT_EQ (rig.exportWav (target).toString(), target.getFullPathName());
    const auto audio = readBack (target);

    const auto start = firstAudible (audio);
    // The gap count below is measured from this frame, so the test stops if the sound does not
    // start in the first block.
    ASSERT_LT (start, blockSize);

    // Gaps are silent frames inside the stretch where the pad's file must sound; audible counts
    // the sounding frames of the whole export. Together they catch both holes and a file that
    // plays too long or too short.
    int gaps = 0, audible = 0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const bool sounds = std::abs (audio.getSample (0, i)) > 1.0e-3f;
        audible += sounds ? 1 : 0;
        // With 576000 frames in the source, silence counts as a gap from just after the first
        // audible frame up to 4 frames before the expected end.
        gaps += (! sounds && i > start && i < start + frames - 4) ? 1 : 0; // the resampler's few frames of latency
    }

    EXPECT_EQ (gaps, 0) << "frames missing inside the pad's file";
    EXPECT_NEAR (audible, frames, 64);
    // Locals are destroyed in reverse order, so the folder goes before the rig. Unloading here
    // happens while level.wav still exists.
    rig.engine().getPadPlayer (audioChannel * StudioEngine::padsPerChannel).unload();
}

// The engine may be closed while another thread is inside an export. Its destructor has to stop
// the render, and the command must still return, with an empty answer and nothing left on disk.
TEST (LivePadsExport, DestroyingTheEngineMidExportInterruptsItAndRemovesThePartialFile)
{
    // Lives outside the inner scope so that the folder can still be examined after the rig is
    // gone.
    ScratchFolder dir;
    const auto target = dir.file ("quit.mp3");
    // Starts with a text the command never gives, so an empty answer later proves that the
    // worker's call came back.
    juce::String answer ("unset");

    {
        ExportRig rig;
        longProject (rig, 1200.0); // 20 minutes at 120 BPM
        std::thread worker ([&] { answer = rig.send ("exportLivePadsMp3", { target.getFullPathName() }).toString(); });
        ASSERT_TRUE (waitUntil ([&] { return rig.engine().getExportState().progress.load() > 0.002f; }));
        // The one file seen here is the partial render. Without this check, the empty folder at
        // the end could also mean that nothing was ever written.
        EXPECT_EQ (filesIn (dir.folder), 1) << "the partial file is rendering beside the target";

        // The worker is still inside the command and uses this engine, so the destructor must not
        // finish before the export has let go of it. After this line the rig's engine must not be
        // used.
        rig.rig.engine.reset(); // quits: the destructor stops the export and waits for it
        worker.join();
    }

    EXPECT_EQ (answer, juce::String());
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (filesIn (dir.folder), 0) << "no partial file left";
}

TEST (LivePadsExport, WavAndMp3OfOneProjectDecodeToTheSameLengthAndLevel)
{
    ExportRig rig;
    ScratchFolder dir;
    rig.toneOn (0, 0.2f);
    rig.padWithNote (0, 0, 4.0);

    const auto wav = dir.file ("p.wav"), mp3 = dir.file ("p.mp3");
    ASSERT_EQ (rig.exportWav (wav).toString(), wav.getFullPathName());
    ASSERT_EQ (rig.command ("exportLivePadsMp3", { mp3.getFullPathName(), 192 }).toString(), mp3.getFullPathName());

    const auto a = readBack (wav), b = readBack (mp3);
    // Both files hold 4 seconds of pad and the tail. Anything the MP3 coding adds at the ends may
    // not shift the length by more than a block.
    EXPECT_NEAR (a.getNumSamples(), b.getNumSamples(), blockSize);
    // The first 3.5 s lie inside the note, which ends at 3.95 s, so neither the release nor the
    // tail dilutes the comparison.
    const auto n = (int) (3.5 * rate);
    EXPECT_NEAR (test::rmsDb (a.getReadPointer (0), n), test::rmsDb (b.getReadPointer (0), n), 0.5);
    // Equal level alone would also fit a different or shifted tone, so the waveforms themselves
    // are compared too.
    EXPECT_GT (test::correlation (a.getReadPointer (0), b.getReadPointer (0), n), 0.9);
}
} // namespace ktr

namespace ktr
{
namespace
{
/** A pads project on an engine whose device never started, rendered to a WAV. */
juce::AudioBuffer<float> exportWithoutADevice (const juce::File& target, bool withBooster)
{
    // With no device open, nothing has given the engine a sample rate or block size before the
    // export, so the export has to prepare synths and effects itself.
    test::StudioRig rig; // no device opened
    auto& engine = *rig.engine;
    engine.getChannelSynth (0).addSound (test::makeToneSound (rate, 220.0, 30.0, 57, 0.1f));
    engine.setChannelMute (0, false);
    engine.getPads().replacePadLoop (0, 0, test::makeLoop (4.0, { { 0.0, 3.95, 57, 110, 1 } }));

    if (withBooster)
    {
        // The effect is added first because the parameter command addresses it by its place in the
        // channel's chain, here channel 0, effect 0.
        rig.command ("addSynthEffect", { 0, "Booster" });
        rig.command ("setSynthEffectParameter", { 0, 0, "level", 0.2 }); // twice the level
    }

    bool handled = false;
    EXPECT_EQ (handleStudioCommand (engine, "exportLivePadsWav", { target.getFullPathName() }, handled).toString(),
               target.getFullPathName());
    return readBack (target);
}

/** Upward zero crossings per second of the left channel over [start, start + length). */
double crossingsPerSecond (const juce::AudioBuffer<float>& audio, int start, int length)
{
    int crossings = 0;
    const auto* x = audio.getReadPointer (0);
    // Each sample is compared with the one before it, so counting starts one frame into the
    // window; the end is clipped to the audio. A sine crosses upwards once per cycle, which makes
    // the result its frequency in Hz.
    for (int i = start + 1; i < start + length && i < audio.getNumSamples(); ++i)
        crossings += (x[i - 1] < 0.0f && x[i] >= 0.0f) ? 1 : 0;
    return crossings * rate / length;
}
} // namespace

TEST (LivePadsExport, WithNoDeviceTheSynthsPlayAtTheFilesRateAndThePedalsAreHeard)
{
    ScratchFolder dir;
    const auto dry = exportWithoutADevice (dir.file ("dry.wav"), false);
    const auto boosted = exportWithoutADevice (dir.file ("boosted.wav"), true);

    // The measurements below read from 0.5 s to 1.5 s, so the file must be longer than that.
    ASSERT_GT (dry.getNumSamples(), (int) (1.5 * rate));
    // A synth left at another rate would be heard as a wrong pitch: prepared for 44100 Hz but
    // written at 48000, the tone would come out near 239 Hz, far beyond the tolerance of 2.
    EXPECT_NEAR (crossingsPerSecond (dry, (int) (0.5 * rate), (int) rate), 220.0, 2.0) << "the tone at its pitch";

    const auto level = [] (const juce::AudioBuffer<float>& audio)
    { return test::rmsDb (audio.getReadPointer (0, (int) (0.5 * rate)), (int) rate); };
    // Makes sure the dry export sounds at all, since a comparison with silence would mean nothing.
    EXPECT_GT (level (dry), -40.0);
    // Twice the amplitude is 20 * log10(2) = 6.02 dB. A pedal that was skipped would leave the two
    // levels equal.
    EXPECT_NEAR (level (boosted), level (dry) + 6.02, 0.5) << "the channel's pedal is prepared and heard";
}
} // namespace ktr
