// libFuzzer target for the SFZ parser: any bytes, taken as the text of an instrument file, go
// through preprocessing (defines, includes), line parsing and grouping, and every sound the text
// describes plays a short note. It must never crash, hang, or play a non-finite sample.
//
// Included files come from memory, never from the disk: "common.sfzh" (defines and a group),
// "self.sfzh" (includes itself) and "loop_a.sfzh" / "loop_b.sfzh" (include each other), in a
// folder that does not exist; every other include is missing.
#include "instruments/KTRSampleData.h"
#include "instruments/KTRSynthesiser.h"
#include "instruments/KTRVoice.h"
#include "instruments/SfzLoader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
const juce::File includeFolder ("/ktr-fuzz/instrument");
std::map<juce::String, juce::String> includeTexts;
std::shared_ptr<ktr::KTRSampleData> tinySample;

bool readInclude (const juce::File& requested, ktr::SfzLoader::SourceText& found)
{
    const auto it = includeTexts.find (requested.getFullPathName());

    if (it == includeTexts.end())
        return false;

    found = { requested, it->second };
    return true;
}

std::shared_ptr<ktr::KTRSampleData> makeTinySample()
{
    juce::AudioBuffer<float> audio (2, 256);

    for (int i = 0; i < 256; ++i)
    {
        audio.setSample (0, i, (float) std::sin (i * 0.2) * 0.5f);
        audio.setSample (1, i, (float) std::cos (i * 0.3) * 0.5f);
    }

    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    return ktr::KTRSampleData::createFromReader (*reader);
}

/** Plays and releases the lowest note of up to eight sounds through one synthesiser for a few
    blocks. */
void playSounds (const std::map<juce::String, ktr::SfzSoundGroup>& groups)
{
    ktr::KTRSynthesiser synth;

    for (int i = 0; i < 4; ++i)
        synth.addVoice (new ktr::KTRVoice (&synth));

    synth.setCurrentPlaybackSampleRate (44100.0);
    juce::MidiBuffer midi;
    int count = 0;

    for (const auto& [key, group] : groups)
    {
        if (++count > 8)
            break;

        synth.addSound (ktr::SfzLoader::makeSound (group, 44100.0, tinySample).get());
        const auto note = group.notes.findNextSetBit (0);

        if (note >= 0)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1 + count % 16, note, (juce::uint8) (1 + (count * 37) % 127)), count);
            midi.addEvent (juce::MidiMessage::noteOff (1 + count % 16, note), 100 + count); // release triggers
        }
    }

    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 20), 40);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127), 41);
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 200);

    juce::AudioBuffer<float> out (2, 128);

    for (int block = 0; block < 3; ++block)
    {
        out.clear();
        synth.renderNextBlock (out, block == 0 ? midi : juce::MidiBuffer(), 0, out.getNumSamples());

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                if (! std::isfinite (out.getSample (ch, i)))
                    std::abort(); // a voice played an infinite or NaN sample
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const auto add = [] (const char* name, const char* text) { includeTexts[includeFolder.getChildFile (name).getFullPathName()] = text; };
    add ("common.sfzh", "#define $VEL 64\n#define $KEY c4\n<group> lovel=$VEL ampeg_release=0.2\n");
    add ("self.sfzh", "<region> sample=a.wav\n#include \"self.sfzh\"\n");
    add ("loop_a.sfzh", "#include \"loop_b.sfzh\"\n<region> sample=b.wav key=$KEY\n");
    add ("loop_b.sfzh", "#include \"loop_a.sfzh\"\n");
    tinySample = makeTinySample();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The same text decoding as reading a file (byte-order marks, UTF-8, else Windows-1252), from
    // a buffer ending in a zero byte as File::loadFileAsString's stream gives it (JUCE's decoder
    // reads one byte past text that is only a byte-order mark).
    const auto length = juce::jmin (size, (std::size_t) (1 << 20));
    juce::MemoryBlock bytes (data, length);
    bytes.append ("", 1);
    const auto text = juce::String::createStringFromData (bytes.getData(), (int) length);

    juce::StringArray lines;
    ktr::SfzLoader::DefineTable defines;
    ktr::SfzLoader::preprocessText (text, includeFolder, lines, defines, readInclude);

    const auto parsed = ktr::SfzLoader::parseLines (lines, includeFolder);
    playSounds (ktr::SfzLoader::groupRegions (parsed.regions));
    return 0;
}
