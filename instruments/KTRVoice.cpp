#include "instruments/KTRVoice.h"

#include "instruments/KTRSynthesiser.h"

#include <cmath>
#include <cstring>

#if JUCE_USE_SSE_INTRINSICS
 #include <emmintrin.h>
#endif

namespace ktr
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double vibratoHz = 6.0;
constexpr float vibratoDepth = 0.025f; // +-2.5 % of speed at full modulation
constexpr float sampleScale = 1.0f / 32768.0f;

/** speeds[m] = step x (1 + sin (anchor + m + 1 vibrato steps) x depth) for m < count, from the
    sine and cosine of the anchor and of 1 .. count steps (stepSin[m], stepCos[m] hold m + 1
    steps). count may be rounded up to an even number: the arrays hold that many. */
inline void vibratoSpeeds (double* speeds, const double* stepSin, const double* stepCos, double anchorSin,
                           double anchorCos, double step, double depth, int count) noexcept
{
   #if JUCE_USE_SSE_INTRINSICS
    const auto s = _mm_set1_pd (anchorSin), c = _mm_set1_pd (anchorCos);
    const auto one = _mm_set1_pd (1.0), d = _mm_set1_pd (depth), base = _mm_set1_pd (step);

    for (int m = 0; m < count; m += 2)
    {
        const auto phaseSin = _mm_add_pd (_mm_mul_pd (s, _mm_loadu_pd (stepCos + m)), _mm_mul_pd (c, _mm_loadu_pd (stepSin + m)));
        _mm_storeu_pd (speeds + m, _mm_mul_pd (base, _mm_add_pd (one, _mm_mul_pd (phaseSin, d))));
    }
   #else
    for (int m = 0; m < count; ++m)
        speeds[m] = step * (1.0 + (anchorSin * stepCos[m] + anchorCos * stepSin[m]) * depth);
   #endif
}

/** One sample of both sides of a voice, and the few steps the render loop takes on it. Every
    step is the same arithmetic in the same order for each side, so the two sides in one SSE
    register sound exactly like two scalar paths. */
#if JUCE_USE_SSE_INTRINSICS
using StereoSample = __m128; // left in lane 0, right in lane 1
using StereoFrames = __m128; // frame i left and right in lanes 0 and 1, frame j in lanes 2 and 3

inline StereoFrames framesAt (const std::int16_t* left, const std::int16_t* right, int i, int j) noexcept
{
    return _mm_cvtepi32_ps (_mm_setr_epi32 (left[i], right[i], left[j], right[j]));
}

/** Frames i and i + 1: two 32-bit loads and a sign extension instead of four 16-bit loads. */
inline StereoFrames adjacentFramesAt (const std::int16_t* left, const std::int16_t* right, int i) noexcept
{
    std::int32_t l, r;
    std::memcpy (&l, left + i, sizeof (l));
    std::memcpy (&r, right + i, sizeof (r));
    const auto words = _mm_unpacklo_epi16 (_mm_cvtsi32_si128 (l), _mm_cvtsi32_si128 (r)); // li ri lj rj
    return _mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpacklo_epi16 (words, words), 16));
}

/** ((next - this) x f + this) x 1/32768 for both sides. */
inline StereoSample interpolate (StereoFrames frames, float f) noexcept
{
    const auto next = _mm_movehl_ps (frames, frames);
    const auto mixed = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (next, frames), _mm_set1_ps (f)), frames);
    return _mm_mul_ps (mixed, _mm_set1_ps (sampleScale));
}

/** Both sides times their own gain; gains points at the left and the right gain. */
inline StereoSample applyGains (StereoSample x, const float* gains) noexcept
{
    return _mm_mul_ps (x, _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (gains))));
}

/** Writes left and right to destination[0] and destination[1]. */
inline void store (float* destination, StereoSample x) noexcept
{
    _mm_storel_pi (reinterpret_cast<__m64*> (destination), x);
}

/** Adds left-right pairs to the output: each side's sum is the scalar one. */
template <bool stereoOut>
inline void addToOutput (const float* pairs, float* out0, float* out1, int count) noexcept
{
    int m = 0;

    for (; m + 4 <= count; m += 4)
    {
        const auto a = _mm_load_ps (pairs + 2 * m);     // l0 r0 l1 r1
        const auto b = _mm_load_ps (pairs + 2 * m + 4); // l2 r2 l3 r3
        const auto lefts = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        const auto rights = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));

        if constexpr (stereoOut)
        {
            _mm_storeu_ps (out0 + m, _mm_add_ps (_mm_loadu_ps (out0 + m), lefts));
            _mm_storeu_ps (out1 + m, _mm_add_ps (_mm_loadu_ps (out1 + m), rights));
        }
        else
        {
            const auto both = _mm_mul_ps (_mm_add_ps (lefts, rights), _mm_set1_ps (0.5f));
            _mm_storeu_ps (out0 + m, _mm_add_ps (_mm_loadu_ps (out0 + m), both));
        }
    }

    for (; m < count; ++m)
    {
        if constexpr (stereoOut)
        {
            out0[m] += pairs[2 * m];
            out1[m] += pairs[2 * m + 1];
        }
        else
        {
            out0[m] += (pairs[2 * m] + pairs[2 * m + 1]) * 0.5f;
        }
    }
}

/** Both sides' filters share their coefficients (they are always given the same ones), so one
    step runs the two: processSingleSampleRaw's transposed direct form II with its
    JUCE_SNAP_TO_ZERO, both sides in one register. */
struct StereoFilterStep
{
    StereoFilterStep() = default;

    template <typename State>
    StereoFilterStep (const State& l, const State& r) noexcept
        : c0 (_mm_set1_ps (l.c0)), c1 (_mm_set1_ps (l.c1)), c2 (_mm_set1_ps (l.c2)),
          c3 (_mm_set1_ps (l.c3)), c4 (_mm_set1_ps (l.c4)),
          v1 (_mm_setr_ps (l.v1, r.v1, 0.0f, 0.0f)), v2 (_mm_setr_ps (l.v2, r.v2, 0.0f, 0.0f))
    {
    }

    StereoSample process (StereoSample in) noexcept
    {
        const auto raw = _mm_add_ps (_mm_mul_ps (c0, in), v1);
        // The output is kept when its size is above 1e-8, else it is 0 (a NaN fails the test too,
        // as in JUCE's macro). The products of a snapped output are masked instead of the output
        // itself, which keeps the mask off the feedback path: c x 0 and the masked product differ
        // at most in the sign of a zero, which no later sum can tell apart.
        const auto keep = _mm_cmpgt_ps (_mm_andnot_ps (signBit, raw), snapLimit);
        v1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c1, in), _mm_and_ps (_mm_mul_ps (c3, raw), keep)), v2);
        v2 = _mm_sub_ps (_mm_mul_ps (c2, in), _mm_and_ps (_mm_mul_ps (c4, raw), keep));
        return _mm_and_ps (raw, keep);
    }

    /** side 0 = left, 1 = right; which 1 = v1, 2 = v2. */
    float state (int side, int which) const noexcept
    {
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, which == 1 ? v1 : v2);
        return lanes[side];
    }

    __m128 c0 {}, c1 {}, c2 {}, c3 {}, c4 {}, v1 {}, v2 {};
    __m128 signBit = _mm_set1_ps (-0.0f), snapLimit = _mm_set1_ps (1.0e-8f);
};
#else
struct StereoSample
{
    float left, right;
};

struct StereoFrames
{
    float left, right, nextLeft, nextRight;
};

inline StereoFrames framesAt (const std::int16_t* left, const std::int16_t* right, int i, int j) noexcept
{
    return { (float) left[i], (float) right[i], (float) left[j], (float) right[j] };
}

inline StereoFrames adjacentFramesAt (const std::int16_t* left, const std::int16_t* right, int i) noexcept
{
    return framesAt (left, right, i, i + 1);
}

inline StereoSample interpolate (StereoFrames x, float f) noexcept
{
    return { ((x.nextLeft - x.left) * f + x.left) * sampleScale, ((x.nextRight - x.right) * f + x.right) * sampleScale };
}

inline StereoSample applyGains (StereoSample x, const float* gains) noexcept { return { x.left * gains[0], x.right * gains[1] }; }

inline void store (float* destination, StereoSample x) noexcept
{
    destination[0] = x.left;
    destination[1] = x.right;
}

template <bool stereoOut>
inline void addToOutput (const float* pairs, float* out0, float* out1, int count) noexcept
{
    for (int m = 0; m < count; ++m)
    {
        if constexpr (stereoOut)
        {
            out0[m] += pairs[2 * m];
            out1[m] += pairs[2 * m + 1];
        }
        else
        {
            out0[m] += (pairs[2 * m] + pairs[2 * m + 1]) * 0.5f;
        }
    }
}

struct StereoFilterStep
{
    StereoFilterStep() = default;

    template <typename State>
    StereoFilterStep (const State& l, const State& r) noexcept
        : c0 (l.c0), c1 (l.c1), c2 (l.c2), c3 (l.c3), c4 (l.c4), v1 { l.v1, r.v1 }, v2 { l.v2, r.v2 }
    {
    }

    StereoSample process (StereoSample x) noexcept
    {
        float* sides[2] = { &x.left, &x.right };

        for (int side = 0; side < 2; ++side)
        {
            const auto in = *sides[side];
            auto out = c0 * in + v1[side];
            out = (out < -1.0e-8f || out > 1.0e-8f) ? out : 0.0f;
            v1[side] = c1 * in - c3 * out + v2[side];
            v2[side] = c2 * in - c4 * out;
            *sides[side] = out;
        }

        return x;
    }

    float state (int side, int which) const noexcept { return which == 1 ? v1[side] : v2[side]; }

    float c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0, v1[2] {}, v2[2] {};
};
#endif
} // namespace

KTRVoice::KTRVoice (KTRSynthesiser* ownerSynth) : owner (ownerSynth)
{
    leftFilter.reset();
    rightFilter.reset();
}

KTRVoice::~KTRVoice() = default;

bool KTRVoice::canPlaySound (juce::SynthesiserSound* s)
{
    return dynamic_cast<KTRSound*> (s) != nullptr;
}

void KTRVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound* juceSound, int)
{
    auto* newSound = dynamic_cast<KTRSound*> (juceSound);

    if (newSound == nullptr)
        return;

    sound = newSound;

    if (owner != nullptr)
    {
        volume = owner->getVolume();
        bendRatio = owner->getBendRatio();
        modulation = owner->getModulation();
        transposeRatio = owner->getNextNoteTranspose();

        // The channel's controllers as they stand, not what this voice last heard on another note.
        int channel = 0;

        for (int ch = 1; ch <= 16 && channel == 0; ++ch)
            channel = isPlayingChannel (ch) ? ch : 0;

        setBrightness (owner->getBrightness (channel));
        resonance = owner->getResonance (channel);
    }
    else
    {
        transposeRatio = 1.0f;
        setBrightness (127.0f);
        resonance = 0.0f;
    }

    if (newSound->getGroup() > 0 && owner != nullptr)
    {
        const juce::ScopedLock sl (owner->getLock());

        for (int i = 0; i < owner->getNumVoices(); ++i)
            if (auto* other = dynamic_cast<KTRVoice*> (owner->getVoice (i)))
                if (other != this && other->sound != nullptr && other->sound->getOffBy() == newSound->getGroup())
                    other->turnOffByGroup();
    }

    const auto t = newSound->getVelocityTracking() / 100.0f;
    velocityGain = (t * velocity + (1.0f - t)) * newSound->getGain();
    const auto angle = (newSound->getPan() + 100.0f) / 200.0f * juce::MathConstants<float>::halfPi;
    leftGain = std::cos (angle) * velocityGain;
    rightGain = std::sin (angle) * velocityGain;

    cutoff = newSound->getCutoff();
    leftFilter.reset();
    rightFilter.reset();

    const auto playbackRate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
    envelope.setSampleRate (playbackRate);

    SfzEnvelope::Parameters parameters;
    parameters.attack = (float) newSound->getAttack();
    parameters.hold = (float) newSound->getHold();
    parameters.decay = (float) juce::jmax (newSound->getDecay(), 0.0);
    parameters.sustain = (float) (newSound->getSustain() / 100.0);
    parameters.release = (float) newSound->getRelease();
    envelope.setParameters (parameters);
    envelope.noteOn(); // rises from the level the envelope last had, as a stolen voice should

    position = 0.0;
    pitchRatio = std::pow (2.0, (midiNoteNumber - newSound->getRootNote()) / 12.0)
                 * newSound->getSourceRate() / playbackRate;
}

void KTRVoice::stopNote (float, bool allowTailOff)
{
    if (sound == nullptr)
        return;

    if (! allowTailOff)
    {
        clearNote();
        return;
    }

    if (sound->isOneShot())
        return;

    envelope.noteOff();
}

void KTRVoice::turnOffByGroup()
{
    if (sound == nullptr)
        return;

    if (sound->hasNormalOffMode())
        envelope.noteOff();
    else
        envelope.releaseWithin (KTRSound::fastOffSeconds);
}

void KTRVoice::clearNote()
{
    clearCurrentNote();
    sound = nullptr;
    vibratoPhase = 0.0;
    leftFilter.reset();
    rightFilter.reset();
}

void KTRVoice::controllerMoved (int controllerNumber, int newControllerValue)
{
    const auto value = (float) newControllerValue;

    switch (controllerNumber)
    {
        case 1:  modulation = value / 127.0f; break;
        case 7:  volume = value / 127.0f; break;
        case 74: setBrightness (value); break;
        case 71: resonance = value; break;
        default: break;
    }
}

void KTRVoice::setBrightness (float value) noexcept
{
    if (value == brightness)
        return;

    brightness = value;
    controllerCutoff = brightness < 126.0f ? 150.0 * std::pow (120.0, brightness / 127.0) : 0.0;
}

void KTRVoice::pitchWheelMoved (int newPitchWheelValue)
{
    bendRatio = KTRSynthesiser::bendRatioFor (newPitchWheelValue);
}

double KTRVoice::filterFrequencyFor (double playbackRate) const noexcept
{
    auto frequency = controllerCutoff; // 150 x 120^(brightness / 127) Hz below brightness 126

    if (cutoff > 0.0f)
        frequency = frequency > 0.0 ? juce::jmin (frequency, (double) cutoff) : (double) cutoff;

    if (frequency <= 0.0)
    {
        if (resonance <= 5.0f)
            return 0.0;

        frequency = 18000.0;
    }

    return juce::jmin (juce::jmax (frequency, 60.0), 0.45 * playbackRate);
}

void KTRVoice::renderNextBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (sound == nullptr)
        return;

    const auto* data = sound->getData();

    if (data == nullptr || data->getNumSamples() < 2)
    {
        clearNote();
        return;
    }

    if (numSamples <= 0 || buffer.getNumChannels() < 1)
        return;

    const auto* left = data->getLeft();
    const auto* right = data->getRight() != nullptr ? data->getRight() : left;

    lastFrame = data->getNumSamples() - 1;
    loopEnd = (sound->getLoopEnd() >= 1 && sound->getLoopEnd() <= lastFrame) ? sound->getLoopEnd() : lastFrame;
    loopStart = sound->getLoopStart() < 0 ? 0 : juce::jmin (sound->getLoopStart(), juce::jmax (loopEnd - 1, 0));
    loops = sound->hasLoopMode() && loopEnd > loopStart;

    const auto playbackRate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
    const auto frequency = filterFrequencyFor (playbackRate);
    const bool filterOn = frequency > 0.0;

    if (filterOn)
    {
        const auto q = resonance / 127.0 * 4.3 + 0.707;

        if (playbackRate != designedRate || frequency != designedFrequency || q != designedQ)
        {
            designedCoefficients = juce::IIRCoefficients::makeLowPass (playbackRate, frequency, q);
            designedRate = playbackRate;
            designedFrequency = frequency;
            designedQ = q;
        }

        leftFilter.setCoefficients (designedCoefficients);
        rightFilter.setCoefficients (designedCoefficients);
    }

    const bool vibratoOn = modulation != 0.0f;

    if (vibratoOn)
        prepareVibratoSteps (playbackRate);

    auto* out0 = buffer.getWritePointer (0, startSample);
    auto* out1 = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1, startSample) : nullptr;

    ended = false;
    int rendered = 0;

    if (out1 != nullptr)
    {
        if (filterOn)
            rendered = vibratoOn ? renderSamples<true, true, true> (out0, out1, numSamples, left, right)
                                 : renderSamples<true, false, true> (out0, out1, numSamples, left, right);
        else
            rendered = vibratoOn ? renderSamples<false, true, true> (out0, out1, numSamples, left, right)
                                 : renderSamples<false, false, true> (out0, out1, numSamples, left, right);
    }
    else
    {
        if (filterOn)
            rendered = vibratoOn ? renderSamples<true, true, false> (out0, nullptr, numSamples, left, right)
                                 : renderSamples<true, false, false> (out0, nullptr, numSamples, left, right);
        else
            rendered = vibratoOn ? renderSamples<false, true, false> (out0, nullptr, numSamples, left, right)
                                 : renderSamples<false, false, false> (out0, nullptr, numSamples, left, right);
    }

    // The vibrato's phase keeps running whether or not it moves the pitch.
    vibratoPhase += rendered * (twoPi * vibratoHz / playbackRate);

    if (vibratoPhase > twoPi)
        vibratoPhase = std::fmod (vibratoPhase, twoPi);

    if (ended)
        clearNote();
}

void KTRVoice::prepareVibratoSteps (double playbackRate) noexcept
{
    if (playbackRate == vibratoStepsRate)
        return;

    const auto step = twoPi * vibratoHz / playbackRate;

    for (int m = 0; m <= chunkSize; ++m)
    {
        vibratoStepSin[m] = std::sin (m * step);
        vibratoStepCos[m] = std::cos (m * step);
    }

    vibratoStepsRate = playbackRate;
}

template <bool filterOn, bool vibratoOn, bool stereoOut>
int KTRVoice::renderSamples (float* out0, float* out1, int numSamples,
                             const std::int16_t* left, const std::int16_t* right)
{
    const auto pitchFactor = owner != nullptr ? (double) owner->getPitchFactor() : 1.0;
    auto baseStep = (double) bendRatio * pitchRatio * pitchFactor * (double) transposeRatio;

    if (! std::isfinite (baseStep) || baseStep < 0.0)
        baseStep = 0.0;

    // loop_end is the loop's last frame: the loop wraps one frame after it, so a loop of whole
    // cycles plays every one of its frames once per pass.
    const double endPoint = loops ? (double) loopEnd + 1.0 : (double) lastFrame;
    const double loopLength = (double) (loopEnd + 1 - loopStart);
    const float gainL = leftGain * volume;
    const float gainR = rightGain * volume;
    const int last = lastFrame;
    const int firstLoopFrame = loopStart;
    const int lastLoopFrame = loopEnd;
    const bool looping = loops;

    // The voice's running state lives in locals for the block (so it stays in registers) and is
    // written back at the end.
    auto env = envelope;
    auto pos = position;
    StereoFilterStep filter;

    if constexpr (filterOn)
        filter = StereoFilterStep (leftFilter.beginBlock(), rightFilter.beginBlock());

    // The vibrato's sine at the block's phase, turned on by whole chunks; sample m of a chunk is
    // m + 1 steps past the chunk's anchor (the phase grows before the sample uses it).
    double anchorSin = 0.0, anchorCos = 1.0;

    if constexpr (vibratoOn)
    {
        anchorSin = std::sin (vibratoPhase);
        anchorCos = std::cos (vibratoPhase);
    }

    const double depth = (double) modulation * vibratoDepth;

    alignas (16) float gains[2 * chunkSize]; // left and right gain x envelope, per sample
    alignas (16) float mixed[2 * chunkSize];  // the chunk's left-right pairs, then added to the output
    double speeds[vibratoOn ? chunkSize : 1];

    // A chunk that cannot reach the end point or the last loop frame reads frame i and i + 1
    // without the per-sample checks.
    const auto maxStep = baseStep * (1.0 + std::abs (depth));
    const auto plainReadLimit = (double) (looping ? lastLoopFrame : last) - 1.0;

    const auto shape = [&] (StereoFrames frames, float f, int m) noexcept
    {
        auto sample = applyGains (interpolate (frames, f), gains + 2 * m);

        if constexpr (filterOn)
            sample = filter.process (sample);

        store (mixed + 2 * m, sample);

        if constexpr (vibratoOn)
            pos += speeds[m];
        else
            pos += baseStep;
    };

    int k = 0;

    while (k < numSamples && ! ended)
    {
        const int n = juce::jmin (chunkSize, numSamples - k);
        int live = n;

        if (env.isSustaining())
        {
            // The steady part of most notes: one level for the whole chunk.
            const auto level = env.getSustainLevel();

            for (int m = 0; m < n; ++m)
            {
                gains[2 * m] = gainL * level;
                gains[2 * m + 1] = gainR * level;
            }
        }
        else
        {
            for (int m = 0; m < n; ++m)
            {
                const auto level = env.getNextSample();
                gains[2 * m] = gainL * level;
                gains[2 * m + 1] = gainR * level;

                if (! env.isActive())
                {
                    // The envelope ends the voice after this sample.
                    live = m + 1;
                    ended = true;
                    break;
                }
            }
        }

        if constexpr (vibratoOn)
        {
            vibratoSpeeds (speeds, vibratoStepSin + 1, vibratoStepCos + 1, anchorSin, anchorCos, baseStep, depth, live);

            const auto nextSin = anchorSin * vibratoStepCos[n] + anchorCos * vibratoStepSin[n];
            anchorCos = anchorCos * vibratoStepCos[n] - anchorSin * vibratoStepSin[n];
            anchorSin = nextSin;
        }

        int done = 0;

        if (pos >= 0.0 && pos + (live + 1) * maxStep < plainReadLimit)
        {
            for (; done < live; ++done)
            {
                const int i = (int) pos;
                shape (adjacentFramesAt (left, right, i), (float) (pos - i), done);
            }
        }
        else
        {
            for (; done < live; ++done)
            {
                if (pos >= endPoint)
                {
                    if (! looping)
                    {
                        ended = true;
                        break;
                    }

                    pos = firstLoopFrame + std::fmod (pos - endPoint, loopLength);
                }

                const int i = juce::jlimit (0, last, (int) pos);
                const int j = (looping && i + 1 > lastLoopFrame) ? firstLoopFrame : juce::jmin (i + 1, last);
                shape (framesAt (left, right, i, j), (float) (pos - i), done);
            }
        }

        addToOutput<stereoOut> (mixed, out0 + k, stereoOut ? out1 + k : nullptr, done);
        k += done;
    }

    envelope = env;
    position = pos;

    if constexpr (filterOn)
    {
        leftFilter.endBlock (filter.state (0, 1), filter.state (0, 2));
        rightFilter.endBlock (filter.state (1, 1), filter.state (1, 2));
    }

    return k;
}
} // namespace ktr
