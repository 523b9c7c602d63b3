#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "studio/midi/MidiFileReader.h"

#include <optional>

// Pure builders of pad loops (pad time: a quarter note 0.5, a sixteenth 0.125, a 4/4 bar 2.0).
// They run on worker or message threads without any lock; the engine swaps their results in.

namespace ktr::padloops
{
constexpr double stepLength = 0.125;    ///< one drum-grid step, a sixteenth note
constexpr double shortHitLength = 0.1;  ///< a hit without extension steps
constexpr double extendedHitShare = 0.95;
constexpr int defaultGridSteps = 16;
constexpr int maxGridSteps = 256;

/** The time of the loop's last event, its length (0 for an empty loop). */
double lastEventTime (const juce::MidiMessageSequence& loop) noexcept;

/** A loop named as drums ("bateria", "percussion" or "timpani", any case) plays on MIDI
    channel 10. */
bool isDrumLoopName (const juce::String& name);

/** A file's notes as a pad loop on one MIDI channel: only note-ons and note-offs remain (moved
    to midiChannel), timed at the fixed 120 BPM (the file's own tempo changes are dropped, so
    the loop follows the global tempo), merged in time order, and closed by an end-of-track at
    a whole number of 4/4 bars, at least one, never before the last note. */
juce::MidiMessageSequence importedLoop (const MidiFileContents& file, int midiChannel);

/** The loop mirrored in time around its end a (the last event's time). Each note moves as a
    unit, keeping its length: on at a - t_off, off at a - t_on; a note-on that would land on a
    (where it would never play) folds to 0. Other events go to a - t; the loop still ends at
    a, with an end-of-track there. Empty in, empty out. */
juce::MidiMessageSequence reversed (const juce::MidiMessageSequence& loop);

/** The loop with every time multiplied by factor; nothing when the factor is not a finite
    number above 0, is 1, or a time comes out non-finite (the caller then leaves the pad
    alone). */
std::optional<juce::MidiMessageSequence> scaled (const juce::MidiMessageSequence& loop, double factor);

/** The loop of a drum-grid JSON object ({"Kick": [1, 0, -1, ...], "N35": [...]}) on MIDI
    channel channel0 + 1; nothing when the text is not a JSON object. Unknown keys and values
    that are not arrays are skipped (an object without usable keys gives an empty loop). */
std::optional<juce::MidiMessageSequence> drumGrid (const juce::String& jsonText, int channel0);

/** The MIDI note of a drum-grid key ("Kick", "N36"), -1 when the key is not known. */
int drumGridNote (const juce::String& key);

/** The step grid of a loop as the drum editor reads it: one "N<note>" array of K values per
    note with a hit (velocity / 127 at its step, 0 elsewhere), in multi-line JSON; empty text
    when the loop has no hit inside the grid. */
juce::String gridJson (const juce::MidiMessageSequence& loop);

/** K: round(8 x the loop's latest time), 16 when that is 0 or less, at most 256. */
int gridSteps (const juce::MidiMessageSequence& loop);
} // namespace ktr::padloops
