/*
 * Drives instrument loading mostly through studio commands and judges it from outside, by the key
 * a channel's first sound answers to and by the status text the engine holds. The SFZ files of a
 * test have a key of their own, so the key found tells which file was loaded. Some loads finish
 * before the command returns, while loadSFZ hands the work to a thread. That thread, the direct
 * synchronous load and the pool job share one busy token, so a threaded load has to be waited for
 * before the channel is read.
 */
#include "studio/commands/EngineLoadJob.h"
#include "tests/studio/InstrumentFolder.h"
#include "tests/studio/StudioTestRig.h"

#include <gtest/gtest.h>

#include <thread>

namespace ktr
{
namespace
{
using test::InstrumentFolder;

/** The single key every sound of a channel plays, or -1 when the channel has no sound. */
int keyOf (StudioEngine& engine, int channel)
{
    // Only the first sound is examined, which is enough because these instruments have a single
    // region.
    auto& synth = engine.getChannelSynth (channel);
    if (synth.getNumSounds() == 0)
        return -1;

    for (int key = 0; key < 128; ++key)
        if (synth.getSound (0)->appliesToNote (key))
            return key;

    // A sound that answers to no key gives the same -1 as an empty channel.
    return -1;
}

// Returns at once when the token is free, so the load must have claimed it before this is called.
// There is no timeout: a token that is never freed hangs the test.
void waitForLoader (StudioEngine& engine)
{
    while (engine.isLoaderBusy())
        std::this_thread::yield();
}

//==============================================================================
TEST (InstrumentLoading, LoadInstrumentByFullPath)
{
    InstrumentFolder folder;
    const auto file = folder.addInstrument ("solo", 64);
    test::StudioRig rig;

    // Channel numbers in commands count from zero while the status counts from one, so index 3 is
    // reported as "Canal 4".
    rig.command ("loadInstrument", { 3, file.getFullPathName() });
    EXPECT_EQ (keyOf (*rig.engine, 3), 64);
    EXPECT_TRUE (rig.engine->getStatus().startsWith (juce::String::fromUTF8 ("🎹 Instrumento carregado no Canal 4\n")));

    // A missing file keeps what the channel had.
    rig.command ("loadInstrument", { 3, folder.root.getChildFile ("missing.sfz").getFullPathName() });
    EXPECT_EQ (keyOf (*rig.engine, 3), 64);
    EXPECT_EQ (rig.engine->getStatus(), juce::String::fromUTF8 ("❌ Erro: Ficheiro SFZ não encontrado: ")
                                            + folder.root.getChildFile ("missing.sfz").getFullPathName());

    // A relative text names no file (it would depend on the process's working folder).
    rig.command ("loadInstrument", { 3, "solo.sfz" });
    EXPECT_EQ (keyOf (*rig.engine, 3), 64);
}

// One row of the program table: the command's two arguments and what the channel must hold
// afterwards.
struct ProgramCase
{
    int channel;
    // Goes beyond 0..127 on purpose; the rows include -7 and 500.
    int program;
    int expectedKey; // which instrument of the folder below
    bool drum;
};

class LoadByProgram : public ::testing::TestWithParam<ProgramCase> {};

// The key found names the file that was picked. Program 47 must give key 20, the 048 file, so
// names count from one where programs count from zero. Program 52 has no 053 file here and must
// give key 30, the 092 one.
TEST_P (LoadByProgram, PicksTheCatalogueInstrumentAndTheDrumFlag)
{
    InstrumentFolder folder;
    folder.addInstrument ("001_piano", 10);
    folder.addInstrument ("048_timpani", 20);
    folder.addInstrument ("092_synthpadchoir", 30);
    folder.addInstrument ("129_percussion", 40);
    folder.addInstrument ("131_tr909", 50);

    test::StudioRig rig;
    // The root has to be set before a load by program; the test without a root shows that the
    // command otherwise does nothing.
    rig.command ("setRootPath", { folder.root.getFullPathName() });
    rig.command ("loadInstrumentByProgram", { GetParam().channel, GetParam().program });

    EXPECT_EQ (keyOf (*rig.engine, GetParam().channel), GetParam().expectedKey);
    EXPECT_EQ (rig.engine->isDrumChannel (GetParam().channel), GetParam().drum);
}

INSTANTIATE_TEST_SUITE_P (InstrumentLoading, LoadByProgram,
                          ::testing::Values (ProgramCase { 9, 0, 40, true },     // channel 10 is always the kit
                                             ProgramCase { 9, 52, 40, true },
                                             ProgramCase { 3, 47, 20, true },    // timpani counts as drums
                                             ProgramCase { 3, 52, 30, false },
                                             ProgramCase { 3, 120, 40, true },   // kits above 127
                                             ProgramCase { 3, 500, 50, true },
                                             ProgramCase { 3, -7, 10, false }));

// Channel 9 gets the drum flag in the table above even for program 0, so a flag still false here
// shows that the command stopped before touching the channel.
TEST (InstrumentLoading, ByProgramWithoutRootChangesNothing)
{
    test::StudioRig rig;
    rig.engine->setStatus ("before");
    rig.command ("loadInstrumentByProgram", { 9, 0 });
    EXPECT_EQ (rig.engine->getStatus(), "before");
    EXPECT_FALSE (rig.engine->isDrumChannel (9));
}

//==============================================================================
struct WorkerCase
{
    const char* path;         // below the root
    const char* statusPrefix; // what the loader thread leaves
    int expectedKey;
};

class LoaderThread : public ::testing::TestWithParam<WorkerCase> {};

// A good file, one without a usable sample and one that is absent must all end with a final status
// and a free token, or the wait below would never return.
TEST_P (LoaderThread, EndsWithAStatusAndFreesTheToken)
{
    InstrumentFolder folder;
    folder.addInstrument ("good", 70);
    // The SFZ itself exists and can be read, but its one region names a sample that is not in the
    // folder, so no sound results.
    folder.addInstrument ("silent", 71, "no_such_sample.wav");

    test::StudioRig rig;
    rig.command ("setRootPath", { folder.root.getFullPathName() });
    rig.command ("loadSFZ", { 6, juce::String (GetParam().path) });
    // The command returns while the thread may still be loading; status and key are final once the
    // token is free.
    waitForLoader (*rig.engine);

    EXPECT_TRUE (rig.engine->getStatus().startsWith (juce::String::fromUTF8 (GetParam().statusPrefix))) << rig.engine->getStatus();
    EXPECT_EQ (keyOf (*rig.engine, 6), GetParam().expectedKey);
}

INSTANTIATE_TEST_SUITE_P (InstrumentLoading, LoaderThread,
                          ::testing::Values (WorkerCase { "good.sfz", "✅ SUCESSO: Banda preparada!", 70 },
                                             // a load that yields no sound says so instead of "preparing" forever
                                             WorkerCase { "silent.sfz", "❌ ERRO: O SFZ foi lido, mas 0 amostras carregadas.\n", -1 },
                                             WorkerCase { "absent.sfz", "❌ ERRO: Ficheiro não encontrado.", -1 },
                                             WorkerCase { "", "❌ ERRO: Ficheiro não encontrado.", -1 }));

TEST (InstrumentLoading, OneLoadAtATimeTheSecondWaitsOrIsRefused)
{
    InstrumentFolder folder;
    folder.addInstrument ("first", 60);
    folder.addInstrument ("second", 61);
    folder.addInstrument ("third", 62);

    test::StudioRig rig;
    rig.command ("setRootPath", { folder.root.getFullPathName() });
    // Declared after the rig and so destroyed before it, which keeps the engine alive for as long
    // as the pool's thread exists.
    juce::ThreadPool pool (1);

    // The first load holds the token and is stopped at the sound swap by the engine mutex.
    std::unique_lock<std::mutex> engineHeld (rig.engine->getEngineMutex());
    // This thread holds the engine mutex until the unlock below. A std::mutex is not recursive, so
    // the status, busy and loadSFZ calls made in between must work without taking it.
    std::thread first ([&] { rig.engine->loadSFZSync (1, "first.sfz"); });
    // Its status is written after it claimed the token and before it waits for the mutex.
    while (rig.engine->getStatus() != juce::String::fromUTF8 ("⏳ [ANDROID SYNC] A carregar: first.sfz"))
        std::this_thread::yield();

    ASSERT_TRUE (rig.engine->isLoaderBusy());

    // The thread-based load is refused, not queued.
    rig.command ("loadSFZ", { 2, "third.sfz" });
    EXPECT_EQ (rig.engine->getStatus(), juce::String::fromUTF8 ("⏳ A aguardar o carregamento anterior..."));
    EXPECT_EQ (rig.engine->getMidiLog(), juce::String::fromUTF8 ("⚠️ Já existe um instrumento a ser carregado. Aguarde..."));

    // The job pool's load waits for the token.
    std::atomic<bool> jobDone { false };
    // Queued while the first load still owns the token, so this job cannot finish until the mutex
    // is released and that load has ended.
    pool.addJob ([&]
    {
        runEngineLoadJob (*rig.engine, "loadSFZ", { 4, "second.sfz" }, [] { return false; });
        jobDone.store (true);
    });

    // The unlock must come before the join: the first load is waiting for this mutex, and joining
    // it while holding the mutex would deadlock.
    engineHeld.unlock();
    first.join();

    // The results are read after the job has finished, and the flag it writes must outlive it.
    while (! jobDone.load())
        std::this_thread::yield();

    EXPECT_EQ (keyOf (*rig.engine, 1), 60);
    EXPECT_EQ (keyOf (*rig.engine, 4), 61);
    // The refused load was dropped for good: channel 2 is still empty after the other two loads
    // are through.
    EXPECT_EQ (keyOf (*rig.engine, 2), -1);
    EXPECT_EQ (rig.engine->getStatus(), juce::String::fromUTF8 ("✅ SUCESSO: Banda preparada! 1 amostras prontas."));
    EXPECT_FALSE (rig.engine->isLoaderBusy());
}

TEST (InstrumentLoading, SyncLoadFindsPathsBelowTheRootAndFileAddresses)
{
    InstrumentFolder folder;
    const auto file = folder.addInstrument ("address", 80);
    test::StudioRig rig;
    rig.command ("setRootPath", { folder.root.getFullPathName() });

    rig.command ("loadSFZSync", { 0, "address.sfz" });
    // No wait is needed here, because the synchronous command has finished loading when it
    // returns.
    EXPECT_EQ (keyOf (*rig.engine, 0), 80);

    rig.command ("loadSFZSync", { 5, "file://" + file.getFullPathName() });
    EXPECT_EQ (keyOf (*rig.engine, 5), 80);

    // A missing file leaves the channel empty and the token free.
    rig.command ("loadSFZSync", { 5, "nowhere.sfz" });
    // Channel 5 held key 80 until now. Unlike loadInstrument, which keeps the old instrument when
    // the file is missing, this path clears the channel.
    EXPECT_EQ (keyOf (*rig.engine, 5), -1);
    EXPECT_TRUE (rig.engine->getStatus().startsWith (juce::String::fromUTF8 ("❌ ERRO: Ficheiro não encontrado: ")));
    EXPECT_FALSE (rig.engine->isLoaderBusy());
}

TEST (InstrumentLoading, BadChannelsChangeNothing)
{
    InstrumentFolder folder;
    folder.addInstrument ("x", 1);
    test::StudioRig rig;
    rig.command ("setRootPath", { folder.root.getFullPathName() });
    rig.engine->setStatus ("before");

    // The two values lie just outside the channel range 0..15.
    for (int bad : { -1, 16 })
    {
        rig.command ("loadSFZ", { bad, "x.sfz" });
        rig.command ("loadSFZSync", { bad, "x.sfz" });
        rig.command ("loadInstrument", { bad, folder.root.getChildFile ("x.sfz").getFullPathName() });
    }

    EXPECT_EQ (rig.engine->getStatus(), "before");
    // A bad channel must be turned away without leaving the token claimed, or later loads would be
    // refused.
    EXPECT_FALSE (rig.engine->isLoaderBusy());
    EXPECT_TRUE (rig.command ("getLoadedMidiInstruments").getArray()->isEmpty());
}
} // namespace
} // namespace ktr
