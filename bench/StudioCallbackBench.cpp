// The studio engine's audio callback under a full live load: 48 kHz, 128-sample blocks, all 16
// synth channels holding 8 looping voices each, two monitored inputs. Reports the time per
// block at p50 / p99 / max as a fraction of the block's real-time budget (128 / 48000 s =
// 2.67 ms), the same figures for the 16 synthesisers rendered bare (the reference measured in
// this run), and the heap allocations per block in steady state. The editing variant adds a
// booster to every chain and, between blocks, the page's notes and booster levels and a
// MIDI-learnt knob, and reports the chain stages run dry and the blocks that skipped the
// channels (both 0: edits reach the block through its queues, not its locks).

#include "studio/StudioEngine.h"

#include "bench/BenchSupport.h"
#include "tests/support/HeapCounter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>


namespace
{
using namespace ktr;
using namespace ktr::bench;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;
constexpr int voicesPerChannel = 8;
constexpr double budgetSeconds = blockSize / sampleRate;

void holdChords (KTRSynthesiser& synth, int midiChannel)
{
    for (int v = 0; v < voicesPerChannel; ++v)
        synth.noteOn (midiChannel, 45 + 4 * v, 0.7f);
}

/** The reference: the same 16 x 8 voices rendered by bare synthesisers, no engine around them. */
Percentiles measureBareSynths (int blocks)
{
    std::vector<std::unique_ptr<KTRSynthesiser>> synths;
    const auto sound = makeLoopingTone();

    for (int c = 0; c < StudioEngine::numChannels; ++c)
    {
        auto& synth = *synths.emplace_back (std::make_unique<KTRSynthesiser>());
        for (int v = 0; v < StudioEngine::voicesPerChannel; ++v)
            synth.addVoice (new KTRVoice (&synth));
        synth.setCurrentPlaybackSampleRate (sampleRate);
        synth.addSound (sound);
        holdChords (synth, c + 1);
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

/** The live load above; with `editing`, every channel chain also holds a booster, and before
    each block the page queues a note and a booster level on one channel while a MIDI-learnt
    knob moves an input pedal (what reaches the audio thread through its queues; the sends are
    outside the timed block, what the block does with them is inside). */
void runLiveLoad (benchmark::State& state, bool editing)
{
    BenchStudio studio (sampleRate, blockSize);
    auto& engine = studio.engine;

    for (int c = 0; c < StudioEngine::numChannels; ++c)
    {
        engine->setChannelMute (c, false);
        engine->setChannelVolume (c, 0.5f);
        holdChords (engine->getChannelSynth (c), c + 1);

        if (editing)
            engine->getChains().addEffect (StudioChains::Kind::synth, c, "Booster");
    }

    engine->setLiveInputEnabled (true);

    if (editing)
    {
        engine->getChains().addEffect (StudioChains::Kind::input, 0, "Booster");
        engine->mapMidiCC (21, "param", 0, 0, "level");
    }

    std::vector<float> in1 (blockSize), in2 (blockSize), left (blockSize), right (blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        in1[(size_t) i] = 0.1f * (float) std::sin (0.05 * i);
        in2[(size_t) i] = 0.1f * (float) std::cos (0.03 * i);
    }

    const float* inputs[] = { in1.data(), in2.data() };
    float* outputs[] = { left.data(), right.data() };
    const juce::AudioIODeviceCallbackContext context {};

    auto render = [&] { engine->audioDeviceIOCallbackWithContext (inputs, 2, outputs, 2, blockSize, context); };

    // Past the start-up diagnostic of the first blocks and into steady state.
    for (int i = 0; i < 64; ++i)
        render();

    std::vector<double> times;
    times.reserve (1 << 20);
    std::size_t allocations = 0;
    std::size_t blocks = 0;
    const auto fxMissesBefore = engine->getChains().getFxLockMisses();
    const auto engineMissesBefore = engine->getEngineLockMisses();

    for (auto _ : state)
    {
        if (editing)
        {
            const auto channel = (int) (blocks % StudioEngine::numChannels);
            if (blocks % 2 == 0)
                engine->noteOn (channel, 90, 80.0f);
            else
                engine->noteOff (channel, 90);

            engine->getChains().setEffectParameter (StudioChains::Kind::synth, channel, 0, "level", (float) (blocks % 100) / 1000.0f);
            engine->handleIncomingMidiMessage (nullptr, juce::MidiMessage::controllerEvent (1, 21, (int) (blocks % 128)));
        }

        ktr::test::HeapCounter::Scope counting;
        const auto t0 = std::chrono::steady_clock::now();
        render();
        const auto t1 = std::chrono::steady_clock::now();
        allocations += counting.allocations();

        if (times.size() < times.capacity())
            times.push_back (std::chrono::duration<double> (t1 - t0).count());

        ++blocks;
        benchmark::DoNotOptimize (left.data());
    }

    int activeVoices = 0;
    for (int c = 0; c < StudioEngine::numChannels; ++c)
        for (int v = 0; v < engine->getChannelSynth (c).getNumVoices(); ++v)
            activeVoices += engine->getChannelSynth (c).getVoice (v)->isVoiceActive() ? 1 : 0;

    const auto engineTimes = percentilesOf (times);
    const auto bare = measureBareSynths ((int) std::min<std::size_t> (times.size(), 20000));

    addBudgetCounters (state, engineTimes, budgetSeconds);
    state.counters["bare_synths_p50_of_budget"] = bare.p50 / budgetSeconds;
    state.counters["p50_vs_bare_synths"] = bare.p50 > 0 ? engineTimes.p50 / bare.p50 : 0.0;
    state.counters["allocs_per_block"] = blocks > 0 ? (double) allocations / (double) blocks : 0.0;
    state.counters["active_voices"] = activeVoices;

    if (editing)
    {
        state.counters["dry_stages"] = engine->getChains().getFxLockMisses() - fxMissesBefore;
        state.counters["skipped_blocks"] = engine->getEngineLockMisses() - engineMissesBefore;
    }
}

void BM_StudioCallback_16Channels8Voices (benchmark::State& state) { runLiveLoad (state, false); }

void BM_StudioCallback_16Channels8VoicesWhileEditing (benchmark::State& state) { runLiveLoad (state, true); }
} // namespace

BENCHMARK (BM_StudioCallback_16Channels8Voices)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_StudioCallback_16Channels8VoicesWhileEditing)->Unit (benchmark::kMicrosecond)->MinTime (2.0);

BENCHMARK_MAIN();
