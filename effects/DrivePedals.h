#pragma once

#include "effects/AudioEffect.h"
#include "effects/PedalSupport.h"
#include "effects/StagePedal.h"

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

/** highpass -> drive -> tanh -> lowpass at twice the rate, then the level, with the voicing's
    corners and drive. The plain class filters with the framework's state-variable filters on one
    channel; the twin with the duplicated IIR design on two. */
template <typename Filter, size_t numChannels>
class AmpSimulator : public AudioEffect
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override;
    void reset() override {}

    void setMode (int newVoicing);

protected:
    AmpSimulator();

private:
    void clearState();

    juce::dsp::Oversampling<float> oversampler;
    juce::dsp::WaveShaper<float> shaper;
    Filter lowPass, highPass;
    int voicing = 1;
    float gain = 1.0f, drive = 1.0f, level = 0.8f;
    double sampleRate = 48000.0;
    std::atomic<bool> prepared { false };
    pedal::Capacity capacity;
};

class AmpSimulatorPedal final : public AmpSimulator<juce::dsp::StateVariableTPTFilter<float>, 1>
{
public:
    juce::String getName() const override { return "AmpSim"; }
};

class SynthAmpSimulatorPedal final : public AmpSimulator<pedal::IirFilter, 2>
{
public:
    juce::String getName() const override { return "SynthAmpSim"; }
};

//==============================================================================
class OverdrivePedal final : public pedal::StagePedal<ToneDriveStage, pedal::StageBlocks::any, pedal::OnReset::clearState>
{
public:
    OverdrivePedal() : StagePedal (ToneDriveStage::overdrive, size_t { 1 }) {}
    juce::String getName() const override { return "Overdrive"; }
};

/** Unlike the other drive pedals, its reset() keeps the filter and oversampler state. */
class SynthOverdrivePedal final : public pedal::StagePedal<ToneDriveStage, pedal::StageBlocks::any, pedal::OnReset::keepState>
{
public:
    SynthOverdrivePedal() : StagePedal (ToneDriveStage::overdrive, size_t { 2 }) {}
    juce::String getName() const override { return "SynthOverdrive"; }
};

class DistortionPedal final : public pedal::StagePedal<ToneDriveStage, pedal::StageBlocks::any, pedal::OnReset::clearState>
{
public:
    DistortionPedal() : StagePedal (ToneDriveStage::distortion, size_t { 1 }) {}
    juce::String getName() const override { return "Distortion"; }
};

class SynthDistortionPedal final : public pedal::StagePedal<ToneDriveStage, pedal::StageBlocks::any, pedal::OnReset::clearState>
{
public:
    SynthDistortionPedal() : StagePedal (ToneDriveStage::distortion, size_t { 2 }) {}
    juce::String getName() const override { return "SynthDistortion"; }
};

class FuzzPedal final : public pedal::StagePedal<ToneDriveStage, pedal::StageBlocks::any, pedal::OnReset::clearState>
{
public:
    FuzzPedal() : StagePedal (ToneDriveStage::fuzz, size_t { 1 }) {}
    juce::String getName() const override { return "Fuzz"; }
};

class SynthFuzzPedal final : public pedal::StagePedal<ToneDriveStage, pedal::StageBlocks::any, pedal::OnReset::clearState>
{
public:
    SynthFuzzPedal() : StagePedal (ToneDriveStage::fuzz, size_t { 2 }) {}
    juce::String getName() const override { return "SynthFuzz"; }
};
} // namespace ktr
