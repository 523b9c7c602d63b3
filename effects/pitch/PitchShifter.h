#pragma once

#include "effects/pitch/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace ktr
{
/** Transposes one channel by a frequency ratio with a short-time Fourier phase vocoder:
    1024-point frames every 256 samples (four-fold overlap), Hann windows on analysis and
    synthesis, each bin's true frequency estimated from its phase advance, bins moved to their
    transposed positions.

    Contract: the output is the input delayed by exactly latencySamples (1024) and transposed by
    `ratio`: a sine comes out at ratio x its frequency. At ratio 1 the chain is the identity
    (unity gain). At other ratios each bin is moved on its own (to bin k x ratio, rounded toward
    zero) and keeps its own phase sum, without locking the phases of a partial's neighbouring
    bins together, so a tone's level and purity depend on the ratio and on where the tone falls
    between bins: measured on sines from 80 Hz to 1 kHz, an octave down comes out within -8 dB to
    +1.5 dB of the input, one or two semitones up within -21 dB to 0 dB, and any shift down, however
    small, moves every bin one bin lower (about -3 dB). The first 1024 samples after construction
    or reset() are silence.

    Threads: one owner (a pedal) calls everything from one thread at a time, process() on the
    audio thread. The owner writes sampleRate, `ratio` and `alwaysProcess` between calls.
    Every buffer exists from construction; process() allocates nothing. */
class PitchShifter
{
public:
    static constexpr int frameSize = 1024;
    static constexpr int hop = 256;
    static constexpr int latencySamples = frameSize;

    PitchShifter();

    /** Transposes count samples in place. Does nothing while sampleRate is not above 0, or
        while `alwaysProcess` is false and `ratio` is exactly 1. */
    void process (float* samples, int count) noexcept;

    /** Clears the FIFOs, the overlap-add accumulator and both phase memories. */
    void reset() noexcept;

    double sampleRate = 48000.0;
    float ratio = 1.0f;           ///< 0.5 is an octave down
    bool alwaysProcess = false;   ///< true: the vocoder runs at ratio 1 too, so latency never changes

private:
    void processFrame() noexcept;

    static constexpr int bins = frameSize / 2 + 1;

    RealFft fft { 10 };
    juce::dsp::WindowingFunction<float> window { (size_t) frameSize, juce::dsp::WindowingFunction<float>::hann, true };
    int inputPosition = frameSize - hop;

    std::vector<float> inputFifo, outputFifo, workspace, accumulator;
    std::vector<float> lastPhase, summedPhase;
    std::vector<float> analysisFrequency, analysisMagnitude, synthesisFrequency, synthesisMagnitude;

    /** 1 / (sum of the squared window over the four frames that overlap each output slot). */
    std::array<float, hop> overlapNormalisation {};
};
} // namespace ktr
