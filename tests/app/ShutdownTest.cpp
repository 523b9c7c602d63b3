#include "app/CommandRouter.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
using ktr::CommandParams;

/** Stands in for the studio engine: records whether anything used it after it was destroyed. */
struct FakeStudioEngine
{
    std::atomic<bool> destroyed { false };
    std::atomic<int> usesAfterDestruction { 0 };

    void use()
    {
        if (destroyed.load())
            ++usesAfterDestruction;
    }
};

// The main component's destructor does: alive flag false, timer stops, drain and wait, ... then
// destroys the studio engine. Here the same sequence runs while a pool job and an export worker
// are still using the engine; the pool's own timeout is made short so the wait beyond it shows.
TEST (Shutdown, NoPoolJobOrExportWorkerOutlivesTheStudioEngine)
{
    auto engine = std::make_unique<FakeStudioEngine>();
    auto* raw = engine.get();
    std::atomic<int> jobsRunning { 0 };
    std::atomic<bool> jobSawStop { false };

    {
        ktr::BackgroundWork work;
        ktr::CommandRouter router (work, nullptr, [] { return juce::File(); });

        auto useForAWhile = [raw, &jobsRunning] (int ms, const std::function<bool()>* shouldExit)
        {
            ++jobsRunning;
            for (int i = 0; i < ms; ++i)
            {
                raw->use();
                juce::Thread::sleep (1);
                juce::ignoreUnused (shouldExit);
            }
            raw->use();
            --jobsRunning;
        };

        router.setStudioDispatcher ([&] (const juce::String&, const CommandParams&, bool& handled) -> juce::var
        {
            handled = true;
            useForAWhile (400, nullptr);
            return "exported";
        });
        router.setEngineLoadJob ([&] (const juce::String&, const CommandParams&, const std::function<bool()>& shouldExit) -> juce::var
        {
            // a load that notices the stop request but still needs time to leave the engine tidy
            useForAWhile (300, &shouldExit);
            jobSawStop = shouldExit();
            return "loaded";
        });

        int answers = 0;
        router.route ({ "loadPadAudioFile" }, [&] (juce::var) { ++answers; });
        router.route ({ "exportLivePadsWav" }, [&] (juce::var) { ++answers; });
        ASSERT_TRUE (ktr::test::pumpUntil ([&] { return jobsRunning.load() == 2; }));

        work.markShuttingDown();
        work.drainAndWait (50);

        EXPECT_EQ (jobsRunning.load(), 0);
        EXPECT_EQ (work.activeStudioWork(), 0);
        EXPECT_TRUE (jobSawStop.load());

        // the export's result is still delivered (without the alive test), the load's is not
        ktr::test::pumpFor (50);
        EXPECT_EQ (answers, 1);
    }

    // The engine is "destroyed" now; give any straggler time to touch it, then check.
    raw->destroyed = true;
    juce::Thread::sleep (100);
    EXPECT_EQ (raw->usesAfterDestruction.load(), 0);
    engine.reset();
}

TEST (Shutdown, QueuedJobsAreSkippedAndTheirTicketsReturned)
{
    ktr::BackgroundWork work;
    ktr::CommandRouter router (work, nullptr, [] { return juce::File(); });
    std::atomic<int> runs { 0 };
    std::atomic<bool> release { false };

    router.setEngineLoadJob ([&] (const juce::String&, const CommandParams&, const std::function<bool()>&) -> juce::var
    {
        ++runs;
        while (! release.load())
            juce::Thread::sleep (1);
        return {};
    });

    for (int i = 0; i < 5; ++i)
        router.route ({ "loadSFZ", juce::Array<juce::var> { i } }, [] (juce::var) {});

    ASSERT_TRUE (ktr::test::pumpUntil ([&] { return runs.load() == 1; }));
    EXPECT_EQ (work.activeStudioWork(), 5);

    work.markShuttingDown();
    release = true;
    work.drainAndWait();

    EXPECT_EQ (runs.load(), 1);
    EXPECT_EQ (work.activeStudioWork(), 0);
}
} // namespace
