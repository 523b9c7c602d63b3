// The live-pads export of a full project: 16 channels, each with a pad holding a 4-note chord
// for 30 pad units (30 s at 120 BPM) through a two-pedal chain, rendered at 48 kHz in
// 512-sample blocks into the export's 16-bit WAV sink. Reports the speed as a multiple of real
// time (the budget: at least 20x), the same speed of the bare callback rendering the same
// project with no export around it (the reference, measured in this run), and the heap
// allocations per block once the first blocks have sized the buffers (the budget: 0), counted
// with malloc, calloc and realloc. Two chains: booster + delay, and overdrive + delay (the
// overdrive's oversampled shaper is most of that run's time, in the callback as in the export).

#include "studio/StudioEngine.h"
#include "studio/export/LivePadsExport.h"
#include "studio/export/LivePadsExportSinks.h"

#include "bench/BenchSupport.h"
#include "tests/support/HeapCounter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
using namespace ktr;
using namespace ktr::bench;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double padUnits = 30.0;
constexpr int warmUpBlocks = 8;

/** Passes every block on to the WAV sink and counts the heap calls made on this thread since
    the previous block: one block's callback and the previous block's write. */
class CountingSink final : public LivePadsExportSink
{
public:
    CountingSink (LivePadsExportSink& wrapped, const ktr::test::HeapCounter::Scope& scope) : inner (wrapped), counter (scope) {}

    bool open (double rate, juce::int64 planned) override { return inner.open (rate, planned); }

    bool write (const float* const* channels, int numSamples) override
    {
        const auto now = counter.allocations();

        if (blocks++ >= warmUpBlocks)
        {
            counted += now - last;
            steadyBlocks++;
        }

        last = now;
        return inner.write (channels, numSamples);
    }

    LivePadsExportSink& inner;
    const ktr::test::HeapCounter::Scope& counter;
    std::size_t last = 0, counted = 0, blocks = 0, steadyBlocks = 0;
};

/** The reference: the same project rendered by calling the callback, without the export. */
double bareCallbackSpeed (StudioEngine& engine, int numBlocks)
{
    std::vector<float> left (blockSize), right (blockSize);
    float* outputs[] = { left.data(), right.data() };
    engine.stopAllChannels();
    engine.playAllChannels();

    const auto t0 = std::chrono::steady_clock::now();
    for (int b = 0; b < numBlocks; ++b)
        engine.audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, blockSize, {});
    const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();

    engine.stopAllChannels();
    return wall > 0 ? numBlocks * blockSize / sampleRate / wall : 0.0;
}

void runExport (benchmark::State& state, const char* firstPedal, const char* secondPedal)
{
    BenchStudio studio (sampleRate, blockSize);
    auto& engine = studio.engine;

    for (int c = 0; c < StudioEngine::numChannels; ++c)
    {
        engine->setChannelMute (c, false);
        engine->setChannelVolume (c, 0.3f);
        engine->getChains().addEffect (StudioChains::Kind::synth, c, firstPedal);
        engine->getChains().addEffect (StudioChains::Kind::synth, c, secondPedal);

        juce::MidiMessageSequence loop;
        for (int v = 0; v < 4; ++v)
        {
            loop.addEvent (juce::MidiMessage::noteOn (c + 1, 45 + 4 * v + c, (juce::uint8) 90), 0.0);
            loop.addEvent (juce::MidiMessage::noteOff (c + 1, 45 + 4 * v + c), padUnits - 0.1);
        }
        loop.addEvent (juce::MidiMessage::endOfTrack(), padUnits);
        loop.sort();
        engine->getPads().replacePadLoop (c, 0, std::move (loop));
    }

    const auto target = juce::File::createTempFile (".wav");
    double renderedSeconds = 0.0, wallSeconds = 0.0;
    std::size_t allocations = 0, blocks = 0;
    bool allCompleted = true;

    for (auto _ : state)
    {
        WavExportSink wav (target);
        ktr::test::HeapCounter::Scope scope;
        CountingSink sink (wav, scope);

        const auto t0 = std::chrono::steady_clock::now();
        allCompleted = exportLivePadsProject (*engine, sink) && allCompleted;
        wallSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();

        renderedSeconds += (double) (sink.blocks * blockSize) / sampleRate;
        allocations += sink.counted;
        blocks += sink.steadyBlocks;
    }

    target.deleteFile();
    const auto speed = wallSeconds > 0 ? renderedSeconds / wallSeconds : 0.0;
    const auto reference = bareCallbackSpeed (*engine, (int) (blocks / juce::jmax ((std::size_t) 1, (std::size_t) state.iterations())));
    state.counters["x_real_time"] = speed;
    state.counters["x_real_time_vs_budget_20x"] = speed / 20.0;
    state.counters["bare_callback_x_real_time"] = reference;
    state.counters["speed_vs_bare_callback"] = reference > 0 ? speed / reference : 0.0;
    state.counters["allocs_per_block"] = blocks > 0 ? (double) allocations / (double) blocks : 0.0;
    state.counters["blocks"] = (double) blocks;
    state.counters["completed"] = allCompleted ? 1.0 : 0.0;
}
void BM_LivePadsExport_16Channels4Voices_BoosterDelay (benchmark::State& state) { runExport (state, "Booster", "Delay"); }
void BM_LivePadsExport_16Channels4Voices_OverdriveDelay (benchmark::State& state) { runExport (state, "Overdrive", "Delay"); }
} // namespace

BENCHMARK (BM_LivePadsExport_16Channels4Voices_BoosterDelay)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_LivePadsExport_16Channels4Voices_OverdriveDelay)->Unit (benchmark::kMillisecond)->Iterations (3);

BENCHMARK_MAIN();
