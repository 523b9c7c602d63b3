#pragma once

#include <atomic>
#include <vector>

namespace ktr
{
/** Estimates the fundamental frequency of a monophonic signal (a voice, an instrument) with the
    YIN method: a DC blocker and decimation to an analysis rate of at most 48 kHz, a
    cumulative-mean-normalised difference function over a 19 ms window, an absolute threshold with
    fallbacks, an octave check and parabolic refinement. Range 35 Hz to 1500 Hz.

    Threads: process() runs on the audio thread; reset() and setSampleRate() must not overlap it
    (call them from the audio thread or while the detector is not fed). Any thread may read
    `frequency` and `confidence`; only the detector writes them.

    All buffers exist from construction: process() never allocates and runs at most one analysis
    per call, so a block longer than the hop still yields one estimate. */
class PitchDetector
{
public:
    /** What one input rate gives (rates are in Hz, lengths in analysis-rate samples). */
    struct Settings
    {
        int decimation = 1;
        double analysisRate = 48000.0;
        float dcCoefficient = 0.0f; ///< R of y = R y[-1] + x - x[-1], corner near 25 Hz
        int windowLength = 0;       ///< N, 19 ms
        int minLag = 0;             ///< 1500 Hz
        int maxLag = 0;             ///< L, 35 Hz
        int hop = 0;                ///< 5 ms between analyses
    };

    static Settings settingsFor (double inputRate) noexcept;

    PitchDetector();

    /** Stores the rate and derives the settings; keeps the ring and the estimates. A rate that is
        not a finite number above 0 gives the settings of 48000 Hz. */
    void setSampleRate (double rate) noexcept;

    /** Configures for rate (48000 Hz when it is not above 0) and clears all history and both
        published values. */
    void reset (double rate) noexcept;

    /** Feeds count samples of one channel, then runs an analysis when one is due. A null pointer
        or a count not above 0 changes nothing. */
    void process (const float* samples, int count) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const Settings& getSettings() const noexcept { return settings; }

    /** The published pitch in Hz: the last one trusted, kept across silence. Read `confidence`
        before trusting it: it falls to 0 on silence, noise or an out-of-range pitch. */
    std::atomic<float> frequency { 0.0f };
    std::atomic<float> confidence { 0.0f };

    static constexpr int ringSize = 4096;

private:
    void analyse() noexcept;
    int chooseLag() const noexcept;
    void publish (float estimate, float newConfidence) noexcept;

    double sampleRate = 48000.0;
    Settings settings;
    float decimationGain = 1.0f;
    int decimationCounter = 0;
    float decimationSum = 0.0f;
    float dcPreviousInput = 0.0f;
    float dcPreviousOutput = 0.0f;
    int writePosition = 0;
    int filled = 0;
    int samplesSinceAnalysis = 0;
    float lastEstimate = 0.0f;

    std::vector<float> ring, frame, dPrime;
};
} // namespace ktr
