#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ktr
{
/** One tempo change of a file: from `tick` on, a quarter note lasts `microsecondsPerQuarter`. */
struct MidiTempoChange
{
    double tick = 0.0;
    int microsecondsPerQuarter = 500000;
};

/** One time signature of a file, from `tick` on; the denominator is a power of two (1..2^30). */
struct MidiTimeSignature
{
    double tick = 0.0;
    int numerator = 4;
    int denominator = 4;
};

/** Why a file was refused. */
enum class MidiFileError
{
    none,
    unreadable,    // the file could not be opened or read
    tooLarge,      // over maxFileBytes or maxEvents
    notMidi,       // no "MThd" header (also inside a RIFF "RMID" wrapper)
    badHeader,     // header shorter than 6 bytes, format above 2, or no tracks
    badDivision,   // 0 ticks per quarter note, or SMPTE timing with 0 subframes
    truncated      // the data ends before every declared track was read
};

/** A Standard MIDI File as read: one `juce::MidiMessageSequence` per track chunk, in file order,
    with tick time stamps until `convertTicksToSeconds` is called.

    What a caller may rely on:
    - Running status is decoded; every message is stored as its complete bytes (a note-on with
      velocity 0 stays 0x9n with velocity 0: `juce::MidiMessage::isNoteOff()` answers true for it,
      so `updateMatchedPairs` pairs it as a note-off). At equal ticks inside a track, note-offs
      come before note-ons (the order `juce::MidiFile` gives).
    - Meta events the program would misread are left out of the tracks: tempo events with under
      3 data bytes or 0 microseconds per quarter, time signatures with under 2 data bytes or a
      denominator exponent above 30. Everything else is kept, including end-of-track (a track
      stops at its end-of-track event).
    - `tempoChanges` and `timeSignatures` list the kept events of every track, sorted by tick
      (file order at equal ticks; the last one at a tick is the one in force). In format 0 and 1
      files the tempo map lives in the first track and times every track.
    - `trackNames` holds each track's last track-name event (empty when none), decoded as UTF-8
      when the bytes are valid UTF-8, else as Latin-1. */
struct MidiFileContents
{
    int format = 1;

    /** As `juce::MidiFile::getTimeFormat`: above 0 ticks per quarter note; below 0 SMPTE
        (high byte = minus the frames per second, low byte = subframes per frame). Never 0. */
    short timeFormat = 960;

    std::vector<juce::MidiMessageSequence> tracks;
    juce::StringArray trackNames;
    std::vector<MidiTempoChange> tempoChanges;
    std::vector<MidiTimeSignature> timeSignatures;

    /** Ticks per quarter note, or 0 for an SMPTE-timed file. */
    int ticksPerQuarter() const noexcept { return timeFormat > 0 ? timeFormat : 0; }

    /** Rewrites every time stamp of every track from ticks to seconds of the file's tempo map,
        giving the same values as `juce::MidiFile::convertTimestampTicksToSeconds` on a
        well-formed file, in time proportional to events x log(tempo changes) rather than
        events x tempo changes. Call it once. */
    void convertTicksToSeconds();

    /** Seconds at a tick of the file's tempo map (120 BPM before the first tempo change). */
    double secondsAtTick (double tick) const;
};

/** The result of a read: `contents` is meaningful only when `ok()`. */
struct MidiFileReadResult
{
    MidiFileError error = MidiFileError::none;
    MidiFileContents contents;

    bool ok() const noexcept { return error == MidiFileError::none; }
};

/** The one Standard MIDI File reader of the program (studio MIDI-file playback, pad loop import,
    DAW import). Format 0, 1 and 2 files, bare or inside a RIFF "RMID" wrapper; unknown chunks are
    skipped and bytes after the last declared track are ignored. A refused file gives a
    `MidiFileError`, never a crash; the work is linear in the file's size, which is bounded.
    Thread-safe: it holds no state. */
struct MidiFileReader
{
    static constexpr std::size_t maxFileBytes = 32 * 1024 * 1024;
    static constexpr std::size_t maxEvents = 4'000'000;

    static MidiFileReadResult read (const void* data, std::size_t numBytes);
    static MidiFileReadResult read (juce::InputStream& stream);
    static MidiFileReadResult read (const juce::File& file);

    /** The text of a text meta event: UTF-8 when valid, else Latin-1, up to a zero byte. */
    static juce::String decodeText (const std::uint8_t* bytes, std::size_t numBytes);
};
} // namespace ktr
