// Every audio format the program reads, decoded from files made at test time: the first real
// sample lands on frame 0 and the length is the source's, exactly.
#include "instruments/AudioFormats.h"
#include "instruments/FfmpegAudioFormat.h"
#include "instruments/KTRSampleData.h"
#include "tests/instruments/EncodedFixtures.h"
#include "tests/instruments/SamplerTestSupport.h"
#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

namespace ktr::test
{
namespace
{
// Builds short signals in memory, encodes each to a temporary file or byte block, and reads it
// back through a format manager filled by registerAudioFormats. The fixtures hold one loud click
// at a known frame, so encoder delay or padding left in a decode shows as a moved click or a wrong
// length. Parameter tables drive the per-format and the seek tests through the same writer
// dispatch. The seek tests compare a reader that jumps about with one that read the file in a
// single pass from frame 0.
constexpr int fixtureRate = 44100;
constexpr int fixtureFrames = 10000;
// Well away from frame 0, so a decode shifted either way by a little still contains the click and
// the failure tells by how much: 1105 extra frames in front would put it at 2105.
constexpr int clickFrame = 1000;

/** A quiet 440 Hz tone with one loud click: the click marks where the first real sample went.
    Every value is a whole 16-bit step below half scale, so every lossless writer stores it
    exactly, whatever its float-to-integer rounding. With positiveOnly the tone rides on an
    offset (see positiveTone). */
juce::AudioBuffer<float> clickFixture (int channels, int frames = fixtureFrames, bool positiveOnly = false)
{
    auto audio = positiveOnly ? positiveTone (channels, frames) : sine (channels, frames, 440.0, fixtureRate, 0.15f);

    for (int ch = 0; ch < channels; ++ch)
    {
        // Set before the rounding below so that the click is quantised too: 0.45 × 32768 = 14745.6
        // becomes 14746 steps. It is three times the 0.15 peak of the plain tone, which leaves a
        // wide margin for the error a lossy codec adds.
        audio.setSample (ch, clickFrame, positiveOnly ? 0.49f : 0.45f);

        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, (float) std::round (audio.getSample (ch, i) * 32768.0f) / 32768.0f);
    }

    return audio;
}

// Looks at the left channel only. The strict comparison keeps the earliest frame on a tie, and
// empty data gives 0, so the callers check the length as well.
int loudestFrame (const KTRSampleData& data)
{
    int best = 0;

    for (int i = 1; i < data.getNumSamples(); ++i)
        if (std::abs (data.getLeft()[i]) > std::abs (data.getLeft()[best]))
            best = i;

    return best;
}

enum class Writer
{
    juce,
    aac,
    alac,
    mp3
};

struct FormatCase
{
    const char* fileName;
    Writer writer;
    bool lossless;
    const char* expectedReader;
};

// Only the writer field of the case is used here, so callers may leave the other fields as
// fillers. The switch has no default, which lets a compiler warn when a new Writer value is not
// handled; the last return covers a value outside the enum.
bool writeFixture (const FormatCase& c, const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    switch (c.writer)
    {
        case Writer::juce: return writeWithJuce (file, audio, fixtureRate);
        case Writer::aac:  return writeM4a (file, audio, fixtureRate, M4aCodec::aac);
        case Writer::alac: return writeM4a (file, audio, fixtureRate, M4aCodec::alac);
        case Writer::mp3:  return writeMp3 (file, audio, fixtureRate);
    }

    return false;
}

class EveryFormat : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P (EveryFormat, StartsOnTheFirstRealSampleWithTheSourceLength)
{
    const auto& c = GetParam();
    TempFolder folder;
    const auto file = folder.file (c.fileName);
    // The offset tone is picked by file name, and endsWith is case sensitive, so a FLAC case has
    // to spell its extension in lower case.
    const auto source = clickFixture (2, fixtureFrames, juce::String (c.fileName).endsWith (".flac"));
    ASSERT_TRUE (writeFixture (c, file, source));

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    // The manager hands over ownership of the reader, or null when no registered format opens the
    // file. The null check is an ASSERT because the lines after it dereference the pointer.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), juce::String (c.expectedReader));
    EXPECT_EQ (reader->lengthInSamples, fixtureFrames);
    EXPECT_EQ (reader->sampleRate, (double) fixtureRate);

    const auto data = KTRSampleData::createFromReader (*reader);
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data->getNumSamples(), fixtureFrames);
    EXPECT_EQ (loudestFrame (*data), clickFrame);

    // Lossy codecs change the values, so for them only the length and the click position count.
    // Here equality can be exact because the fixture holds whole 16-bit steps, and ASSERT stops at
    // the first wrong frame instead of reporting thousands.
    if (c.lossless)
    {
        // The same 16-bit values as the same audio through a WAV file.
        const auto reference = sampleData (source, fixtureRate);

        for (int i = 0; i < fixtureFrames; ++i)
            ASSERT_EQ (data->getLeft()[i], reference->getLeft()[i]) << "frame " << i;
    }
}

// GoogleTest needs parameter names that are unique and made of letters, digits and underscores, so
// the generator turns tone.wav into tone_wav. A new case therefore needs its own file name.
INSTANTIATE_TEST_SUITE_P (AudioFormats, EveryFormat,
                          ::testing::Values (FormatCase { "tone.wav", Writer::juce, true, "WAV file" },
                                             FormatCase { "tone.aif", Writer::juce, true, "AIFF file" },
                                             FormatCase { "tone.aiff", Writer::juce, true, "AIFF file" },
                                             FormatCase { "tone.flac", Writer::juce, true, "FLAC file" },
                                             FormatCase { "tone.ogg", Writer::juce, false, "Ogg-Vorbis file" },
                                             FormatCase { "tone_aac.m4a", Writer::aac, false, FfmpegAudioFormat::formatName },
                                             FormatCase { "tone_alac.m4a", Writer::alac, true, FfmpegAudioFormat::formatName },
                                             FormatCase { "tone.mp3", Writer::mp3, false, FfmpegAudioFormat::formatName }),
                          [] (const auto& testInfo) { return juce::File::createLegalFileName (testInfo.param.fileName).replaceCharacter ('.', '_').toStdString(); });

TEST (AudioFormats, FfmpegClaimsMp3AndM4aAheadOfJuceAndWavStaysTheDefault)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);

    // The lookup returns the first registered format that lists the extension, so these lines
    // depend on the order of registration. It takes the extension with or without its dot, and
    // both spellings are tried.
    EXPECT_EQ (formats.findFormatForFileExtension ("mp3")->getFormatName(), juce::String (FfmpegAudioFormat::formatName));
    EXPECT_EQ (formats.findFormatForFileExtension (".m4a")->getFormatName(), juce::String (FfmpegAudioFormat::formatName));
    EXPECT_EQ (formats.getDefaultFormat()->getFormatName(), juce::String ("WAV file"));
}

TEST (AudioFormats, StreamsProbedWithoutANameKeepJucesReaderForWav)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    const auto bytes = wavBytes (clickFixture (1), fixtureRate);

    // The false makes the stream refer to bytes without copying them, so bytes must outlive the
    // reader, which its earlier declaration ensures. With no file name to go by, the formats are
    // tried in order of registration until one opens the stream.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes, false)));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), juce::String ("WAV file"));
}

TEST (AudioFormats, MonoMp3KeepsItsLengthAndStart)
{
    TempFolder folder;
    const auto file = folder.file ("mono.mp3");
    ASSERT_TRUE (writeMp3 (file, clickFixture (1), fixtureRate));

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u);

    const auto data = KTRSampleData::createFromReader (*reader);
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data->getNumSamples(), fixtureFrames);
    EXPECT_EQ (loudestFrame (*data), clickFrame);
}

TEST (AudioFormats, FilesThatAreNotAudioOpenNoReader)
{
    TempFolder folder;
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);

    for (const auto* name : { "text.mp3", "text.m4a", "empty.mp3" })
    {
        // The extensions match a registered format, so it is the content that has to be turned
        // down: plain words in two files and no text in the third.
        const auto file = folder.text (name, juce::String (name).startsWith ("empty") ? "" : "not audio at all, just words\n");
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        EXPECT_EQ (reader, nullptr) << name;
    }
}

//==============================================================================
// Random access: the clip player reads ahead and jumps back to loop points.
struct SeekCase
{
    const char* fileName;
    Writer writer;
    double maxErrorRms; // 0 = the same samples as a sequential read
};

class FfmpegSeek : public ::testing::TestWithParam<SeekCase>
{
};

TEST_P (FfmpegSeek, AReadAfterAJumpMatchesTheSequentialDecode)
{
    const auto& c = GetParam();
    constexpr int frames = fixtureRate * 6;
    TempFolder folder;
    const auto file = folder.file (c.fileName);
    // The flag and the empty reader name only fill the struct, since writeFixture reads just the
    // writer. The tone lasts 6 s, or 264600 frames.
    ASSERT_TRUE (writeFixture ({ c.fileName, c.writer, false, "" }, file, sine (2, frames, 330.0, fixtureRate, 0.5f)));

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    // Two readers on one file, so the long sequential read cannot move the decoding position of
    // the one that jumps.
    std::unique_ptr<juce::AudioFormatReader> sequential (formats.createReaderFor (file));
    std::unique_ptr<juce::AudioFormatReader> jumping (formats.createReaderFor (file));
    ASSERT_NE (sequential, nullptr);
    ASSERT_NE (jumping, nullptr);

    juce::AudioBuffer<float> whole (2, frames);
    sequential->read (&whole, 0, frames, 0, true, true);

    // Far ahead, back near the start, then back to the middle.
    for (const int start : { fixtureRate * 4 + 123, 777, fixtureRate * 3 + 5 })
    {
        // Each part stays inside the file: the furthest starts at 4 × 44100 + 123 = 176523 and
        // ends before 180619, well short of 264600.
        constexpr int count = 4096;
        juce::AudioBuffer<float> part (2, count);
        jumping->read (&part, 0, count, start, true, true);

        double errorSquares = 0.0;

        for (int i = 0; i < count; ++i)
            errorSquares += juce::square ((double) part.getSample (0, i) - whole.getSample (0, start + i));

        // With a limit of 0 one differing sample is enough to fail, as the squares cannot cancel
        // out. Only the left channel is compared.
        EXPECT_LE (std::sqrt (errorSquares / count), c.maxErrorRms) << "read at " << start;
    }
}

// ALAC is lossless and must match exactly. The limit of 0.01 for AAC and MP3 is about 3 percent of
// the tone's own RMS, 0.5 / √2 = 0.354, so a read that lands noticeably off its frame fails
// through the phase error.
INSTANTIATE_TEST_SUITE_P (AudioFormats, FfmpegSeek,
                          ::testing::Values (SeekCase { "seek_alac.m4a", Writer::alac, 0.0 },
                                             SeekCase { "seek_aac.m4a", Writer::aac, 0.01 },
                                             SeekCase { "seek.mp3", Writer::mp3, 0.01 }),
                          [] (const auto& testInfo) { return juce::String (testInfo.param.fileName).replaceCharacter ('.', '_').toStdString(); });
} // namespace
} // namespace ktr::test
