#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace ktr::test
{
/** A fresh folder under the temporary folder, removed with everything in it. */
struct TempTree
{
    TempTree() { root.createDirectory(); }
    ~TempTree() { root.deleteRecursively(); }

    /** Creates a file (and its folders) at a path relative to the root. */
    juce::File touch (const juce::String& relative, const juce::String& text = "x") const
    {
        auto file = root.getChildFile (relative);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("ktr_daw_test", "", false);
};

/** A short mono 16-bit WAV of a 440 Hz sine at 48 kHz. */
inline juce::File writeToneWav (const juce::File& file, int frames = 4800)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();

    juce::AudioBuffer<float> tone (1, frames);
    for (int i = 0; i < frames; ++i)
        tone.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / 48000.0));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));

    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (tone, 0, frames);

    return file;
}

/** An SFZ instrument of one region over `sample` (relative to the SFZ file's folder). */
inline juce::File writeSfz (const juce::File& file, const juce::String& sample = "tone.wav")
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("<region> sample=" + sample + " lokey=0 hikey=127 pitch_keycenter=69\n");
    return file;
}
} // namespace ktr::test
