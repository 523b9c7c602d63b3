/*
 * Synthesises a sine in memory and wraps it as a playable sound, so tests need no audio file.
 * makeToneSound builds a ToneReader, has KTRSampleData read it as it would a decoded file, and
 * maps the result across the keyboard.
 */
#pragma once

#include "instruments/KTRSound.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace ktr::test
{
/** A mono sine of a given length, read like a sample file. */
class ToneReader final : public juce::AudioFormatReader
{
public:
    ToneReader (double rate, double frequencyHz, int frames, float amplitude)
        : juce::AudioFormatReader (nullptr, "tone"), frequency (frequencyHz), level (amplitude)
    {
        // There is no stream and so no header to parse; the base class fields are filled in by
        // hand.
        sampleRate = rate;
        bitsPerSample = 32;
        lengthInSamples = frames;
        numChannels = 1;
        // Makes readSamples deliver floats through its int pointers, hence the cast there.
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            if (destChannels[ch] == nullptr)
                continue;

            auto* dest = reinterpret_cast<float*> (destChannels[ch]) + startOffsetInDestBuffer;

            for (int i = 0; i < numSamples; ++i)
            {
                const auto n = startSampleInFile + i;
                // Phase comes from the absolute frame, so consecutive reads join without a jump;
                // frames past the end are silent.
                dest[i] = n < lengthInSamples
                              ? level * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency
                                                                      * static_cast<double> (n) / sampleRate))
                              : 0.0f;
            }
        }

        return true;
    }

private:
    double frequency;
    float level;
};

/** A sound that plays a sine on every note, at its own pitch on the root note. */
inline KTRSound::Ptr makeToneSound (double rate = 48000.0, double frequencyHz = 440.0, double seconds = 2.0,
                                    int rootNote = 69, float amplitude = 0.5f)
{
    // The defaults give 2.0 * 48000 = 96000 frames.
    ToneReader reader (rate, frequencyHz, static_cast<int> (seconds * rate), amplitude);
    auto data = KTRSampleData::createFromReader (reader);

    juce::BigInteger notes;
    // Bits 0 to 127, every MIDI note.
    notes.setRange (0, 128, true);

    SfzRegion region;
    region.ampeg_attack = 0.0;
    return new KTRSound (rate, notes, rootNote, region, {}, std::move (data));
}
} // namespace ktr::test
