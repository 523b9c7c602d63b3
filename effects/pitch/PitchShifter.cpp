#include "effects/pitch/PitchShifter.h"

#include <algorithm>
#include <cmath>

namespace ktr
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** Largest input magnitude taken as it is: beyond it squared spectral magnitudes of a full frame
    could overflow a float. No real signal comes near it. */
constexpr float inputLimit = 1.0e8f;

/** Squared magnitude below which a bin counts as empty, relative to the frame's loudest bin. */
constexpr float peakFloor = 1.0e-12f;

/** A bin quieter than this fraction of a peak's power (-40 dB) in the frame before carried
    nothing of it: the peak starts a partial and keeps its analysed phase. */
constexpr float newPartialPower = 1.0e-4f;

/** How far, in bins, a continuing partial may lie from a whole-bin move before it takes another. */
constexpr double stickyOffset = 0.55;

/** x reduced into [-pi, pi]. */
double wrapPhase (double x) noexcept { return x - twoPi * std::floor (x * (1.0 / twoPi) + 0.5); }

/** A sample as the vocoder takes it: a NaN or infinity would stay in the spectra of the next
    frames (and the phase memory) for good, so it counts as silence. */
float sanitised (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;

    return std::clamp (x, -inputLimit, inputLimit);
}
} // namespace

PitchShifter::PitchShifter()
    : inputFifo ((size_t) frameSize, 0.0f),
      outputFifo ((size_t) frameSize, 0.0f),
      workspace ((size_t) (2 * frameSize), 0.0f),
      accumulator ((size_t) (2 * frameSize), 0.0f),
      analysis ((size_t) (2 * bins), 0.0f),
      power ((size_t) bins, 0.0f),
      previousAnalysis ((size_t) (2 * bins), 0.0f),
      previousPhase ((size_t) bins, 0.0f),
      regionPhase ((size_t) bins, 0.0f),
      previousShifts ((size_t) bins, 0),
      regionShifts ((size_t) bins, 0),
      peaks ((size_t) bins, 0)
{
    static_assert (frameSize == 1 << 10 && frameSize == 4 * hop);

    // The window is applied twice (analysis and synthesis), so each output slot receives its
    // input times the sum of the squared window over the frames that cover it. Dividing by that
    // sum makes the chain's gain exactly 1 at ratio 1 (the normalised Hann window would
    // otherwise sum to about 6 here).
    std::vector<float> w ((size_t) frameSize, 1.0f);
    window.multiplyWithWindowingTable (w.data(), (size_t) frameSize);

    for (int n = 0; n < hop; ++n)
    {
        double sum = 0.0;

        for (int m = n; m < frameSize; m += hop)
            sum += (double) w[(size_t) m] * w[(size_t) m];

        overlapNormalisation[(size_t) n] = (float) (1.0 / sum);
    }

    // A region moved by a whole number of bins holds its partial up to half a bin away from the
    // frequency that the phase advance gives it. Each frame's phase is right at its centre and
    // drifts towards its edges, so the overlapping frames add slightly out of phase and the tone
    // comes out quieter (almost 1 dB at half a bin, more for a partial that keeps its move a
    // little longer). The loss follows from the windows alone:
    // the RMS over a hop of the normalised overlap-add of frames whose phase error grows by
    // 2 pi x offset across the frame.
    for (size_t i = 0; i < offsetGain.size(); ++i)
    {
        const double offset = stickyOffset * (double) i / (double) (offsetGain.size() - 1);
        double meanSquare = 0.0;

        for (int n = 0; n < hop; ++n)
        {
            double re = 0.0, im = 0.0;

            for (int m = n; m < frameSize; m += hop)
            {
                const double weight = (double) w[(size_t) m] * w[(size_t) m];
                const double error = juce::MathConstants<double>::twoPi * offset * (m - frameSize / 2) / frameSize;
                re += weight * std::cos (error);
                im += weight * std::sin (error);
            }

            meanSquare += (re * re + im * im) * (double) overlapNormalisation[(size_t) n] * overlapNormalisation[(size_t) n];
        }

        offsetGain[i] = (float) std::sqrt (hop / meanSquare);
    }
}

void PitchShifter::reset() noexcept
{
    std::fill (inputFifo.begin(), inputFifo.end(), 0.0f);
    std::fill (outputFifo.begin(), outputFifo.end(), 0.0f);
    std::fill (accumulator.begin(), accumulator.end(), 0.0f);
    std::fill (previousAnalysis.begin(), previousAnalysis.end(), 0.0f);
    std::fill (previousPhase.begin(), previousPhase.end(), 0.0f);
    std::fill (previousShifts.begin(), previousShifts.end(), 0);
    previousIdentity = false;
    inputPosition = frameSize - hop;
}

void PitchShifter::process (float* samples, int count) noexcept
{
    if (samples == nullptr || ! (sampleRate > 0.0) || (! alwaysProcess && ratio == 1.0f))
        return;

    for (int i = 0; i < count; ++i)
    {
        inputFifo[(size_t) inputPosition] = sanitised (samples[i]);
        samples[i] = outputFifo[(size_t) (inputPosition - (frameSize - hop))];

        if (++inputPosition == frameSize)
        {
            inputPosition = frameSize - hop;
            processFrame();
        }
    }
}

void PitchShifter::processFrame() noexcept
{
    float* ws = workspace.data();

    std::copy (inputFifo.begin(), inputFifo.end(), ws);
    window.multiplyWithWindowingTable (ws, (size_t) frameSize);
    std::fill (ws + frameSize, ws + 2 * frameSize, 0.0f);
    fft.forward (ws);

    const float r = std::isfinite (ratio) && ratio > 0.0f ? ratio : 1.0f;

    if (r == 1.0f)
    {
        // The identity: the spectrum goes back as it came, every partial keeping its analysed
        // phase, so a ratio that leaves 1 later carries on from these phases without a jump.
        std::copy (ws, ws + 2 * bins, previousAnalysis.begin());
        previousIdentity = true;
    }
    else
    {
        transposeSpectrum (r);
    }

    fft.inverse (ws);
    window.multiplyWithWindowingTable (ws, (size_t) frameSize);

    // Overlap-add; the first hop of the accumulator is complete and leaves through the output FIFO.
    float* acc = accumulator.data();

    for (int k = 0; k < frameSize; ++k)
        acc[k] += ws[k];

    for (int n = 0; n < hop; ++n)
        outputFifo[(size_t) n] = acc[n] * overlapNormalisation[(size_t) n];

    std::copy (acc + hop, acc + frameSize, acc);
    std::fill (acc + frameSize - hop, acc + 2 * frameSize, 0.0f);
    std::copy (inputFifo.begin() + hop, inputFifo.end(), inputFifo.begin());
}

void PitchShifter::transposeSpectrum (float r) noexcept
{
    float* ws = workspace.data();
    const float* x = analysis.data();
    const float* previousX = previousAnalysis.data();
    float* p = power.data();

    std::copy (ws, ws + 2 * bins, analysis.begin());

    float loudest = 0.0f;

    for (int k = 0; k < bins; ++k)
    {
        p[k] = x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
        loudest = std::max (loudest, p[k]);
    }

    // Peaks: bins louder than the two neighbours on each side (outside the spectrum counts as
    // silence). Bin 0 holds no partial of its own.
    const float floorPower = std::max (loudest * peakFloor, 1.0e-30f);
    const auto at = [p] (int k) { return k >= 0 && k < bins ? p[k] : 0.0f; };
    int numPeaks = 0;

    for (int k = 1; k < bins; ++k)
        if (p[k] > floorPower && p[k] > at (k - 1) && p[k] > at (k + 1) && p[k] >= at (k - 2) && p[k] >= at (k + 2))
            peaks[(size_t) numPeaks++] = k;

    std::fill (ws, ws + 2 * bins, 0.0f);

    int regionStart = 0;

    for (int i = 0; i < numPeaks; ++i)
    {
        const int k = peaks[(size_t) i];

        // The region ends at the quietest bin before the next peak.
        int regionEnd = bins - 1;

        if (i + 1 < numPeaks)
        {
            const int next = peaks[(size_t) i + 1];
            regionEnd = k;

            for (int b = k + 1; b < next; ++b)
                if (p[b] < p[regionEnd])
                    regionEnd = b;
        }

        const int first = regionStart;
        regionStart = regionEnd + 1;

        // The peak's true frequency, in bins, from its phase advance over the hop (at four-fold
        // overlap a bin centre advances by k x pi / 2; the deviation covers +-2 bins).
        const double re = x[2 * k], im = x[2 * k + 1];
        const double pre = previousX[2 * k], pim = previousX[2 * k + 1];
        const double advance = std::atan2 (im * pre - re * pim, re * pre + im * pim);
        const double deviation = wrapPhase (advance - (double) (k % 4) * (pi / 2.0));
        const double trueBin = k + deviation * (2.0 / pi);

        const bool continuing = pre * pre + pim * pim >= newPartialPower * p[k];

        // The region moves by a whole number of bins, to where the transposed partial lies; the
        // rest of the way comes from the phase advance below. A continuing partial keeps the
        // move it had while that stays within stickyOffset of where it belongs: a partial whose
        // ideal move sits near a half bin would otherwise flip between two moves from frame to
        // frame, and frames that disagree about its in-frame frequency add up to a rough tone.
        const double idealShift = (r - 1.0) * trueBin;
        int shift = (int) std::lround (idealShift);

        if (continuing)
        {
            const int previousShift = previousIdentity ? 0 : previousShifts[(size_t) k];

            if (std::abs (idealShift - previousShift) <= stickyOffset)
                shift = previousShift;
        }

        const int target = k + shift;

        // The peak's synthesis phase, taken at the frame's centre (where the window is symmetric
        // and a partial's main lobe shares one phase): a partial that was there a hop ago
        // advances from the phase it was given then by ratio x its true frequency; a new one
        // keeps the phase it was analysed with. Moving a region by `shift` bins adds shift x pi
        // to phases taken at the frame's start, where the transform takes them.
        const double analysedCentrePhase = std::atan2 (im, re) + pi * (k % 2);
        double centrePhase = analysedCentrePhase;

        if (continuing)
        {
            const double previous = previousIdentity ? std::atan2 (pim, pre) + pi * (k % 2) : previousPhase[(size_t) k];
            centrePhase = wrapPhase (previous + std::fmod ((double) r * trueBin, 4.0) * (pi / 2.0));
        }

        for (int b = first; b <= regionEnd; ++b)
        {
            regionPhase[(size_t) b] = (float) centrePhase;
            regionShifts[(size_t) b] = shift;
        }

        if (target < 0 || target >= bins)
            continue;

        const double rotation = centrePhase - analysedCentrePhase + pi * (shift % 2);
        const double offset = std::abs (idealShift - shift) / stickyOffset * (double) (offsetGain.size() - 1);
        const auto index = std::min ((size_t) offset, offsetGain.size() - 2);
        const auto fraction = (float) std::min (offset - (double) index, 1.0);
        const float gain = offsetGain[index] + fraction * (offsetGain[index + 1] - offsetGain[index]);
        const auto c = gain * (float) std::cos (rotation);
        const auto s = gain * (float) std::sin (rotation);
        const int from = std::max (first, -shift);
        const int to = std::min (regionEnd, bins - 1 - shift);

        for (int b = from; b <= to; ++b)
        {
            const float br = x[2 * b], bi = x[2 * b + 1];
            float* y = ws + 2 * (b + shift);
            y[0] += br * c - bi * s;
            y[1] += br * s + bi * c;
        }
    }

    std::copy (analysis.begin(), analysis.end(), previousAnalysis.begin());
    std::swap (previousPhase, regionPhase);
    std::swap (previousShifts, regionShifts);
    previousIdentity = false;
}
} // namespace ktr
