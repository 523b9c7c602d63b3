#pragma once

#include "daw/DawClips.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace ktr
{
class DawEngine;
class DawTrack;

/** The note object {"b","l","n","v","t"} read from the page: absent or non-finite values take
    their defaults (start 0, length 0.25, note 60, velocity 100, transposition 0), then start
    >= 0, length >= 0.0156, note 0..127, velocity 1..127, transposition -24..24. An array reads
    as a note with every default. */
DawNote readDawNote (const juce::var& value);

/** The notes of a JSON array: every object or array element read as a note object (readDawNote);
    other elements are skipped. Anything but an array gives no notes. */
std::vector<DawNote> readDawNotes (const juce::var& array);

/** A path as a JSON string body: backslash and quote escaped, control characters as \u00XX
    (the clip list's "file"; numbers go through json::fixed, so no text holds nan or inf). */
juce::String escapeJsonPath (const juce::String& path);

// Texts for the page, built from copies taken under the track's clips mutex.
juce::String writeNotesJson (const std::vector<DawNote>& notes);
juce::String writeClipListJson (DawTrack& track, double bpm);
juce::String writeTrackNotesJson (DawTrack& track, int clipId);
juce::String writeClipPeaksJson (DawTrack& track, int clipId);
juce::String writeClipWaveformJson (DawTrack& track, int clipId);

/** One key per active slot, in slot order, each mapped to its clip list. */
juce::String writeAllTrackClipsJson (DawEngine& engine);

/** 200 peaks of the first channel of any audio file (one per sample for shorter files); "[]"
    when the path names no readable audio file. */
juce::String writeFileWaveformJson (DawEngine& engine, const juce::String& pathOrAddress);
} // namespace ktr
