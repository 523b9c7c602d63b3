#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace ktr
{
/** The settings of the studio mix that the page writes one value at a time and the audio
    callback reads once per block: channel mute flags and volumes, the four audio inputs' gains
    and peaks, the two monitoring switches and the synth bus volume.

    Inputs 0..3 share the mute flag and the volume of channels 0..3, so muting channel 0 also
    silences input 0; channels 0..3 start muted, so no input is heard until the page unmutes it.

    Threads: every field is a lock-free atomic. Writers are the message thread (commands) and
    MIDI input threads (learn actions); the audio thread reads all of them and writes the
    peaks. */
struct MixSettings
{
    static constexpr int numChannels = 16;
    static constexpr int numInputs = 4;

    /** The mix law's constants (see StudioEngine's audio callback). */
    static constexpr float synthBusFactor = 0.8f;
    static constexpr float monitoredInputFactor = 0.75f;
    static constexpr float peakDecay = 0.95f;
    static constexpr float peakFloor = 0.001f;
    static constexpr float maxInputGain = 2.0f;

    MixSettings()
    {
        for (int c = 0; c < numChannels; ++c)
        {
            muted[(std::size_t) c].store (c < numInputs);
            volume[(std::size_t) c].store (1.0f);
        }

        for (int i = 0; i < numInputs; ++i)
        {
            inputGain[(std::size_t) i].store (1.0f);
            inputPeak[(std::size_t) i].store (0.0f);
        }
    }

    std::array<std::atomic<bool>, numChannels> muted;
    std::array<std::atomic<float>, numChannels> volume;
    std::array<std::atomic<float>, numInputs> inputGain;
    std::array<std::atomic<float>, numInputs> inputPeak;

    std::atomic<bool> liveInput { false };       ///< "play" / "stop" / "ktr_arm"
    std::atomic<bool> inputMonitoring { true };  ///< "setInputPassthroughEnabled"
    std::atomic<float> synthBusVolume { 1.0f };  ///< "setMidiVolume": the 16-channel mix gain
};
} // namespace ktr
