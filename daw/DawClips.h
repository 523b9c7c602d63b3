#pragma once

#include "effects/AudioEffect.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

namespace ktr
{
/** One note of a MIDI clip; start and length in beats from the clip start. */
struct DawNote
{
    double start = 0.0;
    double length = 0.25;
    int note = 60;
    int velocity = 100;
    float transpose = 0.0f; ///< semitones for this note alone; 0 = none
};

/** A MIDI clip: a plain value record, copied freely under the track's clips mutex. */
struct DawMidiClip
{
    static constexpr double minLength = 0.0625;

    int id = -1;          ///< unique in its track; -1 before it is added
    double start = 0.0;   ///< beats from the timeline start
    double length = 4.0;  ///< beats
    float gain = 1.0f;    ///< velocity scale
    double fadeIn = 0.0;  ///< beats
    double fadeOut = 0.0; ///< beats
    float pan = 0.0f;
    bool mute = false;
    std::vector<DawNote> notes; ///< sorted by start
};

/** An audio clip on an audio track; owned by its track. Its readers read ahead on the engine's
    disk thread, so every clip must be gone before that thread stops. */
struct DawAudioClip
{
    DawAudioClip() = default;

    std::atomic<bool> ready { true }; ///< a placeholder being decoded is false
    std::vector<float> peaks;

    int id = -1;
    double start = 0.0; ///< beats
    float gain = 1.0f;
    float pan = 0.0f;
    bool mute = false;
    double stretch = 1.0;
    float fadeIn = 0.0f;  ///< seconds
    float fadeOut = 0.0f; ///< seconds
    bool reversed = false;
    bool reversePending = false;

    std::unique_ptr<juce::BufferingAudioReader> reader;
    juce::String path;
    double sourceRate = 0.0;
    juce::int64 length = 0; ///< samples
    int channels = 0;
    double offset = 0.0;    ///< seconds into the file
    double duration = -1.0; ///< seconds; -1 = to the end

    bool regionPending = false;
    double pendingOffset = 0.0;
    double pendingDuration = -1.0;

    juce::LagrangeInterpolator leftInterpolator, rightInterpolator;
    juce::int64 readPosition = -1;
    double lastBpm = -1.0;
    bool continuous = false;
    juce::AudioBuffer<float> scratch { 2, 65536 };

    std::unique_ptr<juce::BufferingAudioReader> reversedReader;
    bool lastDirectionReversed = false;

    JUCE_DECLARE_NON_COPYABLE (DawAudioClip)
};

/** The effects of one clip, with the scratch they run on and their tail state. */
struct DawClipFxChain
{
    std::vector<std::unique_ptr<AudioEffect>> effects;
    juce::AudioBuffer<float> scratch { 2, 8192 };
    int tailRemaining = 0; ///< samples
    bool active = false;   ///< the effects hold state that must be reset when the tail ends
};

/** One live MIDI event captured while a track is armed. */
struct DawCapturedEvent
{
    double beat = 0.0;
    int note = 60;
    int velocity = 100;
    bool noteOn = true;
};
} // namespace ktr
