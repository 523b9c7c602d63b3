#pragma once

#include "daw/DawClips.h"
#include "studio/midi/MidiFileReader.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace ktr
{
class DawEngine;

/** One DAW track a MIDI file asks for: the notes of one MIDI channel of one file track. */
struct ImportedMidiPart
{
    juce::String name;       ///< empty: the track list's default name
    int program = 0;         ///< General MIDI program; 128 for the drums of channel 10
    std::vector<DawNote> notes;
    double end = 0.0;        ///< greatest note end, beats
};

/** What a MIDI file turns into, before anything in the project changes. */
struct MidiImportPlan
{
    /** Per file track that has events, in file order: its parts by ascending channel (none
        when it holds no note). A file track with no note still takes (and gives back) a slot,
        so the track numbering of the answer is the one the page has always seen. */
    std::vector<std::vector<ImportedMidiPart>> fileTracks;
    double bpm = 120.0;       ///< as read: the last tempo event of the file
    int numerator = 4;        ///< as read: the last time signature of the file
    int denominator = 4;
};

/** Turns a read file into tracks and notes: ticks become beats at the file's ticks per quarter
    note (960 for SMPTE timing); note-ons pair with the latest open note-on of the same note and
    channel (note-on velocity 0 is a note-off); open notes last 0.25 beats; a note lasts at least
    0.0156 beats. A file track holding several MIDI channels (every format-0 file) becomes one part
    per channel, so a song is not imported as one track, nor all on drums because one note is on
    channel 10. */
MidiImportPlan planMidiImport (const MidiFileContents& file);

/** "dawImportMidiProject": replaces the project with the file's tracks (one MIDI clip from beat 0
    each), tempo and signature, and answers the JSON text of the new slots and programs, or an
    error object. A missing or unreadable file changes nothing. Tracks past the 32 slots are
    left out with a "⚠️ " last-load message. Any thread but the audio thread. */
juce::String importMidiProject (DawEngine& engine, const juce::String& pathOrAddress);

/** The last-load message for file parts that found no free slot. */
juce::String midiImportLeftOutMessage (int leftOut);
} // namespace ktr
