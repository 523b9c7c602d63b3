/*
 * Merges a MIDI file's tracks into one timed sequence and sends its notes to the channel
 * synthesisers block by block. install leaves the new sequence stopped at its start, so playback
 * needs setPlaying afterwards. From then on renderBlock moves position and cursor forward
 * together, and rewind must reset both, or events would be skipped.
 */
#include "studio/MidiFilePlayback.h"

#include "instruments/KTRSynthesiser.h"

#include <algorithm>
#include <vector>

namespace ktr
{
MidiFilePlayback::Sequence MidiFilePlayback::buildSequence (MidiFileContents file)
{
    // Comes first because the sort and renderBlock both take the time stamps as seconds.
    file.convertTicksToSeconds();

    // Gathered and sorted once, then appended in order (adding track after track to one
    // sequence would search backwards from its end for every event).
    std::vector<const juce::MidiMessageSequence::MidiEventHolder*> all;
    // The pointers refer to events owned by file, which lives until the return; addEvent copies
    // the messages.
    for (const auto& track : file.tracks)
        for (const auto* event : track)
            all.push_back (event);

    std::stable_sort (all.begin(), all.end(), [] (const auto* a, const auto* b) { return a->message.getTimeStamp() < b->message.getTimeStamp(); });

    auto merged = std::make_unique<juce::MidiMessageSequence>();
    for (const auto* event : all)
        merged->addEvent (event->message);

    merged->updateMatchedPairs();
    return merged;
}

MidiFilePlayback::Sequence MidiFilePlayback::install (Sequence newEvents) noexcept
{
    std::swap (events, newEvents);
    rewind();
    playing.store (false);
    return newEvents;
}

void MidiFilePlayback::rewind() noexcept
{
    position = 0.0;
    cursor = 0;
}

void MidiFilePlayback::renderBlock (int numSamples, double sampleRate, double bpm, KTRSynthesiser* synths) noexcept
{
    if (! playing.load (std::memory_order_relaxed) || ! (sampleRate > 0.0))
        return;

    // 480 samples at 48000 Hz are 0.01 s; at 60 BPM the position advances by half, 0.005 s.
    const double end = position + (numSamples / sampleRate) * (bpm / 120.0);
    const int count = events->getNumEvents();

    for (; cursor < count; ++cursor)
    {
        const auto& m = events->getEventPointer (cursor)->message;
        const auto t = m.getTimeStamp();

        // The cursor stays on this event, and the next block resumes with it.
        if (t > end)
            break;

        // System and meta messages have no channel, so they must not reach the index below.
        if (t < position || m.getRawDataSize() < 3 || m.getRawData()[0] >= 0xf0)
            continue;

        const int channel = m.getChannel();
        auto& synth = synths[channel - 1];

        // JUCE counts a note-on with velocity 0 as a note-off, so it takes the second branch.
        if (m.isNoteOn())
            synth.noteOn (channel, m.getNoteNumber(), m.getVelocity() / 127.0f);
        else if (m.isNoteOff())
            synth.noteOff (channel, m.getNoteNumber(), m.getVelocity() / 127.0f, true);
    }

    position = end;
}
} // namespace ktr
