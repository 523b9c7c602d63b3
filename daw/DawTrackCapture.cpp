#include "daw/DawTrack.h"

#include <array>
#include <cmath>

// The capture of live notes into a MIDI clip (MIDI input and message threads).

namespace ktr
{
namespace
{
constexpr double minHeldLength = 0.25;
constexpr double minNoteLength = 0.0156;

struct OpenNote
{
    double beat;
    int velocity;
};
} // namespace

void DawTrack::armMidiCapture()
{
    std::vector<DawCapturedEvent> old;
    {
        const std::lock_guard<std::mutex> hold (captureMutex);
        std::swap (old, capturedEvents);
        captureArmed.store (true);
    }
}

void DawTrack::cancelMidiCapture()
{
    std::vector<DawCapturedEvent> old;
    {
        const std::lock_guard<std::mutex> hold (captureMutex);
        captureArmed.store (false);
        std::swap (old, capturedEvents);
    }
}

void DawTrack::captureMidiEvent (double beat, int note, int velocity, bool noteOn)
{
    const std::lock_guard<std::mutex> hold (captureMutex);

    // Checked under the lock, so an event racing a stop lands either in this take or nowhere.
    if (! captureArmed.load())
        return;

    capturedEvents.push_back ({ beat, juce::jlimit (0, 127, note), juce::jlimit (1, 127, velocity), noteOn });
}

std::vector<DawCapturedEvent> DawTrack::getCapturedEvents() const
{
    const std::lock_guard<std::mutex> hold (captureMutex);
    return capturedEvents;
}

int DawTrack::finishMidiCapture (double barBeats, double gridBeats)
{
    std::vector<DawCapturedEvent> events;
    {
        const std::lock_guard<std::mutex> hold (captureMutex);
        captureArmed.store (false);
        std::swap (events, capturedEvents);
    }

    if (events.empty())
        return -1;

    // Not (bar > 0) also catches a NaN bar.
    if (! (barBeats > 0.0) || ! std::isfinite (barBeats))
        barBeats = 4.0;

    std::vector<DawNote> notes;

    auto emit = [&] (double onBeat, double length, int note, int velocity)
    {
        // A NaN grid fails the test too: it quantises nothing.
        auto start = gridBeats > 0.0 && std::isfinite (gridBeats) ? std::round (onBeat / gridBeats) * gridBeats : onBeat;
        DawNote n;
        n.start = juce::jmax (0.0, start);
        n.length = juce::jmax (length, minNoteLength);
        n.note = juce::jlimit (0, 127, note);
        n.velocity = juce::jlimit (1, 127, velocity);
        n.transpose = 0.0f;
        notes.push_back (n);
    };

    // One last-in-first-out stack of open note-ons per note number.
    std::array<std::vector<OpenNote>, 128> open;

    for (const auto& e : events)
    {
        auto& stack = open[(size_t) juce::jlimit (0, 127, e.note)];

        if (e.noteOn)
        {
            stack.push_back ({ e.beat, e.velocity });
        }
        else if (! stack.empty())
        {
            const auto on = stack.back();
            stack.pop_back();
            emit (on.beat, e.beat - on.beat, e.note, on.velocity);
        }
    }

    // Notes still held last until the last event, at least a sixteenth.
    const auto lastBeat = events.back().beat;

    for (int note = 0; note < 128; ++note)
        for (const auto& on : open[(size_t) note])
            emit (on.beat, juce::jmax (lastBeat - on.beat, minHeldLength), note, on.velocity);

    if (notes.empty())
        return -1;

    auto first = notes.front().start, last = notes.front().start + notes.front().length;

    for (const auto& n : notes)
    {
        first = juce::jmin (first, n.start);
        last = juce::jmax (last, n.start + n.length);
    }

    DawMidiClip clip;
    clip.start = juce::jmax (0.0, std::floor (first / barBeats) * barBeats);
    clip.length = juce::jmax (std::ceil ((last - clip.start) / barBeats) * barBeats, barBeats);
    clip.gain = 1.0f;

    for (auto& n : notes)
        n.start -= clip.start;

    clip.notes = std::move (notes);
    return addMidiClip (std::move (clip));
}
} // namespace ktr
