/*
 * Runs the echo and the reverberation behind the time-based pedals. EchoStage owns a delay line
 * with feedback, while ReverbPedal and SynthReverbPedal each wrap a ReverbStage and choose its
 * mono or stereo path. prepare() has to accept a spec before process() changes audio, and a
 * sampleRate of 0 marks a rejected one. Control values are kept apart from the audio state, so
 * clearing a tail leaves the settings alone.
 */
#include "effects/DelayReverbPedals.h"

#include <cmath>

namespace ktr
{
namespace
{
// A NaN has to be refused before any limiting: both comparisons inside jlimit are false for it, so
// it would come out unchanged.
bool ignoresValue (float value) { return ! std::isfinite (value); }

float unitRange (float value) { return juce::jlimit (0.0f, 1.0f, value); }

/** The reverberator has no block buffers; pieces only keep sample counts well inside an int. */
constexpr size_t reverbPieceSamples = 8192;
} // namespace

//==============================================================================
EchoStage::EchoStage() = default;

float EchoStage::delaySamplesFor (float ms) const
{
    // Limited to what the line holds: a far larger target would only park the glide beyond the
    // line's end (and an infinite one would turn the glide into NaN).
    const auto samples = ms / 1000.0f * (float) sampleRate;
    // 400 ms at 48 kHz is 19200 samples; 1500 ms at 192 kHz would be 288000 and is cut to 192000.
    // The lower limit is 1 because process() reads the line before writing the current input, so a
    // delay of 0 has no sample to read yet.
    return juce::jlimit (1.0f, (float) maxDelaySamples, samples);
}

bool EchoStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    capacity = pedal::capacityFor (spec);

    if (! capacity.isReady())
    {
        // The zero rate stops process() and makes setParameter() store a new time without
        // computing a target from it.
        sampleRate = 0.0;
        return false;
    }

    sampleRate = spec.sampleRate;
    line.prepare (capacity.spec());
    // delaySamplesFor() uses sampleRate, so the rate is set first. Giving both values the same
    // delay makes playback start there instead of gliding from an older one.
    currentDelay = targetDelay = delaySamplesFor (timeMs);
    line.setDelay (currentDelay);
    return true;
}

void EchoStage::setParameter (const juce::String& name, float value)
{
    if (ignoresValue (value))
        return;

    if (name == "time")
    {
        // A value of 0.5 gives 750 ms. Only the target moves; process() brings currentDelay to it
        // gradually, since a jump in the read position would click.
        timeMs = 1500.0f * value;

        if (sampleRate > 0.0)
            targetDelay = delaySamplesFor (timeMs);
    }
    else if (name == "level")
    {
        level = value;
    }
    else if (name == "feedback")
    {
        feedback = pedal::limitFeedback (0.95f * value);
    }
}

void EchoStage::process (juce::dsp::AudioBlock<float>& block)
{
    const auto channels = block.getNumChannels();

    if (sampleRate <= 0.0 || channels > capacity.maxChannels)
        return;

    for (size_t i = 0; i < block.getNumSamples(); ++i)
    {
        // Each sample covers 0.2% of the remaining distance: going from 19200 to 9600, the first
        // step is 19.2 samples. The step is taken once per sample, outside the channel loop, so
        // all channels share one delay.
        if (std::abs (currentDelay - targetDelay) > 0.1f)
        {
            const auto next = currentDelay + (targetDelay - currentDelay) * 0.002f;
            // Near long targets 0.2% of the remaining distance is below the float resolution
            // (about a sample short of 38400): the glide would stall there, so it lands instead.
            currentDelay = next != currentDelay ? next : targetDelay;
            line.setDelay (currentDelay);
        }

        for (size_t ch = 0; ch < channels; ++ch)
        {
            auto& x = block.getChannelPointer (ch)[i];
            // The order matters: the line must receive the dry x, so x is overwritten last. With
            // the default settings an impulse of 1 returns as 0.3, 0.12 and 0.048, each echo 0.4
            // times the one before.
            const auto delayed = line.popSample ((int) ch);
            line.pushSample ((int) ch, delayed * feedback + x);
            x = delayed * level + x;
        }
    }

    // A NaN in the line would be fed back on every pass and never die out, so the line is emptied.
    if (! pedal::isAllFinite (block))
        clearState();
}

//==============================================================================
ReverbStage::ReverbStage (float initialWidth)
{
    // No control changes dryLevel or freezeMode, so the wet signal is added to a dry signal of
    // constant level.
    parameters.roomSize = 0.5f;
    parameters.damping = 0.5f;
    parameters.wetLevel = 0.3f;
    parameters.dryLevel = 1.0f;
    parameters.width = initialWidth;
    parameters.freezeMode = 0.0f;
    reverb.setParameters (parameters);
}

void ReverbStage::prepare (double sampleRate) { reverb.setSampleRate (sampleRate); }

void ReverbStage::setParameter (const juce::String& name, float value)
{
    if (ignoresValue (value))
        return;

    // Room size and damping stay inside 0..1, the reverberator's range: beyond it the comb
    // filters' loop gain reaches 1 and the tail grows without end.
    if (name == "time")
    {
        // The 0.1 offset keeps a short tail at the lowest setting; 0.5 gives a room size of 0.55.
        parameters.roomSize = unitRange (0.1f + 0.9f * value);
    }
    else if (name == "feedback")
    {
        parameters.damping = unitRange (value);
    }
    else if (name == "level")
    {
        parameters.wetLevel = 0.8f * value;
    }
    else if (name == "mode")
    {
        // Values from 0 to 1 select step 0, 1 or 2, so 0.5 gives width 0.8. Any other step falls
        // into the widest setting. This replaces the width given at construction.
        const auto n = pedal::nearestInt (2.0f * value);
        parameters.width = n == 0 ? 0.3f : (n == 1 ? 0.8f : 1.0f);
    }

    reverb.setParameters (parameters);
}

void ReverbStage::processMono (float* samples, int numSamples) { reverb.processMono (samples, numSamples); }

void ReverbStage::processStereo (float* left, float* right, int numSamples)
{
    reverb.processStereo (left, right, numSamples);
}

//==============================================================================
void ReverbPedal::prepare (const juce::dsp::ProcessSpec& spec)
{
    if (! pedal::isUsable (spec))
    {
        // prepared keeps its earlier value here, so after a rejected spec it is the zero rate that
        // stops process().
        sampleRate = 0.0;
        return;
    }

    sampleRate = spec.sampleRate;
    stage.prepare (sampleRate);
    prepared.exchange (true);
}

void ReverbPedal::process (juce::dsp::AudioBlock<float>& block)
{
    if (! enabled.load() || ! prepared.load() || sampleRate <= 0.0 || block.getNumChannels() < 1)
        return;

    auto mono = block.getSingleChannelBlock (0);
    // The reverberator takes its length as an int, hence the pieces. Its state carries over from
    // one piece to the next, so the tail continues across the cuts.
    pedal::forEachPiece (mono, reverbPieceSamples, [this] (juce::dsp::AudioBlock<float>& piece)
    {
        stage.processMono (piece.getChannelPointer (0), (int) piece.getNumSamples());

        if (! pedal::isAllFinite (piece))
            stage.clearState();
    });
}

void ReverbPedal::reset()
{
    if (prepared.load())
        stage.clearState();
}

void SynthReverbPedal::prepare (const juce::dsp::ProcessSpec& spec)
{
    if (! pedal::isUsable (spec))
    {
        sampleRate = 0.0;
        return;
    }

    sampleRate = spec.sampleRate;
    stage.prepare (sampleRate);
    prepared.exchange (true);
}

void SynthReverbPedal::process (juce::dsp::AudioBlock<float>& block)
{
    if (! enabled.load() || ! prepared.load() || sampleRate <= 0.0 || block.getNumChannels() < 2)
        return;

    // The stereo path needs exactly two channels; further ones in the block stay as they are.
    auto stereo = block.getSubsetChannelBlock (0, 2);
    pedal::forEachPiece (stereo, reverbPieceSamples, [this] (juce::dsp::AudioBlock<float>& piece)
    {
        stage.processStereo (piece.getChannelPointer (0), piece.getChannelPointer (1), (int) piece.getNumSamples());

        if (! pedal::isAllFinite (piece))
            stage.clearState();
    });
}

void SynthReverbPedal::reset()
{
    if (prepared.load())
        stage.clearState();
}
} // namespace ktr
