#include "instruments/KTRVoice.h"

#include "instruments/KTRSynthesiser.h"

#include <cmath>

namespace ktr
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double vibratoHz = 6.0;
constexpr float vibratoDepth = 0.025f; // +-2.5 % of speed at full modulation
constexpr float sampleScale = 1.0f / 32768.0f;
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
    }
    else
    {
        transposeRatio = 1.0f;
    }

    if (newSound->getGroup() > 0 && owner != nullptr)
    {
        const juce::ScopedLock sl (owner->getLock());

        for (int i = 0; i < owner->getNumVoices(); ++i)
            if (auto* other = dynamic_cast<KTRVoice*> (owner->getVoice (i)))
                if (other != this && other->sound != nullptr && other->sound->getOffBy() == newSound->getGroup())
                    other->stopNote (0.0f, true);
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

    juce::ADSR::Parameters parameters;
    parameters.attack = (float) (newSound->getHold() > 0.0 ? newSound->getHold() : newSound->getAttack());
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
        case 74:
            brightness = value;
            controllerCutoff = brightness < 126.0f ? 150.0 * std::pow (120.0, brightness / 127.0) : 0.0;
            break;
        case 71: resonance = value; break;
        default: break;
    }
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

    if (! vibratoOn)
    {
        // Without modulation the vibrato only keeps its phase running.
        const auto step = twoPi * vibratoHz / playbackRate;

        for (int i = 0; i < rendered; ++i)
        {
            vibratoPhase += step;

            if (vibratoPhase > twoPi)
                vibratoPhase -= twoPi;
        }
    }

    if (ended)
        clearNote();
}

template <bool filterOn, bool vibratoOn, bool stereoOut>
int KTRVoice::renderSamples (float* out0, float* out1, int numSamples,
                             const std::int16_t* left, const std::int16_t* right)
{
    const auto playbackRate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
    const auto pitchFactor = owner != nullptr ? (double) owner->getPitchFactor() : 1.0;
    auto baseStep = (double) bendRatio * pitchRatio * pitchFactor * (double) transposeRatio;

    if (! std::isfinite (baseStep) || baseStep < 0.0)
        baseStep = 0.0;

    const double endPoint = loops ? (double) loopEnd : (double) lastFrame;
    const double loopLength = (double) (loopEnd - loopStart);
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
    auto phase = vibratoPhase;
    StereoFilterStep filter;

    if constexpr (filterOn)
        filter = StereoFilterStep (leftFilter.beginBlock(), rightFilter.beginBlock());

    // The vibrato's sine runs as a rotating phasor, re-anchored on the exact phase each block.
    const double phaseStep = twoPi * vibratoHz / playbackRate;
    const double stepSin = vibratoOn ? std::sin (phaseStep) : 0.0;
    const double stepCos = vibratoOn ? std::cos (phaseStep) : 1.0;
    double phaseSin = vibratoOn ? std::sin (phase) : 0.0;
    double phaseCos = vibratoOn ? std::cos (phase) : 1.0;
    const double depth = (double) modulation * vibratoDepth;

    int k = 0;

    for (; k < numSamples; ++k)
    {
        if (pos >= endPoint)
        {
            if (! looping)
            {
                ended = true;
                break;
            }

            pos = firstLoopFrame + std::fmod (pos - lastLoopFrame, loopLength);
        }

        const int i = juce::jlimit (0, last, (int) pos);
        const int j = (looping && i + 1 > lastLoopFrame) ? firstLoopFrame : juce::jmin (i + 1, last);
        const auto f = (float) (pos - i);

        const auto li = (float) left[i];
        auto sampleL = (((float) left[j] - li) * f + li) * sampleScale;
        const auto ri = (float) right[i];
        auto sampleR = (((float) right[j] - ri) * f + ri) * sampleScale;

        double speed = baseStep;

        if constexpr (vibratoOn)
        {
            phase += phaseStep;

            if (phase > twoPi)
                phase -= twoPi;

            const auto nextSin = phaseSin * stepCos + phaseCos * stepSin;
            phaseCos = phaseCos * stepCos - phaseSin * stepSin;
            phaseSin = nextSin;
            speed *= 1.0 + phaseSin * depth;
        }

        const auto level = env.getNextSample();
        sampleL *= gainL * level;
        sampleR *= gainR * level;

        if constexpr (filterOn)
        {
            filter.process (sampleL, sampleR);
        }

        if constexpr (stereoOut)
        {
            out0[k] += sampleL;
            out1[k] += sampleR;
        }
        else
        {
            juce::ignoreUnused (out1);
            out0[k] += (sampleL + sampleR) * 0.5f;
        }

        pos += speed;

        if (! env.isActive())
        {
            ended = true;
            ++k;
            break;
        }
    }

    envelope = env;
    position = pos;
    vibratoPhase = phase;

    if constexpr (filterOn)
    {
        leftFilter.endBlock (filter.state (0, 1), filter.state (0, 2));
        rightFilter.endBlock (filter.state (1, 1), filter.state (1, 2));
    }

    return k;
}
} // namespace ktr
