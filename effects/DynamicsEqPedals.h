#pragma once

#include "effects/AudioEffect.h"
#include "effects/PedalSupport.h"
#include "effects/StagePedal.h"

/** The level and spectrum pedals: NoiseGate (the framework's expander-style gate with two timing
    presets), Compressor (the framework's compressor, a tone low-pass and make-up gain) and EQ
    (three fixed-frequency bands and an output level), each as a plain class and a "Synth" twin.

    reset() clears nothing in any of them: their envelopes and filter states carry on. They work
    sample by sample with no block buffers, so any block length is processed; blocks with more
    channels than prepared pass untouched, and twins pass blocks of fewer than two channels.

    Threads: as AudioEffect. "tone" and the EQ bands design filters on the calling thread. */
namespace ktr
{
/** The gate shared by NoiseGatePedal and its twin. */
class GateStage
{
public:
    GateStage();

    bool prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block);
    void setParameter (const juce::String& name, float value);
    void setMode (float value);

private:
    juce::dsp::NoiseGate<float> gate;
    pedal::Capacity capacity;
};

/** The three bands and level shared by EQPedal and SynthEQPedal. */
class EqStage
{
public:
    bool prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block);
    void setParameter (const juce::String& name, float value);
    void updateFilters();

private:
    pedal::IirFilter lowBand, midBand, highBand;
    double sampleRate = 0.0;
    float lowDb = 0.0f, midDb = 0.0f, highDb = 0.0f, level = 1.0f;
    pedal::Capacity capacity;
};

//==============================================================================
class NoiseGatePedal final : public pedal::StagePedal<GateStage, pedal::StageBlocks::any, pedal::OnReset::keepState>
{
public:
    juce::String getName() const override { return "NoiseGate"; }

    /** The timing preset: value >= 0.5 is the fast one (2 ms, 120 ms, 10:1), else 5 ms, 250 ms, 4:1. */
    void setMode (float value) { stage.setMode (value); }
};

class SynthNoiseGatePedal final : public pedal::StagePedal<GateStage, pedal::StageBlocks::twoOrMoreChannels, pedal::OnReset::keepState>
{
public:
    juce::String getName() const override { return "SynthNoiseGate"; }
    void setMode (float value) { stage.setMode (value); }
};

class CompressorPedal final : public AudioEffect
{
public:
    CompressorPedal();
    juce::String getName() const override { return "Compressor"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override;
    void reset() override {}

private:
    void applyTone();
    void clearState();

    juce::dsp::Compressor<float> compressor;
    juce::dsp::StateVariableTPTFilter<float> toneFilter;
    float toneHz = 10000.0f;
    double filterRate = 44100.0; ///< the rate the tone filter was last prepared with
    float makeUpGain = 1.0f;
    pedal::Capacity capacity;
    std::atomic<bool> prepared { false };
};

class SynthCompressorPedal final : public AudioEffect
{
public:
    SynthCompressorPedal();
    juce::String getName() const override { return "SynthCompressor"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override;
    void reset() override {}

private:
    void designTone (float hz);
    void clearState();

    float tone = -1.0f; ///< -1: not set, the tone filter stays at 10000 Hz
    juce::dsp::Compressor<float> compressor;
    pedal::IirFilter toneFilter;
    float makeUpGain = 1.0f;
    double sampleRate = 48000.0;
    pedal::Capacity capacity;
    std::atomic<bool> prepared { false };
};

/** Whatever the parameter, the bands are redesigned once the pedal is prepared. */
template <pedal::StageBlocks blocks>
class EqStagePedal : public pedal::StagePedal<EqStage, blocks, pedal::OnReset::keepState>
{
public:
    void setParameter (const juce::String& name, float value) override
    {
        this->stage.setParameter (name, value);

        if (this->prepared.load())
            this->stage.updateFilters();
    }
};

class EQPedal final : public EqStagePedal<pedal::StageBlocks::any>
{
public:
    juce::String getName() const override { return "EQ"; }
};

class SynthEQPedal final : public EqStagePedal<pedal::StageBlocks::twoOrMoreChannels>
{
public:
    juce::String getName() const override { return "SynthEQ"; }
};
} // namespace ktr
