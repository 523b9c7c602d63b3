/*
 * Manages a fixed array of track slots: it fills and empties them, names them and passes mixer
 * values to them. Structural changes run under the tracks mutex and raise the revision once their
 * locks are released. Mixer setters look the slot up through get(), ignore one out of range and
 * store into the track's atomics, clamping where a range applies.
 */
#include "daw/DawTrackList.h"

#include <cmath>

namespace ktr
{
DawTrackList::DawTrackList (std::atomic<int>& revision, const std::atomic<double>& rate)
    : rev (revision), deviceRate (rate)
{
}

int DawTrackList::addTrackOfType (const juce::String& name, int type)
{
    const std::lock_guard<std::mutex> hold (tracksMutex);

    // Searching from the top keeps new tracks after the existing ones: with slots 0 and 2 active
    // the new track gets 3, not 1. With no active slot the result stays 0.
    int slot = 0;
    for (int s = numSlots - 1; s >= 0; --s)
    {
        if (tracks[(size_t) s].active.load())
        {
            slot = s + 1;
            break;
        }
    }

    // Slot 31 is active, so nothing is left above it and the lowest gap is used instead.
    if (slot == numSlots)
    {
        slot = -1;
        for (int s = 0; s < numSlots && slot < 0; ++s)
            if (! tracks[(size_t) s].active.load())
                slot = s;

        if (slot < 0)
            return -1;
    }

    auto& track = tracks[(size_t) slot];

    {
        const std::lock_guard<std::mutex> names (namesMutex);
        track.name = name.isNotEmpty() ? name : "Track " + juce::String (slot + 1);
    }

    // The reset comes before the slot turns active, so the new track does not start with what its
    // predecessor left behind.
    track.reset();
    track.type.store (type);
    track.active.store (true);

    // A rate of 0 means there is nothing to prepare for yet.
    if (const auto rate = deviceRate.load(); rate > 0.0)
        track.prepareToPlay (rate);

    rev.fetch_add (1);
    return slot;
}

void DawTrackList::removeTrack (int slot)
{
    auto* track = get (slot);

    if (track == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> hold (tracksMutex);
        // Deactivated first, then silenced before its sounds are removed; the false cuts the notes
        // without a tail-off.
        track->active.store (false);
        track->allNotesOffEveryChannel (false);
        track->clearSounds();
        track->reset();
    }

    rev.fetch_add (1);
}

// Must be called without the tracks mutex, which removeTrack() locks anew for each slot. The
// revision grows by 32, since inactive slots count too.
void DawTrackList::clearAllTracks()
{
    for (int slot = numSlots - 1; slot >= 0; --slot)
        removeTrack (slot);
}

void DawTrackList::setTrackName (int slot, const juce::String& name)
{
    auto* track = get (slot);

    if (track == nullptr || ! track->active.load() || name.isEmpty())
        return;

    {
        // Keep this order, tracks before names, as in addTrackOfType(); the reverse order could
        // deadlock against it.
        const std::lock_guard<std::mutex> hold (tracksMutex);
        const std::lock_guard<std::mutex> names (namesMutex);
        track->name = name;
    }

    rev.fetch_add (1);
}

juce::String DawTrackList::getTrackName (int slot)
{
    auto* track = get (slot);

    if (track == nullptr)
        return {};

    // The string is copied out while the lock is held, so a rename cannot change it halfway
    // through.
    const std::lock_guard<std::mutex> names (namesMutex);
    return track->name;
}

void DawTrackList::setTrackVolume (int slot, float volume)
{
    if (auto* track = get (slot))
        track->volume.store (juce::jlimit (0.0f, 1.5f, volume));
}

juce::String DawTrackList::panLogLine (float pan)
{
    return "PAN C++ p=" + juce::String (pan, 3);
}

void DawTrackList::setTrackPan (int slot, float pan)
{
    // Logs the value as received, before the clamp and even for an invalid slot: a pan of 1.5 logs
    // as 1.500 but is stored as 1.0.
    juce::Logger::writeToLog (panLogLine (pan));

    if (auto* track = get (slot))
        track->pan.store (juce::jlimit (-1.0f, 1.0f, pan));
}

void DawTrackList::setTrackMute (int slot, bool on)
{
    if (auto* track = get (slot))
        track->mute.store (on);
}

void DawTrackList::setTrackSolo (int slot, bool on)
{
    if (auto* track = get (slot))
        track->solo.store (on);
}

void DawTrackList::setTrackOctave (int slot, int octave)
{
    if (auto* track = get (slot))
        track->octave.store (juce::jlimit (-3, 3, octave));
}

void DawTrackList::setTrackSemitone (int slot, int semitone)
{
    if (auto* track = get (slot))
        track->semitone.store (juce::jlimit (-12, 12, semitone));
}

void DawTrackList::setTrackPitch (int slot, float semitones)
{
    if (auto* track = get (slot))
    {
        track->pitch.store (semitones);
        // Twelve semitones double the frequency: 12 gives a factor of 2, -12 gives 0.5 and 0 gives
        // 1.
        track->setPitchFactor (std::pow (2.0f, semitones / 12.0f));
    }
}

// Stored unchecked; writeTakeBlock() compares it with the available inputs at each block and
// records nothing for a channel outside them.
void DawTrackList::setTrackInput (int slot, int channel)
{
    if (auto* track = get (slot))
        track->inputChannel.store (channel);
}

void DawTrackList::setTrackMonitoring (int slot, bool on)
{
    if (auto* track = get (slot))
        track->monitoring.store (on);
}

void DawTrackList::allTracksNotesOff (bool allowTailOff)
{
    for (auto& track : tracks)
        if (track.active.load())
            track.allNotesOffEveryChannel (allowTailOff);
}

void DawTrackList::releaseDiskWork()
{
    for (auto& track : tracks)
        track.releaseDiskWork();
}
} // namespace ktr
