// The master recording over 60 s at 48 kHz in blocks of 128, the blocks paced to real time as a
// device delivers them, while three other threads storm the studio dispatcher with commands.
// Reports the frames rendered, the frames in the file and frames_lost (the budget: 0).
// KTR_BENCH_SECONDS shortens or lengthens the take.

#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommands.h"
#include "tests/support/FakeAudioDevice.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
using namespace ktr;

constexpr double rate = 48000.0;
constexpr int blockSize = 128;

double takeSeconds()
{
    const auto* text = std::getenv ("KTR_BENCH_SECONDS");
    // atof gives 0 for text that is not a number, so unset, unreadable, zero and negative values
    // all fall back to 60 s. Fractions such as 0.5 are accepted.
    return text != nullptr && std::atof (text) > 0.0 ? std::atof (text) : 60.0;
}

/** Commands a busy page sends while playing: mixer moves, tempo, polls of logs and pads. */
void stormCommands (StudioEngine& engine, std::atomic<bool>& running, int seed, std::atomic<long>& sent)
{
    // Each thread owns its generator, so its command sequence repeats from run to run; only the
    // interleaving between threads varies.
    juce::Random random (seed);

    while (running.load())
    {
        bool handled = false;

        switch (random.nextInt (5))
        {
            case 0: handleStudioCommand (engine, "setChannelVolume", { random.nextInt (16), random.nextFloat() }, handled); break;
            case 1: handleStudioCommand (engine, "getEngineLog", {}, handled); break;
            case 2: handleStudioCommand (engine, "setGlobalBPM", { 90 + random.nextInt (60) }, handled); break;
            case 3: handleStudioCommand (engine, "getPadIsPlaying", { random.nextInt (16), random.nextInt (128) }, handled); break;
            default: handleStudioCommand (engine, "setMidiVolume", { random.nextFloat() }, handled); break;
        }

        // Relaxed is enough for a plain tally: the total is read after the threads are joined, and
        // the join orders it.
        sent.fetch_add (1, std::memory_order_relaxed);
    }
}

void RecordingUnderCommandStorm (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ktr_bench_recording");
    folder.createDirectory();

    for (auto _ : state)
    {
        // Declared before the storm threads and destroyed at the end of the iteration, so it
        // outlives every thread that refers to it.
        StudioEngine engine;
        ktr::test::FakeAudioDeviceType::install (engine.getDeviceManager(), {});
        engine.openDesktopAudio();
        engine.setRootPath (folder.getFullPathName());
        engine.setLiveInputEnabled (true);
        engine.setInputMonitoringEnabled (true);
        engine.setChannelMute (0, false);

        bool handled = false;
        handleStudioCommand (engine, "startRecording", {}, handled);

        std::atomic<bool> running { true };
        std::atomic<long> sent { 0 };
        std::vector<std::thread> storm;
        // The index is captured by value because it changes while the threads start; it gives them
        // seeds 1 to 3.
        for (int t = 0; t < 3; ++t)
            storm.emplace_back ([&, t] { stormCommands (engine, running, t + 1, sent); });

        // The cast drops a partial block: 60 s gives 22,500 blocks, while 0.5 s gives 187.5, cut
        // to 187 (23,936 frames).
        const auto blocks = (long) (takeSeconds() * rate / blockSize);
        std::vector<float> in (blockSize), left (blockSize), right (blockSize);
        const float* inputs[] = { in.data() };
        float* outputs[] = { left.data(), right.data() };
        // Kept across blocks so that the 440 Hz sine has no jump at block edges.
        double phase = 0.0;
        const auto start = std::chrono::steady_clock::now();

        for (long b = 0; b < blocks; ++b)
        {
            for (auto& x : in)
            {
                x = 0.5f * (float) std::sin (phase);
                phase += juce::MathConstants<double>::twoPi * 440.0 / rate;
            }

            engine.audioDeviceIOCallbackWithContext (inputs, 1, outputs, 2, blockSize, {});
            // Deadlines count from the start, about 2.67 ms apart, so oversleeping does not add
            // up. After a late block the wait returns at once until the loop has caught up.
            std::this_thread::sleep_until (start + std::chrono::duration<double> ((double) (b + 1) * blockSize / rate));
        }

        // The storm ends before the recorder is stopped, so its commands cover the whole take but
        // not the stop.
        running.store (false);
        for (auto& t : storm)
            t.join();

        const auto take = engine.getMasterRecorder().stop();
        const auto rendered = (double) blocks * blockSize;
        state.counters["frames_rendered"] = rendered;
        state.counters["frames_in_file"] = (double) take.framesWritten;
        state.counters["frames_dropped"] = (double) take.framesDropped;
        // Taken from the frames written, not from the recorder's own dropped count, so the two can
        // be compared.
        state.counters["frames_lost"] = rendered - (double) take.framesWritten;
        state.counters["commands_sent"] = (double) sent.load();
        state.counters["written_ok"] = take.writtenOk ? 1.0 : 0.0;
    }

    folder.deleteRecursively();
}

// The rendering thread mostly sleeps between blocks, so wall time is measured rather than CPU
// time.
BENCHMARK (RecordingUnderCommandStorm)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
