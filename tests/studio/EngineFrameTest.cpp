#include "tests/studio/StudioTestRig.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

// The engine frame: its state before any device, the process-wide lookup by device manager,
// and a teardown that never leaves work running against a destroyed engine.

namespace ktr
{
namespace
{
TEST (EngineFrame, StartsWaitingWithNothingPrepared)
{
    auto owned = std::make_unique<StudioEngine>();
    auto& engine = *owned;

    EXPECT_EQ (engine.getStatus(), juce::String::fromUTF8 ("Motor a aguardar inicialização..."));
    EXPECT_EQ (engine.getSampleRate(), 0.0);
    EXPECT_EQ (engine.getBufferSize(), 0);
    EXPECT_EQ (engine.getPrepareSpec().sampleRate, 0.0);
    EXPECT_EQ (engine.getCallbackCount(), 0);
    EXPECT_EQ (engine.getRootPath(), juce::String());

    const auto& mix = engine.getMixSettings();
    for (int c = 0; c < StudioEngine::numChannels; ++c)
    {
        EXPECT_EQ (mix.muted[(size_t) c].load(), c < 4) << "channel " << c << " (inputs 0..3 share 0..3)";
        EXPECT_EQ (mix.volume[(size_t) c].load(), 1.0f);
    }

    EXPECT_FALSE (mix.liveInput.load());
    EXPECT_TRUE (mix.inputMonitoring.load());
}

TEST (EngineFrame, IsFoundOnlyThroughItsOwnDeviceManager)
{
    juce::AudioDeviceManager other;
    const juce::AudioDeviceManager* own = nullptr;

    {
        auto engine = std::make_unique<StudioEngine>();
        own = &engine->getDeviceManager();

        EXPECT_EQ (StudioEngine::findByDeviceManager (own), engine.get());
        EXPECT_EQ (StudioEngine::findByDeviceManager (&other), nullptr);
        EXPECT_EQ (StudioEngine::findByDeviceManager (nullptr), nullptr);
    }

    EXPECT_EQ (StudioEngine::findByDeviceManager (own), nullptr) << "a destroyed engine is not found";
}

TEST (EngineFrame, ArmingHearsChannelZeroLiveWithoutMonitoring)
{
    auto owned = std::make_unique<StudioEngine>();
    auto& engine = *owned;
    engine.setChannelVolume (0, 0.2f);
    engine.setSynthBusVolume (0.3f);

    engine.armLiveInput();

    const auto& mix = engine.getMixSettings();
    EXPECT_TRUE (mix.liveInput.load());
    EXPECT_FALSE (mix.inputMonitoring.load());
    EXPECT_FALSE (mix.muted[0].load());
    EXPECT_EQ (mix.volume[0].load(), 1.0f);
    EXPECT_EQ (mix.synthBusVolume.load(), 1.0f);
    EXPECT_TRUE (mix.muted[1].load()) << "only channel 0 is unmuted";
}

// A detached worker (a pad load, an export) that is still running when the engine goes must
// finish before the engine's members do. The worker here starts using the engine only once the
// destructor has begun (the job pool is told to stop first thing), so an engine that did not
// wait would be taken apart under it.
TEST (EngineTeardown, WaitsForDetachedWorkStillRunning)
{
    auto engine = std::make_unique<StudioEngine>();

    std::mutex m;
    std::condition_variable cv;
    bool teardownBegan = false;
    std::atomic<bool> workerFinished { false };

    struct WatchForStop final : public juce::ThreadPoolJob
    {
        std::function<void()> onStop;
        std::promise<void> started;
        WatchForStop() : juce::ThreadPoolJob ("watch") {}
        JobStatus runJob() override
        {
            started.set_value();

            while (! shouldExit())
                juce::Thread::sleep (1);

            onStop();
            return jobHasFinished;
        }
    };

    auto* watch = new WatchForStop();
    watch->onStop = [&] { const std::lock_guard<std::mutex> hold (m); teardownBegan = true; cv.notify_all(); };
    auto watching = watch->started.get_future();
    engine->getJobPool().addJob (watch, true);
    watching.wait(); // a job that has not started would be dropped unrun at teardown

    auto ticket = engine->enterDetachedWork();
    std::thread worker ([&, ticket = std::move (ticket), target = engine.get()]() mutable
    {
        {
            std::unique_lock<std::mutex> hold (m);
            cv.wait (hold, [&] { return teardownBegan; });
        }

        // Work against the engine after its destructor started.
        {
            const std::lock_guard<std::mutex> engineLock (target->getEngineMutex());
            target->setStatus ("worker done");
        }

        workerFinished = true;
        ticket.release();
    });

    engine.reset();
    EXPECT_TRUE (workerFinished.load()) << "the destructor returned while detached work still ran";
    worker.join();
}

TEST (EngineTeardown, ClosesItsDevice)
{
    auto rig = std::make_unique<test::StudioRig>();
    rig->engine->openDesktopAudio();
    ASSERT_NE (rig->device(), nullptr);
    ASSERT_TRUE (rig->device()->isPlaying());

    rig->engine.reset();
    EXPECT_EQ (rig->state->current, nullptr) << "the device is closed and gone with the engine";
}
} // namespace
} // namespace ktr
