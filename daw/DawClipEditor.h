#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
class DawEngine;

/** The page's edits of one track's clips. Message thread (the JSON reads on router workers);
    each edit holds the track's clips mutex only while it searches and changes the clip lists,
    and what it replaces is destroyed after the mutex is released. Bad slots and unknown ids
    answer the failure value and change nothing. */
class DawClipEditor
{
public:
    explicit DawClipEditor (DawEngine& owner) : engine (owner) {}

    int addMidiClip (int slot, const juce::String& clipJson);
    bool updateClipNotes (int slot, int clipId, const juce::String& notesJson);
    bool removeClip (int slot, int clipId);
    bool moveClip (int slot, int clipId, double startBeats);
    void clearTrackClips (int slot);
    bool resizeMidiClip (int slot, int clipId, double startBeats, double lengthBeats);
    bool stretchMidiClip (int slot, int clipId, double startBeats, double lengthBeats);
    bool stretchAudioClip (int slot, int clipId, double startBeats, double lengthBeats);
    bool trimClip (int slot, int clipId, double startBeats, double offsetSeconds, double durationSeconds);
    int splitClip (int slot, int clipId, double splitBeat);
    bool setClipGain (int slot, int clipId, float gain);
    bool setClipFades (int slot, int clipId, float fadeIn, float fadeOut);
    bool setClipStretch (int slot, int clipId, double stretch);
    bool setClipPan (int slot, int clipId, float pan);
    bool setClipMute (int slot, int clipId, bool mute);

private:
    DawEngine& engine;

    JUCE_DECLARE_NON_COPYABLE (DawClipEditor)
};
} // namespace ktr
