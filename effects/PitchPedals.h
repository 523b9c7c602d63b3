#pragma once

#include "effects/AudioEffect.h"
#include "effects/StagePedal.h"
#include "effects/pitch/DeEsserCore.h"
#include "effects/pitch/PitchCorrector.h"
#include "effects/pitch/PitchDetector.h"
#include "effects/pitch/PitchShifter.h"

#include <array>
#include <memory>

/** The pitch pedals, each as a plain class for the mono live-input chains (up to four channels)
    and a "Synth" twin for the stereo chains (at least two channels, the first two processed):

    - Octaver: the dry signal plus a copy one octave down ("sub" 0..1 gives 0..2 x, "dry" 0..1).
      The octave comes out of the phase vocoder PitchShifter::latencySamples late; the dry signal
      is not delayed, so playing through it stays immediate.
    - VoiceCorrection: detects the voice's pitch on the first channel and pulls it to the nearest
      allowed note ("speed", "humanize", "key", "amount"); at amount below 1 the corrected signal
      is mixed with the dry signal delayed by the shifter's latency, so the two line up.
      "amount" 0 passes the audio untouched.

    After blocks that a shifting pedal let pass untouched (bypass, "amount" 0, a layout it does
    not process) and after prepare(), its shifters start afresh: their first 1024 samples are
    silence, never audio heard before the gap.
    - DeEsser: tames sibilance with a crossover and an 8:1 gain reduction of the high band
      ("freq", "threshold", "range", "listen").

    Threads: as AudioEffect. Parameters are atomics; everything process() needs exists from
    construction or prepare(), so process() never allocates. */
namespace ktr
{
/** The pedal for a pitch type name ("Octaver", "VoiceCorrection", "DeEsser"): the plain class,
    or its "Synth" twin when stereoTwin is true. Any other name (compared exactly) gives nullptr.
    The pedal is enabled and unprepared. */
std::unique_ptr<AudioEffect> createPitchPedal (const juce::String& type, bool stereoTwin);

/** Tracks blocks that a pedal let pass untouched (bypassed, or outside its limits) on the audio
    thread. The shifters did not hear them, so what they still hold is old audio; the first
    processed block after such a gap starts them afresh rather than replaying it. */
class ShifterFreshStart
{
public:
    void markSkipped() noexcept { skipped = true; }

    template <typename Shifters>
    void beforeProcessing (Shifters& shifters) noexcept
    {
        if (! skipped)
            return;

        for (auto& shifter : shifters)
            shifter.reset();

        skipped = false;
    }

private:
    bool skipped = false;
};

//==============================================================================
class OctaverPedal : public AudioEffect
{
public:
    static constexpr int maxChannels = 4;
    static constexpr int maxBlockSamples = 8192;

    OctaverPedal();

    juce::String getName() const override { return "Octaver"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override;
    void reset() override;

private:
    std::array<PitchShifter, maxChannels> shifters;
    ShifterFreshStart freshStart;
    juce::AudioBuffer<float> copy { maxChannels, maxBlockSamples };
    double sampleRate = 0.0;
    std::atomic<float> subLevel { 1.0f };
    std::atomic<float> dryLevel { 1.0f };
    std::atomic<bool> prepared { false };
};

class SynthOctaverPedal : public AudioEffect
{
public:
    static constexpr int maxChannels = 4;
    static constexpr int maxBlockSamples = 8192;

    SynthOctaverPedal();

    juce::String getName() const override { return "SynthOctaver"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override;
    void reset() override;

private:
    std::array<PitchShifter, 2> shifters;
    ShifterFreshStart freshStart;
    juce::AudioBuffer<float> copy { maxChannels, maxBlockSamples };
    std::atomic<float> subLevel { 1.0f };
    std::atomic<float> dryLevel { 1.0f };
    std::atomic<bool> prepared { false };
};

//==============================================================================
/** What both voice-correction pedals do, for the first `shifted` channels of a block: the
    detector, the corrector, one always-running shifter per channel and the dry delay rings. */
class VoiceCorrectionEngine
{
public:
    static constexpr int maxChannels = 4;
    static constexpr int chunkSamples = 64;
    static constexpr int dryRingSize = 2048;

    VoiceCorrectionEngine();

    void prepare (double rate) noexcept;
    void setParameter (const juce::String& name, float value) noexcept;

    /** Corrects channels 0 .. shifted - 1 of block (shifted <= maxChannels). */
    void process (juce::dsp::AudioBlock<float>& block, int shifted) noexcept;

    /** Clears the shifters, the tracked note and the dry rings (not the detector). */
    void reset() noexcept;

    /** The pedal let a block pass untouched (bypassed, or a layout it does not process): the
        next processed block starts the shifters, rings and detector afresh. Audio thread. */
    void markIdle() noexcept { idle = true; }

    const PitchDetector& getDetector() const noexcept { return detector; }
    const PitchCorrector& getCorrector() const noexcept { return corrector; }

    /** Samples the dry signal is delayed by: the shifter's latency. */
    static constexpr int dryDelay = PitchShifter::latencySamples;

private:
    void clearDryBuffers() noexcept;

    PitchDetector detector;
    PitchCorrector corrector;
    std::array<PitchShifter, maxChannels> shifters;
    std::array<std::array<float, dryRingSize>, maxChannels> dryRings {};
    std::array<std::array<float, chunkSamples>, maxChannels> dryScratch {};
    int ringPosition = 0;
    double sampleRate = 0.0;
    bool idle = false; ///< audio thread: the last block went by untouched
    std::atomic<float> amount { 1.0f };
};

class VoiceCorrectionPedal : public AudioEffect
{
public:
    juce::String getName() const override { return "VoiceCorrection"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override;
    void reset() override;

    const VoiceCorrectionEngine& getEngine() const noexcept { return engine; }

private:
    VoiceCorrectionEngine engine;
    std::atomic<bool> prepared { false };
};

class SynthVoiceCorrectionPedal : public AudioEffect
{
public:
    juce::String getName() const override { return "SynthVoiceCorrection"; }
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& block) override;
    void setParameter (const juce::String& name, float value) override;
    void reset() override;

    const VoiceCorrectionEngine& getEngine() const noexcept { return engine; }

private:
    VoiceCorrectionEngine engine;
    std::atomic<bool> prepared { false };
};

//==============================================================================
class DeEsserPedal : public pedal::StagePedal<DeEsserCore, pedal::StageBlocks::any, pedal::OnReset::clearState>
{
public:
    juce::String getName() const override { return "DeEsser"; }
};

class SynthDeEsserPedal : public pedal::StagePedal<DeEsserCore, pedal::StageBlocks::twoOrMoreChannels, pedal::OnReset::clearState>
{
public:
    juce::String getName() const override { return "SynthDeEsser"; }
};
} // namespace ktr
