// The offline render of the benchmarks' 32-track project (bench/DawClipProject.h: 24 MIDI
// tracks with two voices each from clips, 8 audio tracks streaming 20 s stereo files), at
// 48 kHz into a sink that keeps nothing:
//   - BM_DawOfflineRender_ClipProject: rendered seconds per second of wall time (target >= 20x
//     real time), reported as x_real_time and as the ratio to the target.
//   - BM_DawOfflineRender_MidiTrackCost: the project's MIDI tracks alone, rendered by the
//     export (A), against the same 24 synthesisers fed the same events directly (B: each clip's
//     events per 1024-sample block, collected beforehand, then renderNextBlock), A and B
//     interleaved run by run; the cost per track of A over B at the minimum and the median of
//     the runs (target within 1.2x).

#include "bench/BenchSupport.h"
#include "bench/DawClipProject.h"
#include "daw/export/DawOfflineRender.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
using namespace ktr;
using namespace ktr::bench;

constexpr double sampleRate = 48000.0;

DawOfflineRender::Sink discardingSink (juce::int64& totalOut)
{
    DawOfflineRender::Sink sink;
    sink.open = [&totalOut] (double, juce::int64 total) { totalOut = total; return true; };
    sink.write = [] (const juce::AudioBuffer<float>& block, int) { benchmark::DoNotOptimize (block.getReadPointer (0)); return true; };
    return sink;
}

double secondsOf (const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
}

void BM_DawOfflineRender_ClipProject (benchmark::State& state)
{
    DawClipProject project (sampleRate, 128);
    juce::int64 total = 0;
    const auto sink = discardingSink (total);
    double wall = 0.0, rendered = 0.0;
    bool ok = true;

    for (auto _ : state)
    {
        wall += secondsOf ([&] { ok = project.engine->getOfflineRender().renderProject (sink) && ok; });
        rendered += (double) total / sampleRate;
    }

    const auto factor = wall > 0.0 ? rendered / wall : 0.0;
    state.counters["rendered_seconds_per_run"] = (double) total / sampleRate;
    state.counters["x_real_time"] = factor;
    state.counters["x_real_time_vs_target_20"] = factor / 20.0;
    state.counters["all_renders_ok"] = ok ? 1.0 : 0.0;
}

void BM_DawOfflineRender_MidiTrackCost (benchmark::State& state)
{
    DawClipProject project (sampleRate, 128, 0);
    juce::int64 total = 0;
    const auto sink = discardingSink (total);
    project.engine->getOfflineRender().renderProject (sink); // warms up and measures the length

    // B: the same synthesisers (one voice set and sound each, as a track has) and, per block,
    // the events each track's clip gives that block.
    constexpr int blockSamples = DawOfflineRender::blockSamples;
    const auto samplesPerBeat = 60.0 / 120.0 * sampleRate;
    const auto numBlocks = (int) ((total + blockSamples - 1) / blockSamples);

    std::vector<std::unique_ptr<KTRSynthesiser>> synths;
    std::vector<std::vector<juce::MidiBuffer>> events ((size_t) DawClipProject::midiTracks);

    for (int t = 0; t < DawClipProject::midiTracks; ++t)
    {
        auto& synth = *synths.emplace_back (std::make_unique<KTRSynthesiser>());
        for (int v = 0; v < DawTrack::numVoices; ++v)
            synth.addVoice (new KTRVoice (&synth));
        synth.setCurrentPlaybackSampleRate (sampleRate);
        synth.addSound (project.sound);

        const auto clip = DawClipProject::midiClipOf (t);
        auto& blocks = events[(size_t) t];
        blocks.resize ((size_t) numBlocks);
        for (int b = 0; b < numBlocks; ++b)
        {
            const auto from = (juce::int64) b * blockSamples;
            const auto n = (int) std::min<juce::int64> (blockSamples, total - from);
            clip.render (blocks[(size_t) b], (double) from / samplesPerBeat, (double) (from + n) / samplesPerBeat, samplesPerBeat, n);
        }
    }

    juce::AudioBuffer<float> out (2, blockSamples);
    const auto feedDirectly = [&]
    {
        for (int b = 0; b < numBlocks; ++b)
        {
            const auto n = (int) std::min<juce::int64> (blockSamples, total - (juce::int64) b * blockSamples);
            for (int t = 0; t < DawClipProject::midiTracks; ++t)
            {
                out.clear();
                synths[(size_t) t]->renderNextBlock (out, events[(size_t) t][(size_t) b], 0, n);
            }
            benchmark::DoNotOptimize (out.getReadPointer (0));
        }
        for (auto& synth : synths)
            synth->allNotesOff (0, false);
    };

    std::vector<double> exportRuns, directRuns;

    for (auto _ : state)
    {
        exportRuns.push_back (secondsOf ([&] { project.engine->getOfflineRender().renderProject (sink); }));
        directRuns.push_back (secondsOf (feedDirectly));
    }

    const auto a = percentilesOf (exportRuns), b = percentilesOf (directRuns);
    const auto minA = exportRuns.front(), minB = directRuns.front(); // sorted by percentilesOf
    const auto perTrack = [] (double seconds) { return seconds / DawClipProject::midiTracks * 1.0e3; };

    state.counters["export_ms_per_track_min"] = perTrack (minA);
    state.counters["direct_ms_per_track_min"] = perTrack (minB);
    state.counters["export_vs_direct_min"] = minB > 0 ? minA / minB : 0.0;
    state.counters["export_vs_direct_median"] = b.p50 > 0 ? a.p50 / b.p50 : 0.0;
    state.counters["median_vs_target_1_2"] = b.p50 > 0 ? a.p50 / b.p50 / 1.2 : 0.0;
}
} // namespace

BENCHMARK (BM_DawOfflineRender_ClipProject)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_DawOfflineRender_MidiTrackCost)->Unit (benchmark::kMillisecond)->Iterations (15);

BENCHMARK_MAIN();
