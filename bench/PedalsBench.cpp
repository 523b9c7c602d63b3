// Cost of every pedal on the audio thread: a 512-sample stereo block at 48 kHz through each
// "Synth" twin (the stereo class the synth, pad, track and clip chains use), and a chain of five
// typical pedals. Counters:
//   us_per_block  microseconds of processing per 512-sample block;
//   budget_pct    that time as a percentage of the block's real-time budget (512 / 48000 s =
//                 10.67 ms);
//   vs_copy       that time over copying the same block once (a reference measured in this run).
// Timing is manual (processing only): restoring the test programme between rounds is not counted.
#include "effects/EffectFactory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSamples = 512;
constexpr int channels = 2;
constexpr double budgetSeconds = blockSamples / sampleRate;

double copySecondsPerBlock = 0.0; // set by the reference benchmark, which runs first

juce::AudioBuffer<float> programme()
{
    juce::AudioBuffer<float> buffer (channels, blockSamples * 64);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / sampleRate + ch)
                                         + 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 3100.0 * i / sampleRate));

    return buffer;
}

using Clock = std::chrono::steady_clock;

void setCounters (benchmark::State& state, double processingSeconds)
{
    const auto perBlock = benchmark::Counter::kAvgIterations;
    state.counters["us_per_block"] = benchmark::Counter (processingSeconds * 1.0e6, perBlock);
    state.counters["budget_pct"] = benchmark::Counter (100.0 * processingSeconds / budgetSeconds, perBlock);

    if (copySecondsPerBlock > 0.0)
        state.counters["vs_copy"] = benchmark::Counter (processingSeconds / copySecondsPerBlock, perBlock);
}

/** Runs the chain over consecutive 512-sample blocks of a looping programme. */
void runChain (benchmark::State& state, const std::vector<const char*>& types)
{
    std::vector<std::unique_ptr<ktr::AudioEffect>> chain;

    for (auto* type : types)
    {
        chain.push_back (ktr::createSynthEffect (type));
        chain.back()->prepare ({ sampleRate, (juce::uint32) blockSamples, (juce::uint32) channels });
    }

    // Each block of the programme is processed once in place; the programme is restored after
    // every 64 blocks, outside the timed part.
    const auto source = programme();
    auto work = source;
    juce::dsp::AudioBlock<float> whole (work);
    size_t offset = 0;

    double processingSeconds = 0.0;

    for (auto _ : state)
    {
        if (offset == whole.getNumSamples())
        {
            work.makeCopyOf (source, true);
            offset = 0;
        }

        auto block = whole.getSubBlock (offset, (size_t) blockSamples);
        const auto start = Clock::now();

        for (auto& pedal : chain)
            pedal->process (block);

        benchmark::ClobberMemory();
        const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
        state.SetIterationTime (seconds);
        processingSeconds += seconds;
        offset += (size_t) blockSamples;
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }

    setCounters (state, processingSeconds);
}

void BM_ReferenceBlockCopy (benchmark::State& state)
{
    const auto source = programme();
    juce::AudioBuffer<float> work (channels, blockSamples);
    double seconds = 0.0;

    for (auto _ : state)
    {
        const auto start = Clock::now();

        for (int ch = 0; ch < channels; ++ch)
            work.copyFrom (ch, 0, source, ch, 0, blockSamples);

        benchmark::ClobberMemory();
        const auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();
        state.SetIterationTime (elapsed);
        seconds += elapsed;
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }

    // Registered first, so its figure is in place for the ratios of every pedal after it.
    copySecondsPerBlock = seconds / (double) juce::jmax<benchmark::IterationCount> (1, state.iterations());
    setCounters (state, seconds);
}

const char* const pedalTypes[] = {
    "Booster", "AmpSim", "Overdrive", "Distortion", "Fuzz", "WahWah", "Tremolo", "Phaser",
    "Flanger", "Chorus", "Delay", "Reverb", "NoiseGate", "Compressor", "EQ",
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::RegisterBenchmark ("Reference/CopyStereoBlock", BM_ReferenceBlockCopy)->UseManualTime();

    for (auto* type : pedalTypes)
        benchmark::RegisterBenchmark ((juce::String ("Pedal/Synth") + type).toRawUTF8(),
                                      [type] (benchmark::State& state) { runChain (state, { type }); })
            ->UseManualTime();

    // A guitarist's typical chain: gate, compressor, drive, echo, room.
    benchmark::RegisterBenchmark ("Chain/NoiseGate+Compressor+Overdrive+Delay+Reverb",
                                  [] (benchmark::State& state) { runChain (state, { "NoiseGate", "Compressor", "Overdrive", "Delay", "Reverb" }); })
        ->UseManualTime();

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
