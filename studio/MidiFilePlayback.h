#pragma once

#include "studio/midi/MidiFileReader.h"

#include <atomic>
#include <memory>

namespace ktr
{
class KTRSynthesiser;

/** A Standard MIDI File played through the 16 synth channels: the merged event sequence, its
    cursor and position, and the playing flag.

    Threads: the events, cursor and position belong to whoever holds the engine mutex: the
    audio thread (renderBlock, which holds it for the block) or a command that rewinds or
    installs. The sequence is built outside the mutex (buildSequence) and swapped in O(1)
    (install), so a big file never silences a block; the replaced sequence is freed by the
    installer after it lets the mutex go. The playing flag is an atomic. */
class MidiFilePlayback
{
public:
    using Sequence = std::unique_ptr<juce::MidiMessageSequence>;

    /** Every track's events in seconds of the file's tempo map, merged in time order (file
        order at equal times), note pairs matched. Any thread; no lock. */
    static Sequence buildSequence (MidiFileContents file);

    /** Engine mutex held: swaps the sequence in, rewinds, stops; returns the old one. */
    Sequence install (Sequence events) noexcept;

    /** Engine mutex held: position and cursor back to 0. */
    void rewind() noexcept;

    void setPlaying (bool on) noexcept { playing.store (on); }
    bool isPlaying() const noexcept { return playing.load(); }

    /** Audio thread, engine mutex held: every note of (position, position + block] at the given
        tempo (relative to 120 BPM) goes to its channel's synthesiser at the block start. Never
        allocates. */
    void renderBlock (int numSamples, double sampleRate, double bpm, KTRSynthesiser* synths) noexcept;

    double getPosition() const noexcept { return position; }

private:
    Sequence events = std::make_unique<juce::MidiMessageSequence>();
    int cursor = 0;
    double position = 0.0;
    std::atomic<bool> playing { false };
};
} // namespace ktr
