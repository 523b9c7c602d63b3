#pragma once

#include "daw/DawTrackList.h"
#include "daw/DawTransport.h"
#include "studio/SharedText.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace ktr
{
/** Live notes on the DAW's tracks: the controller input the studio engine hands over through
    its external hook, the page's note commands, and the capture of played notes into a clip.

    Threads: handleMessage() runs on the MIDI input threads (several may run at once); the
    note, target and capture commands on the message thread. Every note goes to the track's
    synthesiser, which locks itself. The owner table is exchanged atomically: whichever thread
    takes an owner out of the table (a note-off, a retrigger, a target change) is the one that
    releases that note, so each held note is released exactly once. A note's mapped number is
    stored before its owner (release) and read after the owner is taken (acquire). */
class DawLiveMidi
{
public:
    static constexpr int numNotes = 128;

    DawLiveMidi (DawTrackList& tracks, const DawTransport& transport, SharedText& log);

    /** Plays a note (0..127, velocity 0..1) on an active track's synthesiser on channel 1; an
        armed capture records it at the transport position. Other slots and notes: nothing. */
    void noteOn (int slot, int note, float velocity);
    void noteOff (int slot, int note);

    /** The hook: true when the DAW took the message (the studio then does not play it). */
    bool handleMessage (const juce::MidiMessage& message);

    /** Mode clamped to 0..3; a slot outside 0..31 means no target. A changed target releases
        every note the controller holds on the DAW before the new one takes over. */
    void setTarget (int slot, int mode);
    int getTarget() const { return target.load(); }
    int getNoteMapMode() const { return noteMapMode.load(); }

    /** Releases every note the controller holds on the DAW's tracks. */
    void releaseHeldInputNotes();

    /** Forgets the held notes without releasing them (a new studio engine attached). */
    void forgetHeldInputNotes();

    // Capture (message thread); messages go to the last-load log.
    void startCapture (int slot);
    int stopCapture (int slot, double gridBeats);
    void cancelCapture (int slot);

    /** While closed (an offline render owns the synthesisers) no live note, controller or bend
        reaches a track: the hook answers that the DAW did not take the message and the page's
        notes are dropped. closeGate() returns once no call that got past the gate is still
        inside. Export worker. */
    void closeGate();
    void openGate() { gateClosed.store (false); }

    /** Bar length in beats of a signature: 4 / denominator x numerator (6/8 is 3 beats). */
    static double barBeats (int numerator, int denominator);

private:
    DawTrack* activeTrack (int slot);

    DawTrackList& tracks;
    const DawTransport& transport;
    SharedText& lastLoadLog;

    /** Counts a call in for as long as it runs; open() is false while the gate is closed. */
    struct GateEntry
    {
        explicit GateEntry (DawLiveMidi& m) : midi (m) { midi.callsInside.fetch_add (1); }
        ~GateEntry() { midi.callsInside.fetch_sub (1); }
        bool open() const { return ! midi.gateClosed.load(); }
        DawLiveMidi& midi;
    };

    std::atomic<bool> gateClosed { false };
    std::atomic<int> callsInside { 0 };

    std::atomic<int> target { -1 };
    std::atomic<int> noteMapMode { 0 };
    std::array<std::atomic<int>, numNotes> owner;
    std::array<std::atomic<int>, numNotes> mapped;

    JUCE_DECLARE_NON_COPYABLE (DawLiveMidi)
};
} // namespace ktr
