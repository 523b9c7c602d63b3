/*
 * Distorts audio at twice the sample rate and brings it back down. ToneDriveStage applies gain, a
 * shaping curve and a low-pass filter, then the output level; AmpSimulator also filters lows
 * before the gain and takes its cutoffs and drive from a numbered voicing. The two booster pedals
 * are plain gains without memory. Filter coefficients depend on the rate given to prepare(), so
 * they are computed again there and whenever a tone or mode control changes.
 */
#include "effects/DrivePedals.h"

#include <cmath>
#include <type_traits>

namespace ktr
{
namespace
{
using Oversampler = juce::dsp::Oversampling<float>;
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

// Shaping creates harmonics above the input's range, and the higher rate leaves room for them
// before they fold back as aliasing. The value must match the single stage passed to the
// oversamplers' constructors, as one stage doubles the rate.
constexpr size_t oversamplingFactor = 2;

/** One 2x half-band polyphase IIR stage at maximum quality, sized once for 8192 samples. */
void initialiseOversampler (Oversampler& oversampler)
{
    // This allocates the buffers, so it belongs to construction and not to process().
    oversampler.initProcessing (ToneDriveStage::maxBlockSamples);
}

/** The owner's spec at the oversampled rate, for the filters that run inside the oversampler. */
juce::dsp::ProcessSpec oversampledSpec (const juce::dsp::ProcessSpec& spec)
{
    // 48 kHz with blocks of 512 becomes 96 kHz with blocks of 1024. The lower limit keeps a block
    // size of 0 from preparing filters for no samples.
    return { spec.sampleRate * (double) oversamplingFactor,
             juce::jmax<juce::uint32> (1, spec.maximumBlockSize) * (juce::uint32) oversamplingFactor,
             spec.numChannels };
}

bool ignoresValue (float value) { return ! std::isfinite (value); }
} // namespace

float tanhShaper (float x) { return std::tanh (x); }

// The curve is straight up to an input of two thirds, where 1.5 * x reaches 1, and flat beyond.
float hardClipShaper (float x) { return juce::jlimit (-1.0f, 1.0f, 1.5f * x); }

float fuzzShaper (float x)
{
    // Even small inputs are pushed far up: 0.05 gives 0.5 and 1 gives about 0.95. The added 0.05
    // also prevents 0 / 0 on silence. Scaling only the negative half, so that -1 gives about
    // -0.76, makes the wave lopsided and adds a constant offset.
    const auto y = x / (std::abs (x) + 0.05f);
    return y < 0.0f ? y * 0.8f : y;
}

//==============================================================================
const ToneDriveStage::Voicing ToneDriveStage::overdrive { tanhShaper, "drive", 1.0f, 19.0f, 2.0f, 1.0f, 0.8f, 500.0f, 6500.0f, 3000.0f, 0.707f, false };
const ToneDriveStage::Voicing ToneDriveStage::distortion { hardClipShaper, "drive", 1.0f, 49.0f, 10.0f, 0.5f, 0.5f, 500.0f, 6500.0f, 4000.0f, 0.5f, false };
// The final true switches on the DC blocker in process(), which removes the offset left by
// fuzzShaper's uneven halves.
const ToneDriveStage::Voicing ToneDriveStage::fuzz { fuzzShaper, "fuzz", 5.0f, 45.0f, 20.0f, 0.4f, 0.28f, 300.0f, 6700.0f, 3000.0f, 0.707f, true };

// The last two oversampler arguments ask for maximum filter quality and leave the latency
// unrounded, so it need not be a whole number of samples.
ToneDriveStage::ToneDriveStage (const Voicing& v, size_t channels)
    : voicing (v)
    , numChannels (channels)
    , oversampler (channels, 1, Oversampler::filterHalfBandPolyphaseIIR, true, false)
    , shaper { v.shaper }
    , drive (v.initialDrive)
    , level (v.initialLevel)
{
    initialiseOversampler (oversampler);
    designTone();
}

void ToneDriveStage::designTone()
{
    // The filter runs between the up and down steps. Designed for the plain rate, its cutoff would
    // land at about twice the intended frequency.
    const auto rate = sampleRate * (double) oversamplingFactor;
    // A negative tone selects the voicing's default cutoff, while a tone of 0 is a real setting
    // and gives toneBaseHz.
    const auto hz = tone >= 0.0f ? voicing.toneBaseHz + voicing.toneSpanHz * tone : voicing.defaultCutoffHz;
    pedal::setCoefficients (toneFilter, ArrayCoefficients::makeLowPass (rate, pedal::safeCutoff (hz, rate), voicing.q));
}

bool ToneDriveStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    if (! pedal::isUsable (spec))
    {
        // An empty capacity is what makes process() leave the block alone after a rejected spec.
        capacity = {};
        return false;
    }

    oversampler.reset();
    sampleRate = spec.sampleRate;
    toneFilter.prepare (oversampledSpec (spec));
    designTone();
    // Dividing by the rate keeps the blocker's corner frequency the same at different rates. At 48
    // kHz the coefficient is about 0.99738, which puts the corner near 20 Hz.
    dcCoefficient = (float) (1.0 - 125.66371 / sampleRate);
    dcPreviousIn = {};
    dcPreviousOut = {};
    capacity = pedal::capacityFor (spec, maxBlockSamples);
    return true;
}

void ToneDriveStage::setParameter (const juce::String& name, float value)
{
    if (ignoresValue (value))
        return;

    // The gain control's name belongs to the voicing: "fuzz" for the fuzz voicing, "drive" for the
    // other two. A value of 0 gives driveBase and 1 gives driveBase + driveSpan.
    if (name == voicing.driveName)
    {
        drive = voicing.driveBase + voicing.driveSpan * value;
    }
    else if (name == "tone")
    {
        tone = value;

        if (sampleRate > 0.0)
            designTone();
    }
    else if (name == "level")
    {
        level = voicing.levelSpan * value;
    }
}

void ToneDriveStage::clearState()
{
    // The oversampler, the tone filter and the DC blocker all remember past samples. They are
    // cleared together, as a NaN left in one would spread to the output again.
    oversampler.reset();
    toneFilter.reset();
    dcPreviousIn = {};
    dcPreviousOut = {};
}

void ToneDriveStage::process (juce::dsp::AudioBlock<float>& block)
{
    const auto channels = block.getNumChannels();

    // The oversampler was built for exactly numChannels, so a block with any other count passes
    // through unchanged.
    if (! capacity.isReady() || channels != numChannels || channels > capacity.maxChannels)
        return;

    pedal::forEachPiece (block, capacity.maxSamples, [this] (juce::dsp::AudioBlock<float>& piece)
    {
        // up refers to the oversampler's own buffer. The steps below edit it in place, and
        // processSamplesDown() reads it from there, so nothing is handed back explicitly.
        auto up = oversampler.processSamplesUp (piece);
        up.multiplyBy (drive);
        shaper.process (juce::dsp::ProcessContextReplacing<float> (up));
        toneFilter.process (juce::dsp::ProcessContextReplacing<float> (up));
        oversampler.processSamplesDown (piece);

        if (voicing.dcBlocker)
        {
            for (size_t ch = 0; ch < juce::jmin<size_t> (piece.getNumChannels(), 2); ++ch)
            {
                auto* samples = piece.getChannelPointer (ch);

                for (size_t i = 0; i < piece.getNumSamples(); ++i)
                {
                    const auto x = samples[i];
                    // A constant input of 0.5 first comes out as 0.5 and then shrinks by
                    // dcCoefficient with each sample, so an offset fades while audible changes
                    // pass.
                    const auto y = dcCoefficient * dcPreviousOut[ch] + x - dcPreviousIn[ch];
                    dcPreviousIn[ch] = x;
                    // The output is stored before level is applied, so moving the level control
                    // does not disturb the filter.
                    dcPreviousOut[ch] = y;
                    samples[i] = y * level;
                }
            }
        }
        else
        {
            piece.multiplyBy (level);
        }

        if (! pedal::isAllFinite (piece))
            clearState();
    });
}

//==============================================================================
void BoosterPedal::prepare (const juce::dsp::ProcessSpec&) { prepared.exchange (true); }

void BoosterPedal::process (juce::dsp::AudioBlock<float>& block)
{
    // A plain gain keeps no samples, so any channel count or block length works.
    if (enabled.load() && prepared.load())
        block.multiplyBy (gain);
}

void BoosterPedal::setParameter (const juce::String& name, float value)
{
    // 0 leaves the signal at unity, 0.5 multiplies it by 3.5 and 1 by 6.
    if (name == "level" && ! ignoresValue (value))
        gain = 1.0f + 5.0f * value;
}

void SynthBoosterPedal::prepare (const juce::dsp::ProcessSpec&) { prepared.exchange (true); }

void SynthBoosterPedal::process (juce::dsp::AudioBlock<float>& block)
{
    if (enabled.load() && prepared.load())
        block.multiplyBy (gain);
}

void SynthBoosterPedal::setParameter (const juce::String& name, float value)
{
    if (name == "level" && ! ignoresValue (value))
        gain = 1.0f + 5.0f * value;
}

//==============================================================================
const AmpVoicing& AmpVoicing::forMode (int mode) noexcept
{
    static const AmpVoicing voicings[] = {
        { 60.0f, 4000.0f, 1.2f },
        { 80.0f, 5500.0f, 1.0f },
        { 130.0f, 4500.0f, 1.8f },
        { 160.0f, 6500.0f, 3.0f },
        { 220.0f, 7500.0f, 4.5f },
    };

    // The last row serves mode 4 and also every number outside 0 to 4, so the index stays inside
    // the table.
    return voicings[mode >= 0 && mode <= 3 ? mode : 4];
}

template <typename Filter, size_t numChannels>
AmpSimulator<Filter, numChannels>::AmpSimulator()
    : oversampler (numChannels, 1, Oversampler::filterHalfBandPolyphaseIIR, true, false)
    , shaper { tanhShaper }
{
    initialiseOversampler (oversampler);

    // The state variable filters carry their type as a setting. The IIR filters get theirs from
    // the coefficients computed in setMode().
    if constexpr (! std::is_same_v<Filter, pedal::IirFilter>)
    {
        lowPass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        highPass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    }

    setMode (voicing);
}

template <typename Filter, size_t numChannels>
void AmpSimulator<Filter, numChannels>::setMode (int newVoicing)
{
    // The number is remembered so that prepare() can apply the same voicing again at a new rate.
    voicing = newVoicing;
    const auto& v = AmpVoicing::forMode (voicing);
    const auto rate = sampleRate * (double) oversamplingFactor;

    if constexpr (std::is_same_v<Filter, pedal::IirFilter>)
    {
        pedal::setCoefficients (highPass, ArrayCoefficients::makeHighPass (rate, pedal::safeCutoff (v.highPassHz, rate), 0.707f));
        pedal::setCoefficients (lowPass, ArrayCoefficients::makeLowPass (rate, pedal::safeCutoff (v.lowPassHz, rate), 0.707f));
    }
    else
    {
        highPass.setCutoffFrequency (pedal::safeCutoff (v.highPassHz, rate));
        lowPass.setCutoffFrequency (pedal::safeCutoff (v.lowPassHz, rate));
    }

    drive = v.drive;
}

template <typename Filter, size_t numChannels>
void AmpSimulator<Filter, numChannels>::prepare (const juce::dsp::ProcessSpec& spec)
{
    if (! pedal::isUsable (spec))
    {
        capacity = {};
        return;
    }

    oversampler.reset();
    sampleRate = spec.sampleRate;
    const auto up = oversampledSpec (spec);
    lowPass.prepare (up);
    highPass.prepare (up);
    // This follows the new sampleRate and the filters' own prepare(), because the cutoffs are
    // computed from, and limited by, the oversampled rate.
    setMode (voicing);
    capacity = pedal::capacityFor (spec, ToneDriveStage::maxBlockSamples);
    prepared.exchange (true);
}

template <typename Filter, size_t numChannels>
void AmpSimulator<Filter, numChannels>::setParameter (const juce::String& name, float value)
{
    if (ignoresValue (value))
        return;

    // gain runs from 1 to 11 and is multiplied by the voicing's drive: a gain control at 0.5 with
    // mode at 0.75, which is voicing 3, gives 6 * 3 = 18.
    if (name == "gain")
        gain = 1.0f + 10.0f * value;
    else if (name == "level")
        level = value;
    else if (name == "mode")
        setMode (pedal::nearestInt (4.0f * value));
}

template <typename Filter, size_t numChannels>
void AmpSimulator<Filter, numChannels>::clearState()
{
    oversampler.reset();
    lowPass.reset();
    highPass.reset();
}

template <typename Filter, size_t numChannels>
void AmpSimulator<Filter, numChannels>::process (juce::dsp::AudioBlock<float>& block)
{
    if (! enabled.load() || ! prepared.load() || ! capacity.isReady()
        || block.getNumChannels() != numChannels || block.getNumChannels() > capacity.maxChannels)
        return;

    pedal::forEachPiece (block, capacity.maxSamples, [this] (juce::dsp::AudioBlock<float>& piece)
    {
        auto up = oversampler.processSamplesUp (piece);
        // Lows are removed before the gain so that they do not dominate the saturation; the
        // low-pass after the shaper then softens the harmonics it created.
        highPass.process (juce::dsp::ProcessContextReplacing<float> (up));
        up.multiplyBy (drive * gain);
        shaper.process (juce::dsp::ProcessContextReplacing<float> (up));
        lowPass.process (juce::dsp::ProcessContextReplacing<float> (up));
        oversampler.processSamplesDown (piece);
        piece.multiplyBy (level);

        if (! pedal::isAllFinite (piece))
            clearState();
    });
}

// The member templates are defined in this source file, so other files can link only against the
// combinations instantiated here. A new filter type or channel count needs its own line.
template class AmpSimulator<juce::dsp::StateVariableTPTFilter<float>, 1>;
template class AmpSimulator<pedal::IirFilter, 2>;
} // namespace ktr
