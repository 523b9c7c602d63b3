/*
 * Records takes through a test rig and checks the WAV files that come out. TakeRig joins a
 * temporary folder, an engine and one audio track; the tests send it commands, feed a ramp as
 * input and read the finished file back, so a lost, repeated or shifted frame shows as a wrong
 * length or a ramp mismatch. The load log carries the outcome and, after a start, the path, so it
 * has to be read before a later command replaces it. The cases cover folder choice, refused
 * starts, name clashes, tracks removed while recording, a busy tracks mutex and a full FIFO.
 */
#include "tests/daw/RecordingFixtures.h"

#include <gtest/gtest.h>

#include <regex>

namespace ktr
{
namespace
{
using test::DawRig;
using test::TempTree;

struct TakeRig
{
    explicit TakeRig (double rate = 48000.0, int blockSize = 128) : rig (rate, blockSize)
    {
        // Points the Documents fallback into the temporary tree, so that a take without a root
        // folder does not land in the user's real Documents folder.
        rig.engine->getRecorder().setDocumentsFolder (tree.root.getChildFile ("docs"));
        slot = (int) rig.command ("dawAddAudioTrack", { "take" });
    }

    // Answers the path of the finished file, or an empty string when the track has no take
    // running.
    juce::String stop() { return rig.command ("dawStopAudioRecording", { slot }).toString(); }
    juce::String log() const { return rig.engine->getLastLoadLog(); }

    // Declared before rig so that it is built first and destroyed last: the rig that records into
    // this folder is gone before the folder is.
    TempTree tree;
    DawRig rig;
    int slot = -1;
};

struct TakeCase
{
    const char* name;
    double rate;
    int blockSize;
    bool rootPath;
    int frames;
};

class Takes : public ::testing::TestWithParam<TakeCase> {};

TEST_P (Takes, HoldEveryFedFrameOfTheInputAsMono24BitAtTheDeviceRate)
{
    const auto& c = GetParam();
    TakeRig t (c.rate, c.blockSize);
    const auto root = t.tree.root.getChildFile ("project");
    root.createDirectory();
    if (c.rootPath)
        t.rig.command ("dawSetRootPath", { root.getFullPathName() });

    // Monitoring off and the transport stopped: a take records the input regardless.
    t.rig.command ("dawStartAudioRecording", { t.slot, 0 });
    // Read now, because the stop replaces this line with the saved message checked below.
    const auto started = t.log();
    test::feedRamp (t.rig, 0, c.frames, c.blockSize);
    const auto path = t.stop();

    // A root folder wins when one is set; without one the take goes under the Documents folder.
    // Both get the same KTR_Recordings subfolder.
    const auto folder = (c.rootPath ? root : t.tree.root.getChildFile ("docs")).getChildFile ("KTR_Recordings");
    ASSERT_TRUE (path.startsWith (folder.getFullPathName())) << path;
    // Slot, eight digits of date, six of time and then the extension: the tree is fresh, so no
    // counter may follow the time.
    EXPECT_TRUE (std::regex_match (juce::File (path).getFileName().toStdString(),
                                   std::regex ("TrackRec_" + std::to_string (t.slot) + "_[0-9]{8}_[0-9]{6}\\.wav")))
        << path;
    // The start line already names the file that the stop returns later. Tests that end a take
    // without a stop cut the path out of this line, so its layout matters to them too.
    EXPECT_EQ (started, "REC OK: slot " + juce::String (t.slot) + " in=0 sr=" + juce::String ((int) c.rate)
                            + (c.rootPath ? " [rootPath] " : " [Documentos] ") + path);
    EXPECT_EQ (t.log(), juce::String::fromUTF8 ("✅ Gravação salva."));

    const auto wav = test::readWav (juce::File (path));
    ASSERT_TRUE (wav.opened);
    EXPECT_EQ (wav.channels, 1);
    EXPECT_EQ (wav.bits, 24);
    EXPECT_EQ (wav.rate, c.rate);
    EXPECT_EQ (wav.samples.getNumSamples(), c.frames);
    // -1 means that no sample differs from a ramp starting at 0. Together with the length above it
    // rules out dropped, doubled or swapped blocks.
    EXPECT_EQ (test::firstRampMismatch (wav.samples, 0), -1);
}

// Frame counts need not be whole blocks: 44100 frames in blocks of 333 are 132 blocks and 144
// frames over, and 200000 in blocks of 1024 are 195 blocks and 320 over. The remainder has to
// reach the file as well.
INSTANTIATE_TEST_SUITE_P (
    TakeRecording, Takes,
    ::testing::Values (TakeCase { "rootFolder48k", 48000.0, 128, true, 48000 },
                       TakeCase { "documents48k", 48000.0, 128, false, 48000 },
                       TakeCase { "rootFolder44kOddBlocks", 44100.0, 333, true, 44100 },
                       TakeCase { "rootFolderLongerThanTheFifo", 48000.0, 1024, true, 200000 },
                       TakeCase { "documentsOneSample", 96000.0, 1, false, 257 }),
    [] (const auto& info) { return std::string (info.param.name); });

// One start that has to be refused. The expected text is a function because the folder message
// contains the temporary path, which exists only once the rig does.
struct ErrorCase
{
    const char* name;
    std::function<int (TakeRig&)> prepare; // returns the slot to start on
    std::function<juce::String (TakeRig&)> expected;
};

class TakeErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P (TakeErrors, AreReportedAndStartNothing)
{
    TakeRig t;
    const auto slot = GetParam().prepare (t);
    t.rig.command ("dawStartAudioRecording", { slot, 0 });

    EXPECT_EQ (t.log(), GetParam().expected (t));
    // This stops the rig's own track, which in three of the four cases is not the slot that was
    // tried. The loop over the tracks is what shows that no writer was left on another slot.
    EXPECT_EQ (t.stop(), juce::String());
    for (auto& track : t.rig.engine->getTracks())
        EXPECT_FALSE (track.hasRecordingWriter());
}

// The rig's audio track holds slot 0, so the two MIDI tracks land in 1 and 2 and the start is
// tried on 2. Slot 40 lies beyond the 32 slots, while slot 9 exists but is inactive.
INSTANTIATE_TEST_SUITE_P (
    TakeRecording, TakeErrors,
    ::testing::Values (
        ErrorCase { "midiTrackInSlot2",
                    [] (TakeRig& t) { t.rig.command ("dawAddMidiTrack", {}); return (int) t.rig.command ("dawAddMidiTrack", {}); },
                    [] (TakeRig&) { return juce::String ("REC ERRO: slot 2 invalido ou nao e faixa de audio."); } },
        ErrorCase { "slotOutOfRange", [] (TakeRig&) { return 40; },
                    [] (TakeRig&) { return juce::String ("REC ERRO: slot 40 invalido ou nao e faixa de audio."); } },
        ErrorCase { "inactiveSlot", [] (TakeRig&) { return 9; },
                    [] (TakeRig&) { return juce::String ("REC ERRO: slot 9 invalido ou nao e faixa de audio."); } },
        // A folder under a regular file can be made by nobody, root included.
        ErrorCase { "unwritableFolder",
                    [] (TakeRig& t)
                    {
                        // No root folder is set here, so the Documents folder is the only
                        // candidate and its failure ends the start.
                        t.rig.engine->getRecorder().setDocumentsFolder (t.tree.touch ("plain.txt").getChildFile ("docs"));
                        return t.slot;
                    },
                    [] (TakeRig& t)
                    {
                        return "REC ERRO: nao foi possivel criar a pasta de gravacoes: "
                             + t.tree.root.getChildFile ("plain.txt/docs/KTR_Recordings").getFullPathName();
                    } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (TakeRecording, AnUnusableRootFolderGivesWayToTheDocumentsFolder)
{
    TakeRig t;
    // A regular file cannot hold the recordings subfolder, yet the take is not refused: it moves
    // to the Documents folder and the log marker says so.
    t.rig.command ("dawSetRootPath", { t.tree.touch ("root-is-a-file").getFullPathName() });
    t.rig.command ("dawStartAudioRecording", { t.slot, 0 });
    EXPECT_TRUE (t.log().contains (" [Documentos] ")) << t.log();
    EXPECT_TRUE (t.stop().startsWith (t.tree.root.getChildFile ("docs/KTR_Recordings").getFullPathName()));
}

TEST (TakeRecording, StoppingATrackThatIsNotRecordingAnswersEmptyAndSaysNothing)
{
    TakeRig t;
    // A known text in the log makes a stop that writes anything visible.
    t.rig.engine->setLastLoadLog ("before");
    EXPECT_EQ (t.stop(), juce::String());
    EXPECT_EQ (t.rig.command ("dawStopAudioRecording", { -1 }).toString(), juce::String());
    EXPECT_EQ (t.log(), "before");
}

TEST (TakeRecording, TakesOfTheSameSecondAreAllKept)
{
    // Quick stop-and-start pairs and a start over a running take: each take keeps its frames.
    TakeRig t;
    t.rig.command ("dawSetRootPath", { t.tree.root.getFullPathName() });

    std::vector<juce::String> paths;
    t.rig.command ("dawStartAudioRecording", { t.slot, 0 });
    test::feedRamp (t.rig, 0, 1000, 100);
    paths.push_back (t.stop());

    t.rig.command ("dawStartAudioRecording", { t.slot, 0 });
    test::feedRamp (t.rig, 1000, 2000, 100);
    paths.push_back (t.stop());

    t.rig.command ("dawStartAudioRecording", { t.slot, 0 });
    // The third take is ended by another start, which gives this test no path, so the path is
    // taken from the text after the marker in the start line.
    const auto third = t.log().fromFirstOccurrenceOf (" [rootPath] ", false, false);
    test::feedRamp (t.rig, 3000, 3000, 100);
    t.rig.command ("dawStartAudioRecording", { t.slot, 0 }); // finishes the third take
    test::feedRamp (t.rig, 6000, 4000, 100);
    paths.push_back (third);
    paths.push_back (t.stop());

    const int frames[] = { 1000, 2000, 3000, 4000 };
    // Each first value is the sum of the lengths before it, 1000 + 2000 = 3000 and 3000 + 3000 =
    // 6000. The ramp runs on across the takes, so a frame that slipped into the neighbouring file
    // would be noticed.
    const int firsts[] = { 0, 1000, 3000, 6000 };

    for (size_t i = 0; i < paths.size(); ++i)
    {
        SCOPED_TRACE (paths[i]);
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE (paths[i], paths[j]);

        const auto wav = test::readWav (juce::File (paths[i]));
        ASSERT_TRUE (wav.opened);
        EXPECT_EQ (wav.samples.getNumSamples(), frames[i]);
        EXPECT_EQ (test::firstRampMismatch (wav.samples, firsts[i]), -1);
    }
}

TEST (TakeRecording, TheNameOfATakenSecondGetsACounter)
{
    TempTree tree;
    // juce::Time counts months from 0, so 11 is December and the name carries 1226.
    const auto time = juce::Time (2026, 11, 26, 21, 5, 9);
    const auto first = DawRecorder::uniqueTakeFile (tree.root, 3, time);
    EXPECT_EQ (first.getFileName(), "TrackRec_3_20261226_210509.wav");
    // The file now exists, so the same slot and second have to give another name; the counter
    // starts at 2.
    first.replaceWithText ("x");
    const auto second = DawRecorder::uniqueTakeFile (tree.root, 3, time);
    EXPECT_EQ (second.getFileName(), "TrackRec_3_20261226_210509_2.wav");
    second.replaceWithText ("x");
    EXPECT_EQ (DawRecorder::uniqueTakeFile (tree.root, 3, time).getFileName(), "TrackRec_3_20261226_210509_3.wav");
    EXPECT_EQ (first.loadFileAsString(), "x"); // never deleted
}

struct EndCase
{
    const char* name;
    std::function<void (TakeRig&)> end;
};

class TakeEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P (TakeEnds, RemovingARecordingTrackFinishesItsFileAndANewTrackNeverAppends)
{
    TakeRig t;
    t.rig.command ("dawSetRootPath", { t.tree.root.getFullPathName() });
    t.rig.command ("dawStartAudioRecording", { t.slot, 0 });
    // The take is ended by removal instead of a stop, so its path has to come from the start line.
    const auto path = t.log().fromFirstOccurrenceOf (" [rootPath] ", false, false);
    test::feedRamp (t.rig, 0, 4800, 128);

    GetParam().end (t);
    EXPECT_FALSE (t.rig.engine->getTracks()[t.slot].hasRecordingWriter());

    // The file is complete now, before the engine goes.
    auto wav = test::readWav (juce::File (path));
    ASSERT_TRUE (wav.opened);
    EXPECT_EQ (wav.samples.getNumSamples(), 4800);

    // A new audio track in that slot, with an input, records nothing into the old take.
    ASSERT_EQ ((int) t.rig.command ("dawAddAudioTrack", {}), t.slot);
    t.rig.command ("dawSetTrackInput", { t.slot, 0 });
    // The ramp continues where the old take ended. Frames appended to that file would still match
    // the ramp, so it is the length check, 4800 and not 9600, that catches them.
    test::feedRamp (t.rig, 4800, 4800, 128);
    EXPECT_EQ (t.stop(), juce::String());

    wav = test::readWav (juce::File (path));
    EXPECT_EQ (wav.samples.getNumSamples(), 4800);
    EXPECT_EQ (test::firstRampMismatch (wav.samples, 0), -1);
}

INSTANTIATE_TEST_SUITE_P (
    TakeRecording, TakeEnds,
    ::testing::Values (EndCase { "removeTrack", [] (TakeRig& t) { t.rig.command ("dawRemoveTrack", { t.slot }); } },
                       EndCase { "clearAllTracks", [] (TakeRig& t) { t.rig.command ("dawClearAllTracks"); } },
                       EndCase { "reset", [] (TakeRig& t)
                                 {
                                     auto& tracks = t.rig.engine->getTracks();
                                     tracks[t.slot].reset();
                                     const std::lock_guard<std::mutex> hold (tracks.getTracksMutex());
                                     // Frees the slot, so that the add that follows in the test
                                     // gets this same slot again rather than the one above it.
                                     tracks[t.slot].active.store (false);
                                 } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (TakeRecording, ABusyTracksMutexLosesNoFrameOfATake)
{
    TakeRig t;
    t.rig.command ("dawSetRootPath", { t.tree.root.getFullPathName() });
    t.rig.command ("dawStartAudioRecording", { t.slot, 0 });
    test::feedRamp (t.rig, 0, 4800, 128);
    {
        // As an export, an instrument install or a track add holds it.
        test::MutexHolder export_ (t.rig.engine->getTracks().getTracksMutex());
        // These 75 blocks all meet a held mutex; the ramp goes on through them, so a gap would
        // show as a mismatch from frame 4800 on.
        test::feedRamp (t.rig, 4800, 9600, 128);
    }
    test::feedRamp (t.rig, 14400, 4800, 128);

    // Proves that the callback really met the busy lock; without a miss the length below would say
    // nothing about it.
    EXPECT_GT (t.rig.engine->getTracksLockMisses(), 0);
    const auto wav = test::readWav (juce::File (t.stop()));
    ASSERT_TRUE (wav.opened);
    EXPECT_EQ (wav.samples.getNumSamples(), 19200);
    EXPECT_EQ (test::firstRampMismatch (wav.samples, 0), -1);
}

TEST (TakeRecording, AFullFifoIsReportedAsLossAtTheStop)
{
    TakeRig t;
    t.rig.command ("dawSetRootPath", { t.tree.root.getFullPathName() });
    t.rig.command ("dawStartAudioRecording", { t.slot, 0 });

    // A stalled disk: nothing drains the FIFO while more than it holds is fed.
    auto& disk = t.rig.engine->getDiskThread();
    disk.stopThread (2000);
    test::feedRamp (t.rig, 0, DawRecorder::fifoSamples + 4096, 1024);
    // The thread runs again before the stop, so the stall covers just the feeding.
    disk.startThread (juce::Thread::Priority::normal);

    const auto path = t.stop();
    EXPECT_FALSE (path.isEmpty());
    EXPECT_TRUE (t.log().startsWith (juce::String::fromUTF8 ("⚠️ Gravação salva com perdas: "))) << t.log();
    // The count follows the first colon, and getLargeIntValue reads the leading digits and ignores
    // the text after them.
    const auto lost = t.log().fromFirstOccurrenceOf (": ", false, false).getLargeIntValue();
    EXPECT_GT (lost, 0);

    const auto wav = test::readWav (juce::File (path));
    ASSERT_TRUE (wav.opened);
    // Every fed frame is either in the file or counted as lost. The split between the two is left
    // open; only the sum is fixed.
    EXPECT_EQ (wav.samples.getNumSamples() + lost, DawRecorder::fifoSamples + 4096);
}
} // namespace
} // namespace ktr
