// The pad sequencer's cost per block: bar clock, sequencing and scene advance with all 16
// channels playing dense loops (four-note chords on every sixteenth, plus a second playing pad
// per channel), at 48 kHz. Reported as a share of the block's real-time budget at p50 / p99 /
// max, for 128-sample blocks (2.67 ms) and 375-sample blocks (7.8 ms), with the events placed
// per block and the heap allocations per block in steady state.

#include "instruments/ClipPlayer.h"
#include "instruments/KTRSynthesiser.h"
#include "studio/pads/PadsEngine.h"

#include "tests/support/HeapCounter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>


namespace
{
using namespace ktr;

constexpr double sampleRate = 48000.0;

juce::MidiMessageSequence denseLoop (int baseNote, int midiChannel)
{
    juce::MidiMessageSequence loop;

    for (int step = 0; step < 16; ++step)
        for (int k = 0; k < 4; ++k)
        {
            const auto note = baseNote + 3 * k + step % 5;
            loop.addEvent (juce::MidiMessage::noteOn (midiChannel, note, (juce::uint8) 90), step * 0.125);
            loop.addEvent (juce::MidiMessage::noteOff (midiChannel, note), step * 0.125 + 0.1);
            loop.addEvent (juce::MidiMessage::controllerEvent (midiChannel, 1, step * 8), step * 0.125);
        }

    loop.addEvent (juce::MidiMessage::endOfTrack(), 2.0);
    loop.sort();
    return loop;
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

/** The sequencer with the engine's surroundings: 16 synthesisers (voiceless: the block's MIDI
    goes to the event buffers, which are what is measured), their event buffers sized as at
    device start, and 2048 unloaded pad players. */
struct SequencerRig
{
    SequencerRig()
    {
        for (auto& buffer : events)
            buffer.ensureSize (3080);

        for (int c = 0; c < PadsEngine::numChannels; ++c)
        {
            pads.replacePadLoop (c, 0, denseLoop (36 + c, c + 1));
            pads.replacePadLoop (c, 99, denseLoop (60 + c, c + 1));
            pads.pad (c, 0).playing.store (true);
            pads.pad (c, 99).playing.store (true);
        }

        pads.setProjectLoopEnabled (true);
    }

    int block (int numSamples)
    {
        for (auto& buffer : events)
            buffer.clear();

        pads.runBarClock (numSamples, sampleRate);
        pads.sequenceBlock (numSamples, sampleRate);
        pads.advanceScenes();

        int placed = 0;
        for (auto& buffer : events)
            placed += buffer.getNumEvents();
        return placed;
    }

    std::vector<KTRSynthesiser> synths = std::vector<KTRSynthesiser> (PadsEngine::numChannels);
    std::array<juce::MidiBuffer, PadsEngine::numChannels> events;
    std::vector<ClipPlayer> players = std::vector<ClipPlayer> (PadsEngine::numPads);
    std::mutex engineMutex;
    SharedText status;
    PadsEngine pads { { synths.data(), events.data(), players.data(), engineMutex, status } };
};

void BM_PadSequencer_16ChannelsDenseLoops (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto budgetSeconds = blockSize / sampleRate;
    SequencerRig rig;

    for (int i = 0; i < 512; ++i) // into steady state, through several pass ends
        rig.block (blockSize);

    std::vector<double> times;
    times.reserve (1 << 20);
    std::size_t allocations = 0, blocks = 0, placed = 0;

    for (auto _ : state)
    {
        ktr::test::HeapCounter::Scope counting;
        const auto t0 = std::chrono::steady_clock::now();
        placed += (std::size_t) rig.block (blockSize);
        const auto t1 = std::chrono::steady_clock::now();
        allocations += counting.allocations();

        if (times.size() < times.capacity())
            times.push_back (std::chrono::duration<double> (t1 - t0).count());

        ++blocks;
    }

    const auto t = percentilesOf (times);
    state.counters["p50_of_budget"] = t.p50 / budgetSeconds;
    state.counters["p99_of_budget"] = t.p99 / budgetSeconds;
    state.counters["max_of_budget"] = t.max / budgetSeconds;
    state.counters["events_per_block"] = blocks > 0 ? (double) placed / (double) blocks : 0.0;
    state.counters["allocs_per_block"] = blocks > 0 ? (double) allocations / (double) blocks : 0.0;
}
} // namespace

BENCHMARK (BM_PadSequencer_16ChannelsDenseLoops)->Arg (128)->Arg (375)->Unit (benchmark::kMicrosecond)->MinTime (1.0);

BENCHMARK_MAIN();
