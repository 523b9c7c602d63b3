#pragma once

#include "effects/AudioEffect.h"
#include "effects/PedalSupport.h"
#include "effects/StagePedal.h"

/** The time-based pedals: Delay, a feedback echo whose time glides when changed, and Reverb,
    the framework's reverberator, each as a plain class and a "Synth" twin.

    Both work sample by sample with no per-block buffers, so they take blocks of any length. The
    echo's loop gain and the reverberator's room size and damping are kept inside their stable
    ranges whatever control value arrives, so the state cannot run away to infinity.

    Threads: as AudioEffect. */
namespace ktr
{
/** The echo shared by DelayPedal (one-channel blocks) and SynthDelayPedal (two or more). */
class EchoStage
{
public:
    EchoStage();

    bool prepare (const juce::dsp::ProcessSpec& spec);
    /** Echoes every channel of block; the caller has checked its layout. */
    void process (juce::dsp::AudioBlock<float>& block);
    void setParameter (const juce::String& name, float value);
    void clearState() { line.reset(); }

    static constexpr int maxDelaySamples = 192000;

private:
    float delaySamplesFor (float ms) const;

    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> line { maxDelaySamples };
    double sampleRate = 0.0;
    float timeMs = 400.0f, feedback = 0.4f, level = 0.3f;
    float currentDelay = 0.0f, targetDelay = 0.0f; ///< samples
    pedal::Capacity capacity;
};

/** The reverberator and its parameter record, shared by ReverbPedal and its twin. */
class ReverbStage
{
public:
    explicit ReverbStage (float initialWidth);

    void prepare (double sampleRate);
    void setParameter (const juce::String& name, float value);
    void processMono (float* samples, int numSamples);
    void processStereo (float* left, float* right, int numSamples);
    void clearState() { reverb.reset(); }

private:
    juce::Reverb reverb;
    juce::Reverb::Parameters parameters;
};

//==============================================================================
class DelayPedal final : public pedal::StagePedal<EchoStage, pedal::StageBlocks::oneChannel, pedal::OnReset::clearState>
{
public:
    juce::String getName() const override { return "Delay"; }
};

class SynthDelayPedal final : public pedal::StagePedal<EchoStage, pedal::StageBlocks::twoOrMoreChannels, pedal::OnReset::clearState>
{
public:
    juce::String getName() const override { return "SynthDelay"; }
};

/** Processes channel 0 of any block; further channels are left as they are. */
class ReverbPedal final : public AudioEffect
{
public:
    juce::String getName() const override { return "Reverb"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override { stage.setParameter (name, value); }
    void reset() override;

private:
    ReverbStage stage { 0.8f };
    double sampleRate = 0.0;
    std::atomic<bool> prepared { false };
};

/** Processes channels 0 and 1 of blocks with at least two channels. */
class SynthReverbPedal final : public AudioEffect
{
public:
    juce::String getName() const override { return "SynthReverb"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override { stage.setParameter (name, value); }
    void reset() override;

private:
    ReverbStage stage { 1.0f };
    double sampleRate = 0.0;
    std::atomic<bool> prepared { false };
};
} // namespace ktr
