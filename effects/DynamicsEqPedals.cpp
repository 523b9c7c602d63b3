/*
 * Runs the gate, the compressors and the three-band EQ in place on the caller's block. Each
 * prepare() first replaces the stored capacity, and process() leaves the block untouched while
 * that capacity is not ready or has too few channels. setParameter() drops NaN and infinite
 * values, then maps a control, meant as 0 to 1, to decibels, milliseconds, ratios or hertz. After
 * processing, a block holding a non-finite sample makes the stage reset its recursive state,
 * because a NaN there would otherwise feed back into all later blocks.
 */
#include "effects/DynamicsEqPedals.h"

#include <cmath>

namespace ktr
{
namespace
{
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

// A NaN stored as a gain or turned into filter coefficients would spoil the blocks that follow, so
// such a value leaves the previous setting in force.
bool ignoresValue (float value) { return ! std::isfinite (value); }

// The processors keep state per channel and have it only for the channels they were prepared with.
bool fitsChannels (const juce::dsp::AudioBlock<float>& block, const pedal::Capacity& capacity)
{
    return block.getNumChannels() <= capacity.maxChannels;
}

/** The framework's compressor takes ratios of 1 and more; below 1 it would expand. */
float compressorRatio (float ratio) { return juce::jmax (1.0f, ratio); }

/** A band's linear gain. Kept within +-100 dB so that a far-out control value still designs a
    valid filter: 0 (what -100 dB and below give in decibel conversion) makes the peak design
    divide by zero, and an infinite gain makes every band NaN. */
float bandGain (float decibels) { return std::pow (10.0f, juce::jlimit (-100.0f, 100.0f, decibels) / 20.0f); }

// Fixed at 250 ms for both compressors; no control changes the release.
void setUpCompressor (juce::dsp::Compressor<float>& compressor) { compressor.setRelease (250.0f); }

/** The parameters both compressors share; returns false for a name that is not one of them. */
bool setCompressorParameter (juce::dsp::Compressor<float>& compressor, float& makeUpGain, const juce::String& name, float value)
{
    // One control moves two settings together: 0 gives -5 dB and 1.5:1, 0.5 gives -22.5 dB and
    // 10.75:1, 1 gives -40 dB and 20:1.
    if (name == "sustain")
    {
        compressor.setThreshold (-5.0f - 35.0f * value);
        compressor.setRatio (compressorRatio (1.5f + 18.5f * value));
    }
    else if (name == "attack")
    {
        // From 1 ms at 0 to 50 ms at 1.
        compressor.setAttack (1.0f + 49.0f * value);
    }
    else if (name == "level")
    {
        // A linear factor from 0.5 to 4, not decibels; 0.5 gives 2.25. The caller's process()
        // applies it, so the compressor itself is not touched.
        makeUpGain = 0.5f + 3.5f * value;
    }
    else
    {
        // Tells the caller to try the name against its own parameter, "tone".
        return false;
    }

    return true;
}
} // namespace

//==============================================================================
GateStage::GateStage()
{
    // The same threshold that the control gives at 0.
    gate.setThreshold (-80.0f);
    setMode (0.0f);
}

// Sets attack, release and ratio as one preset and leaves the threshold alone. A NaN passed in
// directly fails the comparison and selects the slow preset.
void GateStage::setMode (float value)
{
    const auto fast = value >= 0.5f;
    gate.setAttack (fast ? 2.0f : 5.0f);
    gate.setRelease (fast ? 120.0f : 250.0f);
    gate.setRatio (fast ? 10.0f : 4.0f);
}

bool GateStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Stored before the check, so after a refused spec process() passes blocks through instead of
    // running with the earlier preparation.
    capacity = pedal::capacityFor (spec);

    if (! capacity.isReady())
        return false;

    gate.prepare (capacity.spec());
    return true;
}

void GateStage::setParameter (const juce::String& name, float value)
{
    if (ignoresValue (value))
        return;

    // Maps 0 to 1 onto -80 to 0 dB; 0.5 gives -40 dB.
    if (name == "threshold")
        gate.setThreshold (80.0f * value - 80.0f);
    else if (name == "mode")
        setMode (value);
}

void GateStage::process (juce::dsp::AudioBlock<float>& block)
{
    if (! capacity.isReady() || ! fitsChannels (block, capacity))
        return;

    gate.process (juce::dsp::ProcessContextReplacing<float> (block));

    if (! pedal::isAllFinite (block))
        gate.reset();
}

//==============================================================================
CompressorPedal::CompressorPedal()
{
    setUpCompressor (compressor);
    toneFilter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    toneFilter.setResonance (0.3f);
    applyTone();
}

// toneHz keeps the corner as requested and only the value given to the filter is limited, so
// preparing again at a higher rate can restore the full corner.
void CompressorPedal::applyTone() { toneFilter.setCutoffFrequency (pedal::safeCutoff (toneHz, filterRate)); }

void CompressorPedal::prepare (const juce::dsp::ProcessSpec& spec)
{
    capacity = pedal::capacityFor (spec);

    if (! capacity.isReady())
        return;

    compressor.prepare (capacity.spec());
    toneFilter.prepare (capacity.spec());
    filterRate = spec.sampleRate;
    applyTone(); // the corner set earlier, kept below this rate's Nyquist frequency
    // Set last, once both processors are prepared. A later refused spec does not clear it; the
    // capacity check in process() covers that case.
    prepared.exchange (true);
}

void CompressorPedal::setParameter (const juce::String& name, float value)
{
    // The shared parameters are tried first; a name handled there ends the call.
    if (ignoresValue (value) || setCompressorParameter (compressor, makeUpGain, name, value))
        return;

    if (name == "tone")
    {
        // From 1000 to 13000 Hz; 0.5 gives 7000 Hz.
        toneHz = 1000.0f + 12000.0f * value;
        applyTone();
    }
}

void CompressorPedal::clearState()
{
    compressor.reset();
    toneFilter.reset();
}

void CompressorPedal::process (juce::dsp::AudioBlock<float>& block)
{
    if (! enabled.load() || ! prepared.load() || ! capacity.isReady() || ! fitsChannels (block, capacity))
        return;

    compressor.process (juce::dsp::ProcessContextReplacing<float> (block));
    toneFilter.process (juce::dsp::ProcessContextReplacing<float> (block));
    block.multiplyBy (makeUpGain);

    if (! pedal::isAllFinite (block))
        clearState();
}

//==============================================================================
SynthCompressorPedal::SynthCompressorPedal()
{
    setUpCompressor (compressor);
    // Gives the filter coefficients before the first prepare(), using the initial 48000 Hz.
    designTone (10000.0f);
}

void SynthCompressorPedal::designTone (float hz)
{
    pedal::setCoefficients (toneFilter, ArrayCoefficients::makeLowPass (sampleRate, pedal::safeCutoff (hz, sampleRate), 0.3f));
}

void SynthCompressorPedal::prepare (const juce::dsp::ProcessSpec& spec)
{
    capacity = pedal::capacityFor (spec);

    if (! capacity.isReady())
        return;

    compressor.prepare (capacity.spec());
    toneFilter.prepare (capacity.spec());
    // Must precede designTone(), which reads this member for both the limit and the design.
    sampleRate = spec.sampleRate;
    designTone (10000.0f);

    if (tone >= 0.0f)
        designTone (1000.0f + 12000.0f * tone);

    prepared.exchange (true);
}

void SynthCompressorPedal::setParameter (const juce::String& name, float value)
{
    if (ignoresValue (value) || setCompressorParameter (compressor, makeUpGain, name, value))
        return;

    if (name == "tone")
    {
        tone = value;

        if (sampleRate > 0.0)
            designTone (1000.0f + 12000.0f * tone);
    }
}

void SynthCompressorPedal::clearState()
{
    compressor.reset();
    toneFilter.reset();
}

void SynthCompressorPedal::process (juce::dsp::AudioBlock<float>& block)
{
    // Unlike the plain pedal, a mono block passes through as well.
    if (! enabled.load() || ! prepared.load() || ! capacity.isReady()
        || block.getNumChannels() < 2 || ! fitsChannels (block, capacity))
        return;

    compressor.process (juce::dsp::ProcessContextReplacing<float> (block));
    toneFilter.process (juce::dsp::ProcessContextReplacing<float> (block));
    block.multiplyBy (makeUpGain);

    if (! pedal::isAllFinite (block))
        clearState();
}

//==============================================================================
void EqStage::updateFilters()
{
    // A rate of 0 means not prepared. The band gains are still remembered, and prepare() designs
    // the filters from them.
    if (sampleRate <= 0.0)
        return;

    const auto rate = sampleRate;
    pedal::setCoefficients (lowBand, ArrayCoefficients::makeLowShelf (rate, pedal::safeCutoff (150.0, rate), 0.707f, bandGain (lowDb)));
    pedal::setCoefficients (midBand, ArrayCoefficients::makePeakFilter (rate, pedal::safeCutoff (1000.0, rate), 0.707f, bandGain (midDb)));
    pedal::setCoefficients (highBand, ArrayCoefficients::makeHighShelf (rate, pedal::safeCutoff (4000.0, rate), 0.707f, bandGain (highDb)));
}

bool EqStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    capacity = pedal::capacityFor (spec);

    if (! capacity.isReady())
    {
        // Makes process() and updateFilters() return early until a later prepare() succeeds.
        sampleRate = 0.0;
        return false;
    }

    sampleRate = spec.sampleRate;
    updateFilters();

    for (auto* band : { &lowBand, &midBand, &highBand })
        band->prepare (capacity.spec());

    return true;
}

void EqStage::setParameter (const juce::String& name, float value)
{
    if (ignoresValue (value))
        return;

    // Bands run from -15 to +15 dB with 0.5 as flat; 0.75 gives +7.5 dB. They are only stored here
    // and are heard after updateFilters(), whereas the level, where 0.5 is unity, is read by the
    // next process().
    if (name == "low")
        lowDb = 30.0f * value - 15.0f;
    else if (name == "mid")
        midDb = 30.0f * value - 15.0f;
    else if (name == "high")
        highDb = 30.0f * value - 15.0f;
    else if (name == "level")
        level = 2.0f * value;
}

void EqStage::process (juce::dsp::AudioBlock<float>& block)
{
    if (sampleRate <= 0.0 || ! fitsChannels (block, capacity))
        return;

    const juce::dsp::ProcessContextReplacing<float> context (block);
    lowBand.process (context);
    midBand.process (context);
    highBand.process (context);
    block.multiplyBy (level);

    // The bands run in series, so a bad sample from one reaches the next; all three are reset.
    if (! pedal::isAllFinite (block))
        for (auto* band : { &lowBand, &midBand, &highBand })
            band->reset();
}
} // namespace ktr
