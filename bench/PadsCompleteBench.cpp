// The live pads at full load, at 48 kHz with 128-sample blocks (a 2.67 ms budget):
//  - the studio callback with 16 channels x 8 streaming audio pads (4 channels through pad
//    chains) and 16 armed note-recording takes fed with live notes: p50 / p99 / max as a share
//    of the budget, and heap allocations (malloc, calloc, realloc and operator new: the tests'
//    HeapCounter replaces the C allocation functions) over every block measured;
//  - engine-mutex misses of the callback, paced in real time, while threads storm MIDI-file
//    loads, drum grids, reverses and "getPadGridJson";
//  - sealing a 5,000-note take against a 16.7 ms frame of the page.

#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommands.h"
#include "studio/pads/NoteRecordingSeal.h"

#include "tests/studio/MidiFileBytes.h"
#include "tests/support/FakeAudioDevice.h"
#include "tests/support/HeapCounter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using namespace ktr;
using namespace ktr::test;

constexpr double rate = 48000.0;
constexpr int blockSize = 128;
// 128 / 48000 s, about 2.67 ms; the callback's times are divided by it, so a share of 1.0 fills
// the whole block.
constexpr double budget = blockSize / rate;

juce::var command (StudioEngine& engine, const juce::String& name, const CommandParams& params = {})
{
    bool handled = false;
    return handleStudioCommand (engine, name, params, handled);
}

// Sorts the caller's vector in place, and the callers rely on that: after a call, "times.back()"
// is the maximum. The index is q x size, held to the last element: 20000 values at 0.99 give
// element 19800. An empty vector gives 0.
double percentile (std::vector<double>& v, double q)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[(size_t) std::min ((double) v.size() - 1, q * (double) v.size())];
}

// The engine under full load, with no real audio hardware: the benchmarks call "block" themselves,
// so each callback runs on the benchmark's own thread and can be timed or paced there.
struct LoadedEngine
{
    LoadedEngine()
    {
        FakeDriver driver;
        driver.sampleRate = rate;
        driver.blockSize = blockSize;
        // The fake device type is installed before the engine opens its audio, so that the opening
        // finds it at this rate and block size.
        state = FakeAudioDeviceType::install (engine->getDeviceManager(), std::move (driver));
        engine->openDesktopAudio();

        file = juce::File::createTempFile (".wav");
        {
            // This scope ends before any pad loads the file: the writer, which owns the output
            // stream, must be destroyed first to complete the WAV.
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
            juce::AudioBuffer<float> tone (2, 2048);
            for (int i = 0; i < 2048; ++i)
                tone.setSample (0, i, 0.01f * (float) std::sin (0.03 * i)), tone.setSample (1, i, tone.getSample (0, i));
            writer->writeFromAudioSampleBuffer (tone, 0, 2048);
        }

        for (int c = 0; c < StudioEngine::numChannels; ++c)
        {
            for (int p = 0; p < 8; ++p)
            {
                // Players lie in one flat array, channel after channel, so pad 103 of channel 2 is
                // at 2 x padsPerChannel + 103. The engine's pad state is addressed by channel and
                // pad instead, and its playing flag is set apart from starting the player.
                auto& player = engine->getPadPlayer (c * StudioEngine::padsPerChannel + 100 + p);
                player.load (engine->getFormatManager(), engine->getPadDiskThread(), file);
                engine->getPads().pad (c, 100 + p).playing.store (true);
                player.start();

                // Channels 0 to 3 get an effect on each of their 8 pads, 32 chains in all; the
                // other pads play without one.
                if (c < 4)
                    command (*engine, "addPadEffect", { c, 100 + p, "Booster" });
            }

            command (*engine, "startNoteRecording", { c, 0 });
        }
    }

    // Runs before the members are destroyed, so the engine still exists while its players are
    // unloaded, and the players let go of the WAV before it is deleted.
    ~LoadedEngine()
    {
        for (int i = 0; i < StudioEngine::numPads; ++i)
            engine->getPadPlayer (i).unload();
        file.deleteFile();
    }

    void block()
    {
        // No inputs and two outputs, as for a playback-only device.
        engine->audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, blockSize, {});
    }

    std::unique_ptr<StudioEngine> engine = std::make_unique<StudioEngine>();
    std::shared_ptr<FakeDriverState> state;
    juce::File file;
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
    // Points into the two vectors above, so it must be declared after them, and they must not be
    // resized.
    float* outputs[2] = { left.data(), right.data() };
};

void BM_PadsCallback_16x8AudioPads_16Takes (benchmark::State& state)
{
    LoadedEngine rig;
    // 200 blocks are about 0.53 s of audio, run before anything is measured so that start-up work
    // stays out of the figures.
    for (int i = 0; i < 200; ++i)
        rig.block();

    // The counter sees malloc, not only operator new: a JUCE buffer (malloc'd) must show.
    std::size_t probe = 0;
    {
        const ktr::test::HeapCounter::Scope counting;
        juce::HeapBlock<float> block (64);
        // Keeps the compiler from dropping the unused buffer, and its malloc with it.
        benchmark::DoNotOptimize (block.get());
        probe = counting.allocations();
    }
    // Should this read 0, the counter missed the malloc and a zero in "allocations" would prove
    // little.
    state.counters["malloc_probe_seen"] = (double) probe;

    std::vector<double> times;
    // Room for 65536 times, more than the 20000 iterations registered below, so the vector does
    // not grow during the run.
    times.reserve (1 << 16);
    std::size_t allocations = 0, blocks = 0;
    int note = 0;

    for (auto _ : state)
    {
        // A live note for one take every few blocks (the page's thread; not timed).
        state.PauseTiming();
        // Blocks 0, 4, 8 and so on each send one note, to channels 0, 1, 2 in turn; block 64 is
        // back at channel 0. Pitches cycle through 40 to 79. The call stays outside the counting
        // scope below, so its own allocations are not charged to the callback.
        if (blocks % 4 == 0)
            rig.engine->noteOn ((int) (blocks / 4) % 16, 40 + (note++ % 40), 100.0f);
        state.ResumeTiming();

        std::chrono::steady_clock::time_point t0, t1;
        {
            // Opened before the first clock reading and read after the second, so the counter's
            // own work is not in the block's time.
            const ktr::test::HeapCounter::Scope counting;
            t0 = std::chrono::steady_clock::now();
            rig.block();
            t1 = std::chrono::steady_clock::now();
            allocations += counting.allocations();
        }
        times.push_back (std::chrono::duration<double> (t1 - t0).count());
        ++blocks;
    }

    state.counters["p50_share"] = percentile (times, 0.5) / budget;
    state.counters["p99_share"] = percentile (times, 0.99) / budget;
    // Depends on the calls above having sorted the times; unsorted, the last element would merely
    // be the last block.
    state.counters["max_share"] = times.empty() ? 0.0 : times.back() / budget;
    state.counters["allocations"] = (double) allocations; // malloc/calloc/realloc/new, every block measured
}
BENCHMARK (BM_PadsCallback_16x8AudioPads_16Takes)->Iterations (20000)->Unit (benchmark::kMicrosecond);

// Counts how often the callback misses the engine's lock while four threads send commands. The
// blocks are paced like a real device's, since running them back to back would change how often
// they meet the commands.
void BM_PadsEngineMutexMisses_UnderEditStorm (benchmark::State& state)
{
    LoadedEngine rig;

    // A two-bar file of 64 sixteenth notes for the loads.
    const auto midi = juce::File::createTempFile (".mid");
    {
        ktr::test::TrackBytes track;
        for (int i = 0; i < 64; ++i)
            track.at (i == 0 ? 0 : 60, { 0x90, (std::uint8_t) (36 + i % 24), 100 }).at (60, { 0x80, (std::uint8_t) (36 + i % 24), 0 });
        auto bytes = ktr::test::header (0, 1, 480);
        ktr::test::append (bytes, track.end().chunk());
        midi.replaceWithData (bytes.data(), bytes.size());
    }

    for (int c = 0; c < 16; ++c)
        command (*rig.engine, "injectDrumGrid", { c, 1, juce::String (R"({"Kick": [1, 0, 0, 0, 1, -1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0], "Snare": [0, 0, 0, 0, 1]})") });
    // The grids must be finished before the pads are told to play.
    rig.engine->waitForDetachedWork();

    // The stormed pads play, so the callback sequences the very loops being swapped.
    for (int c = 0; c < 16; ++c)
        command (*rig.engine, "playPad", { c, 1 });

    for (auto _ : state)
    {
        // The threads hold references to these locals, so they have to be joined before the
        // iteration ends.
        std::atomic<bool> stop { false };
        std::vector<std::thread> storm;
        std::atomic<int> commands { 0 };
        for (int t = 0; t < 4; ++t)
            storm.emplace_back ([&, t]
            {
                for (int i = 0; ! stop.load(); ++i)
                {
                    // The threads start on channels 0, 5, 10 and 15 and each walks through all 16;
                    // thread 3 at i = 2 is on (15 + 2) % 16 = 1. Threads 0 to 2 work on pad 1,
                    // which is playing, and thread 3 loads into pad 2.
                    const auto c = (t * 5 + i) % 16;
                    if (t == 0)
                        command (*rig.engine, "injectDrumGrid", { c, 1, juce::String (R"({"Kick": [1, 0, 1, 0], "N42": [0.5, 0.5, 0.5, 0.5]})") });
                    else if (t == 1)
                        command (*rig.engine, "reversePadMidi", { c, 1 });
                    else if (t == 2)
                        command (*rig.engine, "getPadGridJson", { c, 1 });
                    else
                        command (*rig.engine, "loadPadLoop", { c, 2, midi.getFullPathName(), "Bateria" });
                    commands.fetch_add (1);
                    // Holds each thread below 5000 commands a second.
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                }
            });

        // The counter runs on from earlier blocks, so only the difference belongs to this storm.
        const auto before = rig.engine->getEngineLockMisses();
        auto next = std::chrono::steady_clock::now();
        for (int b = 0; b < 10000; ++b)
        {
            // Deadlines advance from the previous deadline, not from the present time, so a late
            // block is caught up instead of delaying all later ones. The step is cut to 2666 whole
            // microseconds, making 10000 blocks last about 26.7 s.
            next += std::chrono::microseconds ((int) (budget * 1.0e6));
            rig.block();
            std::this_thread::sleep_until (next);
        }

        // The order matters: stop the threads, join them so no new command can arrive, then wait
        // for work still detached, and only after the loop delete the MIDI file that the loads
        // name.
        stop.store (true);
        for (auto& thread : storm)
            thread.join();
        rig.engine->waitForDetachedWork();
        state.counters["misses_in_10000"] = rig.engine->getEngineLockMisses() - before;
        state.counters["storm_commands"] = commands.load();
    }

    midi.deleteFile();
}
// A single iteration already holds the 10000 paced blocks.
BENCHMARK (BM_PadsEngineMutexMisses_UnderEditStorm)->Iterations (1)->Unit (benchmark::kMillisecond);

void BM_PadsSeal_5000Notes (benchmark::State& state)
{
    noterecording::SealInput input;
    // The fixed seed gives the same take on every run, so results can be compared.
    juce::Random random (17);
    for (int i = 0; i < 5000; ++i)
    {
        // Notes start every 0.125 with up to 0.01 of jitter and last 0.1, so each ends no later
        // than 0.11 after its grid point, before the next begins. No two notes overlap, even on
        // the same pitch.
        const auto t = i * 0.125 + random.nextDouble() * 0.01;
        const auto note = 36 + random.nextInt (48);
        input.take.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (40 + random.nextInt (80))), t);
        input.take.addEvent (juce::MidiMessage::noteOff (1, note), t + 0.1);
    }
    input.take.sort();

    std::vector<double> times;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        auto result = noterecording::seal (input);
        benchmark::DoNotOptimize (result);
        // The clock is read while the result is still alive, so freeing it is not timed.
        times.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
    }

    state.counters["p50_share_of_16_7ms"] = percentile (times, 0.5) / 0.0167;
    // The maximum again comes from the sorting done in the line above.
    state.counters["max_share_of_16_7ms"] = times.empty() ? 0.0 : times.back() / 0.0167;
}
BENCHMARK (BM_PadsSeal_5000Notes)->Iterations (20)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
