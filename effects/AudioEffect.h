#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace ktr
{
/** A pedal: an effect that processes an audio block in place.

    Threads: process() runs on the audio thread; prepare(), setParameter(), reset(), writes of
    `enabled` and destruction run on other threads. A pedal is not safe for concurrent use on its
    own: its owning chain guarantees that none of those overlaps process() (the chain's mutex,
    which the audio thread only tries).

    process() is real-time code: no allocation, no lock, in place. It leaves the block untouched
    unless `enabled` and the pedal's own prepared flag are both true. */
class AudioEffect
{
public:
    virtual ~AudioEffect() = default;

    virtual juce::String getName() const = 0;
    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;
    virtual void process (juce::dsp::AudioBlock<float>& block) = 0;
    virtual void setParameter (const juce::String& name, float value) = 0;
    virtual void reset() = 0;

    /** True when created; the owner writes it by atomic exchange (bypass on = false). */
    std::atomic<bool> enabled { true };

protected:
    AudioEffect() = default;

private:
    AudioEffect (const AudioEffect&) = delete;
    AudioEffect& operator= (const AudioEffect&) = delete;
};
} // namespace ktr
