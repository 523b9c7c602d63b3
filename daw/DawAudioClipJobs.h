#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
class DawEngine;

/** Adding audio clips and reversing them without stalling the page or the audio thread.

    Threads: the commands run on the message thread and answer at once; decoding a file and
    making its reversed copy run on the engine's two-thread decode pool. Every result carries
    the track's version from when it was asked for and is dropped when the track was reset
    meanwhile. Clip lists change only under the track's clips mutex; readers are made and
    primed outside it, and what is replaced is destroyed after it is released. */
class DawAudioClipJobs
{
public:
    DawAudioClipJobs (DawEngine& owner, juce::ThreadPool& decodePool) : engine (owner), pool (decodePool) {}

    /** "dawAddAudioClip": a placeholder clip now (its id), the decoded clip later; -1 for a
        bad slot, a MIDI track or a missing file (with a message). */
    int addAudioClipFromFile (int slot, const juce::String& path, double startBeat);

    /** "dawSetClipReverse": sets the flag; the reversed copy is prepared in the background
        the first time. False when the slot or clip does not exist. */
    bool setClipReverse (int slot, int clipId, bool reversed);

    /** The jobs, public for the tests that drive them on their own thread. */
    void decodeAudioClipJob (int slot, int clipId, const juce::String& fullPath, int version);
    void prepareReversedClipJob (int slot, int clipId, const juce::String& fullPath, juce::int64 length, int version);

private:
    void scheduleClipReversePrep (int slot, int clipId, const juce::String& fullPath, juce::int64 length);

    DawEngine& engine;
    juce::ThreadPool& pool;

    JUCE_DECLARE_NON_COPYABLE (DawAudioClipJobs)
};

/** The file name shown in messages: the text after the last slash or backslash. */
juce::String clipFileName (const juce::String& fullPath);
} // namespace ktr
