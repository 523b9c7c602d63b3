#pragma once

#include "effects/AudioEffect.h"
#include "effects/PedalSupport.h"
#include "effects/StagePedal.h"

/** The modulation pedals: WahWah (a resonant band-pass following a sweep control or an LFO),
    Tremolo (amplitude modulation), Phaser, Flanger and Chorus (the framework's phaser and chorus
    processors followed by a soft clipper), each as a plain class and a "Synth" twin.

    The framework's phaser and chorus keep per-block work buffers sized by prepare(); blocks
    longer than the prepared block size are processed in pieces of at most that size, and blocks
    with more channels than prepared pass untouched. Plain classes process every channel of the
    block; twins pass blocks of fewer than two channels untouched.

    Threads: as AudioEffect. The LFO phases are touched by process() only. */
namespace ktr
{
float softClipShaper (float x);
float chorusClipShaper (float x);

/** The band-pass sweep shared by WahWahPedal and its twin. */
class WahStage
{
public:
    WahStage();

    bool prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block);
    void setParameter (const juce::String& name, float value);
    void clearState();

private:
    void updateIncrement();

    juce::dsp::StateVariableTPTFilter<float> filter;
    double sampleRate = 0.0;
    float sweep = 0.5f, speed = 0.0f;
    float phase = 0.0f, increment = 0.0f; ///< radians, radians per sample
    pedal::Capacity capacity;
};

/** The amplitude modulator shared by TremoloPedal and its twin; it holds no per-channel state,
    so it takes any number of channels and any block length. */
class TremoloStage
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block);
    void setParameter (const juce::String& name, float value);

private:
    void updateIncrement();

    double sampleRate = 0.0;
    float phase = 0.0f, increment = 0.0f;
    float rate = 5.0f, depth = 0.8f;
    int wave = 0; ///< 0 sine, 1 triangle, 2 rounded square
};

/** The framework's phaser and a soft clipper, shared by PhaserPedal and its twin. */
class PhaserStage
{
public:
    bool prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block);
    void setParameter (const juce::String& name, float value);
    void clearState() { phasers.reset(); }

private:
    void configure (juce::dsp::Phaser<float>& phaser) const;
    float centreFor (double rate) const { return pedal::safeCutoff (centreHz, rate); }

    pedal::PerChannel<juce::dsp::Phaser<float>> phasers;
    juce::dsp::WaveShaper<float> clipper { softClipShaper };
    float rateHz = 0.5f, depth = 0.85f, feedback = 0.0f, centreHz = 800.0f;
    double sampleRate = 0.0;
    pedal::Capacity capacity;
};

/** Settings of one framework chorus voice. */
struct ChorusVoice
{
    float rateHz = 1.0f, depth = 0.25f, feedback = 0.0f, mix = 0.5f, centreDelayMs;

    void applyTo (juce::dsp::Chorus<float>& chorus) const;
};

/** The framework's chorus at a short centre delay and a soft clipper, shared by FlangerPedal
    and its twin. */
class FlangerStage
{
public:
    bool prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block);
    void setParameter (const juce::String& name, float value);
    void clearState() { voices.reset(); }

private:
    pedal::PerChannel<juce::dsp::Chorus<float>> voices;
    ChorusVoice settings { 1.0f, 0.25f, 0.0f, 0.5f, 2.0f };
    juce::dsp::WaveShaper<float> clipper { softClipShaper };
    pedal::Capacity capacity;
};

/** Two chorus voices at 15 and 22 ms mixed together, shared by ChorusPedal (4-channel copy
    buffer, equal mix) and SynthChorusPedal (channels 0 and 1, crosswise mix). */
class ChorusStage
{
public:
    explicit ChorusStage (bool crosswiseStereo);

    bool prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block);
    void setParameter (const juce::String& name, float value);
    void clearState();

    static constexpr int copyBufferSamples = 8192;

private:
    void processPiece (juce::dsp::AudioBlock<float>& piece);

    const bool crosswise;
    pedal::PerChannel<juce::dsp::Chorus<float>> voiceA, voiceB;
    ChorusVoice settingsA { 1.0f, 0.25f, 0.0f, 0.5f, 15.0f }, settingsB { 1.0f, 0.25f, 0.0f, 0.5f, 22.0f };
    juce::dsp::WaveShaper<float> clipper { chorusClipShaper };
    juce::AudioBuffer<float> copyBuffer;
    pedal::Capacity capacity;
};

//==============================================================================
class WahWahPedal final : public pedal::StagePedal<WahStage, pedal::StageBlocks::any, pedal::OnReset::clearState>
{
public:
    juce::String getName() const override { return "WahWah"; }
};

class SynthWahWahPedal final : public pedal::StagePedal<WahStage, pedal::StageBlocks::twoOrMoreChannels, pedal::OnReset::clearState>
{
public:
    juce::String getName() const override { return "SynthWahWah"; }
};

class TremoloPedal final : public pedal::StagePedal<TremoloStage, pedal::StageBlocks::any, pedal::OnReset::keepState>
{
public:
    juce::String getName() const override { return "Tremolo"; }
};

class SynthTremoloPedal final : public pedal::StagePedal<TremoloStage, pedal::StageBlocks::twoOrMoreChannels, pedal::OnReset::keepState>
{
public:
    juce::String getName() const override { return "SynthTremolo"; }
};

class PhaserPedal final : public pedal::StagePedal<PhaserStage, pedal::StageBlocks::any, pedal::OnReset::clearState>
{
public:
    juce::String getName() const override { return "Phaser"; }
};

class SynthPhaserPedal final : public pedal::StagePedal<PhaserStage, pedal::StageBlocks::twoOrMoreChannels, pedal::OnReset::clearState>
{
public:
    juce::String getName() const override { return "SynthPhaser"; }
};

class FlangerPedal final : public pedal::StagePedal<FlangerStage, pedal::StageBlocks::any, pedal::OnReset::clearState>
{
public:
    juce::String getName() const override { return "Flanger"; }
};

class SynthFlangerPedal final : public pedal::StagePedal<FlangerStage, pedal::StageBlocks::twoOrMoreChannels, pedal::OnReset::clearState>
{
public:
    juce::String getName() const override { return "SynthFlanger"; }
};

class ChorusPedal final : public pedal::StagePedal<ChorusStage, pedal::StageBlocks::any, pedal::OnReset::clearState>
{
public:
    ChorusPedal() : StagePedal (false) {}
    juce::String getName() const override { return "Chorus"; }
};

class SynthChorusPedal final : public pedal::StagePedal<ChorusStage, pedal::StageBlocks::any, pedal::OnReset::clearState>
{
public:
    SynthChorusPedal() : StagePedal (true) {}
    juce::String getName() const override { return "SynthChorus"; }
};
} // namespace ktr
