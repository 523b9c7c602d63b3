#include "daw/DawClips.h"

#include <algorithm>
#include <cmath>

namespace ktr
{
namespace
{
constexpr double sampleTolerance = 1.0e-6;
}

int transposeControllerValue (float semitones) noexcept
{
    if (std::isnan (semitones))
        return 64;

    const auto rounded = (int) std::round (juce::jlimit (-24.0f, 24.0f, semitones));
    return juce::jlimit (0, 127, rounded + 64);
}

void DawMidiClip::prepareNotes()
{
    std::stable_sort (notes.begin(), notes.end(), [] (const DawNote& a, const DawNote& b) { return a.start < b.start; });

    maxNoteLength = 0.0;
    for (const auto& note : notes)
        if (std::isfinite (note.length))
            maxNoteLength = std::max (maxNoteLength, note.length);
}

void DawMidiClip::render (juce::MidiBuffer& buffer, double b0, double b1, double s, int n, double* noteEnds) const
{
    const auto clipEnd = start + length;

    if (n <= 0 || b0 > clipEnd || b1 <= start)
        return;

    const auto last = n - 1;
    // Beats are sample positions divided by s: a note on a sample comes back a hair below it
    // (47.9999999 for 48), and truncating that would move it one sample early in some block
    // sizes only. The tolerance is far below one sample and far above the rounding.
    const auto sampleOf = [&] (double beat)
    { return juce::jlimit (0, last, (int) std::floor ((beat - b0) * s + sampleTolerance)); };

    // A note that starts before b0 - start - maxNoteLength ends before b0: neither its on nor
    // its off is in this block. Starting the walk there gives the events of a walk from the
    // first note, at a cost that does not grow with the position in a long clip. The margin
    // keeps a note whose end rounds onto b0.
    const auto firstRelevant = b0 - start - maxNoteLength - 1.0e-9;
    auto it = std::lower_bound (notes.begin(), notes.end(), firstRelevant,
                                [] (const DawNote& note, double beat) { return note.start < beat; });

    for (; it != notes.end(); ++it)
    {
        const auto& note = *it;

        if (note.start >= length)
            break;

        const auto o = start + note.start;
        const auto e = start + std::min (length, note.start + note.length);
        const bool on = o >= b0 && o < b1;
        const bool off = e >= b0 && e < b1 && e > o;

        if (! on && ! off)
        {
            if (o >= b1)
                break;

            continue;
        }

        const auto number = note.note & 0x7F;
        int tOn = -1;

        if (on)
        {
            tOn = sampleOf (o);

            auto v = gain;
            if (fadeIn > 0.0 && note.start < fadeIn)
                v *= (float) note.start / (float) fadeIn;
            if (fadeOut > 0.0 && note.start > length - fadeOut)
                v *= (float) (length - note.start) / (float) fadeOut;

            const auto scaled = (float) note.velocity * v + 0.5f;
            const auto velocity = std::isfinite (scaled) ? (int) juce::jlimit (1.0f, 127.0f, scaled) : 1;

            if (note.transpose != 0.0f)
                buffer.addEvent (juce::MidiMessage::controllerEvent (1, 102, transposeControllerValue (note.transpose)), tOn);

            buffer.addEvent (juce::MidiMessage::noteOn (1, number, (juce::uint8) velocity), tOn);

            if (noteEnds != nullptr)
                noteEnds[number] = e;
        }

        if (off)
        {
            auto tOff = sampleOf (e);
            if (on && tOff <= tOn)
                tOff = std::min (last, tOn + 1);

            buffer.addEvent (juce::MidiMessage::noteOff (1, number, (juce::uint8) 0), tOff);

            if (noteEnds != nullptr)
                noteEnds[number] = noNoteEnd;
        }
    }
}
} // namespace ktr
