// The DAW engine's audio callback under a full timeline load: 48 kHz, 128-sample blocks, all 32
// track slots active as MIDI tracks with two voices sounding on each, the transport rolling with
// the metronome (no loop: a wrap is a seek, which releases every held note). Reports the time
// per block at p50 / p99 / max as a fraction of the block's real-time budget (128 / 48000 s =
// 2.67 ms; target p99 <= 25%), the same figures for the 32 synthesisers rendered bare (the
// reference measured in this run), and the heap
// allocations per block in steady state through the tests' counter (malloc, calloc, realloc
// and operator new: JUCE's HeapBlock under AudioBuffer and MidiBuffer allocates with malloc).
// Argument 1 puts a Compressor on every track (the track effects run under each track's FX
// mutex try); argument 0 runs the tracks bare.

#include "daw/DawEngine.h"
#include "daw/commands/DawCommands.h"

#include "bench/BenchSupport.h"
#include "bench/DawClipProject.h"
#include "tests/support/HeapCounter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
using namespace ktr;
using namespace ktr::bench;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;
constexpr int voicesPerTrack = 2;
constexpr double budgetSeconds = blockSize / sampleRate;

void holdNotes (KTRSynthesiser& synth, int track)
{
    for (int v = 0; v < voicesPerTrack; ++v)
        synth.noteOn (1, 48 + (track % 12) + 12 * v, 0.7f);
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
        if (state.range (0) != 0)
            handleDawCommand (*engine, "dawAddTrackFx", { slot, "Compressor" }, handled);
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

    // The counter sees JUCE's buffers (malloc): one AudioBuffer made here must count (expected >= 1).
    {
        ktr::test::HeapCounter::Scope probeScope;
        {
            juce::AudioBuffer<float> probe (2, 64);
            benchmark::DoNotOptimize (probe.getWritePointer (0));
        }
        state.counters["malloc_probe_seen"] = (double) probeScope.allocations();
    }

    std::vector<double> times;
    times.reserve (1 << 20);
    std::size_t allocations = 0, blocks = 0;

    for (auto _ : state)
    {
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
    for (auto& track : engine->getTracks())
        for (int v = 0; v < track.getNumVoices(); ++v)
            activeVoices += track.getVoice (v)->isVoiceActive() ? 1 : 0;

    const auto engineTimes = percentilesOf (times);
    const auto bare = measureBareSynths ((int) std::min<std::size_t> (times.size(), 20000));

    addBudgetCounters (state, engineTimes, budgetSeconds);
    state.counters["p99_vs_target_25pct"] = engineTimes.p99 / budgetSeconds / 0.25;
    state.counters["bare_synths_p50_of_budget"] = bare.p50 / budgetSeconds;
    state.counters["p50_vs_bare_synths"] = bare.p50 > 0 ? engineTimes.p50 / bare.p50 : 0.0;
    state.counters["allocations_per_block"] = blocks > 0 ? (double) allocations / (double) blocks : 0.0; // malloc, calloc, realloc and new
    state.counters["active_voices"] = activeVoices;
    state.counters["track_effects"] = [&]
    {
        int n = 0;
        for (auto& track : engine->getTracks())
            n += track.getNumTrackEffects();
        return n;
    }();
}

/** Per-block timings and allocation counts of a rendering function. */
struct BlockMeasure
{
    std::vector<double> times;
    std::size_t allocations = 0, blocks = 0;

    template <typename Render>
    void measure (benchmark::State& state, Render&& render)
    {
        times.reserve (1 << 20);
        for (auto _ : state)
        {
            ktr::test::HeapCounter::Scope counting;
            const auto t0 = std::chrono::steady_clock::now();
            render();
            const auto t1 = std::chrono::steady_clock::now();
            allocations += counting.allocations();
            if (times.size() < times.capacity())
                times.push_back (std::chrono::duration<double> (t1 - t0).count());
            ++blocks;
        }
    }

    void report (benchmark::State& state)
    {
        const auto p = percentilesOf (times);
        addBudgetCounters (state, p, budgetSeconds);
        state.counters["p99_vs_target_25pct"] = p.p99 / budgetSeconds / 0.25;
        state.counters["allocations_per_block"] = blocks > 0 ? (double) allocations / (double) blocks : 0.0; // malloc, calloc, realloc and new
    }
};

/** The benchmarks' 32-track project (bench/DawClipProject.h), the loop over 16 beats.
    Argument 1 adds the pedals: a Compressor on every track, and a Reverb clip chain on each
    audio track's clip (run under the FX mutex try inside the clip step); argument 0 runs the
    project dry. */
void BM_DawCallback_ClipProject (benchmark::State& state)
{
    DawClipProject project (sampleRate, blockSize, DawClipProject::audioTracks, state.range (0) != 0);
    auto& engine = project.engine;
    bool handled = false;

    handleDawCommand (*engine, "dawSetLoopRegion", { 0.0, 16.0 }, handled);
    handleDawCommand (*engine, "dawSetLoopEnabled", { true }, handled);
    handleDawCommand (*engine, "dawPlay", {}, handled);

    std::vector<float> left (blockSize), right (blockSize);
    float* outputs[] = { left.data(), right.data() };
    const juce::AudioIODeviceCallbackContext context {};
    std::size_t rendered = 0;

    // Real time for the first second, so the readers' disk thread sees the timing it would.
    auto render = [&]
    {
        engine->audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, blockSize, context);
        benchmark::DoNotOptimize (left.data());
    };

    for (int i = 0; i < 375; ++i)
    {
        render();
        std::this_thread::sleep_for (std::chrono::microseconds (2667));
    }

    BlockMeasure measure;
    measure.measure (state, [&] { render(); ++rendered; });
    measure.report (state);

    int activeVoices = 0;
    for (auto& track : engine->getTracks())
        for (int v = 0; v < track.getNumVoices(); ++v)
            activeVoices += track.getVoice (v)->isVoiceActive() ? 1 : 0;
    state.counters["active_voices"] = activeVoices;

    int trackEffects = 0, clipChains = 0;
    for (auto& track : engine->getTracks())
    {
        trackEffects += track.getNumTrackEffects();
        for (int id = 1; id <= 2; ++id)
            clipChains += track.getNumClipEffects (id) > 0 ? 1 : 0;
    }
    state.counters["track_effects"] = trackEffects;
    state.counters["clip_chains"] = clipChains;
}

/** The events of one block of a 600 s imported song (one clip), near its start and near its
    end: the walk starts at the block, so the cost must not grow with the position (target:
    end within 1.2x of start). The same walk from the first note is the reference. */
void BM_MidiClipRender_SongPosition (benchmark::State& state)
{
    DawMidiClip song;
    song.length = 1200.0; // 600 s at 120 BPM
    for (int k = 0; k < 1200 * 8; ++k)
        song.notes.push_back ({ k * 0.125, k % 16 == 0 ? 4.0 : 0.2, 36 + k % 48, 100, 0.0f });
    song.prepareNotes();
    auto fromFirst = song;
    fromFirst.maxNoteLength = 1.0e12;

    const auto samplesPerBeat = sampleRate / 2.0;
    const auto blockBeats = blockSize / samplesPerBeat;
    juce::MidiBuffer buffer;
    buffer.ensureSize (8192);

    const auto timeAt = [&] (const DawMidiClip& clip, double beat)
    {
        std::vector<double> t;
        for (int r = 0; r < 20000; ++r)
        {
            buffer.clear();
            const auto b0 = beat + (r % 64) * blockBeats;
            const auto t0 = std::chrono::steady_clock::now();
            clip.render (buffer, b0, b0 + blockBeats, samplesPerBeat, blockSize);
            t.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
            benchmark::DoNotOptimize (buffer.data.begin());
        }
        return percentilesOf (t).p50;
    };

    // "Start" is 4 s in, where the notes that can still end in a block (the longest note's
    // reach, 4 beats) are as many as anywhere later; the very first block, with fewer notes
    // behind it, is reported beside it.
    double first = 0, start = 0, end = 0, linearEnd = 0;
    for (auto _ : state)
    {
        first = timeAt (song, 0.0);
        start = timeAt (song, 8.0);
        end = timeAt (song, 1190.0);
        linearEnd = timeAt (fromFirst, 1190.0);
    }

    state.counters["first_block_p50_ns"] = first * 1.0e9;
    state.counters["start_p50_ns"] = start * 1.0e9;
    state.counters["end_p50_ns"] = end * 1.0e9;
    state.counters["end_vs_start"] = start > 0 ? end / start : 0.0;
    state.counters["end_vs_start_target_1_2"] = start > 0 ? end / start / 1.2 : 0.0;
    state.counters["walk_from_first_note_end_vs_start"] = start > 0 ? linearEnd / start : 0.0;
}
} // namespace

BENCHMARK (BM_DawCallback_32Tracks2Voices)->ArgName ("compressors")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_DawCallback_ClipProject)->ArgName ("pedals")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_MidiClipRender_SongPosition)->Unit (benchmark::kMillisecond)->Iterations (1);

BENCHMARK_MAIN();
