#pragma once

#include "instruments/KTRSound.h"
#include "instruments/SfzEnvelope.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace ktr
{
class KTRSynthesiser;

/** Plays one note of one KTRSound: 16-bit frames read with linear interpolation at a pitch
    ratio, an attack-hold-decay-sustain-release envelope, equal-power pan, a low-pass filter
    driven by controllers 74 and 71 (or the sound's fixed cutoff) and a 6 Hz vibrato from the
    modulation wheel. A loop plays its frames loop_start..loop_end, both included. A note starts
    with the owner's controller 74 and 71 values of its own MIDI channel.

    Threads: every call arrives under the owner's synthesiser lock (note events from the audio
    thread's MIDI buffers, the message thread or a MIDI input thread; rendering from the audio
    thread). Rendering never allocates, frees or waits; the filters' own spin locks guard their
    state between startNote and rendering.
*/
class KTRVoice : public juce::SynthesiserVoice
{
public:
    /** owner may be null: the voice then plays without the synthesiser's controller state. */
    explicit KTRVoice (KTRSynthesiser* owner);
    ~KTRVoice() override;

    bool canPlaySound (juce::SynthesiserSound*) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int controllerNumber, int newControllerValue) override;
    void renderNextBlock (juce::AudioBuffer<float>&, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    /** Ends the note at once: no sound, no note, vibrato phase 0, filters reset. */
    void clearNote();

    /** Turned off by an exclusive group: a fast fade, or the sound's own release when its off
        mode is normal; one-shot sounds are turned off too. */
    void turnOffByGroup();

    /** The sound being played, or nullptr when idle. */
    const KTRSound* getSound() const noexcept { return sound; }

    double getPitchRatio() const noexcept { return pitchRatio; }
    float getLeftGain() const noexcept { return leftGain; }
    float getRightGain() const noexcept { return rightGain; }
    float getBrightness() const noexcept { return brightness; }
    float getResonance() const noexcept { return resonance; }

    /** The low-pass this voice would use at the given playback rate, or 0 when the filter is
        off: min (sound cutoff, controller cutoff) clamped to 60 Hz .. 0.45 x rate. */
    double filterFrequencyFor (double playbackRate) const noexcept;

private:
    void setBrightness (float value) noexcept;

    /** juce::IIRFilter (its coefficients, state and spin lock) with the per-sample step inlined
        into the voice's loop instead of a call per sample. */
    class VoiceFilter : public juce::IIRFilter
    {
    public:
        /** The coefficients and the state of one block, in locals. */
        struct State
        {
            float c0, c1, c2, c3, c4, v1, v2;
        };

        State beginBlock() noexcept
        {
            const juce::SpinLock::ScopedLockType sl (processLock);
            const auto* c = coefficients.coefficients;
            return { c[0], c[1], c[2], c[3], c[4], v1, v2 };
        }

        void endBlock (float newV1, float newV2) noexcept
        {
            const juce::SpinLock::ScopedLockType sl (processLock);
            v1 = newV1;
            v2 = newV2;
        }
    };

    /** Samples are rendered in chunks of this many: the envelope and the vibrato's speeds of a
        chunk are worked out first, then its frames are read, shaped and mixed in one pass. */
    static constexpr int chunkSize = 32;
    static_assert (chunkSize % 2 == 0, "the vibrato works out its speeds two at a time");

    template <bool filterOn, bool vibratoOn, bool stereoOut>
    int renderSamples (float* out0, float* out1, int numSamples, const std::int16_t* left, const std::int16_t* right);

    /** sin and cos of 0 .. chunkSize vibrato steps at the given rate, made when the rate changes. */
    void prepareVibratoSteps (double playbackRate) noexcept;

    KTRSynthesiser* owner = nullptr;
    const KTRSound* sound = nullptr;
    double position = 0.0;
    double pitchRatio = 1.0;
    float velocityGain = 0.0f, leftGain = 0.0f, rightGain = 0.0f;
    SfzEnvelope envelope;

    // The filter design of the last block, reused while rate, frequency and Q stay the same.
    double designedRate = 0.0, designedFrequency = 0.0, designedQ = 0.0;
    juce::IIRCoefficients designedCoefficients;
    float bendRatio = 1.0f;
    float transposeRatio = 1.0f;
    float volume = 1.0f;
    float modulation = 0.0f;
    float brightness = 127.0f;
    double controllerCutoff = 0.0; // Hz from brightness, 0 = none
    float resonance = 0.0f;
    float cutoff = 0.0f;
    double vibratoPhase = 0.0;
    double vibratoStepsRate = 0.0;
    double vibratoStepSin[chunkSize + 1] {}, vibratoStepCos[chunkSize + 1] {};
    VoiceFilter leftFilter, rightFilter;

    // Loop geometry of the current block, set by renderNextBlock for renderSamples.
    int lastFrame = 0, loopStart = 0, loopEnd = 0;
    bool loops = false;
    bool ended = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTRVoice)
};
} // namespace ktr
