#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace ktr
{
/** Transport, tempo, time signature and loop of the DAW timeline.

    Threads: the setters run on the message thread (commands) as single atomic stores; the
    seek target is stored before the pending flag (release) and the audio thread reads it after
    exchanging the flag (acquire). beginBlock() and endBlock() run only on the audio thread,
    which alone owns the anchor fields.

    Positions are never summed block by block: each block's beats come from the whole number
    of samples rolled since the last seek, tempo change or rate change (the anchor), so beat k
    falls on sample k x samples-per-beat exactly and a loop wraps after the same number of
    samples however the blocks are cut. */
class DawTransport
{
public:
    enum State { stopped = 0, playing = 1, paused = 2 };

    static constexpr double minBpm = 20.0, maxBpm = 300.0;

    /** What one block knows of time, taken at its start. */
    struct Block
    {
        bool seekApplied = false;
        bool rolling = false;
        bool justStopped = false;
        double bpm = 0.0;
        double samplesPerBeat = 0.0; ///< 0 without a valid tempo or rate
        double startBeat = 0.0, endBeat = 0.0;
        double anchorBeat = 0.0;
        juce::int64 anchorSamples = 0; ///< samples rolled since the anchor at the block start

        /** The beat of sample i of the block (i may be -1: the sample before it). */
        double beatAt (int i) const noexcept
        {
            return samplesPerBeat > 0.0 ? anchorBeat + (double) (anchorSamples + i) / samplesPerBeat : startBeat;
        }
    };

    // Message thread.
    void play() { state.store (playing); }
    void pause() { state.store (paused); }
    void resume() { state.store (playing); }
    void stop() { state.store (stopped); }
    void seekBeats (double beats);
    void seekSeconds (double seconds);
    void setBpm (double bpm);
    void setTimeSignature (int numerator, int denominator);
    void setLoopEnabled (bool on) { loopOn.store (on); }
    void setLoopRegion (double startBeats, double endBeats);
    void setMetronomeEnabled (bool on) { metronomeOn.store (on); }

    // Any thread.
    int getState() const { return state.load(); }
    double getBpm() const { return bpm.load(); }
    int getNumerator() const { return numerator.load(); }
    int getDenominator() const { return denominator.load(); }
    bool isLoopEnabled() const { return loopOn.load(); }
    double getLoopStart() const { return loopStart.load(); }
    double getLoopEnd() const { return loopEnd.load(); }
    bool isMetronomeEnabled() const { return metronomeOn.load(); }
    double getPositionBeats() const { return position.load(); }
    juce::int64 getPositionSamples() const { return positionSamples.load(); }
    double getSeekTarget() const { return seekTarget.load (std::memory_order_acquire); }
    bool isSeekPending() const { return seekPending.load (std::memory_order_acquire); }

    // Audio thread.
    Block beginBlock (int numSamples, double rate);
    void endBlock (const Block& block, int numSamples, double rate);

private:
    void requestSeek (double beats);

    std::atomic<int> state { stopped };
    std::atomic<double> bpm { 120.0 };
    std::atomic<int> numerator { 4 };
    std::atomic<int> denominator { 4 };
    std::atomic<bool> metronomeOn { false };
    std::atomic<bool> loopOn { false };
    std::atomic<double> loopStart { 0.0 };
    std::atomic<double> loopEnd { 4.0 };

    std::atomic<double> position { 0.0 };
    std::atomic<juce::int64> positionSamples { 0 };
    std::atomic<double> seekTarget { 0.0 };
    std::atomic<bool> seekPending { false };

    // Audio thread only.
    bool wasRolling = false;
    double anchorBeat = 0.0;
    juce::int64 anchorSamples = 0;
    double anchorBpm = 0.0, anchorRate = 0.0;
};
} // namespace ktr
