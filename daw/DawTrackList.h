#pragma once

#include "daw/DawTrack.h"

#include <array>
#include <atomic>
#include <mutex>

namespace ktr
{
/** The DAW's 32 track slots with their two locks, track management and the mixer setters.

    Threads and locks:
      - tracks mutex: the set of active tracks and their sounds. Adding, removing and
        installing instruments lock it; the audio callback only tries it (a block that fails
        renders silence); the offline render holds it for a whole export.
      - track-names mutex: every track's name; taken after the tracks mutex, never before.
      - The mixer setters take no lock: each value is one atomic store that the audio thread
        reads at its next block. They also write inactive slots.

    `rev` (the engine's structure revision) grows by one for each structural change made here. */
class DawTrackList
{
public:
    static constexpr int numSlots = 32;

    DawTrackList (std::atomic<int>& revision, const std::atomic<double>& deviceRate);

    static bool isSlot (int slot) noexcept { return slot >= 0 && slot < numSlots; }

    /** The slot's track, or null outside 0..31. */
    DawTrack* get (int slot) noexcept { return isSlot (slot) ? &tracks[(size_t) slot] : nullptr; }
    const DawTrack* get (int slot) const noexcept { return isSlot (slot) ? &tracks[(size_t) slot] : nullptr; }
    DawTrack& operator[] (int slot) noexcept { return tracks[(size_t) slot]; }

    std::mutex& getTracksMutex() noexcept { return tracksMutex; }
    std::mutex& getNamesMutex() noexcept { return namesMutex; }

    /** A new active track in the next slot (one above the highest active one, else the lowest
        free one); its slot, or -1 when all 32 are in use. An empty name gives "Track <slot+1>". */
    int addTrackOfType (const juce::String& name, int type);
    int addMidiTrack (const juce::String& name) { return addTrackOfType (name, 0); }
    int addAudioTrack (const juce::String& name) { return addTrackOfType (name, 1); }

    /** Empties the slot (also an inactive one): notes cut, sounds removed, reset; rev + 1. */
    void removeTrack (int slot);

    /** removeTrack for slots 31 down to 0. */
    void clearAllTracks();

    /** Renames an active track with a non-empty name; rev + 1. */
    void setTrackName (int slot, const juce::String& name);
    juce::String getTrackName (int slot);

    void setTrackVolume (int slot, float volume);
    void setTrackPan (int slot, float pan);
    void setTrackMute (int slot, bool on);
    void setTrackSolo (int slot, bool on);
    void setTrackOctave (int slot, int octave);
    void setTrackSemitone (int slot, int semitone);
    void setTrackPitch (int slot, float semitones);
    void setTrackInput (int slot, int channel);
    void setTrackMonitoring (int slot, bool on);

    /** All notes off on every active track. */
    void allTracksNotesOff (bool allowTailOff);

    /** Drops every track's clips and finishes every recording writer (before the disk thread
        stops). */
    void releaseDiskWork();

    /** The pan line every "dawSetTrackPan" writes to the logger. */
    static juce::String panLogLine (float pan);

    auto begin() noexcept { return tracks.begin(); }
    auto end() noexcept { return tracks.end(); }

private:
    std::atomic<int>& rev;
    const std::atomic<double>& deviceRate;

    std::array<DawTrack, numSlots> tracks;
    std::mutex tracksMutex;
    std::mutex namesMutex;

    JUCE_DECLARE_NON_COPYABLE (DawTrackList)
};
} // namespace ktr
