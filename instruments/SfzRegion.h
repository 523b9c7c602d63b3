#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** The SFZ parser's working record of one scope (<global>, <master>, <group> or <region>).
    Values are stored as the file wrote them; KTRSound and the loader decide how each is used.
    A header starts its record as a copy of the enclosing scope's, so every opcode (sample
    included) set at an outer level reaches the regions inside it. */
struct SfzRegion
{
    juce::String sample;       // path without extension
    int lokey = 0;             // a negative key range plays from no key
    int hikey = 127;
    int pitch_keycenter = -1;  // -1 = not given
    int lovel = 0;
    int hivel = 127;
    double ampeg_attack = 0.001;
    double ampeg_release = 0.4;
    int tune = 0;              // cents
    int transpose = 0;         // semitones
    float volume = 0.0f;       // dB
    float lorand = 0.0f;
    float hirand = 1.0f;
    int seq_position = 1;
    int seq_length = 1;
    double ampeg_hold = 0.0;
    double ampeg_decay = 0.0;
    double ampeg_sustain = 100.0; // percent
    float pan = 0.0f;             // -100..100
    float amp_veltrack = 100.0f;  // percent
    int sw_last = -1;
    int group = 0;
    int off_by = 0;
    juce::String loop_mode;
    int loop_start = 0;
    int loop_end = 0;
    float cutoff = 0.0f;
    juce::String trigger;      // "attack" when empty; "release" and "release_key" play at note-off
    juce::String off_mode;     // how an exclusive group stops it: "fast" when empty, or "normal"

    /** The text that decides which regions merge into one sound: every field but the key range,
        joined by "|" (the floating-point ones with six significant digits), so regions merge only
        when they would sound the same on their own keys. */
    juce::String groupingKey() const;
};

/** One future sound: the first region of a grouping key (every value of the sound comes from
    it), the MIDI notes of every region with that key, and how many regions merged into it. */
struct SfzSoundGroup
{
    SfzRegion region;
    juce::BigInteger notes;
    int regionCount = 0;
};

/** Shortest general text of a number with six significant digits, like C's "%g" in the "C"
    locale whatever the process locale is. */
juce::String formatSixSignificantDigits (double value);
} // namespace ktr
