#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace ktr
{
class StudioEngine;

/** Standard MIDI Files written from the pads: one pad's loop, or the whole pads project with a
    track per channel and the scenes one after another. Format 1, 480 ticks per quarter note,
    pad time x 960 ticks.

    Threads: the commands run on the message thread. Loops and pad settings are copied under the
    engine mutex (a loop being replaced by a worker or sealed by a recording is never read
    half-built); the file is built and written after the mutex is released, so the audio thread
    misses no block for it. */
namespace midiexport
{
constexpr int ticksPerQuarterNote = 480;
constexpr double ticksPerPadUnit = 960.0;

/** The last tick a file can hold: a delta time has 28 bits (four bytes of 7), so events of a
    loop longer than about 279,000 pad units are left out and its track ends here. */
constexpr double maxFileTick = 0x0fffffff;

/** The FF 51 value for a tempo: 60000000 / bpm truncated, within the event's 24 bits (and at
    least 1). A tempo that is not a finite number above 0 counts as 120. */
int microsecondsPerQuarterNote (double bpm) noexcept;

/** One pad as the project export reads it. */
struct PadCopy
{
    juce::MidiMessageSequence loop; ///< never empty
    int repeatCount = 1, octave = 0, semitone = 0;
    float volume = 1.0f;
};

/** The pads of every channel with events, by scene (pad index); taken under the engine mutex. */
struct ProjectCopy
{
    struct Entry
    {
        int channel = 0, scene = 0;
        PadCopy pad;
    };
    std::vector<Entry> pads; ///< in channel order, then scene order
};

/** Track 0: the tempo. Track 1: the name "KTR User Loop", the loop's channel events on the
    pad's MIDI channel (channel + 1), and the end of the track at the loop's length. The loop's
    own meta events (its file's 120-BPM tempo, its end-of-track) are not copied: the tempo of
    track 0 would be overridden and a reversed loop would end at tick 0. */
juce::MidiFile buildPadFile (const juce::MidiMessageSequence& loop, int channel, double bpm);

/** The project file: a conductor track (tempo, "3/4", "6/8" or 4/4), then one track per channel
    with pads, each scene as long as its longest pad span rounded to whole bars, the scenes in
    order. A loop is repeated to cover its scene, events at or after the scene's end are dropped
    and notes still held there are released at the end, so no scene spills into the next.
    channelInfoJson: [{"channel","instrumentId","instrumentName"}, ...]. */
juce::MidiFile buildProjectFile (const ProjectCopy& project, double bpm, const juce::String& timeSignature,
                                 const juce::String& channelInfoJson);

/** The bar in pad time for a time-signature text: 1.5 for "3/4", 3.0 for "6/8", else 2.0. */
double barUnit (const juce::String& timeSignature) noexcept;

/** A path or "file://" address from the page as a file (unescaped once; "/C:/..." loses its
    first slash); an invalid file when it is not an absolute path. */
juce::File targetFromPageText (const juce::String& pageText);

/** Writes beside the target, then renames over it: the target holds only this file, and stays
    as it was when anything fails. */
bool writeReplacing (const juce::MidiFile& file, const juce::File& target);
} // namespace midiexport

/** "exportPadMidi": the path text unchanged on success, else empty. */
juce::String exportPadMidi (StudioEngine& engine, int channel, int pad, const juce::String& path);

/** "exportProjectMidi": the path text unchanged on success, else empty (no channel with pads,
    or the file cannot be written). */
juce::String exportProjectMidi (StudioEngine& engine, const juce::String& path, double bpm,
                                const juce::String& timeSignature, const juce::String& channelInfoJson);
} // namespace ktr
