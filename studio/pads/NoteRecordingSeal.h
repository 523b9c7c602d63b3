#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Sealing a note-recording take into a pad loop: the grid the player used, a steady timing
// offset, part-way quantisation, double hits, note ends, velocity evening and the loop length.
// Pure functions of their inputs (message thread, no lock).

namespace ktr::noterecording
{
struct SealInput
{
    juce::MidiMessageSequence take; ///< pad time (synced) or seconds (free)
    bool synced = false;            ///< an overdub on the pad's running loop
    double tempo = 120.0;           ///< the global tempo (free takes)
    bool drum = false;              ///< drum material: stronger quantisation, no evening
    double barPhase = 0.0;          ///< seconds into the bar at arming (free takes)
    bool transportRunning = false;  ///< a pad was playing or queued at arming (free takes)
    double padLoopEnd = 0.0;        ///< the target loop's last event time (synced takes)
};

struct SealResult
{
    bool empty = true;              ///< no note-on in the take
    juce::MidiMessageSequence loop; ///< the new notes (fresh takes: with the end, in pad time)
    int d = 8;                      ///< grid subdivisions per beat
    double D = 0.0;                 ///< the timing offset removed
    double O = 0.0;                 ///< the origin: take time that becomes loop time 0
    double TL = 0.0;                ///< the take's loop length
    int P = 1;                      ///< loop passes covered (overdubs)
    double LL = 0.0;                ///< the target loop's length (overdubs)
};

/** The subdivision (2, 3, 4, 6 or 8) whose grid fits the onsets best; 8 with fewer than 4.
    A later subdivision wins near-ties. */
int detectRecordingGrid (const std::vector<double>& onsets, double beat);

SealResult seal (const SealInput& input);

/** An overdub's result: the current loop repeated over P passes of LL, the new notes added,
    one end-of-track at TL. */
juce::MidiMessageSequence mergeOverdub (const juce::MidiMessageSequence& current, const SealResult& take);
} // namespace ktr::noterecording
