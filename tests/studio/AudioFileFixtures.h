#pragma once

// Audio files made by the tests: WAV and FLAC fixtures written with JUCE's writers, read back
// through the program's own readers, and the measures the tests compare them with.
#include "instruments/AudioFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace ktr::test
{
/** A rising sweep per channel (each channel its own range), so that any shift in time or any
    swap of channels shows as a loss of correlation. */
inline juce::AudioBuffer<float> sweepAudio (int channels, int frames, double rate, float level = 0.5f)
{
    juce::AudioBuffer<float> audio (channels, frames);
    const auto seconds = juce::jmax (1.0, (double) frames) / rate;

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto f0 = 300.0 + 250.0 * ch, f1 = 2500.0 + 700.0 * ch;
        const auto k = (f1 - f0) / seconds;

        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / rate;
            audio.setSample (ch, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * (f0 * t + 0.5 * k * t * t)));
        }
    }

    return audio;
}

/** Writes audio with one of JUCE's writers ("wav" or "flac"). */
inline bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate,
                            int bits = 16, const char* kind = "wav")
{
    file.deleteFile();
    std::unique_ptr<juce::AudioFormat> format;

    if (juce::String (kind) == "flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (stream->failedToOpen())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    return audio.getNumSamples() == 0 || writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

struct DecodedAudio
{
    bool opened = false;
    double rate = 0.0;
    juce::AudioBuffer<float> audio;
};

/** Reads a whole file through the program's readers (every format registered as in the app). */
inline DecodedAudio readAudioFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    DecodedAudio decoded;

    if (reader == nullptr)
        return decoded;

    decoded.opened = true;
    decoded.rate = reader->sampleRate;
    decoded.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    decoded.audio.clear();
    reader->read (&decoded.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return decoded;
}

/** Normalised correlation of two channels at lag 0 over their common length. */
inline double correlation (const float* a, const float* b, int n)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;

    for (int i = 0; i < n; ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }

    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
}

inline double rmsDb (const float* a, int n)
{
    double sum = 0.0;

    for (int i = 0; i < n; ++i)
        sum += (double) a[i] * a[i];

    return n > 0 ? 10.0 * std::log10 (sum / n + 1.0e-30) : -300.0;
}
} // namespace ktr::test

namespace ktr::test
{
/** A fresh folder in the temporary folder, removed with everything in it at the end. */
struct ScratchFolder
{
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("ktr_test_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File folder;
};
} // namespace ktr::test
