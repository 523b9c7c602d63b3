#include "tests/daw/DawTestRig.h"

#include "tests/daw/MallocCounter.h"
#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

// The callback allocates nothing in steady state: 32 sounding tracks, the metronome, the loop
// wrapping, seeks, and blocks that find the tracks mutex busy.

namespace ktr
{
namespace
{
using test::DawRig;
using test::HeapCounter;
using test::MallocCounter;

struct Outputs
{
    explicit Outputs (int n) : left ((size_t) n), right ((size_t) n), pointers { left.data(), right.data() } {}
    std::vector<float> left, right;
    float* pointers[2];
};

void renderBlocks (DawEngine& engine, Outputs& outs, int blocks, int n)
{
    for (int b = 0; b < blocks; ++b)
        engine.audioDeviceIOCallbackWithContext (nullptr, 0, outs.pointers, 2, n, {});
}

class Allocations : public ::testing::TestWithParam<int>
{
};

TEST_P (Allocations, NoneWithThirtyTwoSoundingTracks)
{
    const int n = GetParam();
    DawRig rig (48000.0, n);

    for (int t = 0; t < 32; ++t)
    {
        const auto slot = rig.addToneTrack (48000.0, 20.0);
        rig.engine->getTracks()[slot].noteOn (1, 60 + t % 12, 0.8f);
        rig.engine->getTracks()[slot].noteOn (1, 72 + t % 12, 0.8f);
        rig.command ("dawSetTrackPan", { slot, (t % 3 - 1) * 0.5 });
    }

    rig.command ("dawSetMetronomeEnabled", { true });
    rig.command ("dawSetLoopRegion", { 0.0, 1.0 });
    rig.command ("dawSetLoopEnabled", { true });
    rig.command ("dawPlay");

    Outputs outs (n);
    renderBlocks (*rig.engine, outs, 4, n);

    HeapCounter::Scope scope;
    MallocCounter::Scope mallocs;
    renderBlocks (*rig.engine, outs, 200, n); // loop wraps included
    rig.engine->getTransport().seekBeats (0.5);
    renderBlocks (*rig.engine, outs, 20, n);
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (mallocs.calls(), 0u);
}

TEST_P (Allocations, NoneWhileTheTracksMutexIsBusy)
{
    const int n = GetParam();
    DawRig rig (48000.0, n);
    const auto slot = rig.addToneTrack();
    rig.engine->getTracks()[slot].noteOn (1, 69, 1.0f);
    rig.command ("dawSetMetronomeEnabled", { true });
    rig.command ("dawPlay");

    Outputs outs (n);
    renderBlocks (*rig.engine, outs, 2, n);

    test::MutexHolder holder (rig.engine->getTracks().getTracksMutex());
    rig.command ("dawStop");
    HeapCounter::Scope scope;
    MallocCounter::Scope mallocs;
    renderBlocks (*rig.engine, outs, 100, n);
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (mallocs.calls(), 0u);
}

TEST (Allocations, TheMallocCounterSeesJuceBuffers)
{
    MallocCounter::Scope mallocs;
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer events;
    events.ensureSize (1024);
    EXPECT_GE (mallocs.calls(), 2u);
}

TEST (Allocations, ABlockLongerThanPreparedGrowsTheBuffersOnceOnly)
{
    DawRig rig (48000.0, 128);
    const auto slot = rig.addToneTrack();
    rig.engine->getTracks()[slot].noteOn (1, 69, 1.0f);
    Outputs outs (10000);

    {
        MallocCounter::Scope mallocs;
        renderBlocks (*rig.engine, outs, 2, 8192); // within what the device start prepared
        EXPECT_EQ (mallocs.calls(), 0u);
    }

    renderBlocks (*rig.engine, outs, 1, 10000); // longer than announced: grows once

    MallocCounter::Scope mallocs;
    renderBlocks (*rig.engine, outs, 3, 10000);
    EXPECT_EQ (mallocs.calls(), 0u);
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, Allocations, ::testing::Values (64, 128, 1024));
} // namespace
} // namespace ktr
