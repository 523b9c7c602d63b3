#pragma once

#include "effects/AudioEffect.h"

#include <memory>

namespace ktr
{
/** The pedal factories behind the engines' createEffect, createSynthEffect and createFx.

    Each returns a new, enabled, unprepared pedal for one of the eighteen type names ("Booster",
    "AmpSim", "Overdrive", "Distortion", "Fuzz", "WahWah", "Tremolo", "Phaser", "Flanger",
    "Chorus", "Delay", "Reverb", "NoiseGate", "Compressor", "EQ", "Octaver", "VoiceCorrection",
    "DeEsser"), or an empty pointer for any other text. Names compare exactly: another letter
    case or an added blank gives nothing, and so does a twin's own name ("SynthReverb"). They
    touch no engine state and never prepare the pedal; the caller prepares it with its spec.

    Callable from any thread (they only construct); pedals are built with all their buffers. */

/** The plain pedal, for the mono live-input chains. */
std::unique_ptr<AudioEffect> createEffect (const juce::String& type);

/** The stereo "Synth" twin, for synth-channel, pad, track and clip chains. */
std::unique_ptr<AudioEffect> createSynthEffect (const juce::String& type);
} // namespace ktr
