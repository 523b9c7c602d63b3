#pragma once

#include "instruments/KTRSound.h"

#include <juce_audio_basics/juce_audio_basics.h>

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

namespace ktr
{
class KTRSynthesiser;

/** Plays one note of one KTRSound: 16-bit frames read with linear interpolation at a pitch
    ratio, an ADSR envelope, equal-power pan, a low-pass filter driven by controllers 74 and 71
    (or the sound's fixed cutoff) and a 6 Hz vibrato from the modulation wheel.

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

    /** Both sides' filters share their coefficients (they are always given the same ones), so
        one step runs the two: processSingleSampleRaw's transposed direct form II with its
        JUCE_SNAP_TO_ZERO, the same arithmetic in the same order, both sides in one SSE register
        where there is SSE. */
    struct StereoFilterStep
    {
        static float snap (float x) noexcept { return (x < -1.0e-8f || x > 1.0e-8f) ? x : 0.0f; }

       #if JUCE_USE_SSE_INTRINSICS
        StereoFilterStep() = default;

        StereoFilterStep (const VoiceFilter::State& l, const VoiceFilter::State& r) noexcept
            : c0 (_mm_set1_ps (l.c0)), c1 (_mm_set1_ps (l.c1)), c2 (_mm_set1_ps (l.c2)),
              c3 (_mm_set1_ps (l.c3)), c4 (_mm_set1_ps (l.c4)),
              v1 (_mm_setr_ps (l.v1, r.v1, 0.0f, 0.0f)), v2 (_mm_setr_ps (l.v2, r.v2, 0.0f, 0.0f))
        {
        }

        void process (float& left, float& right) noexcept
        {
            const auto in = _mm_setr_ps (left, right, 0.0f, 0.0f);
            auto out = _mm_add_ps (_mm_mul_ps (c0, in), v1);
            out = _mm_and_ps (out, _mm_or_ps (_mm_cmplt_ps (out, _mm_set1_ps (-1.0e-8f)), _mm_cmpgt_ps (out, _mm_set1_ps (1.0e-8f))));
            v1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c1, in), _mm_mul_ps (c3, out)), v2);
            v2 = _mm_sub_ps (_mm_mul_ps (c2, in), _mm_mul_ps (c4, out));
            left = _mm_cvtss_f32 (out);
            right = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
        }

        /** side 0 = left, 1 = right; which 1 = v1, 2 = v2. */
        float state (int side, int which) const noexcept
        {
            alignas (16) float lanes[4];
            _mm_store_ps (lanes, which == 1 ? v1 : v2);
            return lanes[side];
        }

        __m128 c0 {}, c1 {}, c2 {}, c3 {}, c4 {}, v1 {}, v2 {};
       #else
        StereoFilterStep() = default;

        StereoFilterStep (const VoiceFilter::State& l, const VoiceFilter::State& r) noexcept
            : c0 (l.c0), c1 (l.c1), c2 (l.c2), c3 (l.c3), c4 (l.c4), v1 { l.v1, r.v1 }, v2 { l.v2, r.v2 }
        {
        }

        void process (float& left, float& right) noexcept
        {
            float* sides[2] = { &left, &right };

            for (int side = 0; side < 2; ++side)
            {
                const auto in = *sides[side];
                const auto out = snap (c0 * in + v1[side]);
                v1[side] = c1 * in - c3 * out + v2[side];
                v2[side] = c2 * in - c4 * out;
                *sides[side] = out;
            }
        }

        float state (int side, int which) const noexcept { return which == 1 ? v1[side] : v2[side]; }

        float c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0, v1[2] {}, v2[2] {};
       #endif
    };

    template <bool filterOn, bool vibratoOn, bool stereoOut>
    int renderSamples (float* out0, float* out1, int numSamples, const std::int16_t* left, const std::int16_t* right);

    KTRSynthesiser* owner = nullptr;
    const KTRSound* sound = nullptr;
    double position = 0.0;
    double pitchRatio = 1.0;
    float velocityGain = 0.0f, leftGain = 0.0f, rightGain = 0.0f;
    juce::ADSR envelope;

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
    VoiceFilter leftFilter, rightFilter;

    // Loop geometry of the current block, set by renderNextBlock for renderSamples.
    int lastFrame = 0, loopStart = 0, loopEnd = 0;
    bool loops = false;
    bool ended = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTRVoice)
};
} // namespace ktr
