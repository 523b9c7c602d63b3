#pragma once

#include <algorithm>
#include <atomic>
#include <vector>

namespace ktr
{
/** Estimates the fundamental frequency of a monophonic signal (a voice, an instrument) with the
    YIN method: a DC blocker and decimation to an analysis rate of at most 48 kHz, a
    cumulative-mean-normalised difference function over a 19 ms window, an absolute threshold with
    fallbacks, an octave check and parabolic refinement. Range 35 Hz to 1500 Hz, both ends read.

    Two checks keep it honest where one short window is not enough:
    - a period longer than most of the window (notes below about 52 Hz) is measured again over a
      window one period long, around the chosen lag; until the ring holds enough history for
      that, such a reading has no confidence;
    - a doubtful dip (confidence below 0.95) must repeat two periods back, or its confidence
      falls with the mismatch: slow noise (brown noise) can look like a low note over 19 ms but
      not over three periods.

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

    /** Copies the newest count ring samples into frame (newest first), beyond those already there. */
    void gatherFrame (int count) noexcept;

    /** For a lag longer than most of the window: the period and mismatch measured again over
        a window one period long. False while the ring holds too little history for it. */
    bool refineLongPeriod (int t, float& period, float& mismatch) noexcept;

    /** How badly the window fails to repeat two periods back (0 .. about 2), 0 when the ring is
        too short to tell. */
    float repetitionMismatch (int period, float windowEnergy) noexcept;

    /** The shortest lag searched: two below the one of 1500 Hz, so that a tone at the top of the
        range (its period on that lag, or a little below it) is still a dip with two sides. */
    int searchFloor() const noexcept { return std::max (2, settings.minLag - 2); }

    /** Lags refined with a long window: above this share of the window length, from this
        fraction of the chosen lag to that multiple of it. */
    static constexpr float longPeriodShare = 0.9f;
    static constexpr float refineBelow = 0.97f;
    static constexpr float refineAbove = 1.07f;
    static constexpr int spanSize = 256;

    /** Weight of the failure to repeat in the published mismatch. */
    static constexpr float repetitionWeight = 1.0f;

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

    int gathered = 0; ///< frame samples valid for the current analysis
    std::vector<float> ring, frame, dPrime, span;
};
} // namespace ktr
