#pragma once

#include "daw/DawTrackList.h"
#include "studio/SharedText.h"

#include <atomic>

namespace ktr
{
/** The effect commands of tracks and clips: pedals made by type name, prepared for the running
    device, then handed to the track's lists (DawTrack, under its FX mutex).

    Threads: message thread. A new pedal is created and prepared before the FX mutex is taken,
    and a removed one is destroyed after it is released, so the audio thread, which only tries
    that mutex, misses as little as possible. Messages go to the last-load log. */
class DawEffects
{
public:
    DawEffects (DawTrackList& tracks, const std::atomic<double>& deviceRate, const std::atomic<int>& deviceBlockSize,
                SharedText& log);

    /** A pedal of the synth-channel factory's types; null for an unknown name. */
    static std::unique_ptr<AudioEffect> createFx (const juce::String& type);

    void addTrackFx (int slot, const juce::String& type);
    void removeTrackFx (int slot, int index);
    void clearTrackFx (int slot);
    void setTrackFxParam (int slot, int index, const juce::String& name, float value);
    void setTrackFxBypass (int slot, int index, bool bypass);

    void addClipFx (int slot, int clipId, const juce::String& type);
    void removeClipFx (int slot, int clipId, int index);
    void clearClipFx (int slot, int clipId);
    void setClipFxParam (int slot, int clipId, int index, const juce::String& name, float value);
    void setClipFxBypass (int slot, int clipId, int index, bool bypass);

private:
    /** The pedal prepared for the running device (unprepared before any start: the device
        start prepares it); null with the unknown-type message. */
    std::unique_ptr<AudioEffect> makePrepared (const juce::String& type);
    DawTrack* activeTrack (int slot);

    DawTrackList& tracks;
    const std::atomic<double>& deviceRate;
    const std::atomic<int>& deviceBlockSize;
    SharedText& lastLoadLog;

    JUCE_DECLARE_NON_COPYABLE (DawEffects)
};
} // namespace ktr
