// Preparing a Standard MIDI File for playback: reading it and converting every time stamp from
// ticks to seconds, on a file with 10,000 tempo changes (track 0) and 100,000 events (four
// note tracks). JUCE's `MidiFile::convertTimestampTicksToSeconds` walks the tempo list from the
// start for every event (events x tempo changes); the program's reader builds the tempo map once
// and searches it (events x log tempo changes).
//
// BM_MidiFilePrepareSideBySide times both in each iteration, checks that every event gets the
// same seconds from both (the run fails otherwise), and reports the milliseconds of each and
// the ratio JUCE / ours.
#include "studio/midi/MidiFileReader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int tempoChanges = 10'000;
constexpr int noteTracks = 4;
constexpr int eventsPerNoteTrack = 25'000; // note-on / note-off pairs: 100,000 events in all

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
    std::mt19937 random (42);
    Bytes file;
    appendChunk (file, "MThd", { 0, 1, 0, (std::uint8_t) (noteTracks + 1), 0x01, 0xe0 }); // 480 ticks

    Bytes tempo;
    for (int i = 0; i < tempoChanges; ++i)
    {
        const auto us = (std::uint32_t) (300000 + random() % 700000);
        appendVlq (tempo, 48);
        tempo.insert (tempo.end(), { 0xff, 0x51, 0x03, (std::uint8_t) (us >> 16), (std::uint8_t) (us >> 8), (std::uint8_t) us });
    }
    tempo.insert (tempo.end(), { 0, 0xff, 0x2f, 0 });
    appendChunk (file, "MTrk", tempo);

    for (int t = 0; t < noteTracks; ++t)
    {
        Bytes notes;
        for (int i = 0; i < eventsPerNoteTrack / 2; ++i)
        {
            const auto note = (std::uint8_t) (36 + random() % 48);
            appendVlq (notes, random() % 60);
            notes.insert (notes.end(), { (std::uint8_t) (0x90 | t), note, 100 });
            appendVlq (notes, random() % 60);
            notes.insert (notes.end(), { (std::uint8_t) (0x80 | t), note, 0 });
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

void BM_MidiFilePrepareSideBySide (benchmark::State& state)
{
    const auto bytes = makeFile();
    double oursTotal = 0.0, juceTotal = 0.0;

    for (auto _ : state)
    {
        auto start = Clock::now();
        auto ours = ktr::MidiFileReader::read (bytes.data(), bytes.size());
        ours.contents.convertTicksToSeconds();
        const auto oursMs = millisecondsSince (start);

        start = Clock::now();
        juce::MidiFile reference;
        juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
        reference.readFrom (stream, false);
        reference.convertTimestampTicksToSeconds();
        const auto juceMs = millisecondsSince (start);

        state.SetIterationTime (oursMs / 1000.0);
        oursTotal += oursMs;
        juceTotal += juceMs;

        if (! ours.ok() || (int) ours.contents.tracks.size() != reference.getNumTracks())
        {
            state.SkipWithError ("the files were not read alike");
            return;
        }

        for (int t = 0; t < reference.getNumTracks(); ++t)
        {
            const auto& mine = ours.contents.tracks[(std::size_t) t];
            const auto& theirs = *reference.getTrack (t);

            if (mine.getNumEvents() != theirs.getNumEvents())
            {
                state.SkipWithError ("event counts differ");
                return;
            }

            for (int i = 0; i < theirs.getNumEvents(); ++i)
                if (mine.getEventTime (i) != theirs.getEventTime (i))
                {
                    state.SkipWithError ("an event time differs from JUCE's");
                    return;
                }
        }
    }

    const auto n = (double) state.iterations();
    state.counters["ours_ms"] = oursTotal / n;
    state.counters["juce_ms"] = juceTotal / n;
    state.counters["juce_over_ours"] = juceTotal / oursTotal;
    state.counters["identical_times"] = 1;
}
BENCHMARK (BM_MidiFilePrepareSideBySide)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace

BENCHMARK_MAIN();
