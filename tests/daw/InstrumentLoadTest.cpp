/*
 * Loads small SFZ instruments from a temporary folder into the tracks of a DAW engine and checks
 * the command's result, the log, the number of sounds and the engine revision. Where a load has to
 * wait, the test claims the loader's flag itself, starts loads that queue behind it, and then
 * releases the flag or destroys the engine. Holding the flag fixes the order of events instead of
 * leaving it to timing.
 */
#include "tests/daw/DawFixtures.h"
#include "tests/daw/DawTestRig.h"

#include <gtest/gtest.h>

#include <thread>

// Instrument loads into DAW tracks: their messages, one load at a time, loads dropped when the
// track changed, and an engine destroyed while a load waits.

namespace ktr
{
namespace
{
using test::DawRig;
using test::TempTree;

// The expected logs hold emoji and accented letters, which juce::String's plain const char*
// constructor doesn't accept, so they are decoded as UTF-8.
juce::String u (const char* utf8) { return juce::String::fromUTF8 (utf8); }

// Tests declare this before their engine, so it outlives any load that engine still runs.
struct Instruments
{
    Instruments()
    {
        test::writeToneWav (tree.root.getChildFile ("Piano/tone.wav"));
        sfz = test::writeSfz (tree.root.getChildFile ("Piano/piano.sfz"));
        // This SFZ names a sample that isn't written here: the file can be read but yields no
        // samples, a different failure from a path that isn't found.
        test::writeSfz (tree.root.getChildFile ("Broken/broken.sfz"), "missing.wav");
    }

    TempTree tree;
    juce::File sfz;
};

TEST (InstrumentLoad, MessagesAndResultsTable)
{
    Instruments fixture;
    const auto root = fixture.tree.root.getFullPathName();

    struct Case { const char* label; juce::String path; bool loaded; juce::String logStart; };
    // The success log repeats the path as passed in: piano/PIANO.sfz keeps its letter case though
    // the file was written as Piano/piano.sfz.
    const Case cases[] = {
        { "relative to the root", "Piano/piano.sfz", true, u ("✅ SUCESSO: 1 amostras prontas no slot 0: Piano/piano.sfz\n") },
        { "absolute", fixture.sfz.getFullPathName(), true, u ("✅ SUCESSO: 1 amostras prontas no slot 0: ") + fixture.sfz.getFullPathName() + "\n" },
        { "file address", "file://" + fixture.sfz.getFullPathName(), true, u ("✅ SUCESSO: 1 amostras prontas no slot 0: file://") },
        { "other letter case", "piano/PIANO.sfz", true, u ("✅ SUCESSO: 1 amostras prontas no slot 0: piano/PIANO.sfz") },
        { "missing", "Organ/organ.sfz", false, u ("❌ ERRO: Ficheiro não encontrado: ") },
        { "no samples", "Broken/broken.sfz", false, u ("❌ ERRO: O SFZ foi lido, mas 0 amostras carregadas.\n") },
    };

    for (const auto& c : cases)
    {
        DawRig rig;
        rig.command ("dawSetRootPath", { root });
        rig.command ("dawAddMidiTrack", {});
        // Read after the root and the track are set up, so the difference below comes from the
        // load alone: one step for a success, none for a failure.
        const auto revBefore = rig.engine->getRevision();

        const auto result = rig.command ("dawLoadTrackInstrument", { 0, c.path });
        const auto log = rig.engine->getLastLoadLog();

        EXPECT_EQ ((bool) result, c.loaded) << c.label;
        EXPECT_TRUE (log.startsWith (c.logStart)) << c.label << ": " << log;
        EXPECT_EQ (rig.engine->getTracks()[0].getNumSounds(), c.loaded ? 1 : 0) << c.label;
        EXPECT_EQ (rig.engine->getRevision(), revBefore + (c.loaded ? 1 : 0)) << c.label;
        EXPECT_FALSE (rig.engine->getInstrumentLoader().isLoading()) << c.label;

        if (juce::String (c.label) == "missing")
            EXPECT_TRUE (log.endsWith (" (rootPath: " + root + ")")) << log;
    }
}

TEST (InstrumentLoad, AFailedLoadLeavesTheTrackSilent)
{
    Instruments fixture;
    DawRig rig;
    rig.command ("dawSetRootPath", { fixture.tree.root.getFullPathName() });
    rig.command ("dawAddMidiTrack", {});
    ASSERT_TRUE ((bool) rig.command ("dawLoadTrackInstrument", { 0, "Piano/piano.sfz" }));

    // The failing load must also remove the piano loaded before it, taking the track from one
    // sound to none.
    EXPECT_FALSE ((bool) rig.command ("dawLoadTrackInstrument", { 0, "nothing.sfz" }));
    EXPECT_EQ (rig.engine->getTracks()[0].getNumSounds(), 0);
}

TEST (InstrumentLoad, AsyncLoadInstallsAndReportsInTheLog)
{
    Instruments fixture;
    DawRig rig;
    rig.command ("dawAddMidiTrack", {});
    rig.command ("dawAddMidiTrack", {});
    // Using slot 1 of two tracks would expose a load that ignores its slot. The outcome is checked
    // only after waitForLoads.
    rig.command ("dawLoadTrackInstrumentAsync", { 1, fixture.sfz.getFullPathName() });
    rig.waitForLoads();

    EXPECT_EQ (rig.engine->getTracks()[1].getNumSounds(), 1);
    EXPECT_TRUE (rig.engine->getLastLoadLog().startsWith (u ("✅ SUCESSO: 1 amostras prontas no slot 1: ")));
}

TEST (InstrumentLoad, ALoadForATrackRemovedAndAddedAgainIsDiscarded)
{
    Instruments fixture;
    DawRig rig;
    rig.command ("dawAddMidiTrack", {});
    rig.command ("dawAddMidiTrack", {});
    rig.command ("dawAddMidiTrack", {});
    auto& loader = rig.engine->getInstrumentLoader();

    // Another load holds the flag, so the job waits while the page removes and re-adds slot 2.
    ASSERT_TRUE (loader.tryClaimLoadingFlag());
    rig.command ("dawLoadTrackInstrumentAsync", { 2, fixture.sfz.getFullPathName() });
    // The job must already be waiting when the track goes, or the removal might happen before the
    // job has started.
    ASSERT_TRUE (rig.waitForWaitingLoads (1));
    rig.command ("dawRemoveTrack", { 2 });
    // The new track gets index 2 again, so the slot number alone can't show that the job's own
    // track has gone.
    EXPECT_EQ ((int) rig.command ("dawAddMidiTrack", {}), 2);
    loader.releaseLoadingFlag();
    rig.waitForLoads();

    EXPECT_EQ (rig.engine->getTracks()[2].getNumSounds(), 0);
    EXPECT_EQ (rig.engine->getLastLoadLog(),
               u ("⏭️ [DAW] Load descartado (faixa 2 mudou): ") + fixture.sfz.getFullPathName());

    // Loads of the new track are not disturbed.
    EXPECT_TRUE ((bool) rig.command ("dawLoadTrackInstrument", { 2, fixture.sfz.getFullPathName() }));
}

TEST (InstrumentLoad, TwoLoadsRunOneAfterTheOther)
{
    Instruments fixture;
    DawRig rig;
    rig.command ("dawAddMidiTrack", {});
    rig.command ("dawAddMidiTrack", {});
    auto& loader = rig.engine->getInstrumentLoader();
    const auto revBefore = rig.engine->getRevision();

    ASSERT_TRUE (loader.tryClaimLoadingFlag());
    rig.command ("dawLoadTrackInstrumentAsync", { 0, fixture.sfz.getFullPathName() });

    bool syncResult = false;
    // The synchronous load blocks until the flag is free, and the test thread is the one that
    // frees it, so the load needs its own thread. The temporary bool takes the unneeded handled
    // flag and lives until the call returns.
    std::thread worker ([&] { syncResult = (bool) handleDawCommand (*rig.engine, "dawLoadTrackInstrument",
                                                                  { 1, fixture.sfz.getFullPathName() }, *std::make_unique<bool>()); });

    // Neither starts while the flag is held elsewhere.
    ASSERT_TRUE (rig.waitForWaitingLoads (2));
    EXPECT_EQ (rig.engine->getLastLoadLog(), u ("Nenhum instrumento carregado ainda."));
    EXPECT_EQ (rig.engine->getTracks()[0].getNumSounds() + rig.engine->getTracks()[1].getNumSounds(), 0);

    loader.releaseLoadingFlag();
    worker.join();
    rig.waitForLoads();

    EXPECT_TRUE (syncResult);
    EXPECT_EQ (rig.engine->getTracks()[0].getNumSounds(), 1);
    EXPECT_EQ (rig.engine->getTracks()[1].getNumSounds(), 1);
    EXPECT_EQ (rig.engine->getRevision(), revBefore + 2);
    EXPECT_FALSE (loader.isLoading());
}

TEST (InstrumentLoad, DestroyingTheEngineEndsAWaitingLoadFirst)
{
    Instruments fixture;
    auto engine = std::make_unique<DawEngine>();
    bool handled = false;
    handleDawCommand (*engine, "dawAddMidiTrack", {}, handled);

    // A load waits for the flag (held as by a load on another thread) when the engine goes.
    ASSERT_TRUE (engine->getInstrumentLoader().tryClaimLoadingFlag());
    // Nothing releases the flag after this, so the job can't end by getting its turn.
    handleDawCommand (*engine, "dawLoadTrackInstrumentAsync", { 0, fixture.sfz.getFullPathName() }, handled);
    // Up to 10000 sleeps of 1 ms: a job that never starts fails the assertion below after ten
    // seconds or so instead of hanging the test.
    for (int i = 0; i < 10000 && engine->getInstrumentLoader().getNumWaitingLoads() == 0; ++i)
        juce::Thread::sleep (1);
    ASSERT_EQ (engine->getInstrumentLoader().getNumWaitingLoads(), 1) << "the job is running and waiting";

    // The destructor asks the waiting job to exit and returns only once it has: nothing of the
    // job can touch the destroyed engine (ASan sees it otherwise). Waiting out the pool's own
    // 15 s timeout would be the old behaviour.
    const auto start = juce::Time::getMillisecondCounter();
    engine = nullptr;
    // The limit lies below the 15 s timeout, so waiting that out would fail. The unsigned
    // subtraction stays right even if the counter wraps in between.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 10000u);
}
} // namespace
} // namespace ktr
