/*
 * Converts generated audio files to MP3 in scratch folders and checks the answer, the status lines
 * and the resulting file. Most tests go through convert(), which calls the encoder directly and
 * gathers its stages; the bit rate test sends the page command through a rig instead. The output
 * is then decoded and compared with the source, or its raw bytes are parsed for the frame header
 * and the info tag. Further tests cover damaged or hostile input, a target that already exists or
 * is the source itself, failures that must leave an old export alone, and several conversions
 * running in parallel.
 */
#include "studio/FileAddress.h"
#include "studio/export/WavToMp3.h"
#include "tests/studio/AudioFileFixtures.h"
#include "tests/studio/StudioTestRig.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

// WAV (or any readable file) to MP3, judged by what our own MP3 reader gives back: the same
// number of frames as the source, in time with it, at its level.

namespace ktr
{
namespace
{
using test::ScratchFolder;

// What one conversion gave back: the answer is the target's file address on success and empty on
// failure, and the stages are the status lines in the order they were reported.
struct Conversion
{
    juce::String answer;
    juce::StringArray stages;
};

// The callback holds a reference to the local c, so it may only be called before encodeWavToMp3
// returns.
Conversion convert (const juce::File& source, const juce::File& target, int kbps = 192)
{
    Conversion c;
    c.answer = encodeWavToMp3 (source.getFullPathName(), target.getFullPathName(), kbps,
                               [&c] (const juce::String& stage) { c.stages.add (stage); });
    return c;
}

/** The first MP3 frame header of a file (the info tag's frame, which carries the stream's rate
    and mode): bit rate in kbit/s and channel mode (0 stereo, 1 joint, 2 dual, 3 mono). */
struct FrameHeader
{
    bool found = false;
    int kbps = 0;
    int mode = -1;
};

// Looks at byte 0 only and does not search for a frame, so found also proves that nothing stands
// before the first frame. A file that cannot be loaded or has fewer than 4 bytes gives the
// defaults; otherwise kbps and mode are filled in even when found is false, so check found first.
FrameHeader firstFrameHeader (const juce::File& mp3)
{
    juce::MemoryBlock bytes;
    FrameHeader header;

    if (! mp3.loadFileAsData (bytes) || bytes.getSize() < 4)
        return header;

    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    // Indexed by the upper four bits of the header's third byte, for example 0xB0 >> 4 = 11 gives
    // 192. The first and last entries are 0 because those indices name no fixed rate.
    static const int mpeg1Layer3[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };

    // Needs the eleven sync bits, then version bits 3 (MPEG-1) and layer bits 1 (Layer III), which
    // is what the table above applies to. With FF FB: 0xFB & 0xE0 is 0xE0, (0xFB >> 3) & 3 is 3
    // and (0xFB >> 1) & 3 is 1, so it is accepted.
    header.found = b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 3) & 3) == 3 && ((b[1] >> 1) & 3) == 1;
    header.kbps = mpeg1Layer3[b[2] >> 4];
    header.mode = b[3] >> 6;
    return header;
}

/** The samples the file's info tag says it holds: its frame count x 1152, less the encoder's
    delay and padding; -1 without a tag. */
juce::int64 taggedSampleCount (const juce::File& mp3)
{
    juce::MemoryBlock bytes;
    mp3.loadFileAsData (bytes);
    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    const auto size = (int) juce::jmin ((size_t) 2048, bytes.getSize());

    // The limit of i + 12 keeps the four name bytes, the four flag bytes and the four bytes of the
    // frame count inside the part searched. An empty or unreadable file skips the loop and ends in
    // -1.
    for (int i = 0; i + 12 <= size; ++i)
    {
        // The flags are big-endian, so their lowest bit sits in byte i + 7; it says that the frame
        // count follows. Without it, bytes i + 8 to i + 11 would mean something else.
        if (std::memcmp (b + i, "Info", 4) != 0 || (b[i + 7] & 1) == 0)
            continue;

        const auto frames = (juce::int64) juce::ByteOrder::bigEndianInt (b + i + 8);

        for (int j = i; j + 24 <= size; ++j)
        {
            if (std::memcmp (b + j, "LAME", 4) != 0)
                continue;

            // Delay and padding are two 12-bit numbers packed in three bytes, 21 bytes after the
            // start of the encoder name, hence the limit of j + 24 above. Bytes 24 02 40 (hex)
            // give a delay of 0x240 = 576 and a padding of 576, so a file of one frame holds 1152
            // - 576 - 576 = 0 samples.
            const auto* x = b + j + 21;
            const auto delay = (x[0] << 4) | (x[1] >> 4), padding = ((x[1] & 15) << 8) | x[2];
            return frames * 1152 - delay - padding;
        }
    }

    return -1;
}

//==============================================================================
struct LayoutCase
{
    int sourceChannels;
    int mp3Channels;
    // Same coding as FrameHeader::mode, so 3 is mono and 0 is plain stereo; a joint stereo file
    // (1) would fail the two-channel cases.
    int mode;
};

class Mp3ChannelLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (Mp3ChannelLayout, KeepsTheFirstOneOrTwoChannelsEachWithItsOwnSignal)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    const auto source = test::sweepAudio (c.sourceChannels, 44100, 44100.0);
    ASSERT_TRUE (test::writeAudioFile (dir.file ("in.wav"), source, 44100.0));

    const auto result = convert (dir.file ("in.wav"), dir.file ("out.mp3"));
    ASSERT_EQ (result.answer, fileAddressForPage (dir.file ("out.mp3"))) << result.stages.joinIntoString ("\n");

    const auto header = firstFrameHeader (dir.file ("out.mp3"));
    ASSERT_TRUE (header.found);
    EXPECT_EQ (header.mode, c.mode);

    const auto decoded = test::readAudioFile (dir.file ("out.mp3"));
    ASSERT_TRUE (decoded.opened);
    ASSERT_EQ (decoded.audio.getNumChannels(), c.mp3Channels);
    ASSERT_EQ (decoded.audio.getNumSamples(), 44100);

    // Each decoded channel is compared with the source channel of the same number, so swapped
    // sides or a mono mix in both are meant to show up here.
    for (int ch = 0; ch < c.mp3Channels; ++ch)
        EXPECT_GT (test::correlation (decoded.audio.getReadPointer (ch), source.getReadPointer (ch), 44100), 0.9)
            << "channel " << ch;

    // Runs for the four-channel source only. The absolute value also rules out an inverted copy of
    // the third channel on the right side.
    if (c.sourceChannels > 2)
        EXPECT_LT (std::abs (test::correlation (decoded.audio.getReadPointer (1), source.getReadPointer (2), 44100)), 0.5)
            << "the right side is the source's second channel, not its third";
}

INSTANTIATE_TEST_SUITE_P (Layouts, Mp3ChannelLayout,
                          ::testing::Values (LayoutCase { 1, 1, 3 }, LayoutCase { 2, 2, 0 }, LayoutCase { 4, 2, 0 }));

//==============================================================================
struct LengthCase
{
    int frames;
    double rate;
};

class Mp3ExactLength : public ::testing::TestWithParam<LengthCase> {};

// MP3 stores whole frames of 1152 samples, so most lengths need padding that the reader has to cut
// off again: 44100 samples fill 38.28 frames and occupy at least 39. The decoded length must still
// equal the source exactly, with no tolerance.
TEST_P (Mp3ExactLength, OurReaderGivesBackEveryFrameInTimeAndAtLevel)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    const auto source = test::sweepAudio (2, c.frames, c.rate);
    ASSERT_TRUE (test::writeAudioFile (dir.file ("in.wav"), source, c.rate));

    const auto result = convert (dir.file ("in.wav"), dir.file ("out.mp3"));
    ASSERT_FALSE (result.answer.isEmpty()) << result.stages.joinIntoString ("\n");

    const auto decoded = test::readAudioFile (dir.file ("out.mp3"));
    ASSERT_TRUE (decoded.opened);
    EXPECT_EQ (decoded.rate, c.rate);
    ASSERT_EQ (decoded.audio.getNumSamples(), c.frames) << "no leading frame, no codec delay, no lost tail";

    // Lets only the cases of a single sample stop here; 1152 is not below the limit and goes on to
    // the comparison.
    if (c.frames < 1152)
        return; // too short to measure a level

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* got = decoded.audio.getReadPointer (ch);
        const auto* want = source.getReadPointer (ch);
        EXPECT_GT (test::correlation (got, want, c.frames), 0.9) << "channel " << ch << " is out of time";
        EXPECT_NEAR (test::rmsDb (got, c.frames), test::rmsDb (want, c.frames), 0.5) << "channel " << ch;
    }
}

// Lengths are sample counts, not durations, so 44100 samples at 48000 Hz last about 0.92 s. The
// value 1152 is exactly one MP3 frame, where a mistake of one frame at either end would show.
INSTANTIATE_TEST_SUITE_P (FramesAndRates, Mp3ExactLength,
                          ::testing::Values (LengthCase { 1, 44100.0 }, LengthCase { 1152, 44100.0 },
                                             LengthCase { 44100, 44100.0 }, LengthCase { 441000, 44100.0 },
                                             LengthCase { 1, 48000.0 }, LengthCase { 1152, 48000.0 },
                                             LengthCase { 44100, 48000.0 }, LengthCase { 441000, 48000.0 }));

//==============================================================================
TEST (Mp3Conversion, ConvertsAWholeTenSecondFlac)
{
    ScratchFolder dir;
    const auto source = test::sweepAudio (2, 441000, 44100.0);
    ASSERT_TRUE (test::writeAudioFile (dir.file ("in.flac"), source, 44100.0, 16, "flac"));
    // Two channels of 16 bits take 4 bytes per sample frame, so uncompressed audio alone would be
    // 1764000 bytes.
    ASSERT_LT (dir.file ("in.flac").getSize(), 441000 * 4) << "the fixture is compressed";

    const auto result = convert (dir.file ("in.flac"), dir.file ("out.mp3"));
    ASSERT_FALSE (result.answer.isEmpty()) << result.stages.joinIntoString ("\n");
    EXPECT_TRUE (result.stages.contains ("MP3 [4] loop terminou. pos=441000/441000")) << result.stages.joinIntoString ("\n");

    const auto decoded = test::readAudioFile (dir.file ("out.mp3"));
    ASSERT_EQ (decoded.audio.getNumSamples(), 441000);

    // The last second is there and in time.
    const auto lastSecond = 441000 - 44100;
    EXPECT_GT (test::correlation (decoded.audio.getReadPointer (0, lastSecond), source.getReadPointer (0, lastSecond), 44100), 0.9);
}

TEST (Mp3Conversion, NonFiniteAndHugeSamplesOfAFloatWavNeverStopTheEncoder)
{
    ScratchFolder dir;
    auto source = test::sweepAudio (2, 44100, 44100.0);
    // NaN, both infinities and finite values far beyond full scale (LAME aborts on all of them).
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 8.0e26f, -3.0e7f };

    // Damages one channel at a time over frames 20000 to 20299. Since 2 and 5 have no common
    // factor, each channel gets all five values, 30 times each; channel 0 gets the NaN at frame
    // 20000, which the fixture check below reads.
    for (int i = 0; i < 300; ++i)
        source.setSample (i % 2, 20000 + i, bad[i % 5]);

    // 32 bits make the WAV a float file; integer samples could hold neither a NaN nor values
    // beyond full scale.
    ASSERT_TRUE (test::writeAudioFile (dir.file ("in.wav"), source, 44100.0, 32));
    const auto fixture = test::readAudioFile (dir.file ("in.wav"));
    ASSERT_TRUE (std::isnan (fixture.audio.getSample (0, 20000))) << "the fixture really holds a NaN";

    const auto result = convert (dir.file ("in.wav"), dir.file ("out.mp3"));
    ASSERT_FALSE (result.answer.isEmpty()) << result.stages.joinIntoString ("\n");

    const auto decoded = test::readAudioFile (dir.file ("out.mp3"));
    ASSERT_EQ (decoded.audio.getNumSamples(), 44100);

    // Does not ask what the bad samples turn into, just that the output is finite and below 32,
    // far under the 3.0e7 and 8.0e26 that went in.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 44100; ++i)
            ASSERT_TRUE (std::isfinite (decoded.audio.getSample (ch, i)) && std::abs (decoded.audio.getSample (ch, i)) < 32.0f)
                << ch << ":" << i;

    // Compares the 20000 samples before the damage only, because the source still holds its NaN
    // after that and a NaN in the sums would make the comparison fail whatever was decoded.
    EXPECT_GT (test::correlation (decoded.audio.getReadPointer (0), source.getReadPointer (0), 20000), 0.9);
}

TEST (Mp3Conversion, ZeroFramesStillAnswerTheTargetsAddress)
{
    ScratchFolder dir;
    ASSERT_TRUE (test::writeAudioFile (dir.file ("in.wav"), juce::AudioBuffer<float> (2, 0), 44100.0));

    const auto result = convert (dir.file ("in.wav"), dir.file ("empty take.mp3"));
    // The expected address is put together by hand, with the space in the file name left as it is,
    // so percent-encoding it would fail here.
    EXPECT_EQ (result.answer, "file://" + dir.file ("empty take.mp3").getFullPathName());
    EXPECT_TRUE (result.stages.contains ("MP3 [4] loop terminou. pos=0/0"));
    ASSERT_TRUE (dir.file ("empty take.mp3").existsAsFile());
    // Reads the tag instead of decoding. 0 differs from the -1 of a file without a tag, so this
    // also proves that the tag was written.
    EXPECT_EQ (taggedSampleCount (dir.file ("empty take.mp3")), 0) << "the info tag says the file holds no sample";
}

TEST (Mp3Conversion, AHeaderClaimingMoreThanTheFileHoldsIsBoundByTheSampleChunk)
{
    ScratchFolder dir;
    const auto wav = dir.file ("short.wav");
    ASSERT_TRUE (test::writeAudioFile (wav, test::sweepAudio (2, 1000, 44100.0), 44100.0));
    ASSERT_EQ (test::readAudioFile (wav).audio.getNumSamples(), 1000);

    // Claim 5000 frames in the data chunk (and the RIFF size), as a crashed writer might.
    const auto dataOffset = findPcmDataOffset (wav);
    ASSERT_GT (dataOffset, 12);
    juce::MemoryBlock bytes;
    wav.loadFileAsData (bytes);
    auto* b = static_cast<char*> (bytes.getData());
    // 4 bytes per frame (two channels of 16 bits): the header now claims 20000 bytes where 4000
    // are present.
    const auto claimed = (juce::uint32) (5000 * 4);
    // The chunk's size field is the four bytes right before its first sample. The value is copied
    // in the machine's byte order, which fits RIFF on a little-endian host.
    std::memcpy (b + dataOffset - 4, &claimed, 4);
    // The RIFF size counts what follows its own field, that is 36 bytes of a 44-byte header plus
    // the data: 20036.
    const auto riffSize = (juce::uint32) (claimed + 36);
    std::memcpy (b + 4, &riffSize, 4);
    ASSERT_TRUE (wav.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto result = convert (wav, dir.file ("out.mp3"));
    ASSERT_FALSE (result.answer.isEmpty()) << result.stages.joinIntoString ("\n");
    // The shared readers already clamp the length to the frames present; where a reader still
    // believes the header, the conversion's own bound brings it down to the same count.
    EXPECT_TRUE (result.stages.contains ("MP3 [2] AJUSTE total: header=5000 -> arquivo=1000")
                 || result.stages.contains ("MP3 [2] reader ok. sr=44100 ch=2 total=1000"))
        << result.stages.joinIntoString ("\n");
    EXPECT_EQ (test::readAudioFile (dir.file ("out.mp3")).audio.getNumSamples(), 1000);
}

TEST (Mp3Conversion, TheTargetIsReplacedNotAppendedTo)
{
    ScratchFolder dir;
    ASSERT_TRUE (test::writeAudioFile (dir.file ("in.wav"), test::sweepAudio (2, 4410, 44100.0), 44100.0));

    // Old content far longer than the new file: 4410 samples at 192 kbit/s are 0.1 s or about 2400
    // bytes, so a file that was overwritten in place but not shortened breaks the size limit. The
    // filler byte 0x55 is no frame sync, so the header check fails if the old bytes still come
    // first.
    juce::MemoryBlock old (200000);
    old.fillWith (0x55);
    ASSERT_TRUE (dir.file ("out.mp3").replaceWithData (old.getData(), old.getSize()));

    ASSERT_FALSE (convert (dir.file ("in.wav"), dir.file ("out.mp3")).answer.isEmpty());
    EXPECT_LT (dir.file ("out.mp3").getSize(), 20000);
    EXPECT_TRUE (firstFrameHeader (dir.file ("out.mp3")).found) << "the file starts with the new MP3";
    EXPECT_EQ (test::readAudioFile (dir.file ("out.mp3")).audio.getNumSamples(), 4410);
    // The two files are in.wav and out.mp3; a temporary file left behind would make it three.
    EXPECT_EQ (dir.folder.getNumberOfChildFiles (juce::File::findFiles), 2) << "no partial file left beside it";
}

TEST (Mp3Conversion, ATargetThatIsTheSourceIsRefusedAndTheSourceKept)
{
    ScratchFolder dir;
    const auto wav = dir.file ("take.wav");
    ASSERT_TRUE (test::writeAudioFile (wav, test::sweepAudio (2, 4410, 44100.0), 44100.0));
    const auto before = wav.loadFileAsString();
    // The link gives the source a second path, so comparing the two path strings would not be
    // enough to notice that both name the same file.
    ASSERT_TRUE (wav.createSymbolicLink (dir.file ("alias.wav"), true));

    for (const auto& target : { wav, dir.file ("alias.wav") })
    {
        const auto result = convert (wav, target);
        EXPECT_TRUE (result.answer.isEmpty()) << target.getFullPathName();
        EXPECT_TRUE (result.stages.joinIntoString ("\n").contains (juce::String::fromUTF8 ("mesmo ficheiro")));
        EXPECT_EQ (wav.loadFileAsString(), before) << "the source is untouched";
    }
}

/** A plain 44-byte-header PCM WAV whose header may claim any channel count. */
void writeRawWav (const juce::File& file, int channels, int bits, int dataBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    // 64042 does not fit a signed short, but the cast keeps its 16 bits, and a reader that takes
    // the field as unsigned gets 64042 back.
    out.writeShort ((short) channels);
    out.writeInt (44100);
    // Multiplied in 64 bits, because 44100 x 64042 = 2824252200 is beyond a signed int. The lower
    // bound of 1 keeps the byte rate and the block size below from being 0.
    out.writeInt ((int) (juce::uint32) (44100LL * juce::jmax (1, channels * bits / 8))); // wraps for absurd headers
    out.writeShort ((short) juce::jmax (1, channels * bits / 8));
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    juce::MemoryBlock data ((size_t) dataBytes, true);
    out.write (data.getData(), data.getSize());
    file.replaceWithData (out.getData(), out.getDataSize());
}

struct FailureCase
{
    const char* what;
    const char* source;  // "good", "missing", "text" or "absurd" (a header of 64042 channels)
    const char* target;  // file name in the folder; "blocked" = below a regular file
    const char* stage;   // the last status line
};

class Mp3ConversionFailure : public ::testing::TestWithParam<FailureCase> {};

// Each case gets all the fixtures, and old.mp3 is there before the conversion, so a conversion
// that opened its target before checking its source would be caught by the last expectation.
TEST_P (Mp3ConversionFailure, AnswersEmptyReportsTheStageAndKeepsTheOldTarget)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    ASSERT_TRUE (test::writeAudioFile (dir.file ("good.wav"), test::sweepAudio (2, 4410, 44100.0), 44100.0));
    dir.file ("text.wav").replaceWithText ("not audio at all");
    dir.file ("blocker").replaceWithText ("a file, not a folder");
    dir.file ("old.mp3").replaceWithText ("the previous export");
    // 8 bits on 64042 channels make one frame 64042 bytes long, so the 34 bytes of data do not
    // hold even one.
    writeRawWav (dir.file ("absurd.wav"), 64042, 8, 34); // JUCE's reader would never return from a read

    const auto source = dir.file (juce::String (c.source) + ".wav");
    // The parent of this target is a regular file, so neither the folder nor the MP3 in it can be
    // created.
    const auto target = juce::String (c.target) == "blocked" ? dir.file ("blocker").getChildFile ("out.mp3") : dir.file (c.target);
    const auto result = convert (source, target);

    EXPECT_TRUE (result.answer.isEmpty());
    // Compares the start only, since some lines go on with details such as a path. With no stages
    // at all the index is out of range, for which StringArray gives an empty string, so the check
    // fails without a crash.
    EXPECT_TRUE (result.stages[result.stages.size() - 1].startsWith (juce::String::fromUTF8 (c.stage)))
        << result.stages.joinIntoString ("\n");
    EXPECT_EQ (dir.file ("old.mp3").loadFileAsString(), "the previous export");
}

// GoogleTest allows only letters, digits and underscores in these names, so the spaces of each
// description are replaced.
INSTANTIATE_TEST_SUITE_P (
    Failures, Mp3ConversionFailure,
    ::testing::Values (FailureCase { "missing source", "missing", "old.mp3", "MP3 ERRO: WAV de origem inexistente: " },
                       FailureCase { "not audio", "text", "old.mp3", "MP3 ERRO: não abriu o WAV." },
                       FailureCase { "absurd channel count", "absurd", "old.mp3", "MP3 ERRO: não abriu o WAV." },
                       FailureCase { "target below a file", "good", "blocked", "MP3 ERRO: não abriu o MP3." }),
    [] (const auto& info) { return juce::String (info.param.what).replaceCharacter (' ', '_').toStdString(); });

//==============================================================================
struct BitRateCase
{
    const char* what;
    juce::Array<juce::var> extra; // parameters after the two paths
    int kbps;
};

class Mp3BitRate : public ::testing::TestWithParam<BitRateCase> {};

// Covers the way from the page command to the encoder: the extra parameter must arrive as the bit
// rate, and leaving it out must give 192. The rate is read from the first frame and then confirmed
// by the file size.
TEST_P (Mp3BitRate, TheCommandEncodesAtTheAskedRate)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    ASSERT_TRUE (test::writeAudioFile (dir.file ("in.wav"), test::sweepAudio (2, 44100, 44100.0), 44100.0));

    test::StudioRig rig;
    CommandParams params { dir.file ("in.wav").getFullPathName(), dir.file ("out.mp3").getFullPathName() };
    params.addArray (c.extra);

    const auto answer = rig.command ("encodeWavToMp3", params);
    ASSERT_TRUE (rig.lastHandled);
    EXPECT_EQ (answer.toString(), fileAddressForPage (dir.file ("out.mp3")));
    EXPECT_EQ (rig.engine->getStatus(), juce::String::fromUTF8 ("✅ MP3 nativo (StudioEngine): out.mp3"));
    EXPECT_EQ (firstFrameHeader (dir.file ("out.mp3")).kbps, c.kbps);

    // A constant bit rate: one second of audio takes kbps x 125 bytes, plus the info tag's frame
    // and the codec delay's frame (three frames of slack).
    const auto bytesPerSecond = c.kbps * 125.0;
    // At 192 kbit/s one second is 24000 bytes, and three frames of slack are 24000 x 3456 / 44100,
    // or about 1881 bytes.
    EXPECT_NEAR ((double) dir.file ("out.mp3").getSize(), bytesPerSecond, bytesPerSecond * 3 * 1152 / 44100.0);
}

INSTANTIATE_TEST_SUITE_P (Rates, Mp3BitRate,
                          ::testing::Values (BitRateCase { "default", {}, 192 }, BitRateCase { "k128", { 128 }, 128 },
                                             BitRateCase { "k320", { 320 }, 320 }),
                          [] (const auto& info) { return std::string (info.param.what); });

//==============================================================================
TEST (Mp3ConversionStress, ThreeConversionsAtOnceEachComeOutWhole)
{
    ScratchFolder dir;
    const double rates[] = { 44100.0, 48000.0, 32000.0 };
    // No length is a multiple of 1152, and each file has its own rate and length, so state shared
    // between two encoders would show as a wrong rate, length or signal.
    const int frames[] = { 5 * 44100 + 17, 5 * 48000 + 1, 5 * 32000 + 1151 };

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (test::writeAudioFile (dir.file ("in" + juce::String (i) + ".wav"),
                                           test::sweepAudio (2, frames[i], rates[i]), rates[i]));

    // The second round writes to the same targets, so it also replaces existing files while the
    // other conversions run.
    for (int round = 0; round < 2; ++round)
    {
        std::vector<std::thread> threads;
        juce::String answers[3];

        // i is captured by value because the loop moves on while the threads run. Each thread
        // writes its own slot of answers, which is read only after the joins, so no lock is
        // needed.
        for (int i = 0; i < 3; ++i)
            threads.emplace_back ([&, i]
            {
                answers[i] = convert (dir.file ("in" + juce::String (i) + ".wav"), dir.file ("out" + juce::String (i) + ".mp3")).answer;
            });

        for (auto& t : threads)
            t.join();

        for (int i = 0; i < 3; ++i)
        {
            ASSERT_FALSE (answers[i].isEmpty()) << i;
            const auto decoded = test::readAudioFile (dir.file ("out" + juce::String (i) + ".mp3"));
            EXPECT_EQ (decoded.rate, rates[i]);
            ASSERT_EQ (decoded.audio.getNumSamples(), frames[i]) << i;
            const auto source = test::sweepAudio (2, frames[i], rates[i]);
            EXPECT_GT (test::correlation (decoded.audio.getReadPointer (1), source.getReadPointer (1), frames[i]), 0.9) << i;
        }
    }
}
} // namespace
} // namespace ktr
