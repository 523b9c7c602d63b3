#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace ktr::test
{
/** A folder of tiny instruments: each SFZ plays one short sine sample on a single key, so the
    key tells which instrument a channel got. */
struct InstrumentFolder
{
    InstrumentFolder()
    {
        root.createDirectory();
        writeSample (root.getChildFile ("tone.wav"));
    }

    ~InstrumentFolder() { root.deleteRecursively(); }

    juce::File addInstrument (const juce::String& baseName, int key, const juce::String& sample = "tone.wav")
    {
        auto file = root.getChildFile (baseName + ".sfz");
        file.replaceWithText ("<region> sample=" + sample + " key=" + juce::String (key) + "\n");
        return file;
    }

    static void writeSample (const juce::File& file)
    {
        juce::AudioBuffer<float> tone (1, 4800);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.5f * (float) std::sin (0.0576 * i));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }

    /** An instrument of `regions` regions over one sample, spread over the keys (a big kit):
        loading it builds that many sounds. */
    juce::File addBigInstrument (const juce::String& baseName, int regions)
    {
        juce::String text;
        for (int r = 0; r < regions; ++r)
            text << "<region> sample=tone.wav key=" << (r % 128) << " lovel=" << (r / 128 % 127 + 1)
                 << " hivel=" << (r / 128 % 127 + 1) << "\n";

        auto file = root.getChildFile (baseName + ".sfz");
        file.replaceWithText (text);
        return file;
    }

    juce::File root = juce::File::createTempFile ("instruments");
};

} // namespace ktr::test
