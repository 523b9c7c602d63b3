#pragma once

#include <atomic>

namespace ktr
{
/** The metronome that clicks with the pads project: its settings, the published beat and the
    per-sample clock.

    Threads: the setters and getters run on the message thread (each setting is one atomic
    store the audio thread reads at its next block). idle() and render() run on the audio
    thread only, which alone touches the clock fields; they never wait or allocate.

    Clock contract: while the project runs, a beat falls every (60 / BPM) x rate / clicksPerBeat
    samples; a reset makes the first sample of the block a beat, the accented beat 0. Every
    click of the counter is a "beat"; the accent (1760 Hz, else 880 Hz) falls on every
    beatsPerBar-th one. A click is a 30 ms sine burst whose level falls linearly from full to
    1 / length, times the gain, added to every non-null output after the soft clip and clamped
    to -1..1. */
class Metronome
{
public:
    static constexpr int minBeatsPerBar = 1, maxBeatsPerBar = 12;
    static constexpr float minClicksPerBeat = 0.25f, maxClicksPerBeat = 8.0f;
    static constexpr double clickSeconds = 0.03;
    static constexpr double accentHz = 1760.0, beatHz = 880.0;

    void setEnabled (bool on) noexcept { enabled.store (on); }

    /** Clamped to 0..1; a NaN is refused and the stored gain stays. */
    void setGain (float newGain) noexcept;

    /** Beats per bar clamped to 1..12, clicks per beat to 0.25..8; a NaN clicks-per-beat is
        refused (that value stays, the beats per bar are still stored). */
    void setGrid (int newBeatsPerBar, double newClicksPerBeat) noexcept;

    bool isEnabled() const noexcept { return enabled.load(); }
    float getGain() const noexcept { return gain.load(); }
    int getBeatsPerBar() const noexcept { return beatsPerBar.load(); }
    float getClicksPerBeat() const noexcept { return clicksPerBeat.load(); }

    /** The beat last started, -1 while idle (the page polls it). */
    int getCurrentBeat() const noexcept { return currentBeat.load (std::memory_order_relaxed); }

    //==============================================================================
    // Audio thread.

    /** The project is stopped or paused, or no rate is known: no beat, no click. */
    void idle() noexcept;

    /** One block of the running project; `reset` restarts the count on the block's first sample. */
    void render (float* const* outputs, int numOutputChannels, int numSamples, double sampleRate, double bpm, bool reset) noexcept;

private:
    std::atomic<bool> enabled { false };
    std::atomic<int> beatsPerBar { 4 };
    std::atomic<float> clicksPerBeat { 1.0f };
    std::atomic<float> gain { 0.5f };
    std::atomic<int> currentBeat { -1 };

    // Clock (audio thread only).
    double phaseSamples = 0.0;
    int beatCounter = 0;
    int clickSamplesLeft = 0;
    int clickLength = 1;
    double sinePhase = 0.0;
    double clickHz = beatHz;
};
} // namespace ktr
