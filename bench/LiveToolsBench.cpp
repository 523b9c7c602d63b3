// The live tools on the audio thread and the MIDI-file install.
//
// BM_CallbackWithMidiFileClickAndTuner: the studio callback at 48 kHz / 128 samples while a
// dense 16-channel MIDI file plays (20,000 events a minute) on looping tones, with the
// metronome clicking over a running pads project and the tuner listening to input 1. Reports
// p50 / p99 / max per block as a share of the 2.67 ms budget and heap allocations per block.
//
// BM_MidiFileInstallMutexHold: how long the engine mutex is held to install a 100,000-event
// file: the O(1) swap of a sequence built outside (what the engine does), side by side with
// building it under the mutex (empty, add every track, match pairs, sort: the reference).
// Reports the maximum hold of each in microseconds and their ratio.

#include "studio/StudioEngine.h"

#include "tests/studio/MidiFileBytes.h"
#include "bench/BenchSupport.h"
#include "tests/support/HeapCounter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
using namespace ktr;
using bench::addBudgetCounters;
using bench::BenchStudio;
using bench::percentilesOf;
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;
constexpr double budgetSeconds = blockSize / sampleRate;

/** Format 1 at 480 ticks per quarter, 120 BPM: `events` note-ons and note-offs spread evenly
    over `seconds`, one track per channel, notes of up to 0.1 s. */
test::Bytes denseFile (int events, double seconds, unsigned seed)
{
    std::mt19937 random (seed);
    const int perTrack = events / 16 / 2;
    const auto ticksApart = (std::uint32_t) std::max (2.0, seconds * 960.0 / perTrack); // 960 ticks a second
    const auto noteTicks = std::min<std::uint32_t> (96, ticksApart / 2);
    auto file = test::header (1, 17, 480);
    test::append (file, test::TrackBytes().tempo (0, 500000).end().chunk());

    for (int c = 0; c < 16; ++c)
    {
        test::TrackBytes t;
        for (int i = 0; i < perTrack; ++i)
        {
            const auto note = (std::uint8_t) (36 + random() % 48);
            t.at (i == 0 ? (std::uint32_t) c : ticksApart - noteTicks, { (std::uint8_t) (0x90 | c), note, 90 }).at (noteTicks, { (std::uint8_t) (0x80 | c), note, 0 });
        }
        test::append (file, t.end().chunk());
    }
    return file;
}

void BM_CallbackWithMidiFileClickAndTuner (benchmark::State& state)
{
    BenchStudio studio (sampleRate, blockSize);
    auto& engine = studio.engine;

    // No root path: the channels keep their tones and are driven by the file.
    const auto file = juce::File::createTempFile (".mid");
    const auto bytes = denseFile (20000, 60.0, 5);
    file.replaceWithData (bytes.data(), bytes.size());
    engine->loadMidi (file.getFullPathName());
    while (engine->isLoaderBusy())
        std::this_thread::yield();

    engine->getMetronome().setEnabled (true);
    engine->playAllChannels();
    engine->setTunerActive (true, 1);
    engine->playMidi();

    std::vector<float> in1 (blockSize), in2 (blockSize), left (blockSize), right (blockSize);
    for (int i = 0; i < blockSize; ++i)
        in2[(size_t) i] = 0.3f * (float) std::sin (2.0 * 3.141592653589793 * 440.0 * i / sampleRate);
    const float* inputs[] = { in1.data(), in2.data() };
    float* outputs[] = { left.data(), right.data() };
    auto render = [&] { engine->audioDeviceIOCallbackWithContext (inputs, 2, outputs, 2, blockSize, {}); };

    for (int i = 0; i < 64; ++i)
        render();

    std::vector<double> times;
    times.reserve (1 << 16);
    std::size_t allocations = 0, blocks = 0;

    for (auto _ : state)
    {
        test::HeapCounter::Scope counting;
        const auto t0 = Clock::now();
        render();
        const auto t1 = Clock::now();
        allocations += counting.allocations();
        if (times.size() < times.capacity())
            times.push_back (std::chrono::duration<double> (t1 - t0).count());
        ++blocks;
        benchmark::DoNotOptimize (left.data());
    }

    const auto p = percentilesOf (times);
    addBudgetCounters (state, p, budgetSeconds);
    state.counters["allocs_per_block"] = blocks > 0 ? (double) allocations / (double) blocks : 0.0;
    state.counters["file_position_s"] = engine->getMidiPlayback().getPosition();
    engine.reset();
    file.deleteFile();
}
BENCHMARK (BM_CallbackWithMidiFileClickAndTuner)->Iterations (20000)->Unit (benchmark::kMicrosecond);

void BM_MidiFileInstallMutexHold (benchmark::State& state)
{
    const auto bytes = denseFile (100000, 300.0, 9);
    std::mutex engineMutex;
    MidiFilePlayback playback;
    double swapMax = 0.0, rebuildMax = 0.0;

    for (auto _ : state)
    {
        auto read = MidiFileReader::read (bytes.data(), bytes.size());
        std::size_t fileEvents = 0;
        for (const auto& track : read.contents.tracks)
            fileEvents += (std::size_t) track.getNumEvents();
        state.counters["file_events"] = (double) fileEvents;
        auto referenceTracks = read.contents;

        // The engine's way: built outside, swapped in under the mutex, the old one freed after.
        auto built = MidiFilePlayback::buildSequence (std::move (read.contents));
        auto t0 = Clock::now();
        {
            const std::lock_guard<std::mutex> hold (engineMutex);
            built = playback.install (std::move (built));
        }
        swapMax = std::max (swapMax, std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
        built.reset();

        // The reference: the whole preparation step under the mutex.
        referenceTracks.convertTicksToSeconds();
        juce::MidiMessageSequence events;
        t0 = Clock::now();
        {
            const std::lock_guard<std::mutex> hold (engineMutex);
            events.clear();
            for (const auto& track : referenceTracks.tracks)
                events.addSequence (track, 0.0);
            events.updateMatchedPairs();
            events.sort();
        }
        rebuildMax = std::max (rebuildMax, std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
        state.SetIterationTime (1e-6 * swapMax);
    }

    state.counters["swap_hold_max_us"] = swapMax;
    state.counters["rebuild_hold_max_us"] = rebuildMax;
    state.counters["rebuild_over_swap"] = swapMax > 0.0 ? rebuildMax / swapMax : 0.0;
}
BENCHMARK (BM_MidiFileInstallMutexHold)->Iterations (3)->UseManualTime()->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
