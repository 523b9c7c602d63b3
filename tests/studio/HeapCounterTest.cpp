#include "tests/support/HeapCounter.h"
#include "tests/studio/StudioTestRig.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

// The allocation counter that every zero-allocation claim rests on: it must see the heap calls
// JUCE's own buffers make (HeapBlock uses malloc, calloc and realloc, not operator new), and it
// must stay silent for buffer work that reuses what is already there.

namespace ktr
{
namespace
{
using test::HeapCounter;

// Kept out of the optimiser's reach, so every malloc and free pair is really made: a block the
// test makes before the scope (a case may give it back), a block a case makes and leaves, and
// pointers only looked at.
void* volatile owned = nullptr;
void* volatile made = nullptr;
const void* volatile seen = nullptr;

struct HeapCase
{
    const char* what;
    std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)> work;
    bool allocates;
    bool frees;
};

inline void PrintTo (const HeapCase& c, std::ostream* os) { *os << c.what; }

class HeapCounterTest : public ::testing::TestWithParam<HeapCase> {};

TEST_P (HeapCounterTest, SeesEveryHeapCall)
{
    const auto& c = GetParam();
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (64);

    owned = std::malloc (16);

    std::size_t allocations = 0, frees = 0;
    {
        HeapCounter::Scope scope;
        c.work (audio, midi);
        allocations = scope.allocations();
        frees = scope.frees();
    }

    std::free (owned);
    std::free (made);
    owned = nullptr;
    made = nullptr;

    EXPECT_EQ (allocations > 0, c.allocates) << c.what << ": " << allocations << " allocations";
    EXPECT_EQ (frees > 0, c.frees) << c.what << ": " << frees << " frees";
}

INSTANTIATE_TEST_SUITE_P (Counter, HeapCounterTest, ::testing::Values (
    HeapCase { "an AudioBuffer grown", [] (auto& a, auto&) { a.setSize (2, 4096); }, true, true },
    HeapCase { "an AudioBuffer grown keeping its content", [] (auto& a, auto&) { a.setSize (4, 512, true); }, true, true },
    HeapCase { "an AudioBuffer made on the spot", [] (auto&, auto&) { juce::AudioBuffer<float> local (2, 64); }, true, true },
    HeapCase { "a MidiBuffer growing past its space", [] (auto&, auto& m)
               {
                   for (int i = 0; i < 200; ++i)
                       m.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), i);
               }, true, true },
    HeapCase { "a HeapBlock allocated with calloc", [] (auto&, auto&)
               {
                   juce::HeapBlock<float> block (128, true);
                   seen = block.get();
               }, true, true },
    HeapCase { "a HeapBlock resized with realloc", [] (auto&, auto&)
               {
                   juce::HeapBlock<float> block;
                   block.realloc (64);
                   block.realloc (4096);
                   seen = block.get();
               }, true, true },
    HeapCase { "malloc", [] (auto&, auto&) { made = std::malloc (24); }, true, false },
    HeapCase { "free", [] (auto&, auto&) { std::free (owned); owned = nullptr; }, false, true },
    HeapCase { "free of nothing", [] (auto&, auto&) { std::free (nullptr); }, false, false },
    HeapCase { "calloc", [] (auto&, auto&) { made = std::calloc (3, 8); std::free (made); made = nullptr; }, true, true },
    HeapCase { "realloc", [] (auto&, auto&) { made = std::realloc (nullptr, 40); std::free (made); made = nullptr; }, true, true },
    HeapCase { "operator new", [] (auto&, auto&) { delete new juce::String ("a text too long for any small-string room"); }, true, true },
    HeapCase { "an AudioBuffer shrunk without reallocating", [] (auto& a, auto&) { a.setSize (2, 128, false, false, true); }, false, false },
    HeapCase { "an AudioBuffer cleared and written", [] (auto& a, auto&)
               {
                   a.clear();
                   a.addFrom (0, 0, a, 1, 0, 256);
               }, false, false },
    HeapCase { "a MidiBuffer filled within its space and cleared", [] (auto&, auto& m)
               {
                   m.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
                   m.clear();
               }, false, false }));

TEST (HeapCounter, SeesAlignedAllocations)
{
   #if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer runs the allocation hooks for malloc, calloc and realloc only";
   #endif

    HeapCounter::Scope scope;
    made = std::aligned_alloc (64, 256);
    std::free (made);
    made = nullptr;

    EXPECT_EQ (scope.allocations(), 1u);
    EXPECT_EQ (scope.frees(), 1u);
}

TEST (HeapCounter, SeesAlignedOperatorNew)
{
    struct alignas (64) Wide
    {
        float lanes[16];
    };

    HeapCounter::Scope scope;
    auto* wide = new Wide();
    seen = wide;
    delete wide;

    EXPECT_EQ (scope.allocations(), 1u);
    EXPECT_EQ (scope.frees(), 1u);
}

// The audio path itself: a block longer than the engine planned for makes the callback grow
// its working AudioBuffers, which allocate through HeapBlock's malloc. The counter must see
// that, or every zero-allocation claim about the callback would be hollow.
TEST (HeapCounter, SeesTheCallbackGrowItsBuffersForAnOversizedBlock)
{
    test::StudioRig rig;
    rig.engine->setAudioRouting ("Fake In", "Fake Out");
    test::passStartupBlocks (*rig.engine);

    const int longBlock = 3 * StudioEngine::scratchSamples;
    std::vector<float> input ((size_t) longBlock, 0.25f), left ((size_t) longBlock), right ((size_t) longBlock);
    const float* inputs[] = { input.data() };
    float* outputs[] = { left.data(), right.data() };
    const auto render = [&] { rig.engine->audioDeviceIOCallbackWithContext (inputs, 1, outputs, 2, longBlock, {}); };

    std::size_t grown = 0, steady = 0;
    {
        HeapCounter::Scope scope;
        render();
        grown = scope.allocations();
    }
    {
        HeapCounter::Scope scope;
        render();
        steady = scope.allocations();
    }

    EXPECT_GT (grown, 0u) << "growing for the long block allocates";
    EXPECT_EQ (steady, 0u) << "the grown buffers are kept";
}

TEST (HeapCounter, CountsOnlyItsOwnThread)
{
    std::atomic<bool> go { false };
    std::thread worker ([&go]
    {
        while (! go.load())
            std::this_thread::yield();

        juce::AudioBuffer<float> elsewhere (2, 8192);
        seen = elsewhere.getReadPointer (0);
    });

    HeapCounter::Scope scope;
    go = true;
    worker.join();
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (scope.frees(), 0u);
}
} // namespace
} // namespace ktr
