#pragma once

#include <atomic>

namespace ktr
{
/** The retuning logic of the voice-correction pedals: from the detected pitch it chooses the
    nearest allowed note (chromatic, or the major scale of one of twelve keys), works out how far
    the voice is off that note beyond a tolerance, and glides a transposition towards that
    correction with a speed-dependent time constant.

    Threads: setSpeed, setHumanize and setKey may be called from any thread (atomics, read by the
    audio thread); prepare(), clearTracking(), updateTarget() and nextRatio() belong to the pedal
    and never overlap each other. */
class PitchCorrector
{
public:
    /** Sets the rate and forgets the tracked note and the shift. A rate not above 0 makes
        updateTarget() do nothing and nextRatio() return 1. */
    void prepare (double rate) noexcept;

    /** Forgets the tracked note and the shift (no glide back: the next ratio is 1). */
    void clearTracking() noexcept;

    void setSpeed (float value) noexcept;    ///< limited to 0..1
    void setHumanize (float value) noexcept; ///< limited to 0..1
    /** key = 12 x value to the nearest integer, limited to 0..12: 0 chromatic, 1..12 the major
        scale whose tonic is pitch class key - 1 (1 = C .. 12 = B). */
    void setKey (float value) noexcept;

    /** Once per block, from the detector's published pitch and confidence. */
    void updateTarget (float frequencyHz, float confidence, int numSamples) noexcept;

    /** Once per chunk of at most 64 samples: advances the glide, returns the frequency ratio. */
    float nextRatio (int numSamples) noexcept;

    /** The allowed note nearest to a fractional MIDI note, with hysteresis towards the current
        note. */
    int snapNote (float midiNote) const noexcept;

    bool isAllowed (int note) const noexcept;

    int getKey() const noexcept { return key.load (std::memory_order_relaxed); }
    int getCurrentNote() const noexcept { return currentNote; }
    float getCurrentShift() const noexcept { return currentShift; }
    float getTargetShift() const noexcept { return targetShift; }
    bool isLocked() const noexcept { return locked; }

private:
    double sampleRate = 0.0;
    std::atomic<float> speed { 0.2f };
    std::atomic<float> humanize { 0.0f };
    std::atomic<int> key { 0 };
    float currentShift = 0.0f; ///< semitones now applied
    float targetShift = 0.0f;  ///< semitones
    float holdSeconds = 0.0f;  ///< how long the current note has been held
    int currentNote = -1;      ///< MIDI note, -1 for none
    bool locked = false;       ///< true while the voice is tracked
};
} // namespace ktr
