#pragma once

// Shared fixtures of the pedal tests: the catalogue of pedal classes, deterministic signals,
// block-wise rendering and a few measurements a listener would make (level, tone, harmonics).

#include "effects/EffectFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ktr::test
{
constexpr double testRate = 48000.0;
constexpr juce::uint32 testBlock = 512;

/** One pedal class: a type name and which factory builds it. */
struct PedalCase
{
    const char* type;
    bool twin;

    juce::String className() const { return (twin ? "Synth" : "") + juce::String (type); }
    std::unique_ptr<AudioEffect> make() const { return twin ? createSynthEffect (type) : createEffect (type); }
    /** The channel count of the chains that use it: mono live inputs, stereo for twins. */
    int chainChannels() const { return twin ? 2 : 1; }
};

inline const char* const builtTypes[] = {
    "Booster", "AmpSim", "Overdrive", "Distortion", "Fuzz",
    "WahWah", "Tremolo", "Phaser", "Flanger", "Chorus",
    "Delay", "Reverb", "NoiseGate", "Compressor", "EQ",
};

inline std::vector<PedalCase> allPedalCases()
{
    std::vector<PedalCase> cases;

    for (auto twin : { false, true })
        for (auto* type : builtTypes)
            cases.push_back ({ type, twin });

    return cases;
}

inline std::string pedalCaseName (const ::testing::TestParamInfo<PedalCase>& info)
{
    return info.param.className().toStdString();
}

inline juce::dsp::ProcessSpec chainSpec (juce::uint32 maxBlock = testBlock, juce::uint32 channels = 2)
{
    return { testRate, maxBlock, channels };
}

/** Settings under which every pedal audibly changes the test signal (some are transparent at
    their initial settings: a booster at gain 1, a gate below its threshold, a flat EQ). */
inline void applyCharacteristicSettings (AudioEffect& pedal, const juce::String& type)
{
    static const std::vector<std::pair<const char*, std::vector<std::pair<const char*, float>>>> settings = {
        { "Booster", { { "level", 0.5f } } },
        { "Delay", { { "time", 0.005f }, { "feedback", 0.5f }, { "level", 0.7f } } },
        { "NoiseGate", { { "threshold", 0.95f } } },
        { "Compressor", { { "sustain", 0.8f }, { "attack", 0.1f } } },
        { "EQ", { { "low", 0.9f }, { "mid", 0.2f }, { "high", 0.7f } } },
        { "Phaser", { { "res", 0.7f } } },
        { "Flanger", { { "res", 0.7f } } },
    };

    for (const auto& [name, params] : settings)
        if (type == name)
            for (const auto& [param, value] : params)
                pedal.setParameter (param, value);
}

/** A built, characteristic and prepared pedal. */
inline std::unique_ptr<AudioEffect> preparedPedal (const PedalCase& c, juce::dsp::ProcessSpec spec = chainSpec())
{
    auto pedal = c.make();
    applyCharacteristicSettings (*pedal, c.type);
    pedal->prepare (spec);
    return pedal;
}

/** A built pedal given these parameters, then prepared for the chains. */
inline std::unique_ptr<AudioEffect> pedalWith (const PedalCase& c, std::initializer_list<std::pair<const char*, float>> params)
{
    auto pedal = c.make();

    for (const auto& [name, value] : params)
        pedal->setParameter (name, value);

    pedal->prepare (chainSpec());
    return pedal;
}

/** Two tones with a slow swell, and a different phase per channel; peaks near 0.5. */
inline juce::AudioBuffer<float> testSignal (int channels, int samples, int startSample = 0)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
        {
            const auto t = (double) (i + startSample) / testRate;
            const auto swell = 0.6 + 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * t);
            const auto v = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t + 0.7 * ch)
                           + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 1375.0 * t + 0.3 * ch);
            buffer.setSample (ch, i, (float) (0.6 * swell * v));
        }

    return buffer;
}

inline juce::AudioBuffer<float> sineSignal (int channels, int samples, double hz, float amplitude)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / testRate));

    return buffer;
}

inline juce::AudioBuffer<float> impulseSignal (int channels, int samples, int at = 0)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    buffer.clear();

    for (int ch = 0; ch < channels; ++ch)
        buffer.setSample (ch, at, 1.0f);

    return buffer;
}

/** Runs the pedal over buffer in place, in consecutive blocks whose lengths cycle through
    blockLengths. Allocates nothing itself, so it can run inside a HeapCounter scope. */
inline void render (AudioEffect& pedal, juce::AudioBuffer<float>& buffer, std::initializer_list<int> blockLengths = { (int) testBlock })
{
    const auto* lengths = blockLengths.begin();
    juce::dsp::AudioBlock<float> whole (buffer);
    size_t start = 0, k = 0;

    while (start < whole.getNumSamples())
    {
        const auto n = juce::jmin ((size_t) lengths[k++ % blockLengths.size()], whole.getNumSamples() - start);
        auto block = whole.getSubBlock (start, n);
        pedal.process (block);
        start += n;
    }
}

inline bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

inline bool channelsEqual (const juce::AudioBuffer<float>& a, int chA, const juce::AudioBuffer<float>& b, int chB)
{
    return std::memcmp (a.getReadPointer (chA), b.getReadPointer (chB), sizeof (float) * (size_t) a.getNumSamples()) == 0;
}

inline float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const auto d = std::abs (a.getSample (ch, i) - b.getSample (ch, i));
            worst = std::isnan (d) ? INFINITY : juce::jmax (worst, d);
        }

    return worst;
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}

/** RMS of one channel over [start, start + length). */
inline double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    double sum = 0.0;

    for (int i = start; i < start + length; ++i)
        sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);

    return std::sqrt (sum / juce::jmax (1, length));
}

/** Amplitude of the component at hz in one channel over [start, start + length) (a single-bin
    DFT; pick a window of whole periods). */
inline double toneAmplitude (const juce::AudioBuffer<float>& buffer, int channel, double hz, int start, int length)
{
    double re = 0.0, im = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const auto phase = 2.0 * juce::MathConstants<double>::pi * hz * i / testRate;
        re += buffer.getSample (channel, start + i) * std::cos (phase);
        im += buffer.getSample (channel, start + i) * std::sin (phase);
    }

    return 2.0 * std::sqrt (re * re + im * im) / length;
}

/** Harmonic distortion of a tone at hz: RMS of harmonics 2..10 over the fundamental. */
inline double harmonicRatio (const juce::AudioBuffer<float>& buffer, int channel, double hz, int start, int length)
{
    const auto fundamental = toneAmplitude (buffer, channel, hz, start, length);
    double harmonics = 0.0;

    for (int k = 2; k <= 10; ++k)
        harmonics += std::pow (toneAmplitude (buffer, channel, hz * k, start, length), 2.0);

    return std::sqrt (harmonics) / juce::jmax (1.0e-12, fundamental);
}

inline double toDb (double gain) { return 20.0 * std::log10 (juce::jmax (1.0e-12, gain)); }
} // namespace ktr::test
