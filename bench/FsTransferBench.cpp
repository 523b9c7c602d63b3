// The page's big file operations against the command-line tools that do the same job, side by
// side on the same files in the same run:
//   - download and upload of a 200 MB file from a local HTTP server (tests/app/transfer_server.js
//     on 127.0.0.1) against the curl command line; budget: at least 0.8x curl's speed, and the
//     download's memory flat (its peak independent of the file's size);
//   - Base64 read and write of a 50 MB file against coreutils base64.
// Each benchmark times our command (manual time) and reports, measured in the same iteration:
//   peer_s            the peer tool's wall time for the same work (a whole process: its start-up
//                     is a few milliseconds, small against these sizes; curl -T streams the upload
//                     from the file, as ours does)
//   speed_vs_peer     peer time / our time (1.0 = as fast as the peer, 0.8 = the budget's floor)
//   peak_x_file       our peak memory growth while the command ran, as a multiple of the file size
//   peer_peak_x_file  the peer's peak resident memory, as a multiple of the file size
//   blocked_ms        (Base64) how long the message thread is blocked: the synchronous command's
//                     whole duration, since it runs inside the router's chain
// Run: build/release/bench/ktr_bench_FsTransferBench (the files go to the temporary folder; HOME
// points at a scratch folder while it runs).
#include "app/FsCommands.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

juce::int64 statusKb (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::atoll (line.c_str() + std::strlen (field));

    return 0;
}

/** Peak memory growth of this process over a scope, through the kernel's resettable high-water mark. */
struct PeakMemory
{
    juce::int64 startKb;

    PeakMemory()
    {
        std::ofstream ("/proc/self/clear_refs") << "5";
        startKb = statusKb ("VmRSS:");
    }

    double growthBytes() const { return (double) juce::jmax ((juce::int64) 0, statusKb ("VmHWM:") - startKb) * 1024.0; }
};

struct PeerRun
{
    double seconds = 0;
    double peakBytes = 0;
    int exitCode = -1;
};

juce::int64 peakKbOf (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::atoll (line.c_str() + 6);

    return 0;
}

/** Runs a command line tool (no shell), its output into outputFile when given; wall time and its
    peak memory, read from its own high-water mark while it runs (the rusage of a spawned child
    also counts this process's memory at the spawn). */
PeerRun runPeer (const juce::StringArray& args, const juce::File& outputFile = {})
{
    std::vector<std::string> texts;
    for (const auto& a : args)
        texts.push_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& t : texts)
        argv.push_back (t.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    if (outputFile != juce::File())
        posix_spawn_file_actions_addopen (&actions, 1, outputFile.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);

    PeerRun run;
    pid_t pid = 0;
    const auto start = Clock::now();

    if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        juce::int64 peakKb = 0;

        while (waitpid (pid, &status, WNOHANG) == 0)
        {
            peakKb = juce::jmax (peakKb, peakKbOf (pid));
            usleep (500);
        }

        run.seconds = std::chrono::duration<double> (Clock::now() - start).count();
        run.peakBytes = (double) peakKb * 1024.0;
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    posix_spawn_file_actions_destroy (&actions);
    return run;
}

void writeVariedBytes (const juce::File& file, juce::int64 size)
{
    if (file.getSize() == size)
        return;

    juce::FileOutputStream out (file);
    out.setPosition (0);
    out.truncate();
    juce::Random random (19);
    juce::HeapBlock<juce::uint32> block (1 << 18);

    for (juce::int64 done = 0; done < size;)
    {
        for (int i = 0; i < (1 << 18); ++i)
            block[i] = (juce::uint32) random.nextInt();

        const auto n = (size_t) juce::jmin ((juce::int64) (1 << 20), size - done);
        out.write (block.get(), n);
        done += (juce::int64) n;
    }
}

/** The files, the scratch home folder and the local server, made once for the whole run. */
struct BenchPlace
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ktr-fs-bench");
    juce::File big = folder.getChildFile ("served-200MB.bin");
    juce::File medium = folder.getChildFile ("file-50MB.bin");
    juce::File home = folder.getChildFile ("home");
    juce::ChildProcess server;
    juce::String address;

    static constexpr juce::int64 bigSize = 200 * 1000 * 1000;
    static constexpr juce::int64 mediumSize = 50 * 1000 * 1000;

    BenchPlace()
    {
        folder.createDirectory();
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        writeVariedBytes (big, bigSize);
        writeVariedBytes (medium, mediumSize);

        const auto script = juce::File (KTR_SOURCE_DIR).getChildFile ("tests/app/transfer_server.js");
        folder.getChildFile ("requests.jsonl").deleteFile();

        if (server.start (juce::StringArray { "node", script.getFullPathName(),
                                              folder.getChildFile ("requests.jsonl").getFullPathName(), big.getFullPathName() },
                          juce::ChildProcess::wantStdOut))
        {
            juce::String line;
            char c = 0;

            while (server.readProcessOutput (&c, 1) == 1 && c != '\n')
                line += c;

            address = "http://127.0.0.1:" + line.fromFirstOccurrenceOf ("PORT ", false, false).trim();
        }
    }

    ~BenchPlace()
    {
        server.kill();
    }

    static BenchPlace& get()
    {
        static BenchPlace place;
        return place;
    }
};

juce::var fsCommand (const juce::String& name, const juce::Array<juce::var>& params)
{
    bool handled = false;
    return ktr::handleFsCommand (name, params, {}, handled);
}

/** Sums over the iterations; the counters are their means. */
struct Figures
{
    double ours = 0, peer = 0, ourPeak = 0, peerPeak = 0, blocked = 0;
    int runs = 0;

    void add (benchmark::State& state, double ourSeconds, const PeerRun& run, double ourPeakBytes)
    {
        state.SetIterationTime (ourSeconds);
        ours += ourSeconds;
        peer += run.seconds;
        ourPeak = juce::jmax (ourPeak, ourPeakBytes);
        peerPeak = juce::jmax (peerPeak, run.peakBytes);
        ++runs;
    }

    void report (benchmark::State& state, double fileSize, bool blocksMessageThread = false) const
    {
        if (runs == 0)
            return;

        state.counters["peer_s"] = peer / runs;
        state.counters["speed_vs_peer"] = ours > 0 ? peer / ours : 0;
        state.counters["peak_x_file"] = ourPeak / fileSize;
        state.counters["peer_peak_x_file"] = peerPeak / fileSize;
        state.SetBytesProcessed ((juce::int64) (fileSize * runs));

        if (blocksMessageThread)
            state.counters["blocked_ms"] = ours / runs * 1000.0;
    }
};

void BM_Download200MB (benchmark::State& state)
{
    auto& place = BenchPlace::get();
    const auto ours = place.folder.getChildFile ("ours-download.bin");
    const auto theirs = place.folder.getChildFile ("curl-download.bin");

    Figures figures;

    for (auto _ : state)
    {
        PeakMemory peak;
        const auto start = Clock::now();
        const auto result = fsCommand ("ktr_fs_download", { place.address + "/body", ours.getFullPathName(), "bench-token" });
        const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
        const auto growth = peak.growthBytes();

        const auto peer = runPeer ({ "curl", "-s", "-f", "-H", "Authorization: Bearer bench-token",
                                     "-o", theirs.getFullPathName(), place.address + "/body" });

        if (! static_cast<bool> (result["ok"]) || ours.getSize() != BenchPlace::bigSize || peer.exitCode != 0)
            state.SkipWithError ("a download failed");

        figures.add (state, seconds, peer, growth);
    }

    figures.report (state, (double) BenchPlace::bigSize);
}
BENCHMARK (BM_Download200MB)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);

void BM_Upload200MB (benchmark::State& state)
{
    auto& place = BenchPlace::get();

    Figures figures;

    for (auto _ : state)
    {
        PeakMemory peak;
        const auto start = Clock::now();
        const auto result = fsCommand ("ktr_fs_upload", { place.address + "/upload", place.big.getFullPathName(), "bench-token", "PUT" });
        const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
        const auto growth = peak.growthBytes();

        const auto peer = runPeer ({ "curl", "-s", "-f", "-o", "/dev/null", "-H", "Authorization: Bearer bench-token",
                                     "-H", "Content-Type: application/octet-stream", "-T", place.big.getFullPathName(),
                                     place.address + "/upload" });

        if (! static_cast<bool> (result["ok"]) || peer.exitCode != 0)
            state.SkipWithError ("an upload failed");

        figures.add (state, seconds, peer, growth);
    }

    figures.report (state, (double) BenchPlace::bigSize);
}
BENCHMARK (BM_Upload200MB)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);

void BM_Base64Read50MB (benchmark::State& state)
{
    auto& place = BenchPlace::get();
    const auto theirs = place.folder.getChildFile ("coreutils.b64");

    Figures figures;

    for (auto _ : state)
    {
        double seconds = 0, growth = 0;
        bool whole = false;

        {
            PeakMemory peak;
            const auto start = Clock::now();
            const auto text = fsCommand ("ktr_fs_read", { place.medium.getFullPathName(), "base64" });
            seconds = std::chrono::duration<double> (Clock::now() - start).count();
            growth = peak.growthBytes();
            whole = text.toString().length() == (BenchPlace::mediumSize + 2) / 3 * 4;
        }

        const auto peer = runPeer ({ "base64", "-w", "0", place.medium.getFullPathName() }, theirs);

        if (! whole || peer.exitCode != 0)
            state.SkipWithError ("a Base64 read failed");

        figures.add (state, seconds, peer, growth);
    }

    figures.report (state, (double) BenchPlace::mediumSize, true);
}
BENCHMARK (BM_Base64Read50MB)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);

void BM_Base64Write50MB (benchmark::State& state)
{
    auto& place = BenchPlace::get();
    bool complete = false;
    const auto encodedFile = place.folder.getChildFile ("input.b64");
    const auto ours = place.folder.getChildFile ("ours-decoded.bin");
    const auto theirs = place.folder.getChildFile ("coreutils-decoded.bin");
    const auto text = fsCommand ("ktr_fs_read", { place.medium.getFullPathName(), "base64" }).toString();
    complete = encodedFile.replaceWithText (text);

    Figures figures;

    for (auto _ : state)
    {
        PeakMemory peak;
        const auto start = Clock::now();
        const auto result = fsCommand ("ktr_fs_write", { ours.getFullPathName(), text, "base64" });
        const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
        const auto growth = peak.growthBytes();

        const auto peer = runPeer ({ "base64", "-d", encodedFile.getFullPathName() }, theirs);

        if (! complete || ! static_cast<bool> (result["ok"]) || ours.getSize() != BenchPlace::mediumSize || peer.exitCode != 0)
            state.SkipWithError ("a Base64 write failed");

        figures.add (state, seconds, peer, growth);
    }

    figures.report (state, (double) BenchPlace::mediumSize, true);
}
BENCHMARK (BM_Base64Write50MB)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
