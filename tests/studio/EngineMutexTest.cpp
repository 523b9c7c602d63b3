#include "tests/studio/StudioTestRig.h"
#include "tests/studio/ToneSound.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <thread>

// The block never waits for a lock. With the engine mutex held by another thread the block
// skips MIDI collection, sequencing and every channel, but inputs, the mix and the outputs still
// run; with the FX mutex held, chain stages run dry and the rest is unchanged.

namespace ktr
{
namespace
{
using test::StudioRig;

constexpr int blockSize = 128;

/** Holds a mutex on its own thread until told to let go (or, as a guard against a callback
    that waits, until a long time has passed: then heldThroughout() turns false). */
class MutexHolder
{
public:
    explicit MutexHolder (std::mutex& mutex)
    {
        std::promise<void> locked;
        auto isLocked = locked.get_future();

        thread = std::thread ([this, &mutex, &locked]
        {
            const std::lock_guard<std::mutex> hold (mutex);
            locked.set_value();

            std::unique_lock<std::mutex> wait (signalLock);
            if (! released.wait_for (wait, std::chrono::seconds (30), [this] { return letGo; }))
                gaveUpWaiting = true;
        });

        isLocked.wait();
    }

    ~MutexHolder() { letGoNow(); }

    bool heldThroughout() const { return ! gaveUpWaiting.load(); }

    void letGoNow()
    {
        {
            const std::lock_guard<std::mutex> hold (signalLock);
            letGo = true;
        }
        released.notify_all();

        if (thread.joinable())
            thread.join();
    }

private:
    std::thread thread;
    std::mutex signalLock;
    std::condition_variable released;
    bool letGo = false;
    std::atomic<bool> gaveUpWaiting { false };
};

struct HeldCase
{
    const char* what;
    bool engineMutex; // else the FX mutex
};

class HeldMutexTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P (HeldMutexTest, TheBlockReturnsAndSkipsOnlyWhatTheLockGuards)
{
    const auto& c = GetParam();
    StudioRig rig;
    rig.engine->setAudioRouting ("Fake In", "Fake Out");
    rig.engine->setLiveInputEnabled (true);
    rig.engine->setChannelMute (0, false);

    constexpr int channel = 5;
    {
        const std::lock_guard<std::mutex> hold (rig.engine->getEngineMutex());
        rig.engine->getChannelSynth (channel).addSound (test::makeToneSound());
    }
    rig.engine->noteOn (channel, 69, 100.0f);

    const auto inputs = test::rampInputs (4, blockSize);
    std::vector<float> inputsOnly ((size_t) blockSize);
    for (size_t n = 0; n < inputsOnly.size(); ++n)
        inputsOnly[n] = std::tanh (((inputs[0][n] * 1.0f) * 1.0f) * 0.75f);

    const auto countBefore = rig.engine->getCallbackCount();

    MutexHolder holder (c.engineMutex ? rig.engine->getEngineMutex() : rig.engine->getFxMutex());
    const auto whileHeld = rig.renderThroughDevice (inputs, blockSize);
    const bool returnedWhileHeld = holder.heldThroughout();
    holder.letGoNow();

    EXPECT_TRUE (returnedWhileHeld) << c.what << ": the block waited for the lock";
    EXPECT_EQ (rig.engine->getCallbackCount(), countBefore + 1) << c.what;

    if (c.engineMutex)
        EXPECT_EQ (whileHeld[0], inputsOnly) << "no channel plays, the inputs still do";
    else
        EXPECT_NE (whileHeld[0], inputsOnly) << "only chain stages run dry: the channel still plays";

    const auto afterwards = rig.renderThroughDevice (inputs, blockSize);
    EXPECT_NE (afterwards[0], inputsOnly) << c.what << ": the channel plays once the lock is free";
    EXPECT_GT (juce::FloatVectorOperations::findMaximum (afterwards[1].data(), blockSize), 0.1f);
}

INSTANTIATE_TEST_SUITE_P (Locks, HeldMutexTest, ::testing::Values (
    HeldCase { "engine mutex", true },
    HeldCase { "FX mutex", false }));
} // namespace
} // namespace ktr
