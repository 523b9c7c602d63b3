// Clip player costs:
// - BM_ClipPlayerRender: one streaming player rendering 512-sample blocks at 48 kHz, per output
//   sample; "budget_fraction" is the share of the real-time budget of one block (10.67 ms)
//   that one player takes, and "vs_bare_resampler" compares it with the bare cost of the two
//   Lagrange interpolators over the same frames in memory, measured in the same run.
// - BM_DiskThreadIdle: the disk thread's CPU, as a fraction of one core, while 200 loaded
//   players sit idle (target: near zero), against 200 of JUCE's BufferingAudioReader on the
//   same files measured in the same run ("vs_juce_buffering").
#include "instruments/AudioFormats.h"
#include "instruments/ClipPlayer.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr double deviceRate = 48000.0;
constexpr int blockSize = 512;

// Two stereo 24-bit WAV files in a temporary folder with a random name, so parallel runs do not
// collide. The folder and its contents are deleted with the object.
class BenchFiles
{
public:
    BenchFiles()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("ktr_clip_bench_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        folder.createDirectory();
        longFile = write ("long.wav", 12.0);
        shortFile = write ("short.wav", 2.0);
    }

    ~BenchFiles() { folder.deleteRecursively(); }

    juce::File longFile, shortFile;

private:
    juce::File write (const juce::String& name, double seconds)
    {
        const auto file = folder.getChildFile (name);
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::WavAudioFormat wav;
        // The writer takes over the stream once it is created, so the unique_ptr must let go of it
        // or it would be deleted twice.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
        stream.release();

        // At 48 kHz the 12 s file has 576000 frames and the 2 s file 96000.
        const auto frames = (int) (seconds * 48000.0);
        juce::AudioBuffer<float> buffer (2, frames);

        for (int i = 0; i < frames; ++i)
        {
            const auto v = (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 48000.0));
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, -v);
        }

        // The WAV header is completed when the writer is destroyed, which happens as this method
        // returns.
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        return file;
    }

    juce::File folder;
};

BenchFiles& files()
{
    // Created at first use, shared by both benchmarks and cleaned up at normal program exit.
    static BenchFiles f;
    return f;
}

// Reads the CPU time the given thread has used so far, not the caller's. The thread must be
// running for its handle to be valid; a failed clock call gives 0.
double threadCpuSeconds (const juce::Thread& thread)
{
    clockid_t clock {};
    timespec now {};

    if (pthread_getcpuclockid ((pthread_t) thread.getThreadId(), &clock) != 0 || clock_gettime (clock, &now) != 0)
        return 0.0;

    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

/** Seconds per block of the bare resampling the player cannot avoid. */
double bareResamplerSecondsPerBlock (double ratio)
{
    juce::AudioBuffer<float> source (2, 65536), out (2, blockSize);
    // The fixed seed gives each run the same noise.
    juce::Random random (1);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (ch, i, random.nextFloat() - 0.5f);

    juce::LagrangeInterpolator left, right;
    constexpr int blocks = 20000;
    const auto started = std::chrono::steady_clock::now();
    int offset = 0;

    for (int b = 0; b < blocks; ++b)
    {
        // Goes back to the start before a block could read past the source. At ratio 2 a block
        // needs 1024 frames plus 16 spare, so the wrap comes once the offset exceeds 64496.
        if (offset + (int) (blockSize * ratio) + 16 > source.getNumSamples())
            offset = 0;

        // Both interpolators start in the same state and get the same ratio and block size, so the
        // frames used by the left one advance the offset for both.
        const auto used = left.processAdding (ratio, source.getReadPointer (0, offset), out.getWritePointer (0), blockSize, 0.7f);
        right.processAdding (ratio, source.getReadPointer (1, offset), out.getWritePointer (1), blockSize, 0.7f);
        offset += used;
        // Keeps the compiler from dropping output that nothing else reads.
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }

    return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count() / blocks;
}

// Arg: speed in percent (100 = unity; 50 = twice as many source frames per sample).
void BM_ClipPlayerRender (benchmark::State& state)
{
    // Speeds of 100, 50 and 200 percent give 1.0, 0.5 and 2.0, which become resampling ratios of
    // 1, 2 and 0.5 for the bare comparison below.
    const auto speed = (double) state.range (0) / 100.0;
    juce::AudioFormatManager formats;
    ktr::registerAudioFormats (formats);
    juce::TimeSliceThread disk ("KTR Pad Disk");
    disk.startThread (juce::Thread::Priority::low);

    {
        // The inner scope destroys the player while the disk thread it was loaded with still
        // exists and runs.
        ktr::ClipPlayer player;
        player.load (formats, disk, files().longFile);
        player.trimStart = 2.0;
        player.trimLength = 8.0;
        player.speed = speed;
        player.pan = 0.3f;
        player.fadeIn = 0.1;
        player.fadeOut = 0.1;
        player.start();

        juce::AudioBuffer<float> out (2, blockSize);
        // This clock covers the whole loop, so the clearing of the buffer counts towards the
        // player's time.
        const auto started = std::chrono::steady_clock::now();
        juce::int64 blocks = 0;

        for (auto _ : state)
        {
            out.clear();
            player.renderAdding (out, blockSize, deviceRate);
            benchmark::DoNotOptimize (out.getReadPointer (0));
            ++blocks;
        }

        // The maximum with 1 avoids a division by zero if no block was rendered.
        const auto secondsPerBlock = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count()
                                     / (double) juce::jmax ((juce::int64) 1, blocks);
        const auto bare = bareResamplerSecondsPerBlock (48000.0 / deviceRate / speed);

        state.counters["ns_per_sample"] = secondsPerBlock / blockSize * 1e9;
        // A block taking 0.1067 ms out of its 10.67 ms would give 0.01.
        state.counters["budget_fraction"] = secondsPerBlock / (blockSize / deviceRate);
        state.counters["vs_bare_resampler"] = secondsPerBlock / bare;
    }

    disk.stopThread (2000);
}
BENCHMARK (BM_ClipPlayerRender)->Arg (100)->Arg (50)->Arg (200)->Unit (benchmark::kMicrosecond);

/** The disk thread's share of one core over a wall interval. */
double diskCpuFraction (const juce::Thread& disk, int milliseconds)
{
    const auto cpuBefore = threadCpuSeconds (disk);
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
    // The wall time is measured because a sleep may last longer than asked. For example, 5 ms of
    // CPU over 500 ms gives 0.01.
    const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count();
    return (threadCpuSeconds (disk) - cpuBefore) / wall;
}

// Arg 0: short files (2 s, read whole); 1: long files (12 s, streaming).
void BM_DiskThreadIdle (benchmark::State& state)
{
    constexpr int numPlayers = 200;
    const auto& file = state.range (0) == 0 ? files().shortFile : files().longFile;
    juce::AudioFormatManager formats;
    ktr::registerAudioFormats (formats);

    // Reference: JUCE's buffering reader, as the players were built before.
    double juceFraction = 0.0;
    {
        // The reference has its own thread, stopped before the players' thread starts, so neither
        // load shows up in the other's CPU time.
        juce::TimeSliceThread disk ("KTR Pad Disk");
        disk.startThread (juce::Thread::Priority::low);
        std::vector<std::unique_ptr<juce::BufferingAudioReader>> readers;

        for (int i = 0; i < numPlayers; ++i)
        {
            // The buffering reader owns the reader passed to it. Its 262144 frames are about 5.5 s
            // at 48 kHz, so the short file fits whole and the long one does not.
            readers.push_back (std::make_unique<juce::BufferingAudioReader> (formats.createReaderFor (file), disk, 262144));
            // The first read may wait up to 2 s for the disk thread to deliver data; afterwards
            // the timeout of 0 makes reads return without waiting.
            readers.back()->setReadTimeout (2000);
            juce::AudioBuffer<float> first (2, 2048);
            readers.back()->read (&first, 0, 2048, 0, true, true);
            readers.back()->setReadTimeout (0);
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1500)); // let the buffers fill
        juceFraction = diskCpuFraction (disk, 1000);
        // The readers are clients of this thread and unregister when destroyed, so they must go
        // before it does.
        readers.clear();
        disk.stopThread (2000);
    }

    juce::TimeSliceThread disk ("KTR Pad Disk");
    disk.startThread (juce::Thread::Priority::low);
    {
        std::vector<std::unique_ptr<ktr::ClipPlayer>> players;

        for (int i = 0; i < numPlayers; ++i)
        {
            players.push_back (std::make_unique<ktr::ClipPlayer>());
            players.back()->load (formats, disk, file);
        }

        // The same settling time as for the reference keeps the loading work out of the idle
        // figure.
        std::this_thread::sleep_for (std::chrono::milliseconds (1500));
        double total = 0.0;
        int measured = 0;

        for (auto _ : state)
        {
            // Each iteration watches the thread for about half a second; the four fractions are
            // averaged below.
            const auto fraction = diskCpuFraction (disk, 500);
            total += fraction;
            ++measured;
            // Manual timing reports the nominal interval, so the benchmark's own time column says
            // nothing about cost; the counters carry the result.
            state.SetIterationTime (0.5);
        }

        const auto ours = total / juce::jmax (1, measured);
        state.counters["disk_cpu_fraction"] = ours;
        state.counters["juce_buffering_fraction"] = juceFraction;
        // A reference of zero, which a failed clock read can also produce, gives 0 instead of a
        // division by zero.
        state.counters["vs_juce_buffering"] = juceFraction > 0 ? ours / juceFraction : 0.0;
        // Read before the players are cleared, so it counts the clients still registered while
        // they sit idle.
        state.counters["disk_clients_left"] = disk.getNumClients();
        players.clear();
    }
    disk.stopThread (2000);
}
BENCHMARK (BM_DiskThreadIdle)->Arg (0)->Arg (1)->UseManualTime()->Iterations (4)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
