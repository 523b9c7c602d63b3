/*
 * Creates the pitch pedals by name and runs the octavers and the voice correction. An octaver
 * copies the input, shifts the block in place and then mixes the two. Voice correction measures
 * the first channel once per block, then shifts in short chunks, feeding a delayed dry signal for
 * the mix. Blocks pass untouched until prepare() has run, and a pass-through leaves a mark that
 * makes the next processed block discard old audio. Levels arrive through atomics, while the marks
 * and ring position are plain members that rely on the audio thread alone using them during
 * processing.
 */
#include "effects/PitchPedals.h"

#include <algorithm>
#include <cmath>

namespace ktr
{
std::unique_ptr<AudioEffect> createPitchPedal (const juce::String& type, bool stereoTwin)
{
    // Both arms are converted to the base pointer explicitly, because pointers to two sibling
    // classes give the conditional no common type.
    if (type == "Octaver")
        return stereoTwin ? std::unique_ptr<AudioEffect> (std::make_unique<SynthOctaverPedal>())
                          : std::unique_ptr<AudioEffect> (std::make_unique<OctaverPedal>());

    if (type == "VoiceCorrection")
        return stereoTwin ? std::unique_ptr<AudioEffect> (std::make_unique<SynthVoiceCorrectionPedal>())
                          : std::unique_ptr<AudioEffect> (std::make_unique<VoiceCorrectionPedal>());

    if (type == "DeEsser")
        return stereoTwin ? std::unique_ptr<AudioEffect> (std::make_unique<SynthDeEsserPedal>())
                          : std::unique_ptr<AudioEffect> (std::make_unique<DeEsserPedal>());

    return nullptr;
}

namespace
{
/** "sub" and "dry" of both octavers; true when the name was one of them. A value that is not a
    finite number changes nothing: as a level it would make every output sample NaN, the dry
    signal's too. */
bool setOctaverParameter (const juce::String& name, float value, std::atomic<float>& sub, std::atomic<float>& dry)
{
    // The result still tells whether the name matched, just as it does for a finite value.
    if (! std::isfinite (value))
        return name == "sub" || name == "dry";

    // The stored level is twice the control value: 0.5 becomes a gain of 1, which is also the
    // level both octavers start with.
    if (name == "sub")
        sub.store (2.0f * value);
    else if (name == "dry")
        dry.store (value);
    else
        return false;

    return true;
}

/** output = dry x copied input + sub x processed sample, for every channel of block. */
void mixOctave (juce::dsp::AudioBlock<float>& block, const juce::AudioBuffer<float>& copy, float dry, float sub)
{
    // On entry the block already holds the processed samples, so each is read before it is
    // overwritten. With dry 1 and sub 0.5, an input of 0.4 and a processed 0.2 give 0.5. The sum
    // is not clipped here.
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        float* out = block.getChannelPointer (ch);
        const float* in = copy.getReadPointer ((int) ch);

        for (size_t i = 0; i < block.getNumSamples(); ++i)
            out[i] = dry * in[i] + sub * out[i];
    }
}
} // namespace

//==============================================================================
OctaverPedal::OctaverPedal()
{
    copy.clear();
}

void OctaverPedal::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;

    // Written as a negated comparison so that NaN is refused along with zero and negative rates. A
    // refused rate is still stored, which makes process() pass blocks through even if an earlier
    // prepare succeeded.
    if (! (sampleRate > 0.0))
        return;

    for (auto& shifter : shifters)
    {
        shifter.sampleRate = sampleRate;
        // Half the frequency is one octave down: 440 Hz becomes 220 Hz.
        shifter.ratio = 0.5f;
        shifter.reset(); // what they hold was played at the old rate
    }

    // Set after the shifters are configured, so the first prepare opens the way to them only once
    // they have a rate and ratio.
    prepared.exchange (true);
}

void OctaverPedal::process (juce::dsp::AudioBlock<float>& block)
{
    const auto channels = block.getNumChannels();
    const auto numSamples = block.getNumSamples();

    // The copy buffer and shifter array have fixed sizes, so a block beyond either limit passes
    // whole instead of being split: 8192 samples are processed, 8193 are not.
    if (! enabled.load() || ! prepared.load() || ! (sampleRate > 0.0)
        || numSamples > (size_t) maxBlockSamples || channels == 0 || channels > (size_t) maxChannels)
    {
        freshStart.markSkipped();
        return;
    }

    freshStart.beforeProcessing (shifters);

    for (size_t ch = 0; ch < channels; ++ch)
    {
        // The copy has to come first, because the shifter overwrites the channel and the dry
        // signal would be lost.
        copy.copyFrom ((int) ch, 0, block.getChannelPointer (ch), (int) numSamples);
        shifters[ch].process (block.getChannelPointer (ch), (int) numSamples);
    }

    mixOctave (block, copy, dryLevel.load(), subLevel.load());
}

void OctaverPedal::setParameter (const juce::String& name, float value)
{
    setOctaverParameter (name, value, subLevel, dryLevel);
}

void OctaverPedal::reset()
{
    // Only the audio history goes; the levels and the prepared flag stay, so processing can
    // continue without another prepare.
    for (auto& shifter : shifters)
        shifter.reset();
}

//==============================================================================
SynthOctaverPedal::SynthOctaverPedal()
{
    copy.clear();
}

void SynthOctaverPedal::prepare (const juce::dsp::ProcessSpec& spec)
{
    for (auto& shifter : shifters)
    {
        shifter.sampleRate = spec.sampleRate;
        shifter.ratio = 0.5f;
        shifter.reset(); // what they hold was played at the old rate
    }

    prepared.exchange (true);
}

void SynthOctaverPedal::process (juce::dsp::AudioBlock<float>& block)
{
    const auto channels = block.getNumChannels();
    const auto numSamples = block.getNumSamples();

    // A one-channel block is skipped since both shifters are run unconditionally below and would
    // need a second channel.
    if (! enabled.load() || ! prepared.load()
        || channels < 2 || channels > (size_t) maxChannels || numSamples > (size_t) maxBlockSamples)
    {
        freshStart.markSkipped();
        return;
    }

    freshStart.beforeProcessing (shifters);

    // Every channel is copied, not just the two that get shifted, because mixOctave reads a copy
    // for each channel in the block.
    for (size_t ch = 0; ch < channels; ++ch)
        copy.copyFrom ((int) ch, 0, block.getChannelPointer (ch), (int) numSamples);

    // Channels 2 and 3 are not shifted: they come out as (dry + sub) x input.
    for (size_t ch = 0; ch < shifters.size(); ++ch)
        shifters[ch].process (block.getChannelPointer (ch), (int) numSamples);

    mixOctave (block, copy, dryLevel.load(), subLevel.load());
}

void SynthOctaverPedal::setParameter (const juce::String& name, float value)
{
    setOctaverParameter (name, value, subLevel, dryLevel);
}

void SynthOctaverPedal::reset()
{
    for (auto& shifter : shifters)
        shifter.reset();
}

//==============================================================================
VoiceCorrectionEngine::VoiceCorrectionEngine()
{
    // The wet signal's delay must not change when the correction is exactly 0.
    for (auto& shifter : shifters)
        shifter.alwaysProcess = true;
}

void VoiceCorrectionEngine::prepare (double rate) noexcept
{
    sampleRate = rate;
    detector.reset (rate);
    corrector.prepare (rate);

    for (auto& shifter : shifters)
    {
        shifter.sampleRate = rate;
        shifter.reset(); // what they hold was played at the old rate
    }

    clearDryBuffers();
    // Everything has just been restarted, so the first block need not do it again.
    idle = false;
}

void VoiceCorrectionEngine::setParameter (const juce::String& name, float value) noexcept
{
    if (name == "speed")
        corrector.setSpeed (value);
    else if (name == "humanize")
        corrector.setHumanize (value);
    else if (name == "key")
        corrector.setKey (value);
    else if (name == "amount")
        amount.store (value);
}

// The detector keeps its history here; process() resets it separately when it returns from an idle
// stretch.
void VoiceCorrectionEngine::reset() noexcept
{
    for (auto& shifter : shifters)
        shifter.reset();

    corrector.clearTracking();
    clearDryBuffers();
}

void VoiceCorrectionEngine::clearDryBuffers() noexcept
{
    // Zeroed rings make the delayed dry signal start as silence instead of replaying earlier
    // audio.
    for (auto& ring : dryRings)
        ring.fill (0.0f);

    ringPosition = 0;
}

void VoiceCorrectionEngine::process (juce::dsp::AudioBlock<float>& block, int shifted) noexcept
{
    // Read once, so a change from another thread takes effect at the next block and cannot split
    // this one between two mixes.
    const float mix = amount.load();
    const auto numSamples = (int) block.getNumSamples();

    // Only an amount of exactly 0 takes this undelayed path; a small one such as 0.01 still goes
    // through the shifters and the delayed dry signal.
    if (! (sampleRate > 0.0) || mix == 0.0f || shifted <= 0 || shifted > maxChannels)
    {
        markIdle();
        return;
    }

    // Back from blocks that went by untouched: the shifters, rings and detector hold audio from
    // before them, which must not come out now.
    if (idle)
    {
        reset();
        detector.reset (sampleRate);
        idle = false;
    }

    // Must run before the loop, which overwrites channel 0 with shifted audio. The pitch found
    // here serves the whole block and all its channels.
    detector.process (block.getChannelPointer (0), numSamples);
    corrector.updateTarget (detector.frequency.load (std::memory_order_relaxed),
                            detector.confidence.load (std::memory_order_relaxed),
                            numSamples);

    // A block of 150 samples is handled as 64, 64 and 22, so the ratio can move within a block and
    // dryScratch is never overrun.
    for (int start = 0; start < numSamples; start += chunkSamples)
    {
        const int length = std::min (chunkSamples, numSamples - start);
        // Asked for once per chunk, outside the channel loop, so that all channels share one ratio
        // and the corrector advances by the chunk's length only once.
        const float ratio = corrector.nextRatio (length);

        for (int ch = 0; ch < shifted; ++ch)
        {
            float* samples = block.getChannelPointer ((size_t) ch) + start;
            auto& ring = dryRings[(size_t) ch];
            auto& dry = dryScratch[(size_t) ch];
            // Each channel walks its ring from the same start through a local index; the shared
            // position moves after the last channel.
            int c = ringPosition;

            for (int j = 0; j < length; ++j)
            {
                ring[(size_t) c] = samples[j];
                // Adding the ring size keeps the index from going negative, since % keeps the sign
                // in C++. With a delay of 500 and c at 100, the slot read is 1648. This relies on
                // the delay being shorter than the ring.
                dry[(size_t) j] = ring[(size_t) ((c - dryDelay + dryRingSize) % dryRingSize)];
                c = (c + 1) % dryRingSize;
            }

            auto& shifter = shifters[(size_t) ch];
            shifter.ratio = ratio;
            // Runs after the ring has taken the input, because it replaces the samples in place.
            shifter.process (samples, length);

            // From 0.999 up the output is the shifted signal alone. Below that the weights sum to
            // 1: an amount of 0.25 mixes 0.75 dry with 0.25 shifted. The rings are filled either
            // way, so lowering the amount later finds the right history.
            if (mix < 0.999f)
                for (int j = 0; j < length; ++j)
                    samples[j] = (1.0f - mix) * dry[(size_t) j] + mix * samples[j];
        }

        ringPosition = (ringPosition + length) % dryRingSize;
    }
}

//==============================================================================
void VoiceCorrectionPedal::prepare (const juce::dsp::ProcessSpec& spec)
{
    engine.prepare (spec.sampleRate);
    prepared.exchange (true);
}

void VoiceCorrectionPedal::process (juce::dsp::AudioBlock<float>& block)
{
    const auto channels = block.getNumChannels();

    // Checked before the engine runs because a skipped block must be recorded, or the next
    // processed one would continue from stale shifter audio.
    if (! enabled.load() || ! prepared.load() || channels == 0 || channels > (size_t) VoiceCorrectionEngine::maxChannels)
    {
        engine.markIdle();
        return;
    }

    // One to four channels are all corrected, following the pitch of the first.
    engine.process (block, (int) channels);
}

void VoiceCorrectionPedal::setParameter (const juce::String& name, float value) { engine.setParameter (name, value); }

void VoiceCorrectionPedal::reset() { engine.reset(); }

//==============================================================================
void SynthVoiceCorrectionPedal::prepare (const juce::dsp::ProcessSpec& spec)
{
    engine.prepare (spec.sampleRate);
    prepared.exchange (true);
}

void SynthVoiceCorrectionPedal::process (juce::dsp::AudioBlock<float>& block)
{
    // There is no upper channel limit, unlike in the plain pedal, because the engine is only ever
    // given two to correct.
    if (! enabled.load() || ! prepared.load() || block.getNumChannels() < 2)
    {
        engine.markIdle();
        return;
    }

    engine.process (block, 2); // further channels pass untouched
}

void SynthVoiceCorrectionPedal::setParameter (const juce::String& name, float value) { engine.setParameter (name, value); }

// The prepared flag and the amount survive, so the next block is corrected again, starting from
// cleared shifters and dry rings.
void SynthVoiceCorrectionPedal::reset() { engine.reset(); }
} // namespace ktr
