/*
 * Computes the wah, tremolo, phaser, flanger and chorus effects in place. Controls are turned into
 * stored settings that survive prepare(), which hands them to the framework processors again. All
 * but the tremolo cut a block into pieces no longer than the prepared length and clear their state
 * after a piece with a non-finite sample; the tremolo has no buffers and works sample by sample.
 * The wah and tremolo keep an LFO phase in radians that runs on from block to block.
 */
#include "effects/ModulationPedals.h"

#include <cmath>

namespace ktr
{
namespace
{
constexpr auto twoPi = juce::MathConstants<float>::twoPi;

// Stored settings are applied again on later changes and on prepare(), so a NaN let in once would
// keep coming back.
bool ignoresValue (float value) { return ! std::isfinite (value); }

// The framework's depth and mix settings accept only 0 to 1.
float unitRange (float value) { return juce::jlimit (0.0f, 1.0f, value); }

/** The page's 0..1 control as an LFO rate: base x e^(4v), computed in 32-bit floats. */
float exponentialRate (float base, float value) { return base * std::exp (4.0f * value); }

bool fitsChannels (const juce::dsp::AudioBlock<float>& block, const pedal::Capacity& capacity)
{
    return block.getNumChannels() <= capacity.maxChannels;
}
} // namespace

// Dividing by the same 1.2 keeps the slope at 1 for quiet samples, while loud ones level off at
// about +-0.83; an input of 1 gives about 0.69.
float softClipShaper (float x) { return std::tanh (1.2f * x) / 1.2f; }

// The same curve with slightly more headroom: it levels off at about +-0.87.
float chorusClipShaper (float x) { return std::tanh (1.15f * x) / 1.15f; }

//==============================================================================
WahStage::WahStage()
{
    filter.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    filter.setResonance (3.5f);
}

void WahStage::updateIncrement()
{
    // Radians per sample for an LFO of 0.5 to 5 Hz: speed 1 at 48000 Hz gives about 0.00065. A
    // speed of 0 is no slow sweep but a fixed wah, for which process() uses no increment.
    increment = speed > 0.0f && sampleRate > 0.0
                    ? (float) ((4.5f * speed + 0.5f) * twoPi / sampleRate)
                    : 0.0f;
}

bool WahStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    capacity = pedal::capacityFor (spec);

    if (! capacity.isReady())
    {
        // process() tests the rate, so 0 turns the stage into a pass-through until a later
        // prepare() succeeds.
        sampleRate = 0.0;
        return false;
    }

    filter.prepare (capacity.spec());
    // Must precede updateIncrement(), which divides by it.
    sampleRate = spec.sampleRate;
    updateIncrement();
    return true;
}

void WahStage::setParameter (const juce::String& name, float value)
{
    if (ignoresValue (value))
        return;

    if (name == "sweep")
    {
        sweep = value;
    }
    else if (name == "speed")
    {
        speed = value;
        updateIncrement();
    }
}

// Leaves the LFO phase alone, so the sweep continues where it was.
void WahStage::clearState() { filter.reset(); }

void WahStage::process (juce::dsp::AudioBlock<float>& block)
{
    if (sampleRate <= 0.0 || ! fitsChannels (block, capacity))
        return;

    pedal::forEachPiece (block, capacity.maxSamples, [this] (juce::dsp::AudioBlock<float>& piece)
    {
        constexpr size_t chunk = 16; // coefficients follow the sweep once per 16 samples
        const auto total = piece.getNumSamples();

        for (size_t start = 0; start < total; start += chunk)
        {
            // The last chunk may be shorter: 100 samples make six chunks of 16 and one of 4.
            // Advancing the phase by the true length keeps the LFO speed independent of the block
            // size.
            const auto length = juce::jmin (chunk, total - start);
            float centreHz;

            if (speed > 0.0f)
            {
                // Read before the phase moves on, so each chunk uses the sweep position at its
                // start.
                const auto s = std::sin (phase);
                phase = pedal::wrapPhase (phase + (float) length * increment);
                // The LFO swings 600 Hz either way around a centre set by the sweep: 0.5 gives 200
                // to 1400 Hz. At sweep 0 the lower end would be -200 Hz and is held at 200.
                centreHz = juce::jlimit (200.0f, 3000.0f, 400.0f + 800.0f * sweep + 600.0f * s);
            }
            else
            {
                // With no LFO the sweep sets the centre directly, 250 to 2500 Hz, and the phase
                // stands still.
                centreHz = 250.0f + 2250.0f * sweep;
            }

            // The prepared rate can be low enough for the centre to reach half of it, where the
            // filter's design no longer holds.
            filter.setCutoffFrequency (pedal::safeCutoff (centreHz, sampleRate));
            // A view of the same samples, so the filter writes straight into the caller's block.
            auto part = piece.getSubBlock (start, length);
            filter.process (juce::dsp::ProcessContextReplacing<float> (part));
        }

        piece.multiplyBy (2.0f);

        if (! pedal::isAllFinite (piece))
            clearState();
    });
}

//==============================================================================
void TremoloStage::updateIncrement()
{
    increment = sampleRate > 0.0 ? (float) (rate * twoPi / sampleRate) : 0.0f;
}

void TremoloStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Only the rate matters here, as there is nothing to size; an unusable one becomes 0 and
    // process() then leaves blocks alone.
    sampleRate = std::isfinite (spec.sampleRate) && spec.sampleRate > 0.0 ? spec.sampleRate : 0.0;
    updateIncrement();
}

void TremoloStage::setParameter (const juce::String& name, float value)
{
    if (ignoresValue (value))
        return;

    if (name == "rate")
    {
        // From 0.5 to 15.5 Hz; 0.5 gives 8 Hz.
        rate = 15.0f * value + 0.5f;
        updateIncrement();
    }
    else if (name == "depth")
    {
        depth = value;
    }
    else if (name == "wave")
    {
        // Splits the control into thirds: sine, triangle, and a sine squared off by tanh.
        wave = value < 0.33f ? 0 : (value < 0.66f ? 1 : 2);
    }
}

void TremoloStage::process (juce::dsp::AudioBlock<float>& block)
{
    if (sampleRate <= 0.0 || block.getNumSamples() == 0)
        return;

    const auto channels = block.getNumChannels();

    for (size_t i = 0; i < block.getNumSamples(); ++i)
    {
        // Each shape stays within -1 to 1 for a phase from 0 to 2 pi. The triangle starts at its
        // peak: phase 0 gives 1 and phase pi gives -1, while the other two start at 0.
        float lfo;

        if (wave == 0)
            lfo = std::sin (phase);
        else if (wave == 1)
            lfo = std::abs (phase / twoPi - 0.5f) * 4.0f - 1.0f;
        else
            lfo = std::tanh (5.0f * std::sin (phase));

        // Only ever turns the signal down when depth is 0 to 1. At depth 1 the gain runs from 1
        // (LFO at -1) to 0 (LFO at 1); at depth 0.5 it bottoms out at 0.5. One gain serves all
        // channels, so they pulse together.
        const auto gain = 1.0f - depth * 0.5f * (lfo + 1.0f);

        for (size_t ch = 0; ch < channels; ++ch)
            block.getChannelPointer (ch)[i] *= gain;

        // Wrapped whatever the increment, so an out-of-range rate cannot walk the phase away
        // from the range the wave shapes assume.
        phase = pedal::wrapPhase (phase + increment);
    }
}

//==============================================================================
void PhaserStage::configure (juce::dsp::Phaser<float>& phaser) const
{
    // The centre has to be computed for the rate the phaser holds at this moment, not for the
    // stage's own; prepare() sets it again once the real rate applies.
    constexpr double frameworkInitialRate = 44100.0; // a new phaser's rate until prepared
    phaser.setMix (0.5f);
    phaser.setRate (rateHz);
    phaser.setDepth (depth);
    phaser.setCentreFrequency (centreFor (frameworkInitialRate));
    phaser.setFeedback (feedback);
}

bool PhaserStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    capacity = pedal::capacityFor (spec);

    if (! capacity.isReady())
        return false;

    phasers.prepare (capacity.spec(), [this] (juce::dsp::Phaser<float>& p) { configure (p); });
    // Must be stored before the centre is set again below, and stays in use for later "freq"
    // changes.
    sampleRate = spec.sampleRate;
    // The framework phaser normalises its centre against the rate it had when it was set.
    phasers.forEach ([this] (juce::dsp::Phaser<float>& p) { p.setCentreFrequency (centreFor (sampleRate)); });
    return true;
}

void PhaserStage::setParameter (const juce::String& name, float value)
{
    if (ignoresValue (value))
        return;

    if (name == "rate")
    {
        // About 0.069 Hz at 0, 0.51 Hz at 0.5 and 3.8 Hz at 1, so the slow rates get most of the
        // control's travel.
        rateHz = pedal::limitFrameworkRate (exponentialRate (0.069f, value));
        phasers.forEach ([this] (juce::dsp::Phaser<float>& p) { p.setRate (rateHz); });
    }
    else if (name == "depth")
    {
        // From 0.1 to 0.85; the limit matters only for controls outside 0 to 1.
        depth = unitRange (0.1f + 0.75f * value);
        phasers.forEach ([this] (juce::dsp::Phaser<float>& p) { p.setDepth (depth); });
    }
    else if (name == "res")
    {
        // Bipolar: 0 gives -0.95, 0.5 gives no feedback and 1 gives +0.95, before the limit.
        feedback = pedal::limitFeedback (1.9f * value - 0.95f);
        phasers.forEach ([this] (juce::dsp::Phaser<float>& p) { p.setFeedback (feedback); });
    }
    else if (name == "freq")
    {
        // A three-way switch: 0.2 rounds to 0 (400 Hz), 0.5 to 1 (1200 Hz) and 0.9 to 2 (2500 Hz).
        // Any other number also selects 2500 Hz.
        const auto n = pedal::nearestInt (2.0f * value);
        centreHz = n == 0 ? 400.0f : (n == 1 ? 1200.0f : 2500.0f);
        phasers.forEach ([this] (juce::dsp::Phaser<float>& p) { p.setCentreFrequency (centreFor (sampleRate)); });
    }
}

void PhaserStage::process (juce::dsp::AudioBlock<float>& block)
{
    if (! capacity.isReady() || ! fitsChannels (block, capacity))
        return;

    pedal::forEachPiece (block, capacity.maxSamples, [this] (juce::dsp::AudioBlock<float>& piece)
    {
        phasers.process (piece);
        clipper.process (juce::dsp::ProcessContextReplacing<float> (piece));

        // Checked per piece, so the next piece of the same block already starts from cleared
        // state.
        if (! pedal::isAllFinite (piece))
            clearState();
    });
}

//==============================================================================
void ChorusVoice::applyTo (juce::dsp::Chorus<float>& chorus) const
{
    // Passes on all five settings whichever one changed, so one function serves both prepare() and
    // setParameter().
    chorus.setRate (rateHz);
    chorus.setDepth (depth);
    chorus.setFeedback (feedback);
    chorus.setMix (mix);
    chorus.setCentreDelay (centreDelayMs);
}

bool FlangerStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    capacity = pedal::capacityFor (spec);

    if (! capacity.isReady())
        return false;

    voices.prepare (capacity.spec(), [this] (juce::dsp::Chorus<float>& v) { settings.applyTo (v); });
    return true;
}

void FlangerStage::setParameter (const juce::String& name, float value)
{
    if (ignoresValue (value))
        return;

    if (name == "rate")
    {
        // About 0.05 Hz at 0, 0.37 Hz at 0.5 and 2.7 Hz at 1.
        settings.rateHz = pedal::limitFrameworkRate (exponentialRate (0.05f, value));
    }
    else if (name == "depth")
    {
        settings.depth = unitRange (0.1f + 0.8f * value);
    }
    else if (name == "res")
    {
        settings.feedback = pedal::limitFeedback (1.9f * value - 0.95f);
    }
    else if (name == "mode")
    {
        // Three centre delays: 1, 3 or 6 ms, with 0.5 selecting 3 ms.
        const auto n = pedal::nearestInt (2.0f * value);
        settings.centreDelayMs = n == 0 ? 1.0f : (n == 1 ? 3.0f : 6.0f);
    }
    else
    {
        // An unknown name leaves without touching the voices.
        return;
    }

    voices.forEach ([this] (juce::dsp::Chorus<float>& v) { settings.applyTo (v); });
}

void FlangerStage::process (juce::dsp::AudioBlock<float>& block)
{
    if (! capacity.isReady() || ! fitsChannels (block, capacity))
        return;

    pedal::forEachPiece (block, capacity.maxSamples, [this] (juce::dsp::AudioBlock<float>& piece)
    {
        voices.process (piece);
        clipper.process (juce::dsp::ProcessContextReplacing<float> (piece));

        if (! pedal::isAllFinite (piece))
            clearState();
    });
}

//==============================================================================
ChorusStage::ChorusStage (bool crosswiseStereo)
    : crosswise (crosswiseStereo)
    , copyBuffer (crosswiseStereo ? 2 : 4, copyBufferSamples)
{
}

bool ChorusStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    // The copy buffer's length is passed too, because processPiece() copies a whole piece into
    // that buffer.
    capacity = pedal::capacityFor (spec, copyBufferSamples);

    if (! capacity.isReady())
        return false;

    voiceA.prepare (capacity.spec(), [this] (juce::dsp::Chorus<float>& v) { settingsA.applyTo (v); });
    voiceB.prepare (capacity.spec(), [this] (juce::dsp::Chorus<float>& v) { settingsB.applyTo (v); });
    return true;
}

void ChorusStage::setParameter (const juce::String& name, float value)
{
    if (ignoresValue (value))
        return;

    if (name == "rate")
    {
        const auto r = exponentialRate (0.05f, value);
        settingsA.rateHz = pedal::limitFrameworkRate (r);
        // Voice B runs 1.37 times as fast, so the two drift against each other: 0.5 gives about
        // 0.37 and 0.51 Hz. Each rate is limited on its own.
        settingsB.rateHz = pedal::limitFrameworkRate (1.37f * r);
    }
    else if (name == "depth")
    {
        // Voice A always gets the deeper modulation within the control's range: 0.05 to 0.5
        // against 0.02 to 0.27 for voice B.
        settingsA.depth = unitRange (0.05f + 0.45f * value);
        settingsB.depth = unitRange (0.02f + 0.25f * value);
    }
    else if (name == "mix")
    {
        settingsA.mix = settingsB.mix = unitRange (value);
    }
    else
    {
        return;
    }

    voiceA.forEach ([this] (juce::dsp::Chorus<float>& v) { settingsA.applyTo (v); });
    voiceB.forEach ([this] (juce::dsp::Chorus<float>& v) { settingsB.applyTo (v); });
}

void ChorusStage::clearState()
{
    voiceA.reset();
    voiceB.reset();
}

void ChorusStage::process (juce::dsp::AudioBlock<float>& block)
{
    if (! capacity.isReady())
        return;

    const auto copyChannels = (size_t) copyBuffer.getNumChannels();
    const auto channels = block.getNumChannels();

    if (crosswise)
    {
        if (channels < 2 || capacity.maxChannels < 2)
            return;

        // Only the first two channels are processed; further ones keep their samples.
        auto stereo = block.getSubsetChannelBlock (0, 2);
        pedal::forEachPiece (stereo, capacity.maxSamples, [this] (auto& piece) { processPiece (piece); });
        return;
    }

    // Here the buffer's four channels are a second limit beside the prepared count, since each
    // channel needs its own copy.
    if (channels > copyChannels || channels > capacity.maxChannels)
        return;

    pedal::forEachPiece (block, capacity.maxSamples, [this] (auto& piece) { processPiece (piece); });
}

void ChorusStage::processPiece (juce::dsp::AudioBlock<float>& piece)
{
    const auto channels = piece.getNumChannels();
    const auto samples = piece.getNumSamples();

    auto copy = juce::dsp::AudioBlock<float> (copyBuffer).getSubsetChannelBlock (0, channels).getSubBlock (0, samples);
    // Must come before voice A runs, which overwrites the piece; both voices need the same dry
    // input.
    copy.copyFrom (piece);

    voiceA.process (piece);
    voiceB.process (copy);

    if (crosswise)
    {
        auto* left = piece.getChannelPointer (0);
        auto* right = piece.getChannelPointer (1);
        const auto* leftB = copy.getChannelPointer (0);
        const auto* rightB = copy.getChannelPointer (1);

        // Voice A leads on the left and voice B on the right, which spreads the pair across the
        // stereo image. The weights on each side add up to 1.2.
        for (size_t i = 0; i < samples; ++i)
        {
            left[i] = 0.75f * left[i] + 0.45f * leftB[i];
            right[i] = 0.45f * right[i] + 0.75f * rightB[i];
        }
    }
    else
    {
        // Equal weights, again adding up to 1.2, so two voices at full scale in step exceed 1
        // before the clipper.
        for (size_t ch = 0; ch < channels; ++ch)
        {
            auto* a = piece.getChannelPointer (ch);
            const auto* b = copy.getChannelPointer (ch);

            for (size_t i = 0; i < samples; ++i)
                a[i] = 0.6f * a[i] + 0.6f * b[i];
        }
    }

    // Runs after the mix, so it shapes the sum of both voices and not each one alone.
    clipper.process (juce::dsp::ProcessContextReplacing<float> (piece));

    // Only the voices carry state; the copy is overwritten by the next piece.
    if (! pedal::isAllFinite (piece))
        clearState();
}

} // namespace ktr
