// The DAW engine's audio callback under a full timeline load: 48 kHz, 128-sample blocks, all 32
// track slots active as MIDI tracks with two voices sounding on each, the transport rolling with
// the metronome (no loop: a wrap is a seek, which releases every held note). Reports the time
// per block at p50 / p99 / max as a fraction of the block's real-time budget (128 / 48000 s =
// 2.67 ms; target p99 <= 25%), the same figures for the 32 synthesisers rendered bare (the
// reference measured in this run), and the heap
// allocations per block in steady state: operator new through the tests' counter, and malloc,
// calloc and realloc through link-time wrappers (this program is linked with
// -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc), since JUCE's HeapBlock under AudioBuffer
// and MidiBuffer allocates with malloc.

#include "daw/DawEngine.h"
#include "daw/commands/DawCommands.h"

#include "tests/support/HeapCounter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
thread_local bool countingMallocs = false;
thread_local std::size_t mallocs = 0;
} // namespace

extern "C"
{
void* __real_malloc (std::size_t size);
void* __real_calloc (std::size_t count, std::size_t size);
void* __real_realloc (void* pointer, std::size_t size);

void* __wrap_malloc (std::size_t size)
{
    if (countingMallocs)
        ++mallocs;
    return __real_malloc (size);
}

void* __wrap_calloc (std::size_t count, std::size_t size)
{
    if (countingMallocs)
        ++mallocs;
    return __real_calloc (count, size);
}

void* __wrap_realloc (void* pointer, std::size_t size)
{
    if (countingMallocs)
        ++mallocs;
    return __real_realloc (pointer, size);
}
}

namespace
{
using namespace ktr;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;
constexpr int voicesPerTrack = 2;
constexpr double budgetSeconds = blockSize / sampleRate;

/** A mono tone that loops for as long as a note is held. */
KTRSound::Ptr makeLoopingTone()
{
    class ToneReader final : public juce::AudioFormatReader
    {
    public:
        ToneReader() : juce::AudioFormatReader (nullptr, "tone")
        {
            sampleRate = 48000.0;
            bitsPerSample = 32;
            lengthInSamples = 48000;
            numChannels = 1;
            usesFloatingPointData = true;
        }

        bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
        {
            for (int ch = 0; ch < numDest; ++ch)
                if (auto* out = reinterpret_cast<float*> (dest[ch]))
                    for (int i = 0; i < count; ++i)
                        out[offset + i] = 0.2f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0
                                                                   * (double) (start + i) / 48000.0);
            return true;
        }
    };

    ToneReader reader;
    auto data = KTRSampleData::createFromReader (reader);

    juce::BigInteger notes;
    notes.setRange (0, 128, true);

    SfzRegion region;
    region.loop_mode = "loop_continuous";
    region.loop_start = 0;
    region.loop_end = 47999;
    return new KTRSound (48000.0, notes, 57, region, "loop_continuous", std::move (data));
}

void holdNotes (KTRSynthesiser& synth, int track)
{
    for (int v = 0; v < voicesPerTrack; ++v)
        synth.noteOn (1, 48 + (track % 12) + 12 * v, 0.7f);
}

struct Percentiles
{
    double p50 = 0, p99 = 0, max = 0;
};

Percentiles percentilesOf (std::vector<double>& seconds)
{
    if (seconds.empty())
        return {};

    std::sort (seconds.begin(), seconds.end());
    auto at = [&] (double q) { return seconds[(size_t) std::min ((double) seconds.size() - 1, q * (double) seconds.size())]; };
    return { at (0.5), at (0.99), seconds.back() };
}

/** The reference: the same 32 x 2 voices rendered by bare synthesisers, no engine around them. */
Percentiles measureBareSynths (int blocks)
{
    std::vector<std::unique_ptr<KTRSynthesiser>> synths;
    const auto sound = makeLoopingTone();

    for (int t = 0; t < DawEngine::numSlots; ++t)
    {
        auto& synth = *synths.emplace_back (std::make_unique<KTRSynthesiser>());
        for (int v = 0; v < DawTrack::numVoices; ++v)
            synth.addVoice (new KTRVoice (&synth));
        synth.setCurrentPlaybackSampleRate (sampleRate);
        synth.addSound (sound);
        holdNotes (synth, t);
    }

    juce::AudioBuffer<float> out (2, blockSize);
    juce::MidiBuffer none;
    std::vector<double> times;
    times.reserve ((size_t) blocks);

    for (int b = 0; b < blocks; ++b)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (auto& synth : synths)
        {
            out.clear();
            synth->renderNextBlock (out, none, 0, blockSize);
        }
        times.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }

    return percentilesOf (times);
}

void BM_DawCallback_32Tracks2Voices (benchmark::State& state)
{
    auto engine = std::make_shared<DawEngine>();
    engine->prepare (sampleRate, blockSize);

    const auto sound = makeLoopingTone();
    bool handled = false;

    for (int t = 0; t < DawEngine::numSlots; ++t)
    {
        const auto slot = (int) handleDawCommand (*engine, "dawAddMidiTrack", {}, handled);
        auto& track = engine->getTracks()[slot];
        {
            const std::lock_guard<std::mutex> hold (engine->getTracks().getTracksMutex());
            track.addSound (sound);
        }
        handleDawCommand (*engine, "dawSetTrackPan", { slot, (t % 5 - 2) * 0.4 }, handled);
        holdNotes (track, t);
    }

    handleDawCommand (*engine, "dawSetMetronomeEnabled", { true }, handled);
    handleDawCommand (*engine, "dawPlay", {}, handled);

    std::vector<float> left (blockSize), right (blockSize);
    float* outputs[] = { left.data(), right.data() };
    const juce::AudioIODeviceCallbackContext context {};

    auto render = [&] { engine->audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, blockSize, context); };

    for (int i = 0; i < 64; ++i)
        render();

    // The wrappers see JUCE's buffers: one AudioBuffer made here must count (expected >= 1).
    countingMallocs = true;
    const auto probeBefore = mallocs;
    {
        juce::AudioBuffer<float> probe (2, 64);
        benchmark::DoNotOptimize (probe.getWritePointer (0));
    }
    countingMallocs = false;
    state.counters["malloc_probe_seen"] = (double) (mallocs - probeBefore);

    std::vector<double> times;
    times.reserve (1 << 20);
    std::size_t allocations = 0, mallocCalls = 0, blocks = 0;

    for (auto _ : state)
    {
        ktr::test::HeapCounter::Scope counting;
        countingMallocs = true;
        const auto mallocsBefore = mallocs;
        const auto t0 = std::chrono::steady_clock::now();
        render();
        const auto t1 = std::chrono::steady_clock::now();
        countingMallocs = false;
        mallocCalls += mallocs - mallocsBefore;
        allocations += counting.allocations();

        if (times.size() < times.capacity())
            times.push_back (std::chrono::duration<double> (t1 - t0).count());

        ++blocks;
        benchmark::DoNotOptimize (left.data());
    }

    int activeVoices = 0;
    for (auto& track : engine->getTracks())
        for (int v = 0; v < track.getNumVoices(); ++v)
            activeVoices += track.getVoice (v)->isVoiceActive() ? 1 : 0;

    const auto engineTimes = percentilesOf (times);
    const auto bare = measureBareSynths ((int) std::min<std::size_t> (times.size(), 20000));

    state.counters["p50_of_budget"] = engineTimes.p50 / budgetSeconds;
    state.counters["p99_of_budget"] = engineTimes.p99 / budgetSeconds;
    state.counters["max_of_budget"] = engineTimes.max / budgetSeconds;
    state.counters["p99_vs_target_25pct"] = engineTimes.p99 / budgetSeconds / 0.25;
    state.counters["bare_synths_p50_of_budget"] = bare.p50 / budgetSeconds;
    state.counters["p50_vs_bare_synths"] = bare.p50 > 0 ? engineTimes.p50 / bare.p50 : 0.0;
    state.counters["new_per_block"] = blocks > 0 ? (double) allocations / (double) blocks : 0.0;
    state.counters["malloc_per_block"] = blocks > 0 ? (double) mallocCalls / (double) blocks : 0.0;
    state.counters["active_voices"] = activeVoices;
}
} // namespace

BENCHMARK (BM_DawCallback_32Tracks2Voices)->Unit (benchmark::kMicrosecond)->MinTime (2.0);

BENCHMARK_MAIN();
