#pragma once

// Fixtures for the sampler, SFZ loader and sample-data tests: temporary folders, audio files
// written with JUCE's writers, sounds built from arrays, and rendering through MIDI buffers.
#include "instruments/AudioFormats.h"
#include "instruments/KTRSampleData.h"
#include "instruments/KTRSound.h"
#include "instruments/KTRSynthesiser.h"
#include "instruments/KTRVoice.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <memory>

namespace ktr::test
{
/** A fresh folder under the temporary folder, deleted with everything in it at the end. */
struct TempFolder
{
    // A unique name: test processes run in parallel.
    TempFolder()
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ktr_sampler_test_" + juce::Uuid().toString()))
    {
        dir.createDirectory();
    }

    ~TempFolder() { dir.deleteRecursively(); }

    juce::File file (const juce::String& relativePath) const
    {
        auto f = dir.getChildFile (relativePath);
        f.getParentDirectory().createDirectory();
        return f;
    }

    juce::File text (const juce::String& relativePath, const juce::String& content) const
    {
        auto f = file (relativePath);
        f.replaceWithText (content);
        return f;
    }

    juce::File dir;
};

/** A sine of the given frequency and peak on every channel. */
inline juce::AudioBuffer<float> sine (int channels, int frames, double frequency, double rate, float peak = 0.5f)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, peak * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

    return audio;
}

/** A tone that never goes below zero. Fixtures that may be read as FLAC use it: JUCE 7.0.5's FLAC
    reader left-shifts negative samples, which the UndefinedBehaviorSanitizer run reports. */
inline juce::AudioBuffer<float> positiveTone (int channels, int frames, double frequency = 440.0, double rate = 44100.0)
{
    auto audio = sine (channels, frames, frequency, rate, 0.2f);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, audio.getSample (ch, i) + 0.25f);

    return audio;
}

/** The same value in every frame of every channel. */
inline juce::AudioBuffer<float> constant (int channels, int frames, float value)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (audio.getWritePointer (ch), value, frames);

    return audio;
}

/** Writes audio to a file with one of JUCE's writers (WAV, AIFF, FLAC or Ogg by extension). */
inline bool writeWithJuce (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 16)
{
    std::unique_ptr<juce::AudioFormat> format;
    int quality = 0;
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (extension == ".aif" || extension == ".aiff")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (extension == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (extension == ".ogg")
    {
        format = std::make_unique<juce::OggVorbisAudioFormat>();
        quality = 8;
    }

    if (format == nullptr)
        return false;

    file.deleteFile();
    file.getParentDirectory().createDirectory();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(),
                                                                              bits, {}, quality));

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** Bytes of a WAV file holding audio, written in memory. */
inline juce::MemoryBlock wavBytes (const juce::AudioBuffer<float>& audio, double rate, int bits = 16)
{
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (block, false), rate,
                                                                              (unsigned int) audio.getNumChannels(), bits, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return block;
}

/** A reader over WAV bytes in memory. */
inline std::unique_ptr<juce::AudioFormatReader> wavReader (const juce::MemoryBlock& bytes)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (new juce::MemoryInputStream (bytes, true), true));
}

/** Sample data decoded from audio through a 16-bit WAV in memory. */
inline std::shared_ptr<KTRSampleData> sampleData (const juce::AudioBuffer<float>& audio, double rate = 44100.0)
{
    auto reader = wavReader (wavBytes (audio, rate));
    return KTRSampleData::createFromReader (*reader);
}

/** A sound over data for the given notes, with the region's values. */
inline KTRSound::Ptr makeSound (std::shared_ptr<KTRSampleData> data, const SfzRegion& region, int lowNote = 0,
                                int highNote = 127, int rootNote = 60, double sourceRate = 44100.0)
{
    juce::BigInteger notes;
    notes.setRange (lowNote, highNote - lowNote + 1, true);
    return new KTRSound (sourceRate, notes, rootNote, region, region.loop_mode, std::move (data));
}

/** A region record with the constructor's values and an immediate attack. */
inline SfzRegion plainRegion()
{
    SfzRegion region;
    region.ampeg_attack = 0.0;
    region.ampeg_release = 0.0;
    return region;
}

/** A synthesiser with its voices, at a fixed rate, rendered through MIDI buffers. */
struct Instrument
{
    explicit Instrument (int numVoices = 8, double rate = 44100.0)
    {
        for (int i = 0; i < numVoices; ++i)
            synth.addVoice (new KTRVoice (&synth));

        synth.setCurrentPlaybackSampleRate (rate);
    }

    /** Renders numSamples from the events in midi into a fresh buffer. */
    juce::AudioBuffer<float> render (const juce::MidiBuffer& midi, int numSamples, int channels = 2)
    {
        juce::AudioBuffer<float> out (channels, numSamples);
        out.clear();
        synth.renderNextBlock (out, midi, 0, numSamples);
        return out;
    }

    juce::AudioBuffer<float> render (int numSamples, int channels = 2) { return render (juce::MidiBuffer(), numSamples, channels); }

    /** Renders one MIDI message at sample 0 of a short block. */
    void send (const juce::MidiMessage& message, int numSamples = 16)
    {
        juce::MidiBuffer midi;
        midi.addEvent (message, 0);
        render (midi, numSamples);
    }

    /** The sounds the voices play now, in voice order. */
    juce::Array<const KTRSound*> soundingSounds() const
    {
        juce::Array<const KTRSound*> result;

        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (auto* voice = dynamic_cast<KTRVoice*> (synth.getVoice (i)); voice != nullptr && voice->getSound() != nullptr)
                result.add (voice->getSound());

        return result;
    }

    KTRSynthesiser synth;
};

inline double rms (const juce::AudioBuffer<float>& audio, int channel, int start, int count)
{
    return (double) audio.getRMSLevel (channel, start, count);
}

/** Frequency from the rising zero crossings of one channel in a window (Hz). */
inline double zeroCrossingFrequency (const juce::AudioBuffer<float>& audio, int channel, int start, int count, double rate)
{
    const auto* x = audio.getReadPointer (channel);
    int first = -1, last = -1, crossings = 0;

    for (int i = start + 1; i < start + count; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            if (first < 0)
                first = i;
            else
                ++crossings;

            last = i;
        }
    }

    return crossings > 0 ? crossings * rate / (last - first) : 0.0;
}

inline bool allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (ch, i)))
                return false;

    return true;
}
} // namespace ktr::test
