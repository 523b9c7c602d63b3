#pragma once

// What the callback benchmarks share: the per-block time figures, reported as fractions of the
// block's real-time budget, a looping tone to hold notes with, and a device that only reports a
// rate and a block size (the engine prepares on it as on a real one; blocks are then rendered by
// calling the callback directly).

#include "instruments/KTRSound.h"
#include "studio/StudioEngine.h"

#include <benchmark/benchmark.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace ktr::bench
{
struct Percentiles
{
    double p50 = 0, p99 = 0, max = 0;
};

/** Sorts `seconds` in place and reads the 50th and 99th percentiles and the maximum. */
inline Percentiles percentilesOf (std::vector<double>& seconds)
{
    if (seconds.empty())
        return {};

    std::sort (seconds.begin(), seconds.end());
    auto at = [&] (double q) { return seconds[(size_t) std::min ((double) seconds.size() - 1, q * (double) seconds.size())]; };
    return { at (0.5), at (0.99), seconds.back() };
}

/** The p50 / p99 / max block times as fractions of the budget of one block. */
inline void addBudgetCounters (benchmark::State& state, const Percentiles& p, double budgetSeconds)
{
    state.counters["p50_of_budget"] = p.p50 / budgetSeconds;
    state.counters["p99_of_budget"] = p.p99 / budgetSeconds;
    state.counters["max_of_budget"] = p.max / budgetSeconds;
}

/** A mono 220 Hz tone at 48 kHz, one second long, that loops for as long as a note is held, on
    every key (root 57). */
inline KTRSound::Ptr makeLoopingTone()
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

/** Two inputs and a stereo output at one rate and block size. */
class BenchDevice final : public juce::AudioIODevice
{
public:
    BenchDevice (double rate, int block) : juce::AudioIODevice ("bench", "bench"), sampleRate (rate), blockSize (block) {}
    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "1", "2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    const double sampleRate;
    const int blockSize;
};

/** A studio engine started on a BenchDevice, every channel synth holding the looping tone (added
    under the engine mutex, as the loaders do). */
struct BenchStudio
{
    BenchStudio (double rate, int block) : device (rate, block)
    {
        engine->audioDeviceAboutToStart (&device);
        for (int c = 0; c < StudioEngine::numChannels; ++c)
        {
            const std::lock_guard<std::mutex> hold (engine->getEngineMutex());
            engine->getChannelSynth (c).addSound (sound);
        }
    }

    std::unique_ptr<StudioEngine> engine = std::make_unique<StudioEngine>();
    BenchDevice device;
    KTRSound::Ptr sound = makeLoopingTone();
};
} // namespace ktr::bench
