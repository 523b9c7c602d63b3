// Importing a MIDI file as a DAW project: a 600 s song at 120 BPM with 16 note tracks of
// 4,800 notes each (76,800 notes, 153,600 note events) plus a tempo track, written to a
// temporary file. The import (read, pair notes, clear the project, add 16 tracks and clips) must
// stay well under 100 ms; `juce::MidiFile::readFrom` of the same bytes is timed beside it.
//
// BM_MidiImportSideBySide times both in each iteration (and the program's reader alone, from
// memory) and reports the milliseconds of each and the import's time as a fraction of the
// 100 ms budget ("budgetFraction").
#include "daw/DawEngine.h"
#include "daw/import/DawMidiImport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int noteTracks = 16;
constexpr int notesPerTrack = 4800;  // 1,200 beats, four per beat
constexpr int ticksPerQuarter = 480;
constexpr double budgetMs = 100.0;

void appendVlq (Bytes& out, std::uint32_t value)
{
    Bytes b { (std::uint8_t) (value & 0x7f) };
    while ((value >>= 7) != 0)
        b.insert (b.begin(), (std::uint8_t) ((value & 0x7f) | 0x80));
    out.insert (out.end(), b.begin(), b.end());
}

void appendChunk (Bytes& out, const char* id, const Bytes& body)
{
    out.insert (out.end(), id, id + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((std::uint8_t) (body.size() >> shift));
    out.insert (out.end(), body.begin(), body.end());
}

Bytes makeFile()
{
    std::mt19937 random (7);
    Bytes file;
    appendChunk (file, "MThd", { 0, 1, 0, (std::uint8_t) (noteTracks + 1), (std::uint8_t) (ticksPerQuarter >> 8), (std::uint8_t) ticksPerQuarter });

    appendChunk (file, "MTrk", { 0, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0, 0xff, 0x58, 0x04, 4, 2, 24, 8, 0, 0xff, 0x2f, 0 });

    for (int t = 0; t < noteTracks; ++t)
    {
        Bytes notes { 0, (std::uint8_t) (0xc0 | (t % 16)), (std::uint8_t) t };
        for (int i = 0; i < notesPerTrack; ++i)
        {
            const auto note = (std::uint8_t) (36 + random() % 48);
            const auto length = (std::uint32_t) (30 + random() % 60);
            appendVlq (notes, 0);
            notes.insert (notes.end(), { (std::uint8_t) (0x90 | (t % 16)), note, 100 });
            appendVlq (notes, length);
            notes.insert (notes.end(), { (std::uint8_t) (0x80 | (t % 16)), note, 0 });
            appendVlq (notes, ticksPerQuarter / 4 - length);
            notes.insert (notes.end(), { 0xff, 0x01, 0x00 }); // an empty text event keeps the grid
        }
        notes.insert (notes.end(), { 0, 0xff, 0x2f, 0 });
        appendChunk (file, "MTrk", notes);
    }

    return file;
}

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

void BM_MidiImportSideBySide (benchmark::State& state)
{
    const auto bytes = makeFile();
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ktr-bench-import.mid");
    file.replaceWithData (bytes.data(), bytes.size());

    ktr::DawEngine engine;
    double importMs = 0.0, juceMs = 0.0, readerMs = 0.0;
    std::int64_t iterations = 0;

    for (auto _ : state)
    {
        auto start = Clock::now();
        const auto answer = ktr::importMidiProject (engine, file.getFullPathName());
        importMs += millisecondsSince (start);

        if (! answer.startsWith ("{\"tracks\":[{"))
        {
            state.SkipWithError ("the import failed");
            break;
        }

        start = Clock::now();
        juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
        juce::MidiFile midi;
        const auto ok = midi.readFrom (stream, false);
        juceMs += millisecondsSince (start);
        benchmark::DoNotOptimize (ok);

        start = Clock::now();
        const auto read = ktr::MidiFileReader::read (bytes.data(), bytes.size());
        readerMs += millisecondsSince (start);
        benchmark::DoNotOptimize (read.ok());
        ++iterations;
    }

    file.deleteFile();

    if (iterations > 0)
    {
        state.counters["importMs"] = importMs / (double) iterations;
        state.counters["juceReadFromMs"] = juceMs / (double) iterations;
        state.counters["readerMs"] = readerMs / (double) iterations; // the program's reader alone
        state.counters["budgetFraction"] = importMs / (double) iterations / budgetMs;
        state.counters["notes"] = noteTracks * notesPerTrack;
    }
}
} // namespace

BENCHMARK (BM_MidiImportSideBySide)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK_MAIN();
