// "encodeWavToMp3" against Debian's `lame -b 192 -m s -q 2 --noreplaygain` on the same WAV (60 s,
// stereo, 16 bits, 44.1 kHz; the same libmp3lame does the encoding in both). Reports both
// wall-clock times and speed_ratio = lame's time / ours (the budget: at least 0.9).

#include "studio/export/WavToMp3.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>

namespace
{
using Clock = std::chrono::steady_clock;

// Every call names the same folder, so the files in it keep fixed paths and a later run meets
// those left by an earlier one. Creating a folder that already exists changes nothing.
juce::File benchFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ktr_bench_mp3");
    folder.createDirectory();
    return folder;
}

// Left carries 220 Hz and right 330 Hz, each with a partial wandering around 3 kHz, so the two
// channels differ. The sum peaks at 0.3 x 1.5 = 0.45, well below clipping in 16 bits.
juce::File makeSourceWav()
{
    const auto wav = benchFolder().getChildFile ("source.wav");
    constexpr double rate = 44100.0;
    constexpr int frames = 60 * 44100;
    juce::AudioBuffer<float> audio (2, frames);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / rate;
            audio.setSample (ch, i, 0.3f * (float) (std::sin (juce::MathConstants<double>::twoPi * (220.0 + 110.0 * ch) * t)
                                                    + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 3000.0 * t * (1.0 + 0.1 * std::sin (t)))));
        }

    // A JUCE file output stream appends to an existing file, so an old WAV has to go first.
    wav.deleteFile();
    juce::WavAudioFormat format;
    // The writer takes over the released stream. Its destruction on return completes the header
    // and closes the file, before either encoder opens it.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (wav.createOutputStream().release(), rate, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return wav;
}

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

void WavToMp3AgainstLame (benchmark::State& state)
{
    const auto wav = makeSourceWav();
    const auto ours = benchFolder().getChildFile ("ours.mp3");
    const auto theirs = benchFolder().getChildFile ("lame.mp3");
    double oursTotal = 0.0, lameTotal = 0.0;

    for (auto _ : state)
    {
        // The clock spans the whole call, file reading and writing included, as it does for the
        // other program.
        auto start = Clock::now();
        const auto answer = ktr::encodeWavToMp3 (wav.getFullPathName(), ours.getFullPathName(), 192, [] (const juce::String&) {});
        oursTotal += secondsSince (start);

        if (answer.isEmpty())
        {
            state.SkipWithError ("encodeWavToMp3 failed");
            return;
        }

        start = Clock::now();
        // Launching the process counts towards lame's time. A failed start, a run beyond 120 s or
        // a non-zero exit code ends the benchmark without counters.
        juce::ChildProcess lame;
        const bool ran = lame.start (juce::StringArray { "lame", "--silent", "-b", "192", "-m", "s", "-q", "2", "--noreplaygain",
                                                         wav.getFullPathName(), theirs.getFullPathName() })
                         && lame.waitForProcessToFinish (120000) && lame.getExitCode() == 0;
        lameTotal += secondsSince (start);

        if (! ran)
        {
            state.SkipWithError ("the lame program did not run (Debian package lame)");
            return;
        }
    }

    const auto n = (double) state.iterations();
    state.counters["ours_s"] = oursTotal / n;
    state.counters["lame_s"] = lameTotal / n;
    // Above 1 ours is faster: 3.0 s against 2.5 s gives 1.2.
    state.counters["speed_ratio"] = lameTotal / oursTotal;
    state.counters["ours_bytes"] = (double) ours.getSize();
    state.counters["lame_bytes"] = (double) theirs.getSize();
}

// Real time is needed because lame works in a child process, whose CPU time this process's clock
// does not show.
BENCHMARK (WavToMp3AgainstLame)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
