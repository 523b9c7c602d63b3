#pragma once

#include "tests/daw/DawFixtures.h"
#include "tests/daw/DawTestRig.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <vector>

namespace ktr::test
{
/** A WAV file read whole: its format and samples. */
struct WavContents
{
    bool opened = false;
    double rate = 0.0;
    int bits = 0;
    int channels = 0;
    juce::AudioBuffer<float> samples;
};

inline WavContents readWav (const juce::File& file)
{
    WavContents contents;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));

    if (reader == nullptr)
        return contents;

    contents.opened = true;
    contents.rate = reader->sampleRate;
    contents.bits = (int) reader->bitsPerSample;
    contents.channels = (int) reader->numChannels;
    contents.samples.setSize (contents.channels, (int) reader->lengthInSamples);
    reader->read (&contents.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return contents;
}

/** Frame i of the test ramp: exact in 24 bits, never repeating within 2^16 frames, so a lost,
    repeated or reordered frame shows. */
inline float rampSample (juce::int64 i)
{
    return (float) ((i % 65536) - 32768) / 65536.0f;
}

/** Feeds `frames` of the ramp (continuing from `first`) on input 0 in blocks of blockSize.
    The feed pauses 2 ms after each 4096 frames, so the disk thread keeps up as it does with a
    device (4096 frames last 85 ms at 48 kHz); a test far faster than real time would overflow
    the 32768-frame FIFOs. */
inline void feedRamp (DawRig& rig, juce::int64 first, int frames, int blockSize, int numOutputs = 2)
{
    int sincePause = 0;

    for (int done = 0; done < frames; done += blockSize)
    {
        if ((sincePause += blockSize) >= 4096)
        {
            sincePause = 0;
            juce::Thread::sleep (2);
        }

        const auto n = juce::jmin (blockSize, frames - done);
        std::vector<std::vector<float>> inputs (1, std::vector<float> ((size_t) n));

        for (int i = 0; i < n; ++i)
            inputs[0][(size_t) i] = rampSample (first + done + i);

        rig.render (n, numOutputs, inputs);
    }
}

/** The first frame of channel 0 that differs from the ramp starting at `first`, or -1. */
inline int firstRampMismatch (const juce::AudioBuffer<float>& samples, juce::int64 first)
{
    for (int i = 0; i < samples.getNumSamples(); ++i)
        if (std::abs (samples.getSample (0, i) - rampSample (first + i)) > std::ldexp (1.0f, -23))
            return i;

    return -1;
}
} // namespace ktr::test
