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
#include "tests/studio/MidiFileBytes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using ktr::test::Bytes;
namespace test = ktr::test;

constexpr int tempoChanges = 10'000;
constexpr int noteTracks = 4;
constexpr int eventsPerNoteTrack = 25'000; // note-on / note-off pairs: 100,000 events in all

Bytes makeFile()
{
    std::mt19937 random (42);
    auto file = test::header (1, noteTracks + 1, 480);

    test::TrackBytes tempo;
    for (int i = 0; i < tempoChanges; ++i)
        tempo.tempo (48, (std::uint32_t) (300000 + random() % 700000));
    test::append (file, tempo.end().chunk());

    for (int t = 0; t < noteTracks; ++t)
    {
        test::TrackBytes notes;
        for (int i = 0; i < eventsPerNoteTrack / 2; ++i)
        {
            const auto note = (std::uint8_t) (36 + random() % 48);
            notes.at (random() % 60, { (std::uint8_t) (0x90 | t), note, 100 });
            notes.at (random() % 60, { (std::uint8_t) (0x80 | t), note, 0 });
        }
        test::append (file, notes.end().chunk());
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
