/*
 * Checks where CommandRouter sends a page command, on which thread the work runs and how the
 * answer comes back. Plain names go through the file-system, DAW and studio dispatchers on the
 * message thread and are answered before route() returns. Heavy DAW commands, studio exports and
 * cloud transfers go to workers and engine loads to a pool thread; their answers need the message
 * loop, so those tests pump it. Dispatchers write to logs that the tests read afterwards. Later
 * tests cover the file dialogs, results dropped at shutdown, and the native functions that the
 * page calls.
 */
#include "app/CommandRouter.h"
#include "app/NativeFunctions.h"
#include "tests/support/MessagePump.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
using ktr::CommandParams;
using ktr::CommandRouter;

// On an empty array the index is -1, for which juce::StringArray gives an empty string, so a
// missing entry shows up as a failed comparison.
juce::String last (const juce::StringArray& a) { return a[a.size() - 1]; }

bool onMessageThread() { return juce::MessageManager::getInstance()->isThisTheMessageThread(); }

/** What one dispatcher saw: the names asked, and whether it ran on the message thread. */
struct DispatcherLog
{
    // Guards the three arrays in add(), which may run on a worker; the tests read them without it,
    // once the call has been answered.
    std::mutex lock;
    juce::StringArray names;
    juce::Array<CommandParams> params;
    juce::Array<bool> onMessage;

    void add (const juce::String& name, const CommandParams& p)
    {
        const std::lock_guard<std::mutex> hold (lock);
        names.add (name);
        params.add (p);
        onMessage.add (onMessageThread());
    }
};

// Makes a dispatcher that logs a name before deciding whether it knows it, so the log counts the
// times it was asked, not the times it answered. The names and the tag are copied, but the log is
// held by reference and must outlive the dispatcher.
ktr::CommandDispatcher knowing (juce::StringArray known, juce::String tag, DispatcherLog& log)
{
    return [known, tag, &log] (const juce::String& name, const CommandParams& p, bool& handled) -> juce::var
    {
        log.add (name, p);
        handled = known.contains (name);
        return handled ? juce::var (tag + ":" + name) : juce::var();
    };
}

/** A completion that records its one answer and the thread it arrived on. */
struct Answer
{
    // A counter instead of a flag, so that a second answer to the same call is noticed.
    int calls = 0;
    juce::var value;
    bool onMessage = false;

    // The completion keeps a pointer to this Answer, which must therefore stay alive and in place
    // until the answer has arrived or can no longer come.
    ktr::Completion completion()
    {
        return [this] (juce::var v)
        {
            ++calls;
            value = v;
            onMessage = onMessageThread();
        };
    }

    bool arrived() const { return calls > 0; }
};

// Holds a router without file dialogs and with no dispatchers until installAll() is called. The
// work object is declared before the router that uses it, so it is built first and destroyed last.
// The root getter reads assetsRoot when it is called, which lets a test change the root between
// two calls.
struct RouterFixture : public ::testing::Test
{
    ktr::BackgroundWork work;
    CommandRouter router { work, nullptr, [this] { return assetsRoot; } };
    juce::File assetsRoot { "/nonexistent/assets" };
    DispatcherLog fsLog, dawLog, studioLog;

    void installAll (juce::StringArray fsNames, juce::StringArray dawNames, juce::StringArray studioNames)
    {
        router.setFsDispatcher ([this, fsNames] (const juce::String& name, const CommandParams& p, const juce::File& root, bool& handled) -> juce::var
        {
            // The log entry joins the name and the root, as in "shared@/elsewhere/assets", so
            // tests can check which root was passed.
            fsLog.add (name + "@" + root.getFullPathName(), p);
            handled = fsNames.contains (name);
            return handled ? juce::var ("fs:" + name) : juce::var();
        });
        router.setDawDispatcher (knowing (dawNames, "daw", dawLog));
        router.setStudioDispatcher (knowing (studioNames, "studio", studioLog));
    }

    // For commands answered inside route(): no messages are pumped, so an answer that came later
    // would fail the count.
    juce::var callNow (const juce::Array<juce::var>& args)
    {
        Answer a;
        router.route (args, a.completion());
        EXPECT_EQ (a.calls, 1);
        EXPECT_TRUE (a.onMessage);
        return a.value;
    }

    // For commands answered later through the message loop. The caller owns the Answer, and the
    // extra 20 ms of pumping give a wrong second answer time to arrive and be counted.
    juce::var callAndWait (const juce::Array<juce::var>& args, Answer& a)
    {
        router.route (args, a.completion());
        EXPECT_TRUE (ktr::test::pumpUntil ([&] { return a.arrived(); }));
        ktr::test::pumpFor (20);
        EXPECT_EQ (a.calls, 1);
        EXPECT_TRUE (a.onMessage);
        return a.value;
    }
};

TEST_F (RouterFixture, NoArgumentsAnswersVoidAndANonArrayParamsBecomesEmpty)
{
    installAll ({ "ktr_fs_info" }, {}, {});
    EXPECT_TRUE (callNow ({}).isVoid());

    EXPECT_EQ (callNow ({ "ktr_fs_info", "not an array" }).toString(), "fs:ktr_fs_info");
    // One entry after two calls: the call without arguments did not reach the dispatcher.
    ASSERT_EQ (fsLog.params.size(), 1);
    EXPECT_TRUE (fsLog.params[0].isEmpty());

    EXPECT_EQ (callNow ({ "ktr_fs_info", juce::Array<juce::var> { 1, "two" } }).toString(), "fs:ktr_fs_info");
    EXPECT_EQ (fsLog.params[1], (CommandParams { 1, "two" }));
}

// The three counts in a row tell how far the chain went. For "both" they are 1, 1, 0: the
// file-system dispatcher declines, the DAW one answers and the studio one is not asked, although
// it knows the name too.
TEST_F (RouterFixture, TheSynchronousChainAsksFsThenDawThenStudioAndTheFirstKnowerAnswers)
{
    installAll ({ "shared" }, { "shared", "dawOnly", "both" }, { "both", "studioOnly" });

    struct Case { const char* name; const char* answer; int fsAsked, dawAsked, studioAsked; };
    const Case cases[] = {
        { "shared",     "fs:shared",         1, 0, 0 },
        { "dawOnly",    "daw:dawOnly",       1, 1, 0 },
        { "both",       "daw:both",          1, 1, 0 },
        { "studioOnly", "studio:studioOnly", 1, 1, 1 },
    };

    for (const auto& c : cases)
    {
        // Clears the names alone; the params and thread flags keep growing, which is why the
        // thread check below looks at the last entry.
        fsLog.names.clear(); dawLog.names.clear(); studioLog.names.clear();
        EXPECT_EQ (callNow ({ c.name }).toString(), c.answer) << c.name;
        EXPECT_EQ (fsLog.names.size(), c.fsAsked) << c.name;
        EXPECT_EQ (dawLog.names.size(), c.dawAsked) << c.name;
        EXPECT_EQ (studioLog.names.size(), c.studioAsked) << c.name;
        EXPECT_TRUE (fsLog.onMessage.getLast());
    }

    // the file-system dispatcher gets the assets root evaluated for this very call
    assetsRoot = juce::File ("/elsewhere/assets");
    callNow ({ "shared" });
    EXPECT_EQ (last (fsLog.names), "shared@/elsewhere/assets");
}

TEST_F (RouterFixture, UnknownNamesAndAbsentEnginesAreAnsweredUnhandled)
{
    // no engines: every engine command, heavy or not, ends in the synchronous chain
    for (auto name : { "play", "dawExportWav", "loadSFZ", "exportLivePadsWav", "noSuchCommand" })
    {
        // callNow() also proves that heavy names such as dawExportWav are answered at once here,
        // without going through a worker.
        auto answer = callNow ({ name, juce::Array<juce::var>() });
        EXPECT_TRUE (CommandRouter::isUnhandledAnswer (answer)) << name;
        EXPECT_EQ (juce::JSON::toString (answer, true), "{\"__unhandled\": true}");
    }

    installAll ({}, { "dawPlay" }, { "play" });
    EXPECT_TRUE (CommandRouter::isUnhandledAnswer (callNow ({ "noSuchCommand" })));
    EXPECT_EQ (callNow ({ "play" }).toString(), "studio:play");
}

// The file-system dispatcher would log a name even if it did not know it, so its empty log at the
// end shows that heavy DAW commands skip the synchronous chain.
TEST_F (RouterFixture, HeavyDawCommandsRunOnAWorkerAndCompleteOnTheMessageThread)
{
    installAll ({}, CommandRouter::heavyDawCommands(), {});

    for (auto& name : CommandRouter::heavyDawCommands())
    {
        Answer a;
        EXPECT_EQ (callAndWait ({ name, juce::Array<juce::var> { 3 } }, a).toString(), "daw:" + name);
        EXPECT_FALSE (dawLog.onMessage.getLast()) << name;
    }

    EXPECT_TRUE (fsLog.names.isEmpty());
}

TEST_F (RouterFixture, StudioExportsRunOnAWorkerWithTheirTwoPathsMadeNative)
{
    installAll ({}, {}, CommandRouter::studioExportCommands());

    for (auto& name : CommandRouter::studioExportCommands())
    {
        Answer a;
        EXPECT_EQ (callAndWait ({ name, juce::Array<juce::var> { "file:///C:/in%20put.wav", "file:///tmp/out+1.mp3", "file:///keep" } }, a).toString(),
                   "studio:" + name);
        EXPECT_FALSE (studioLog.onMessage.getLast());
        EXPECT_EQ (studioLog.params.getLast(), (CommandParams { "C:/in put.wav", "/tmp/out 1.mp3", "file:///keep" }));
    }

    // By the time the answers have arrived, the count of running studio work must be back at zero.
    EXPECT_EQ (work.activeStudioWork(), 0);
}

// The studio dispatcher is told that it knows loadSFZ, so its empty log at the end shows that the
// load job takes the command instead.
TEST_F (RouterFixture, EngineLoadsRunOneAtATimeOnThePoolThread)
{
    installAll ({}, {}, { "loadSFZ" });
    std::mutex lock;
    juce::Array<juce::Thread::ThreadID> threads;
    juce::StringArray order;

    router.setEngineLoadJob ([&] (const juce::String& name, const CommandParams& p, const std::function<bool()>&) -> juce::var
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            threads.add (juce::Thread::getCurrentThreadId());
            order.add (name + ":" + p[0].toString());
        }
        // Keeps a job busy while the others are waiting, so that jobs run side by side would show
        // up as different thread ids.
        juce::Thread::sleep (20);
        return "loaded:" + name;
    });

    Answer answers[4];

    for (int i = 0; i < 4; ++i)
        router.route ({ CommandRouter::engineLoadCommands()[i], juce::Array<juce::var> { i } }, answers[i].completion());

    // Waiting for the fourth answer is enough, because the loads run in the order they were
    // routed; the checks below would catch an earlier one that is missing.
    ASSERT_TRUE (ktr::test::pumpUntil ([&] { return answers[3].arrived(); }));
    ktr::test::pumpFor (20);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (answers[i].calls, 1);
        EXPECT_TRUE (answers[i].onMessage);
        EXPECT_EQ (answers[i].value.toString(), "loaded:" + CommandRouter::engineLoadCommands()[i]);
    }

    EXPECT_EQ (order, juce::StringArray ({ "loadSFZ:0", "loadSFZSync:1", "loadPadAudioFile:2", "getPadAudioWaveform:3" }));
    ASSERT_EQ (threads.size(), 4);
    // One id shared by all four jobs, and not that of the message thread, means a single pool
    // thread did the work.
    EXPECT_NE (threads[0], juce::MessageManager::getInstance()->getCurrentMessageThread());
    for (auto t : threads)
        EXPECT_EQ (t, threads[0]);

    EXPECT_TRUE (studioLog.names.isEmpty());
}

TEST_F (RouterFixture, CloudTransfersRunOnAWorkerWithTheBundleRoot)
{
    installAll (CommandRouter::cloudTransferCommands(), {}, {});

    for (auto& name : CommandRouter::cloudTransferCommands())
    {
        Answer a;
        EXPECT_EQ (callAndWait ({ name, juce::Array<juce::var> { "https://example.invalid/x" } }, a).toString(), "fs:" + name);
        EXPECT_FALSE (fsLog.onMessage.getLast());
        EXPECT_EQ (last (fsLog.names), name + "@/nonexistent/assets");
    }
}

// Holds one load and one transfer busy, queues a second load behind the first, begins shutdown and
// lets them finish. The running jobs may complete their work, but no completion may be called.
TEST_F (RouterFixture, PoolAndCloudResultsAreDroppedOnceShutdownBegan)
{
    installAll (CommandRouter::cloudTransferCommands(), {}, {});
    std::atomic<bool> release { false };
    std::atomic<int> started { 0 };

    router.setEngineLoadJob ([&] (const juce::String&, const CommandParams&, const std::function<bool()>&) -> juce::var
    {
        ++started;
        while (! release.load())
            juce::Thread::sleep (1);
        return "late";
    });
    // Replaces the dispatcher set by installAll() with one that blocks until release is set.
    router.setFsDispatcher ([&] (const juce::String&, const CommandParams&, const juce::File&, bool& handled) -> juce::var
    {
        handled = true;
        while (! release.load())
            juce::Thread::sleep (1);
        return "late upload";
    });

    Answer running, queued, cloud;
    router.route ({ "loadPadAudioFile" }, running.completion());
    router.route ({ "loadSFZ" }, queued.completion());
    router.route ({ "ktr_fs_upload" }, cloud.completion());
    // Waits for the first load alone. The transfer may or may not have started by now; its answer
    // must be dropped in both cases.
    ASSERT_TRUE (ktr::test::pumpUntil ([&] { return started.load() == 1; }));

    // The order matters: shutdown has to be marked before the jobs are released, or the running
    // load could still deliver its answer.
    work.markShuttingDown();
    release = true;
    work.drainAndWait();
    // Gives any completion that was posted to the message thread time to run, so that the zero
    // counts below mean something.
    ktr::test::pumpFor (100);

    EXPECT_EQ (started.load(), 1);  // the queued job never ran
    EXPECT_EQ (running.calls, 0);
    EXPECT_EQ (queued.calls, 0);
    EXPECT_EQ (cloud.calls, 0);
}

// The file dialogs, answered by a stand-in that records what it was asked.
struct FakeDialogs final : public ktr::FileDialogs
{
    juce::Array<juce::var> picked;
    juce::File saveTarget;
    juce::StringArray suggestedNames;
    int picks = 0;

    // Both dialogs answer inside the call, so any delay that a test sees comes from the router.
    void pickAudioFiles (ktr::OnceCompletion done) override
    {
        ++picks;
        done (juce::var (picked));
    }

    void chooseSaveTarget (const juce::String& suggested, std::function<void (juce::File)> chosen) override
    {
        suggestedNames.add (suggested);
        chosen (saveTarget);
    }
};

// Adds a second router that has dialogs and shares the fixture's work object. It has no
// dispatchers, so the tests use it just for the two dialog commands.
struct DialogFixture : public RouterFixture
{
    FakeDialogs dialogs;
    CommandRouter dialogRouter { work, &dialogs, [] { return juce::File(); } };
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ktr-router-" + juce::Uuid().toString());

    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    // Routes a save and waits for its single answer: the path written, or an empty text when
    // nothing was saved.
    juce::var save (const juce::Array<juce::var>& params)
    {
        Answer a;
        dialogRouter.route ({ "ktr_save_file", params }, a.completion());
        EXPECT_EQ (a.calls, 0);  // the dialog opens after the call returned
        EXPECT_TRUE (ktr::test::pumpUntil ([&] { return a.arrived(); }));
        EXPECT_EQ (a.calls, 1);
        EXPECT_TRUE (a.onMessage);
        return a.value;
    }
};

TEST_F (DialogFixture, PickAudioAnswersTheChosenPaths)
{
    dialogs.picked = { "/music/a.wav", "/music/b.flac" };
    Answer a;
    dialogRouter.route ({ "ktr_pick_audio" }, a.completion());
    // Unlike a save, the pick is answered without pumping, because the dialog is opened within
    // route().
    EXPECT_EQ (a.calls, 1);
    EXPECT_EQ (*a.value.getArray(), dialogs.picked);
}

TEST_F (DialogFixture, SaveFileCopiesFromAnEscapedFileAddress)
{
    auto source = folder.getChildFile ("my export.wav");
    ASSERT_TRUE (source.replaceWithText ("audio"));
    dialogs.saveTarget = folder.getChildFile ("copy.wav");

    // The blank in "my export.wav" is escaped, so the copy succeeds only if the address is turned
    // back into a native path.
    const auto address = "file://" + source.getFullPathName().replace (" ", "%20");
    EXPECT_EQ (save ({ address, "Song.wav" }).toString(), dialogs.saveTarget.getFullPathName());
    EXPECT_EQ (dialogs.saveTarget.loadFileAsString(), "audio");
    EXPECT_EQ (last (dialogs.suggestedNames), "Song.wav");

    // Without a second parameter the dialog suggests a default name.
    save ({ address });
    EXPECT_EQ (last (dialogs.suggestedNames), "KTR_Export.wav");
}

// The target is valid for the first four saves, so their empty answers come from the source:
// missing, a folder, a file that does not exist and a relative path. The target must not have been
// created by any of them.
TEST_F (DialogFixture, SaveFileAnswersEmptyWithoutSourceTargetOrFile)
{
    auto source = folder.getChildFile ("x.wav");
    ASSERT_TRUE (source.replaceWithText ("audio"));

    dialogs.saveTarget = folder.getChildFile ("copy.wav");
    EXPECT_EQ (save ({}).toString(), "");                                          // no source: dialog still opens
    EXPECT_EQ (dialogs.suggestedNames.size(), 1);
    EXPECT_EQ (save ({ folder.getFullPathName() }).toString(), "");                // a folder
    EXPECT_EQ (save ({ folder.getChildFile ("none.wav").getFullPathName() }).toString(), "");
    EXPECT_EQ (save ({ "relative/path.wav" }).toString(), "");
    EXPECT_FALSE (dialogs.saveTarget.exists());

    dialogs.saveTarget = juce::File();                                            // cancelled
    // The source exists this time, so the empty answer can come only from the cancelled dialog.
    EXPECT_EQ (save ({ source.getFullPathName() }).toString(), "");
}

TEST (NativeFunctions, SixFunctionsInOrderWithTheirAnswers)
{
    ktr::BackgroundWork work;
    CommandRouter router (work, nullptr, [] { return juce::File(); });
    juce::StringArray events;
    ktr::NativeHooks hooks;
    hooks.onArmed = [&] { events.add ("armed"); };
    hooks.noteOn = [&] (int note, float velocity) { events.add ("on " + juce::String (note) + " " + juce::String (velocity)); };
    hooks.noteOff = [&] (int note) { events.add ("off " + juce::String (note)); };

    auto natives = ktr::makeNativeFunctions (router, hooks);
    juce::StringArray names;
    for (auto& n : natives)
        names.add (n.name);
    // The calls below pick a function by its index in this list, so a change of order has to be
    // carried over to them.
    EXPECT_EQ (names, juce::StringArray ({ "ktr_log", "ktr_ping", "ktr_arm", "ktr_noteOn", "ktr_call", "ktr_noteOff" }));

    // Calls one native function and requires exactly one answer before the handler returns; no
    // messages are pumped.
    auto call = [&] (int index, juce::Array<juce::var> args)
    {
        juce::var answer;
        int calls = 0;
        natives[(size_t) index].handler (args, [&] (juce::var v) { answer = v; ++calls; });
        EXPECT_EQ (calls, 1) << names[index];
        return answer;
    };

    EXPECT_EQ (call (0, { "hello" }), juce::var (true));
    EXPECT_EQ (call (0, {}), juce::var (true));
    EXPECT_EQ (call (1, { "abc" }).toString(), "pong: abc");
    EXPECT_EQ (call (1, {}).toString(), "pong: ");
    EXPECT_EQ (call (2, {}), juce::var (true));
    // The velocity reaches the hook as given: 100 stays 100 and is not scaled to a range of 0 to
    // 1.
    EXPECT_EQ (call (3, { 60, 100 }), juce::var (true));
    EXPECT_EQ (call (3, { 61 }), juce::var (true));   // too few: nothing played
    EXPECT_EQ (call (5, { 60 }), juce::var (true));
    EXPECT_EQ (call (5, {}), juce::var (true));
    EXPECT_TRUE (CommandRouter::isUnhandledAnswer (call (4, { "noSuchCommand", juce::Array<juce::var>() })));
    EXPECT_TRUE (call (4, {}).isVoid());

    // Calls with too few arguments are still answered true but leave no event, so the two note-on
    // and two note-off calls give one event of each kind.
    EXPECT_EQ (events, juce::StringArray ({ "armed", "on 60 100", "off 60" }));
}
} // namespace
