#pragma once

#include "daw/DawClips.h"

#include <mutex>
#include <optional>

namespace ktr
{
/** The MIDI preview of one track: a loop of notes (for example the clip being edited) played
    on the track's synthesiser, whether or not the transport rolls. Its clip is a plain
    DawMidiClip {id -1, start 0, length = the loop length, gain 1}; its position counts beats
    within the loop. Whether it plays is the track's midiPreviewActive flag.

    Threads: replace() and clear() on the message thread (blocking lock of the preview mutex);
    render() on the audio thread (one try of it: busy, no preview events that block). */
class DawMidiPreview
{
public:
    static constexpr double minLoopBeats = 0.0625;
    static constexpr double defaultLoopBeats = 4.0;
    static constexpr int maxPassesPerBlock = 16;

    /** The preview text {"length": beats, "notes": [note objects]}: the loop length is at least
        0.0625 (4 when absent or not finite), the notes are the array's objects read as note
        objects, sorted by start. nullopt when the text is not a JSON object. */
    static std::optional<DawMidiClip> parse (const juce::String& json);

    /** Replaces the notes and restarts at beat 0. releaseSounding: notes of the previous notes
        may still sound, so the next render asks for all notes off first (the old notes' note-offs
        will never come). */
    void replace (DawMidiClip clip, bool releaseSounding);

    /** Forgets a pending release (the slot was reset, its notes already turned off). */
    void clear();

    /** Adds the block's events (n samples at s samples per beat) to buffer, on channel 1:
        note-ons where notes start (controller 102 first for a transposed note), note-offs where
        they end, a note that runs past the loop end released at its wrapped place in the next
        pass and one that ends exactly on the loop end at that pass's end. At equal times a
        segment's note-offs come before its note-ons, so a note retriggered where another (or
        itself) ends keeps sounding. Returns true when the caller must turn every note off
        (with tail-off) before this block's events. Audio thread; never allocates beyond the
        buffer's reserve. */
    bool render (juce::MidiBuffer& buffer, double s, int n);

private:
    std::mutex mutex;
    DawMidiClip clip; ///< guarded by mutex
    double position = 0.0; ///< beats within the loop; guarded by mutex
    bool releasePending = false; ///< guarded by mutex
};
} // namespace ktr
