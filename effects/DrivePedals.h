#pragma once

#include "effects/AudioEffect.h"
#include "effects/PedalSupport.h"

#include <array>

/** The gain and drive pedals: Booster (clean gain), AmpSim (amplifier voicing), Overdrive (soft
    clipping), Distortion (hard clipping) and Fuzz (asymmetric clipping and a DC blocker), each as
    a plain class for the mono live-input chains and a "Synth" twin for the stereo chains.

    All but the booster shape at twice the sample rate through one 2x oversampling stage whose
    buffers (8192 samples before oversampling) exist from construction, so process() never
    allocates. A block longer than that, or longer than the prepared block size, is shaped in
    consecutive pieces. Plain drive pedals take one-channel blocks only; twins take two-channel
    blocks (their oversampler holds two channels); other blocks pass untouched.

    Threads: as AudioEffect. setParameter ("tone", "mode") designs filters on the calling thread;
    the owner keeps it from overlapping process(). */
namespace ktr
{
float tanhShaper (float x);
float hardClipShaper (float x);
float fuzzShaper (float x);

/** The oversampled drive -> shaper -> tone low-pass chain shared by the Overdrive, Distortion and
    Fuzz pedals and their twins; the pedal classes only add the gates of their channel layout. */
class ToneDriveStage
{
public:
    /** What tells the three drive pedals apart. */
    struct Voicing
    {
        float (*shaper) (float);
        const char* driveName; ///< "drive", or "fuzz" for the Fuzz
        float driveBase, driveSpan, initialDrive;
        float levelSpan, initialLevel;
        float toneBaseHz, toneSpanHz, defaultCutoffHz, q;
        bool dcBlocker;
    };

    static const Voicing overdrive, distortion, fuzz;

    ToneDriveStage (const Voicing& voicing, size_t numChannels);

    /** Returns false for a spec the stage cannot be prepared with (nothing changes then). */
    bool prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block);
    void setParameter (const juce::String& name, float value);
    void clearState();

    static constexpr size_t maxBlockSamples = 8192;

private:
    void designTone();

    const Voicing& voicing;
    const size_t numChannels;
    float tone = -1.0f; ///< -1: not set, the voicing's default corner is used
    juce::dsp::Oversampling<float> oversampler;
    juce::dsp::WaveShaper<float> shaper;
    pedal::IirFilter toneFilter;
    float drive, level;
    double sampleRate = 48000.0;
    float dcCoefficient = 0.997f;
    std::array<float, 2> dcPreviousIn {}, dcPreviousOut {};
    pedal::Capacity capacity;
};

//==============================================================================
class BoosterPedal final : public AudioEffect
{
public:
    juce::String getName() const override { return "Booster"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override;
    void reset() override {}

private:
    float gain = 1.0f;
    std::atomic<bool> prepared { false };
};

class SynthBoosterPedal final : public AudioEffect
{
public:
    juce::String getName() const override { return "SynthBooster"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override;
    void reset() override {}

private:
    float gain = 1.0f;
    std::atomic<bool> prepared { false };
};

//==============================================================================
/** The amplifier voicings: 0 to 3, and 4 for any other number. */
struct AmpVoicing
{
    float highPassHz, lowPassHz, drive;
    static const AmpVoicing& forMode (int mode) noexcept;
};

class AmpSimulatorPedal final : public AudioEffect
{
public:
    AmpSimulatorPedal();
    juce::String getName() const override { return "AmpSim"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override;
    void reset() override {}

    void setMode (int newVoicing);

private:
    void clearState();

    juce::dsp::Oversampling<float> oversampler;
    juce::dsp::WaveShaper<float> shaper;
    juce::dsp::StateVariableTPTFilter<float> lowPass, highPass;
    double filterRate = 44100.0; ///< the rate the two filters were last prepared with
    int voicing = 1;
    float gain = 1.0f, drive = 1.0f, level = 0.8f;
    double sampleRate = 48000.0;
    std::atomic<bool> prepared { false };
    pedal::Capacity capacity;
};

class SynthAmpSimulatorPedal final : public AudioEffect
{
public:
    SynthAmpSimulatorPedal();
    juce::String getName() const override { return "SynthAmpSim"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override;
    void reset() override {}

    void setMode (int newVoicing);

private:
    void designFilters (double rate);
    void clearState();

    juce::dsp::Oversampling<float> oversampler;
    juce::dsp::WaveShaper<float> shaper;
    pedal::IirFilter lowPass, highPass;
    int voicing = 1;
    float gain = 1.0f, drive = 1.0f, level = 0.8f;
    double sampleRate = 48000.0;
    std::atomic<bool> prepared { false };
    pedal::Capacity capacity;
};

//==============================================================================
class OverdrivePedal final : public AudioEffect
{
public:
    OverdrivePedal() = default;
    juce::String getName() const override { return "Overdrive"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override { stage.setParameter (name, value); }
    void reset() override;

private:
    ToneDriveStage stage { ToneDriveStage::overdrive, 1 };
    std::atomic<bool> prepared { false };
};

/** Unlike the other drive pedals, its reset() keeps the filter and oversampler state. */
class SynthOverdrivePedal final : public AudioEffect
{
public:
    SynthOverdrivePedal() = default;
    juce::String getName() const override { return "SynthOverdrive"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override { stage.setParameter (name, value); }
    void reset() override {}

private:
    ToneDriveStage stage { ToneDriveStage::overdrive, 2 };
    std::atomic<bool> prepared { false };
};

class DistortionPedal final : public AudioEffect
{
public:
    DistortionPedal() = default;
    juce::String getName() const override { return "Distortion"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override { stage.setParameter (name, value); }
    void reset() override;

private:
    ToneDriveStage stage { ToneDriveStage::distortion, 1 };
    std::atomic<bool> prepared { false };
};

class SynthDistortionPedal final : public AudioEffect
{
public:
    SynthDistortionPedal() = default;
    juce::String getName() const override { return "SynthDistortion"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override { stage.setParameter (name, value); }
    void reset() override;

private:
    ToneDriveStage stage { ToneDriveStage::distortion, 2 };
    std::atomic<bool> prepared { false };
};

class FuzzPedal final : public AudioEffect
{
public:
    FuzzPedal() = default;
    juce::String getName() const override { return "Fuzz"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override { stage.setParameter (name, value); }
    void reset() override;

private:
    ToneDriveStage stage { ToneDriveStage::fuzz, 1 };
    std::atomic<bool> prepared { false };
};

class SynthFuzzPedal final : public AudioEffect
{
public:
    SynthFuzzPedal() = default;
    juce::String getName() const override { return "SynthFuzz"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override { stage.setParameter (name, value); }
    void reset() override;

private:
    ToneDriveStage stage { ToneDriveStage::fuzz, 2 };
    std::atomic<bool> prepared { false };
};
} // namespace ktr
