/*
 * Turns pitch readings into a smoothed frequency ratio that pulls a voice towards an allowed note.
 * Once a rate is set, updateTarget() picks the note through snapNote() and isAllowed() and leaves
 * a target shift, a hold time and the locked flag behind. nextRatio() reads those three and moves
 * the applied shift part of the way, so a block's updateTarget() should come before its
 * nextRatio() calls.
 */
#include "effects/pitch/PitchCorrector.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace ktr
{
namespace
{
/** Allowed degrees of the major scale, counted in semitones from the tonic. */
constexpr bool majorScale[12] = { true, false, true, false, true, true, false, true, false, true, false, true };

/** v limited to 0..1; NaN counts as 0. */
float limitUnit (float v) noexcept { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

constexpr float unlockedSeconds = 0.06f;
constexpr float maxShiftSemitones = 2.0f;
} // namespace

void PitchCorrector::prepare (double rate) noexcept
{
    sampleRate = rate;
    clearTracking();
}

void PitchCorrector::clearTracking() noexcept
{
    currentNote = -1;
    currentShift = 0.0f;
    targetShift = 0.0f;
    holdSeconds = 0.0f;
    locked = false;
}

void PitchCorrector::setSpeed (float value) noexcept { speed.store (limitUnit (value), std::memory_order_relaxed); }

void PitchCorrector::setHumanize (float value) noexcept { humanize.store (limitUnit (value), std::memory_order_relaxed); }

void PitchCorrector::setKey (float value) noexcept
{
    const float scaled = 12.0f * value;
    int k = 0;

    // Large values are caught before the cast, because converting an out-of-range float to int is
    // undefined.
    if (scaled >= 12.0f)
        k = 12;
    else if (scaled > 0.0f)
        k = (int) std::round (scaled); // halves away from zero; NaN and negatives stay 0

    key.store (juce::jlimit (0, 12, k), std::memory_order_relaxed);
}

bool PitchCorrector::isAllowed (int note) const noexcept
{
    const int k = key.load (std::memory_order_relaxed);

    if (k == 0)
        return true;

    // The second modulo keeps the index non-negative for low notes. With key 3, note 61 gives 59 %
    // 12 = 11, an allowed degree.
    const int degree = ((note - k + 1) % 12 + 12) % 12;
    return majorScale[degree];
}

int PitchCorrector::snapNote (float midiNote) const noexcept
{
    const int rounded = (int) std::round (midiNote);
    int result = rounded;
    float bestDistance = 1.0e9f;

    // Neighbouring major-scale notes are at most two semitones apart, so this span always holds an
    // allowed one. A tie keeps the lower note.
    for (int n = rounded - 2; n <= rounded + 2; ++n)
    {
        if (! isAllowed (n))
            continue;

        const float distance = std::abs (midiNote - (float) n);

        if (distance < bestDistance)
        {
            bestDistance = distance;
            result = n;
        }
    }

    // Hysteresis: stay on the current note until the voice is clearly nearer another one.
    const int p = currentNote;

    // With 60 held and 61 nearest, the switch waits until 60.65. A note the current key excludes
    // is dropped at once.
    if (p >= 0 && result != p && isAllowed (p)
        && std::abs (midiNote - (float) p) < 0.5f * std::abs ((float) (result - p)) + 0.15f)
        return p;

    return result;
}

void PitchCorrector::updateTarget (float frequencyHz, float confidence, int numSamples) noexcept
{
    if (! (sampleRate > 0.0))
        return;

    // Locking needs more confidence than staying locked, so readings between 0.5 and 0.65 don't
    // toggle the state.
    const bool confident = locked ? confidence > 0.5f : confidence > 0.65f;

    if (confident && frequencyHz > 60.0f && frequencyHz < 1000.0f)
    {
        const float midiNote = 12.0f * std::log2 (frequencyHz / 440.0f) + 69.0f;
        const int note = snapNote (midiNote);

        if (note == currentNote)
        {
            holdSeconds += (float) (numSamples / sampleRate);
        }
        else
        {
            currentNote = note;
            holdSeconds = 0.0f;
        }

        const float deviation = midiNote - (float) note;
        const float tolerance = 0.4f * humanize.load (std::memory_order_relaxed);
        // The tolerated part of the deviation stays: at 60.3 with humanize 0.5, 0.2 remains and
        // the target is -0.1.
        const float corrected = juce::jlimit (-tolerance, tolerance, deviation);
        targetShift = juce::jlimit (-maxShiftSemitones, maxShiftSemitones, corrected - deviation);
        locked = true;
    }
    else
    {
        locked = false;
        // The applied shift is left alone here, so nextRatio() glides it back to zero.
        targetShift = 0.0f;
        holdSeconds = 0.0f;
        currentNote = -1;
    }
}

float PitchCorrector::nextRatio (int numSamples) noexcept
{
    if (! (sampleRate > 0.0))
        return 1.0f;

    float timeConstant = unlockedSeconds;

    if (locked)
    {
        const float s = speed.load (std::memory_order_relaxed);
        // Speed 0 gives 0.4 s, 0.5 gives 0.02 s, and from 0.995 the base is zero.
        const float base = s < 0.995f ? 0.4f * std::pow (0.0025f, s) : 0.0f;
        const float held = std::min (holdSeconds / 0.3f, 1.0f);
        timeConstant = humanize.load (std::memory_order_relaxed) * 0.15f * held + base;
    }

    // The exponential accounts for chunk length; a zero time constant would divide by zero, so it
    // jumps straight to the target.
    const float coefficient = timeConstant > 0.0f
                                  ? 1.0f - std::exp ((float) (-numSamples / (sampleRate * timeConstant)))
                                  : 1.0f;

    currentShift += (targetShift - currentShift) * coefficient;
    return std::exp2 (currentShift / 12.0f);
}
} // namespace ktr
