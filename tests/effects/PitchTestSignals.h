#pragma once

// Generated test signals and the measurements the pitch tests make on rendered audio: the
// frequency of a tone read from its spectrum (independent of the detector under test), the
// purity of a tone, RMS and cents.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ktr::test
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

inline double cents (double hz, double referenceHz) { return 1200.0 * std::log2 (hz / referenceHz); }

inline double midiToHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

inline std::vector<float> sine (double hz, double rate, int length, float amplitude = 0.5f)
{
    std::vector<float> out ((size_t) length);

    for (int i = 0; i < length; ++i)
        out[(size_t) i] = amplitude * (float) std::sin (twoPi * hz * i / rate);

    return out;
}

/** A sum of harmonics of f0, harmonic h (from 1) weighted by weight (h), those at or above 0.45 x
    rate left out, scaled to the given peak-ish amplitude (the weights' sum). */
template <typename Weight>
std::vector<float> harmonicTone (double f0, double rate, int length, float amplitude, Weight weight)
{
    std::vector<float> out ((size_t) length, 0.0f);
    double total = 0.0;

    for (int h = 1; h * f0 < 0.45 * rate; ++h)
        total += std::abs (weight (h));

    for (int h = 1; h * f0 < 0.45 * rate; ++h)
    {
        const double w = amplitude * weight (h) / total;

        if (w == 0.0)
            continue;

        // sin (h w0 i) by rotation: a few multiplies per sample instead of a sine call.
        const double step = twoPi * h * f0 / rate;
        const double c = std::cos (step), s = std::sin (step);
        double re = 1.0, im = 0.0;

        for (int i = 0; i < length; ++i)
        {
            out[(size_t) i] += (float) (w * im);
            const double nextRe = re * c - im * s;
            im = re * s + im * c;
            re = nextRe;
        }
    }

    return out;
}

/** Band-limited sawtooth: every harmonic at 1/h. */
inline std::vector<float> sawtooth (double f0, double rate, int length, float amplitude = 0.5f)
{
    return harmonicTone (f0, rate, length, amplitude, [] (int h) { return 1.0 / h; });
}

/** Band-limited square: odd harmonics at 1/h. */
inline std::vector<float> square (double f0, double rate, int length, float amplitude = 0.5f)
{
    return harmonicTone (f0, rate, length, amplitude, [] (int h) { return (h % 2) == 1 ? 1.0 / h : 0.0; });
}

/** A vowel-like voice: a falling harmonic series with a formant bump near 700 Hz. */
inline std::vector<float> sungTone (double f0, double rate, int length, float amplitude = 0.4f)
{
    return harmonicTone (f0, rate, length, amplitude, [f0] (int h)
    {
        const double hz = h * f0;
        const double formant = std::exp (-std::pow ((hz - 700.0) / 400.0, 2.0));
        return (0.6 / h + formant) * (hz < 4000.0 ? 1.0 : 0.0);
    });
}

/** A sung-like note with vibrato: harmonics at 1/h up to 4 kHz, the pitch swinging
    depthSemitones either side of f0 vibratoHz times a second (phase accumulated per sample, so
    every harmonic follows the same glide). */
inline std::vector<float> vibratoTone (double f0, double rate, int length, double depthSemitones = 0.5,
                                       double vibratoHz = 5.5, float amplitude = 0.4f)
{
    std::vector<float> out ((size_t) length, 0.0f);
    const int harmonics = std::max (1, (int) (std::min (4000.0, 0.45 * rate) / (f0 * std::pow (2.0, depthSemitones / 12.0))));
    double total = 0.0;

    for (int h = 1; h <= harmonics; ++h)
        total += 1.0 / h;

    double phase = 0.0;

    for (int i = 0; i < length; ++i)
    {
        double v = 0.0;

        for (int h = 1; h <= harmonics; ++h)
            v += std::sin (h * phase) / h;

        out[(size_t) i] = (float) (amplitude * v / total);
        phase += twoPi * f0 * std::pow (2.0, depthSemitones / 12.0 * std::sin (twoPi * vibratoHz * i / rate)) / rate;
        phase = std::fmod (phase, twoPi);
    }

    return out;
}

/** A tone burst under a Hann envelope, silence around it. */
inline std::vector<float> toneBurst (double hz, double rate, int length, int start, int burstLength, float amplitude = 0.5f)
{
    std::vector<float> out ((size_t) length, 0.0f);

    for (int i = 0; i < burstLength && start + i < length; ++i)
        out[(size_t) (start + i)] = amplitude * (float) (std::sin (twoPi * hz * i / rate) * (0.5 - 0.5 * std::cos (twoPi * i / burstLength)));

    return out;
}

/** The energy centroid of x, in samples: where a burst's energy sits on the time axis. */
inline double energyCentroid (const float* x, int n)
{
    double weighted = 0.0, total = 0.0;

    for (int i = 0; i < n; ++i)
    {
        weighted += (double) i * x[i] * x[i];
        total += (double) x[i] * x[i];
    }

    return total > 0.0 ? weighted / total : 0.0;
}

/** Deterministic white noise in -amplitude..amplitude. */
inline std::vector<float> whiteNoise (int length, float amplitude, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> out ((size_t) length);

    for (auto& x : out)
        x = amplitude * (2.0f * random.nextFloat() - 1.0f);

    return out;
}

/** Deterministic brown noise (white noise integrated, with a leak near 2 Hz that keeps it
    bounded), scaled so that its largest sample is amplitude. */
inline std::vector<float> brownNoise (int length, float amplitude, juce::int64 seed, double rate = 48000.0)
{
    juce::Random random (seed);
    std::vector<float> out ((size_t) length);
    const double leak = 1.0 - twoPi * 2.0 / rate;
    double y = 0.0, peak = 1.0e-12;

    for (auto& x : out)
    {
        y = leak * y + (2.0 * random.nextDouble() - 1.0);
        x = (float) y;
        peak = std::max (peak, std::abs (y));
    }

    for (auto& x : out)
        x = (float) (x * amplitude / peak);

    return out;
}

inline double rms (const float* x, int n)
{
    double sum = 0.0;

    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];

    return n > 0 ? std::sqrt (sum / n) : 0.0;
}

inline double rmsDb (const float* x, int n) { return 20.0 * std::log10 (std::max (rms (x, n), 1.0e-12)); }

/** x times a Hann window of its length, in double. */
inline std::vector<double> hannWindowed (const float* x, int n)
{
    std::vector<double> out ((size_t) n);

    for (int i = 0; i < n; ++i)
        out[(size_t) i] = (0.5 - 0.5 * std::cos (twoPi * (i + 0.5) / n)) * x[i];

    return out;
}

/** Magnitude of the spectrum of an already windowed signal at hz (rotation, not a sine call
    per sample). */
inline double spectrumMagnitude (const std::vector<double>& windowed, double rate, double hz)
{
    const double step = twoPi * hz / rate;
    const double c = std::cos (step), s = std::sin (step);
    double re = 1.0, im = 0.0, sumRe = 0.0, sumIm = 0.0;

    for (const double v : windowed)
    {
        sumRe += v * re;
        sumIm -= v * im;
        const double nextRe = re * c - im * s;
        im = re * s + im * c;
        re = nextRe;
    }

    return std::hypot (sumRe, sumIm);
}

inline double windowedMagnitude (const float* x, int n, double rate, double hz)
{
    return spectrumMagnitude (hannWindowed (x, n), rate, hz);
}

/** The frequency of the strongest spectral peak of x between loHz and hiHz, refined far below a
    bin's width: a coarse scan at a quarter of the window's resolution, then a golden-section
    search on the Hann-windowed spectrum. Use a window of many periods (a fraction of a second). */
inline double peakFrequency (const float* x, int n, double rate, double loHz, double hiHz)
{
    const auto windowed = hannWindowed (x, n);
    const auto magnitude = [&] (double hz) { return spectrumMagnitude (windowed, rate, hz); };
    const double coarseStep = rate / n / 4.0;
    double best = loHz, bestMagnitude = -1.0;

    for (double hz = loHz; hz <= hiHz; hz += coarseStep)
    {
        const double m = magnitude (hz);

        if (m > bestMagnitude)
        {
            bestMagnitude = m;
            best = hz;
        }
    }

    double a = best - coarseStep, b = best + coarseStep;
    const double g = (std::sqrt (5.0) - 1.0) / 2.0;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = magnitude (c), fd = magnitude (d);

    for (int i = 0; i < 40; ++i)
    {
        if (fc > fd)
        {
            b = d; d = c; fd = fc;
            c = b - g * (b - a);
            fc = magnitude (c);
        }
        else
        {
            a = c; c = d; fc = fd;
            d = a + g * (b - a);
            fd = magnitude (d);
        }
    }

    return 0.5 * (a + b);
}

/** How pure a tone at hz is: the energy of the best-fitting sinusoid at hz over the energy of
    everything else in x (noise, harmonics, sidebands), in dB. */
inline double purityDb (const float* x, int n, double rate, double hz)
{
    // Least-squares fit of a cos + b sin + c over the window.
    double cc = 0, ss = 0, cs = 0, c1 = 0, s1 = 0, xc = 0, xs = 0, x1 = 0;
    const double step = twoPi * hz / rate;

    for (int i = 0; i < n; ++i)
    {
        const double co = std::cos (step * i), si = std::sin (step * i);
        cc += co * co; ss += si * si; cs += co * si; c1 += co; s1 += si;
        xc += x[i] * co; xs += x[i] * si; x1 += x[i];
    }

    // Solve the 3 x 3 normal equations by Cramer's rule.
    const double m[3][3] = { { cc, cs, c1 }, { cs, ss, s1 }, { c1, s1, (double) n } };
    const double v[3] = { xc, xs, x1 };
    const auto det = [] (const double a[3][3])
    {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
             + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double full = det (m);
    double coefficient[3];

    for (int k = 0; k < 3; ++k)
    {
        double mk[3][3];

        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                mk[r][col] = col == k ? v[r] : m[r][col];

        coefficient[k] = det (mk) / full;
    }

    double toneEnergy = 0.0, residualEnergy = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double tone = coefficient[0] * std::cos (step * i) + coefficient[1] * std::sin (step * i);
        const double residual = x[i] - tone - coefficient[2];
        toneEnergy += tone * tone;
        residualEnergy += residual * residual;
    }

    return 10.0 * std::log10 (toneEnergy / std::max (residualEnergy, 1.0e-30));
}

/** Feeds x to fn (const float*, int) in blocks of blockSize. */
template <typename Fn>
void inBlocks (const std::vector<float>& x, int blockSize, Fn&& fn)
{
    for (int start = 0; start < (int) x.size(); start += blockSize)
        fn (x.data() + start, std::min (blockSize, (int) x.size() - start));
}
} // namespace ktr::test
