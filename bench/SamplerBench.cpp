// Cost of the sampler per voice per output sample, against JUCE's own juce::SamplerVoice playing
// the same notes of the same sample in the same run, and the heap allocations of the render path.
//
//   ktr_ns / juce_ns   nanoseconds per voice per output sample of each synthesiser
//   ratio              ktr_ns / juce_ns (target: at most 2)
//   ktr_allocs         heap allocations per rendered block in KTRSynthesiser (target: 0)
//
// Arguments: voices (1, 8, 32), block size (64 .. 1024), and the work mode: 0 = the voices' plain
// path (the state every note starts in), 1 = with the controller filter and the vibrato running,
// 2 = the filter alone, 3 = the vibrato alone.
#include "instruments/KTRSampleData.h"
#include "instruments/KTRSound.h"
#include "instruments/KTRSynthesiser.h"
#include "instruments/KTRVoice.h"

#include "tests/support/HeapCounter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>


//==============================================================================
namespace
{
constexpr double sampleRate = 44100.0;
constexpr int sampleFrames = 4 * 44100;
constexpr int restartEverySamples = 65536; // before the highest note runs out of sample

/** A 4 s stereo tone written as a 16-bit WAV in memory, the way sample files arrive. */
juce::MemoryBlock stereoSampleWav()
{
    juce::AudioBuffer<float> audio (2, sampleFrames);

    for (int i = 0; i < sampleFrames; ++i)
    {
        const auto t = i / sampleRate;
        audio.setSample (0, i, 0.3f * (float) (std::sin (2 * juce::MathConstants<double>::pi * 220.0 * t) + 0.3 * std::sin (2 * juce::MathConstants<double>::pi * 1320.0 * t)));
        audio.setSample (1, i, 0.3f * (float) (std::sin (2 * juce::MathConstants<double>::pi * 221.0 * t)));
    }

    juce::MemoryBlock block;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (block, false), sampleRate, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, sampleFrames);
    writer.reset();
    return block;
}

std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::MemoryBlock& wav)
{
    juce::WavAudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (new juce::MemoryInputStream (wav, false), true));
}

struct Pair
{
    Pair (int numVoices, int workMode)
    {
        const auto wav = stereoSampleWav();
        juce::BigInteger allNotes;
        allNotes.setRange (0, 128, true);

        {
            auto reader = readerFor (wav);
            juceSynth.addSound (new juce::SamplerSound ("tone", *reader, allNotes, 60, 0.001, 0.1, 10.0));
        }

        {
            auto reader = readerFor (wav);
            ktr::SfzRegion region;
            region.ampeg_attack = 0.001;
            region.ampeg_release = 0.1;
            ktrSynth.addSound (new ktr::KTRSound (*reader, allNotes, 60, region, {}, ktr::KTRSampleData::createFromReader (*reader)));
        }

        for (int i = 0; i < numVoices; ++i)
        {
            juceSynth.addVoice (new juce::SamplerVoice());
            ktrSynth.addVoice (new ktr::KTRVoice (&ktrSynth));
        }

        juceSynth.setCurrentPlaybackSampleRate (sampleRate);
        ktrSynth.setCurrentPlaybackSampleRate (sampleRate);
        voices = numVoices;
        mode = workMode;
    }

    void restartNotes()
    {
        juceSynth.allNotesOff (0, false);
        ktrSynth.allNotesOff (0, false);

        for (int i = 0; i < voices; ++i)
        {
            const auto note = 44 + (i * 7) % 32; // spread over 2.7 octaves around the root
            juceSynth.noteOn (1, note, 0.8f);
            ktrSynth.noteOn (1, note, 0.8f);
        }

        if (mode == 1 || mode == 2)
        {
            ktrSynth.handleController (1, 74, 80);  // controller low-pass at ~2.9 kHz
            ktrSynth.handleController (1, 71, 40);  // with some resonance
        }

        if (mode == 1 || mode == 3)
            ktrSynth.handleController (1, 1, 64);   // vibrato at half depth
    }

    juce::Synthesiser juceSynth;
    ktr::KTRSynthesiser ktrSynth;
    int voices = 1;
    int mode = 0;
};

using Clock = std::chrono::steady_clock;

void BM_SamplerVoices (benchmark::State& state)
{
    const auto numVoices = (int) state.range (0);
    const auto blockSize = (int) state.range (1);
    Pair pair (numVoices, (int) state.range (2));

    juce::AudioBuffer<float> juceOut (2, blockSize), ktrOut (2, blockSize);
    const juce::MidiBuffer noEvents;
    const auto blocksPerBatch = juce::jmax (1, 2048 / blockSize); // keeps clock reads off the figures
    const auto batchesPerRestart = juce::jmax (1, restartEverySamples / (blockSize * blocksPerBatch));

    double juceSeconds = 0.0, ktrSeconds = 0.0;
    std::size_t ktrAllocations = 0, renderedBlocks = 0;
    int batch = 0;
    pair.restartNotes();

    for (auto _ : state)
    {
        if (++batch == batchesPerRestart)
        {
            batch = 0;
            pair.restartNotes();
        }

        const auto juceStart = Clock::now();

        for (int b = 0; b < blocksPerBatch; ++b)
        {
            juceOut.clear();
            pair.juceSynth.renderNextBlock (juceOut, noEvents, 0, blockSize);
        }

        const auto ktrStart = Clock::now();
        {
            ktr::test::HeapCounter::Scope counting;

            for (int b = 0; b < blocksPerBatch; ++b)
            {
                ktrOut.clear();
                pair.ktrSynth.renderNextBlock (ktrOut, noEvents, 0, blockSize);
            }

            ktrAllocations += counting.allocations();
        }
        const auto ktrEnd = Clock::now();

        juceSeconds += std::chrono::duration<double> (ktrStart - juceStart).count();
        ktrSeconds += std::chrono::duration<double> (ktrEnd - ktrStart).count();
        renderedBlocks += (std::size_t) blocksPerBatch;
        benchmark::DoNotOptimize (juceOut.getReadPointer (0));
        benchmark::DoNotOptimize (ktrOut.getReadPointer (0));
    }

    const auto voiceSamples = (double) renderedBlocks * blockSize * numVoices;
    const auto juceNs = juceSeconds * 1e9 / voiceSamples;
    const auto ktrNs = ktrSeconds * 1e9 / voiceSamples;
    state.counters["juce_ns"] = juceNs;
    state.counters["ktr_ns"] = ktrNs;
    state.counters["ratio"] = ktrNs / juceNs;
    state.counters["ktr_allocs"] = (double) ktrAllocations / (double) juce::jmax ((std::size_t) 1, renderedBlocks);
}

void voiceAndBlockSizes (benchmark::internal::Benchmark* b)
{
    for (const int mode : { 0, 1, 2, 3 })
        for (const int voices : { 1, 8, 32 })
            for (const int block : { 64, 128, 256, 512, 1024 })
                b->Args ({ voices, block, mode });
}
} // namespace

BENCHMARK (BM_SamplerVoices)->Apply (voiceAndBlockSizes)->ArgNames ({ "voices", "block", "work" });

BENCHMARK_MAIN();
