/*
 * Counts heap allocations made inside the engine's audio callback. Each test builds a monitoring
 * rig and renders at least one block before it opens the counting scope, so buffers that grow on
 * first use are left out of the count. Block owns the channel data and the pointer arrays, which
 * keeps the test's own render call free of allocations.
 */
#include "tests/studio/StudioTestRig.h"
#include "tests/studio/ToneSound.h"

#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

// The audio callback allocates nothing in steady state: not with monitoring running, not when
// it skips the locked steps, and not after it had to grow for one oversized block.

namespace ktr
{
namespace
{
using test::HeapCounter;
using test::StudioRig;

// The pointers aim into this object's own vectors, so a copy would still point at the original's
// data.
struct Block
{
    explicit Block (int n, int numIns, int numOuts)
        : numSamples (n),
          ins ((size_t) numIns, std::vector<float> ((size_t) n, 0.25f)),
          outs ((size_t) numOuts, std::vector<float> ((size_t) n, 0.0f))
    {
        for (auto& c : ins) inPointers.push_back (c.data());
        for (auto& c : outs) outPointers.push_back (c.data());
    }

    void render (StudioEngine& engine)
    {
        engine.audioDeviceIOCallbackWithContext (inPointers.data(), (int) inPointers.size(), outPointers.data(),
                                                 (int) outPointers.size(), numSamples, {});
    }

    int numSamples;
    std::vector<std::vector<float>> ins, outs;
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
};

StudioRig monitoringRig()
{
    StudioRig rig;
    rig.engine->setAudioRouting ("Fake In", "Fake Out");
    rig.engine->setLiveInputEnabled (true);
    for (int i = 0; i < 4; ++i)
        rig.engine->setChannelMute (i, false);
    test::passStartupBlocks (*rig.engine);
    return rig;
}

TEST (CallbackAllocations, NoneInSteadyState)
{
    auto rig = monitoringRig();
    Block block (128, 4, 2);
    // Warm-up block, outside the count.
    block.render (*rig.engine);

    HeapCounter::Scope scope;
    for (int i = 0; i < 200; ++i)
        block.render (*rig.engine);

    EXPECT_EQ (scope.allocations(), 0u);
}

TEST (CallbackAllocations, NoneWithEveryChannelPlayingChords)
{
    auto rig = monitoringRig();
    const auto sound = test::makeToneSound (48000.0, 220.0, 4.0, 57, 0.1f);

    for (int c = 0; c < StudioEngine::numChannels; ++c)
    {
        {
            // The sound list belongs to state the callback uses under this mutex. The lock ends
            // before setChannelMute and noteOn are called.
            const std::lock_guard<std::mutex> hold (rig.engine->getEngineMutex());
            rig.engine->getChannelSynth (c).addSound (sound);
        }
        rig.engine->setChannelMute (c, false);

        // Eight notes from 48 to 69, three semitones apart. The highest is an octave above the
        // root, so its four-second sound lasts two, far longer than the half second rendered here.
        for (int v = 0; v < 8; ++v)
            rig.engine->noteOn (c, 48 + 3 * v, 90.0f);
    }

    Block block (128, 4, 2);
    block.render (*rig.engine);
    int activeVoices = 0;
    for (int c = 0; c < StudioEngine::numChannels; ++c)
        for (int v = 0; v < rig.engine->getChannelSynth (c).getNumVoices(); ++v)
            activeVoices += rig.engine->getChannelSynth (c).getVoice (v)->isVoiceActive() ? 1 : 0;
    // Shows that no note was dropped or stolen, so the count below covers the full load of 128
    // voices.
    ASSERT_EQ (activeVoices, 16 * 8);

    HeapCounter::Scope scope;
    for (int i = 0; i < 200; ++i)
        block.render (*rig.engine);

    EXPECT_EQ (scope.allocations(), 0u);
}

TEST (CallbackAllocations, NoneWhenTheEngineMutexIsBusy)
{
    auto rig = monitoringRig();
    Block block (128, 4, 4);
    block.render (*rig.engine);

    // The test thread holds the mutex; the callback's try on the same thread would be
    // undefined for std::mutex, so the busy case is rendered from another thread.
    std::size_t allocations = 1;
    {
        const std::lock_guard<std::mutex> hold (rig.engine->getEngineMutex());
        std::thread ([&]
        {
            // Opened on the rendering thread, whose allocations are the ones that matter; creating
            // the thread stays outside.
            HeapCounter::Scope scope;
            for (int i = 0; i < 50; ++i)
                block.render (*rig.engine);
            // The variable starts at 1, so the zero expected below can only come from this store.
            allocations = scope.allocations();
        }).join();
    }

    EXPECT_EQ (allocations, 0u);
}

TEST (CallbackAllocations, NoneAfterGrowingForAnOversizedBlock)
{
    auto rig = monitoringRig();
    Block huge (3 * StudioEngine::scratchSamples, 4, 2);
    // The buffers grow here, before counting starts.
    huge.render (*rig.engine);
    EXPECT_NE (huge.outs[0][(size_t) huge.numSamples - 1], 0.0f) << "the whole long block is rendered";

    // Built before the scope opens, because its vectors allocate.
    Block usual (128, 4, 2);

    HeapCounter::Scope scope;
    for (int i = 0; i < 5; ++i)
        huge.render (*rig.engine);

    // Going back to the usual size must not cause a reallocation either.
    usual.render (*rig.engine);
    EXPECT_EQ (scope.allocations(), 0u);
}
} // namespace
} // namespace ktr
