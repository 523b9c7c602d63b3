/*
 * Counts samples to place the beats and mixes a short fading sine burst into the outputs on them.
 * render reads the settings once per call, so a change is heard from the next block on. The phase,
 * beat counter and click fields carry over between calls, so an interval or a click may span
 * several blocks. idle keeps the phase and the counter; restarting on beat 0 takes a render call
 * with reset set.
 */
#include "studio/Metronome.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
}

namespace ktr
{
void Metronome::setGain (float newGain) noexcept
{
    // std::clamp would let a NaN through, and it would then reach the output samples.
    if (! std::isnan (newGain))
        gain.store (std::clamp (newGain, 0.0f, 1.0f));
}

void Metronome::setGrid (int newBeatsPerBar, double newClicksPerBeat) noexcept
{
    beatsPerBar.store (std::clamp (newBeatsPerBar, minBeatsPerBar, maxBeatsPerBar));

    // A NaN interval would never be reached: the clock would stop.
    if (! std::isnan (newClicksPerBeat))
        clicksPerBeat.store ((float) std::clamp (newClicksPerBeat, (double) minClicksPerBeat, (double) maxClicksPerBeat));
}

void Metronome::idle() noexcept
{
    currentBeat.store (-1, std::memory_order_relaxed);
    clickSamplesLeft = 0;
}

void Metronome::render (float* const* outputs, int numOutputChannels, int numSamples, double sampleRate, double bpm, bool reset) noexcept
{
    // Zero, negative and NaN tempos all fail this comparison and fall back to 120.
    const double tempo = bpm > 0.0 ? bpm : 120.0;
    const double grid = std::max ((double) clicksPerBeat.load (std::memory_order_relaxed), (double) minClicksPerBeat);
    // At 120 BPM, 48000 Hz and 1 click per beat this is 24000 samples; at 2 clicks, 12000.
    const double interval = (60.0 / tempo) * sampleRate / grid;
    const int bars = std::max (1, beatsPerBar.load (std::memory_order_relaxed));
    const bool clickOn = enabled.load (std::memory_order_relaxed);
    const double level = gain.load (std::memory_order_relaxed);

    if (reset)
    {
        // A full interval makes the first sample pass the test in the loop.
        phaseSamples = interval;
        beatCounter = 0;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        if (phaseSamples >= interval)
        {
            // Subtracting keeps the fraction of a sample, so intervals that are not whole do not
            // drift.
            phaseSamples -= interval;
            const bool accent = beatCounter == 0;
            currentBeat.store (beatCounter, std::memory_order_relaxed);
            beatCounter = (beatCounter + 1) % bars;

            // The switch governs only the sound: beats are still counted and published while it is
            // off, so clicks join in on the beat.
            if (clickOn)
            {
                // At 48000 Hz this gives 1440 samples. The length is a divisor below, hence its
                // minimum of 1.
                clickSamplesLeft = (int) (sampleRate * clickSeconds);
                clickLength = std::max (1, clickSamplesLeft);
                clickHz = accent ? accentHz : beatHz;
                sinePhase = 0.0;
            }
        }

        if (clickOn && clickSamplesLeft > 0)
        {
            const auto value = (float) (((double) clickSamplesLeft / clickLength) * std::sin (sinePhase) * level);

            for (int k = 0; k < numOutputChannels; ++k)
                if (auto* out = outputs[k])
                    out[i] = std::clamp (out[i] + value, -1.0f, 1.0f);

            sinePhase += clickHz * 2.0 * pi / sampleRate;
            --clickSamplesLeft;
        }

        phaseSamples += 1.0;
    }
}
} // namespace ktr
