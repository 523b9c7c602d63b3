#pragma once

#include "effects/pitch/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace ktr
{
/** Transposes one channel by a frequency ratio with a short-time Fourier phase vocoder:
    1024-point frames every 256 samples (four-fold overlap), Hann windows on analysis and
    synthesis, and identity phase locking: each spectral peak's region (the bins from the
    quietest bin below it to the quietest bin above it) moves as one block to the peak's
    transposed position, every bin of the region turned by the same phase rotation. Only the
    peak's phase is accumulated from frame to frame (its advance over a hop is the transposed
    true frequency); the rest of the region keeps the phase relations it was analysed with, so a
    partial's main lobe stays coherent and the frame's time envelope is unchanged.

    Contract, for every ratio:
    - the output is the input delayed by exactly latencySamples (1024): an onset, or the envelope
      of a tone burst, comes out 1024 samples later, whatever the shift;
    - a partial at f comes out at ratio x f, at the input's level (within about 1 dB for every
      semitone shift from -12 to +12) and no lower for a tone that starts at an unlucky moment;
    - at ratio 1 the chain is the identity (unity gain, the input delayed);
    - the frame resolves partials from about two bins up (94 Hz at 48 kHz, twice that at
      96 kHz); below, where a partial's main lobe meets its mirror at 0 Hz, shifts come out less
      pure and shifts down lose level (82 Hz an octave down at 48 kHz: -1.2 dB, 55 Hz: -3.3 dB);
    - the first 1024 samples after construction or reset() are silence;
    - a NaN or infinite input sample is taken as 0, so it never stays in the state; a ratio that
      is not a finite number above 0 is taken as 1.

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

    /** Clears the FIFOs, the overlap-add accumulator and what is kept of the last frame. */
    void reset() noexcept;

    double sampleRate = 48000.0;
    float ratio = 1.0f;           ///< 0.5 is an octave down
    bool alwaysProcess = false;   ///< true: the vocoder runs at ratio 1 too, so latency never changes

private:
    void processFrame() noexcept;
    void transposeSpectrum (float effectiveRatio) noexcept;

    static constexpr int bins = frameSize / 2 + 1;

    RealFft fft { 10 };
    juce::dsp::WindowingFunction<float> window { (size_t) frameSize, juce::dsp::WindowingFunction<float>::hann, true };
    int inputPosition = frameSize - hop;

    std::vector<float> inputFifo, outputFifo, workspace, accumulator;

    /** This frame's analysis spectrum and squared magnitudes and the frame before's analysis
        spectrum, as interleaved (re, im) pairs per bin. */
    std::vector<float> analysis, power, previousAnalysis;

    /** Per analysis bin, the synthesis phase (at the frame's centre) given to the peak whose
        region held the bin: the frame before's, and this frame's as it is built. Kept per
        partial rather than read back from the synthesis spectrum, where the tails of
        neighbouring regions that overlap (shifts down) would pull it off. */
    std::vector<float> previousPhase, regionPhase;
    std::vector<int> previousShifts, regionShifts; ///< the same for the region's move, in bins
    bool previousIdentity = false; ///< the frame before went through at ratio 1, unchanged
    std::vector<int> peaks;

    /** 1 / (sum of the squared window over the four frames that overlap each output slot). */
    std::array<float, hop> overlapNormalisation {};

    /** Make-up gain of a region by its partial's distance from its whole-bin move (0 .. 0.55
        bin, in 32 steps); see the constructor. */
    std::array<float, 33> offsetGain {};
};
} // namespace ktr
