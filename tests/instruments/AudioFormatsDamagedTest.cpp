// Audio files as other programs leave them: interrupted recordings, content under another
// format's extension, FLAC with blocks that do not divide 512, odd bit depths, and things that
// are not files at all. Every fixture is made here; every open runs under a time limit, so a
// reader that spins fails the test instead of hanging it.
#include "instruments/AudioFormats.h"
#include "instruments/FfmpegAudioFormat.h"
#include "instruments/KTRSampleData.h"
#include "instruments/ReversedAudioCache.h"
#include "tests/instruments/ClipPlayerFixtures.h"
#include "tests/instruments/EncodedFixtures.h"
#include "tests/instruments/SamplerTestSupport.h"
#include "tests/support/JucePrinters.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace ktr::test
{
namespace
{
constexpr int rate = 44100;
// Time allowed for one open, with its decoding of the frames. It separates a slow reader from one
// that spins or blocks, so it must stay well above the time an honest read of these small files
// takes.
constexpr auto timeLimit = std::chrono::seconds (20);

/** Runs work on its own thread; a run past the time limit is a hang (the thread is left). */
template <typename Result>
bool finishesInTime (std::function<Result()> work, Result& result)
{
    // The task is shared with the detached thread, so it stays alive after a timeout has returned
    // from here. For the same reason work must own what it uses: a reference to a caller's local
    // would dangle in a thread that is still running.
    auto task = std::make_shared<std::packaged_task<Result()>> (std::move (work));
    auto future = task->get_future();
    std::thread ([task] { (*task)(); }).detach();

    // The future of a packaged_task does not wait in its destructor, unlike one from std::async,
    // so leaving here really abandons the run. The caller's result keeps the value it came with.
    if (future.wait_for (timeLimit) != std::future_status::ready)
        return false;

    // An exception thrown by work is rethrown here, in the test's own thread.
    result = future.get();
    return true;
}

// The defaults describe a file no reader took. A run that timed out gives the same values, so
// opened == false alone does not tell a refusal from a hang.
struct Opened
{
    bool opened = false;
    juce::String format;
    juce::int64 length = 0;
    int channels = 0;
    std::vector<float> left; // every frame of the first channel
};

/** Opens through the program's formats and reads every frame. */
Opened openAndDecode (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Opened o;

    if (reader == nullptr)
        return o;

    o.opened = true;
    o.format = reader->getFormatName();
    o.length = reader->lengthInSamples;
    o.channels = (int) reader->numChannels;

    // Caps the buffer a false header could ask for. A length of 0 or of 10,000,000 frames and more
    // leaves left empty while length still holds the claim, so tests must check length before they
    // index left.
    if (o.length > 0 && o.length < 10000000)
    {
        juce::AudioBuffer<float> all ((int) reader->numChannels, (int) o.length);
        reader->read (&all, 0, (int) o.length, 0, true, true);
        o.left.assign (all.getReadPointer (0), all.getReadPointer (0) + o.length);
    }

    return o;
}

// Goes through finishesInTime with the file captured by value, since the thread may outlive this
// call. EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
// value; after a hang the caller gets a default Opened and goes on.
Opened openInTime (const juce::File& file)
{
    Opened result;
    EXPECT_TRUE (finishesInTime<Opened> ([file] { return openAndDecode (file); }, result)) << "opening hangs: " << file.getFileName();
    return result;
}

/** 16-bit values that every lossless writer keeps exactly. */
juce::AudioBuffer<float> steps (int channels, int frames)
{
    // The integers run from -9999 to 10000 and are divided by 32768, which a float holds exactly,
    // so tests may compare with ==. Frame 0 is -9999 on channel 0 and -8998 on channel 1, so
    // swapped channels show. As 37 shares no factor with 20000, a channel repeats only after 20000
    // frames, and any smaller shift shows too.
    juce::AudioBuffer<float> audio (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, (float) (((i * 37 + ch * 1001) % 20000) - 10000 + 1) / 32768.0f);

    return audio;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock b;
    file.loadFileAsData (b);
    return b;
}

/** Offset of a chunk's size field (the four bytes after its name), or -1. */
int sizeFieldOf (const juce::MemoryBlock& b, const char* chunk)
{
    // Looks at each byte offset instead of walking the chunks, so it still works when sizes are
    // already damaged; the first match wins. It starts at 12, past the RIFF or FORM name, the size
    // and the type. With a 16-byte fmt chunk first, "data" stands at 36 and the answer is 40.
    for (size_t i = 12; i + 8 <= b.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (b.getData()) + i, chunk, 4) == 0)
            return (int) i + 4;

    return -1;
}

// Overwrites four bytes in place: 36 becomes 24 00 00 00 in hex for WAV (little-endian) and 00 00
// 00 24 for AIFF (big-endian). The offset is not checked, so it must come from a chunk that is
// present, not from a -1 of sizeFieldOf.
void put32 (juce::MemoryBlock& b, int at, juce::uint32 value, bool bigEndian)
{
    auto* p = static_cast<juce::uint8*> (b.getData()) + at;

    for (int i = 0; i < 4; ++i)
        p[i] = (juce::uint8) (value >> (bigEndian ? 24 - 8 * i : 8 * i));
}

//==============================================================================
// Interrupted recordings: the header claims more (or nothing), the frames that are there play.
struct InterruptedCase
{
    const char* name;
    const char* fileName;
    // Edits the bytes of a well-formed file before they are written back. When a case changes both
    // sizes and length, the chunk has to be looked up while it is still inside the block.
    std::function<void (juce::MemoryBlock&)> damage;
    int framesLeft; // of 1000 stereo 16-bit frames; -1: not opened
};

class InterruptedRecording : public ::testing::TestWithParam<InterruptedCase> {};

TEST_P (InterruptedRecording, DecodesTheWholeFramesPresent)
{
    const auto& c = GetParam();
    TempFolder folder;
    const auto file = folder.file (c.fileName);
    const auto source = steps (2, 1000);
    ASSERT_TRUE (writeWithJuce (file, source, rate));

    auto bytes = bytesOf (file);
    c.damage (bytes);
    file.replaceWithData (bytes.getData(), bytes.getSize());

    const auto o = openInTime (file);

    if (c.framesLeft < 0)
    {
        // A refusal is the expected end of this case, and there is no reader to hand to the
        // sampler below.
        EXPECT_FALSE (o.opened); // no sound chunk at all: nothing to read frames from
        return;
    }

    ASSERT_TRUE (o.opened);
    // Must stop the test on a mismatch: the loop below indexes left by framesLeft.
    ASSERT_EQ (o.length, c.framesLeft);

    for (int i = 0; i < c.framesLeft; ++i)
        ASSERT_EQ (o.left[(size_t) i], source.getSample (0, i)) << "frame " << i;

    // The sampler takes it too, and only what is there.
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // The reader is used without a null check because the same file has just been opened through
    // the same formats.
    const auto data = KTRSampleData::createFromReader (*reader);

    if (c.framesLeft == 0)
    {
        EXPECT_EQ (data, nullptr); // nothing to play: no data, as for an empty file
        return;
    }

    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data->getNumSamples(), c.framesLeft);
}

// Makes a damage step that drops the last n bytes. The inner lambda copies n, as it runs long
// after this call has returned. The samples stand at the end of the file, so the cut takes frames
// first.
const auto cutBytes = [] (int n) { return [n] (juce::MemoryBlock& b) { b.setSize (b.getSize() - (size_t) n); }; };

// The source has 1000 frames of 4 bytes, 4000 bytes in all, and framesLeft is what remains divided
// by 4, rounded down. Cutting 1003 bytes leaves 2997, so 749 whole frames and one stray byte;
// cutting 401 leaves 3599, so 899.
INSTANTIATE_TEST_SUITE_P (
    AudioFormats, InterruptedRecording,
    ::testing::Values (
        // A program writing to a pipe never comes back to fill in the sizes.
        InterruptedCase { "wavPipedSizesAtMaximum", "piped.wav", [] (juce::MemoryBlock& b) {
                             put32 (b, 4, 0xffffffffu, false);
                             put32 (b, sizeFieldOf (b, "data"), 0xffffffffu, false);
                             // Takes off 1202 bytes: 2798 are left, which is 699 frames and half
                             // of another. The half frame must not be counted.
                             b.setSize (b.getSize() - 4 * 300 - 2); }, 699 },
        InterruptedCase { "wavKilledRecorderSizesZero", "killed.wav", [] (juce::MemoryBlock& b) {
                             put32 (b, 4, 36, false); // the sizes of an empty file, fmt chunk only
                             put32 (b, sizeFieldOf (b, "data"), 0, false); }, 1000 },
        InterruptedCase { "wavKilledRecorderHeaderSizes", "killed2.wav", [] (juce::MemoryBlock& b) {
                             // The RIFF size leaves out its own first 8 bytes. The header ends 4
                             // bytes after the start of the data size field, so the size is that
                             // offset + 4 - 8; a field at 40 gives 36.
                             put32 (b, 4, (juce::uint32) sizeFieldOf (b, "data") - 4, false); // header chunks only
                             put32 (b, sizeFieldOf (b, "data"), 0, false); }, 1000 },
        InterruptedCase { "wavCutMidFrame", "cut.wav", cutBytes (4 * 250 + 3), 749 },
        InterruptedCase { "wavCutToTheHeader", "header_only.wav", cutBytes (4 * 1000), 0 },
        InterruptedCase { "aiffCutMidFrame", "cut.aif", cutBytes (4 * 100 + 1), 899 },
        InterruptedCase { "aiffKilledRecorderCountsZero", "killed.aiff", [] (juce::MemoryBlock& b) {
                             // In COMM the frame count follows the 4-byte chunk size and the
                             // 2-byte channel count, hence + 6. With both counts at zero, the
                             // length can only come from the bytes in the file.
                             put32 (b, sizeFieldOf (b, "COMM") + 6, 0, true);
                             put32 (b, sizeFieldOf (b, "SSND"), 0, true); }, 1000 },
        InterruptedCase { "aiffKilledRecorderHeaderOfAnEmptyFile", "killed2.aiff", [] (juce::MemoryBlock& b) {
                             // From the SSND size field, 12 bytes cover the size itself, the
                             // offset and the block size, which is where the samples begin; the
                             // FORM size leaves out the first 8 bytes of the file. The SSND size
                             // of 8 below likewise counts only offset and block size.
                             put32 (b, 4, (juce::uint32) sizeFieldOf (b, "SSND") + 12 - 8, true);
                             put32 (b, sizeFieldOf (b, "COMM") + 6, 0, true);
                             put32 (b, sizeFieldOf (b, "SSND"), 8, true); }, 1000 },
        InterruptedCase { "aiffCutBeforeItsSoundChunk", "no_sound.aiff", [] (juce::MemoryBlock& b) {
                             // Cuts just before the chunk's name, which stands 4 bytes ahead of
                             // its size field, so nothing of SSND remains.
                             b.setSize ((size_t) sizeFieldOf (b, "SSND") - 4); }, -1 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (AudioFormats, AHeaderClaimingGigabytesAllocatesOnlyWhatTheFileHolds)
{
    TempFolder folder;
    const auto file = folder.file ("liar.wav");
    ASSERT_TRUE (writeWithJuce (file, steps (1, 100), rate));
    auto bytes = bytesOf (file);
    // Claims 0x7ffffff0 bytes, over a thousand million mono 16-bit frames, where the file holds
    // 200 bytes. The length must come out as 200 / 2 = 100.
    put32 (bytes, sizeFieldOf (bytes, "data"), 0x7ffffff0u, false);
    file.replaceWithData (bytes.getData(), bytes.getSize());

    const auto o = openInTime (file);
    ASSERT_TRUE (o.opened);
    EXPECT_EQ (o.length, 100);
}

//==============================================================================
// The extension names the wrong format: the content decides.
struct DisguiseCase
{
    const char* name;
    const char* writtenAs;
    const char* namedAs;
    const char* expectedReader;
    // False for Ogg Vorbis, whose decoded samples differ from the source; those cases check
    // format, length and channel count only.
    bool lossless;
};

class DisguisedFile : public ::testing::TestWithParam<DisguiseCase> {};

TEST_P (DisguisedFile, OpensByContent)
{
    const auto& c = GetParam();
    TempFolder folder;
    const auto written = folder.file (c.writtenAs);
    const auto source = positiveTone (2, 3000);
    ASSERT_TRUE (writeWithJuce (written, source, rate));
    const auto named = folder.file (c.namedAs);
    // Written under its true extension first and then renamed, so the content is well formed and
    // only the name misleads.
    ASSERT_TRUE (written.moveFileTo (named));

    const auto o = openInTime (named);
    ASSERT_TRUE (o.opened);
    EXPECT_EQ (o.format, juce::String (c.expectedReader));
    EXPECT_EQ (o.length, 3000);
    EXPECT_EQ (o.channels, 2);

    if (c.lossless)
        for (int i = 0; i < 3000; i += 7)
            ASSERT_NEAR (o.left[(size_t) i], source.getSample (0, i), 1.0f / 32768.0f) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P (
    AudioFormats, DisguisedFile,
    ::testing::Values (DisguiseCase { "aiffNamedWav", "a.aif", "kick.wav", "AIFF file", true },
                       DisguiseCase { "flacNamedWav", "a.flac", "snare.wav", "FLAC file", true },
                       DisguiseCase { "oggNamedWav", "a.ogg", "hat.wav", "Ogg-Vorbis file", false },
                       DisguiseCase { "wavNamedMp3", "a.wav", "loop.mp3", "WAV file", true },
                       DisguiseCase { "wavNamedFlac", "a.wav", "pad.flac", "WAV file", true },
                       DisguiseCase { "wavNamedOgg", "a.wav", "pad.ogg", "WAV file", true },
                       DisguiseCase { "oggNamedOga", "a.ogg", "theme.oga", "Ogg-Vorbis file", false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (AudioFormats, CompressedAudioNamedWavOpensWithFfmpeg)
{
    TempFolder folder;
    const auto source = sine (2, 20000, 440.0, rate, 0.4f);
    const auto mp3 = folder.file ("song.wav");
    const auto m4a = folder.file ("voice.wav");
    ASSERT_TRUE (writeMp3 (mp3, source, rate));
    ASSERT_TRUE (writeM4a (m4a, source, rate, M4aCodec::alac));

    for (const auto& file : { mp3, m4a })
    {
        const auto o = openInTime (file);
        ASSERT_TRUE (o.opened) << file.getFileName();
        EXPECT_EQ (o.format, juce::String (FfmpegAudioFormat::formatName));
        // MP3 audio is coded in blocks of 1152 samples, so 20000 frames need at least 18 blocks,
        // or 20736 samples. The exact length holds only if the padding is not counted as audio.
        EXPECT_EQ (o.length, 20000) << file.getFileName();
    }
}

//==============================================================================
// Things that are not regular files, and headers that would make a reader spin.
struct RefusedCase
{
    const char* name;
    std::function<juce::File (const TempFolder&)> make;
};

class RefusedQuickly : public ::testing::TestWithParam<RefusedCase> {};

// Builds a WAV of four 16-bit frames by hand, with sizes that agree with its content, so that the
// channel count is the one unusual thing in it. The file has a fixed name: two calls with the same
// folder overwrite each other.
juce::File wavWithChannels (const TempFolder& folder, int channels, bool extensible = false)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The 36 bytes are "WAVE" (4), the fmt chunk (8 + 16) and the data header (8); the extensible
    // fmt chunk is 24 bytes longer. With 64 channels the samples take 4 * 64 * 2 = 512 bytes, so
    // the size is 548, or 572 when extensible.
    out.writeInt ((extensible ? 60 : 36) + 4 * channels * 2);
    out.write ("WAVEfmt ", 8);
    out.writeInt (extensible ? 40 : 16);
    out.writeShort (extensible ? (short) 0xfffe : (short) 1);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt (44100 * 2 * channels);
    out.writeShort ((short) (2 * channels));
    out.writeShort (16);

    if (extensible)
    {
        // Speaker mask for front left and right only: every other channel is a discrete one.
        out.writeShort (22);
        // The 22 bytes announced above are these valid bits (2), the speaker mask (4) and the
        // sub-format (16). With the announcing field itself they make up the 24 extra bytes of
        // fmt.
        out.writeShort (16);
        out.writeInt (3);
        const juce::uint8 pcm[] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        out.write (pcm, sizeof (pcm));
    }

    out.write ("data", 4);
    out.writeInt (4 * channels * 2);
    out.writeRepeatedByte (1, (size_t) (4 * channels * 2));
    const auto file = folder.file ("wide.wav");
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

TEST_P (RefusedQuickly, OpensNoReader)
{
    TempFolder folder;
    const auto file = GetParam().make (folder);
    // After a hang, opened is false as well, so it is the time check inside openInTime that fails
    // a reader which blocks instead of refusing.
    const auto o = openInTime (file);
    EXPECT_FALSE (o.opened);
}

juce::File folderNamed (const TempFolder& folder, const char* name)
{
    const auto f = folder.file (name);
    f.createDirectory();
    return f;
}

// Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
// here does. Code that opens the path before checking that it is a regular file runs into the time
// limit.
juce::File fifoNamed (const TempFolder& folder, const char* name)
{
    const auto f = folder.file (name);
    ::mkfifo (f.getFullPathName().toRawUTF8(), 0600);
    return f;
}

// The first case has 2881 channels of 2 bytes, a frame of 5762 bytes. The second, with 65
// channels, is one more than SixtyFourChannelsStillOpen requires to open, so the two tests
// together fix the limit from both sides.
INSTANTIATE_TEST_SUITE_P (
    AudioFormats, RefusedQuickly,
    ::testing::Values (RefusedCase { "wavFrameWiderThanJucesBuffer", [] (const TempFolder& f) { return wavWithChannels (f, 2881); } },
                       RefusedCase { "wavWithMoreChannelsThanAnyDevice", [] (const TempFolder& f) { return wavWithChannels (f, 65); } },
                       // Past 128 discrete channels JUCE's layout table overflows (the sanitizer build sees it).
                       RefusedCase { "extensibleWavWith200Channels", [] (const TempFolder& f) { return wavWithChannels (f, 200, true); } },
                       RefusedCase { "aiffWithASampleWiderThanJucesBuffer", [] (const TempFolder& f) {
                                        const auto file = f.file ("wide.aif");
                                        writeWithJuce (file, steps (6, 100), rate);
                                        auto bytes = bytesOf (file);
                                        // Past the chunk size (4), the channel count (2) and the
                                        // frame count (4) stands the bit depth, a big-endian
                                        // 16-bit number. Changing its first byte changes the high
                                        // half, which makes the depth huge.
                                        const auto bitsField = sizeFieldOf (bytes, "COMM") + 4 + 2 + 4;
                                        static_cast<juce::uint8*> (bytes.getData())[bitsField] = 0x84; // 33,792 bits
                                        file.replaceWithData (bytes.getData(), bytes.getSize());
                                        return file; } },
                       RefusedCase { "folderNamedFlac", [] (const TempFolder& f) { return folderNamed (f, "x.flac"); } },
                       RefusedCase { "folderNamedMp3", [] (const TempFolder& f) { return folderNamed (f, "x.mp3"); } },
                       RefusedCase { "folderNamedWav", [] (const TempFolder& f) { return folderNamed (f, "x.wav"); } },
                       RefusedCase { "fifoNamedWav", [] (const TempFolder& f) { return fifoNamed (f, "x.wav"); } },
                       RefusedCase { "fifoNamedFlac", [] (const TempFolder& f) { return fifoNamed (f, "x.flac"); } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (AudioFormats, SixtyFourChannelsStillOpen)
{
    for (const bool extensible : { false, true })
    {
        // A fresh folder for each header kind, as both files have the same name.
        TempFolder folder;
        const auto o = openInTime (wavWithChannels (folder, 64, extensible));
        ASSERT_TRUE (o.opened) << "extensible " << extensible;
        EXPECT_EQ (o.channels, 64);
        EXPECT_EQ (o.length, 4);
    }
}

//==============================================================================
// Bit depths that do not fill their container: 12 bits in 16, 20 bits in 24, left-aligned.
struct DepthCase
{
    const char* name;
    // The test writes blockAlign bytes for each sample, so for these mono files it is also the
    // size of a frame.
    int bits, containerBytes, blockAlign;
    bool opens;
};

class OddBitDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P (OddBitDepth, ReadsTheSamplesOfTheContainer)
{
    const auto& c = GetParam();
    constexpr int frames = 500;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + frames * c.blockAlign);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (rate);
    out.writeInt (rate * c.blockAlign);
    out.writeShort ((short) c.blockAlign);
    out.writeShort ((short) c.bits);
    out.write ("data", 4);
    out.writeInt (frames * c.blockAlign);

    std::vector<double> expected;

    for (int i = 0; i < frames; ++i)
    {
        // For 12 bits the values lie in -2048..2047. Frame 1 is 97 - 2048 = -1951; shifted left by
        // 16 - 12 = 4 it is stored as -31216, and -31216 / 32768 equals the expected -1951 / 2048.
        const auto value = ((i * 97) % (1 << c.bits)) - (1 << (c.bits - 1)); // any value of the depth
        const auto stored = (juce::uint32) value << juce::jmax (0, 8 * c.blockAlign - c.bits); // left-aligned

        // Low byte first, and only blockAlign bytes, which drops the upper sign bits of the 32-bit
        // value. Without a container wide enough the shift is 0 and the top bits of the sample are
        // lost, but that case expects no reader.
        for (int b = 0; b < c.blockAlign; ++b)
            out.writeByte ((char) (stored >> (8 * b)));

        expected.push_back ((double) value / (double) (1 << (c.bits - 1)));
    }

    TempFolder folder;
    const auto file = folder.file ("odd.wav");
    file.replaceWithData (out.getData(), out.getDataSize());

    const auto o = openInTime (file);
    ASSERT_EQ (o.opened, c.opens);

    if (! c.opens)
        return;

    ASSERT_EQ (o.length, frames);

    // The tolerance is smaller than one 24-bit step (about 1.2e-7), so a sample off by even the
    // lowest bit of its container fails.
    for (int i = 0; i < frames; ++i)
        ASSERT_NEAR (o.left[(size_t) i], expected[(size_t) i], 1e-7) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P (AudioFormats, OddBitDepth,
                          ::testing::Values (DepthCase { "twelveBitsInSixteen", 12, 2, 2, true },
                                             DepthCase { "twentyBitsInTwentyFour", 20, 3, 3, true },
                                             DepthCase { "twelveBitsWithoutAContainer", 12, 2, 1, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// FLAC with 1152-sample blocks (FLAC made from MP3 material, CD rips by some encoders).
bool writeFlacWithBlocks (const juce::File& file, const juce::AudioBuffer<float>& audio, unsigned blockSize)
{
    auto* encoder = FLAC__stream_encoder_new();
    const auto channels = audio.getNumChannels();
    const auto frames = audio.getNumSamples();
    // libFLAC accepts settings only before the encoder is initialised, so these calls must stay
    // ahead of init_file.
    FLAC__stream_encoder_set_channels (encoder, (unsigned) channels);
    FLAC__stream_encoder_set_bits_per_sample (encoder, 16);
    FLAC__stream_encoder_set_sample_rate (encoder, rate);
    FLAC__stream_encoder_set_blocksize (encoder, blockSize);
    FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) frames);

    bool ok = FLAC__stream_encoder_init_file (encoder, file.getFullPathName().toRawUTF8(), nullptr, nullptr)
              == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    std::vector<FLAC__int32> interleaved ((size_t) frames * (size_t) channels);

    // Multiplying by 32768 undoes the division in steps(), so the encoder gets the exact integers
    // back.
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            interleaved[(size_t) (i * channels + ch)] = (FLAC__int32) std::lrint (audio.getSample (ch, i) * 32768.0f);

    ok = ok && FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), (unsigned) frames);
    // finish stands first in the expression so that it runs even after an earlier failure. It
    // flushes the last, shorter block and completes the stream header, and must come before
    // delete.
    ok = FLAC__stream_encoder_finish (encoder) && ok;
    FLAC__stream_encoder_delete (encoder);
    return ok;
}

class FlacBlocks : public ::testing::TestWithParam<unsigned> {};

TEST_P (FlacBlocks, EveryJumpLandsOnTheExactFrame)
{
    constexpr int frames = 200000;
    TempFolder folder;
    const auto file = folder.file ("blocks.flac");
    const auto source = steps (2, frames);
    ASSERT_TRUE (writeFlacWithBlocks (file, source, GetParam()));

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, frames);

    // Backwards through the file in unaligned pieces, as the reversed copy and the read-ahead do.
    juce::AudioBuffer<float> part (2, 5000);
    int wrong = 0;

    // Starts run from 194667 down to 4611. Each step back is longer than the 5000 frames read, so
    // no read continues the one before it and each needs a seek, mostly into the middle of a
    // block.
    for (int start = frames - 5000 - 333; start > 0; start -= 7919)
    {
        reader->read (&part, 0, 5000, start, true, true);

        // Mismatches are counted, so a bad seek gives one failure instead of thousands. Channel 1
        // is compared, which would also show the channels being swapped.
        for (int i = 0; i < 5000; ++i)
            wrong += part.getSample (1, i) != source.getSample (1, start + i) ? 1 : 0;
    }

    EXPECT_EQ (wrong, 0);
}

TEST_P (FlacBlocks, TheReversedCopyIsTheSourceBackwards)
{
    constexpr int frames = 150000;
    TempFolder folder;
    ScratchFolder cacheHome;
    // Must be in place before the reversed copy is asked for. Declared after cacheHome, it is also
    // destroyed before the folder it points to.
    CacheHomeOverride cacheOverride (cacheHome.get());
    const auto file = folder.file ("rev.flac");
    const auto source = steps (1, frames);
    ASSERT_TRUE (writeFlacWithBlocks (file, source, GetParam()));

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    const auto copy = getOrCreateReversedFile (formats, file, frames);
    const auto o = openAndDecode (copy);
    ASSERT_EQ (o.length, frames);
    int wrong = 0;

    // Frame 0 of the copy is frame 149999 of the source. The length check above keeps the index
    // into left within range.
    for (int r = 0; r < frames; ++r)
        wrong += o.left[(size_t) r] != source.getSample (0, frames - 1 - r) ? 1 : 0;

    EXPECT_EQ (wrong, 0);
}

// 1152 and 576 are not multiples of 512, while 4096 is (8 * 512), so both kinds of block go
// through the two tests.
INSTANTIATE_TEST_SUITE_P (AudioFormats, FlacBlocks, ::testing::Values (1152u, 4096u, 576u),
                          [] (const auto& info) { return "blocksOf" + std::to_string (info.param); });

TEST (AudioFormats, ATruncatedFlacDecodesWhatIsLeftAtAnyPosition)
{
    constexpr int frames = 200000;
    TempFolder folder;
    const auto file = folder.file ("cut.flac");
    const auto source = steps (1, frames);
    ASSERT_TRUE (writeFlacWithBlocks (file, source, 1152));
    auto bytes = bytesOf (file);
    // The header at the front survives and still claims 200000 frames, while about half of the
    // coded audio is gone.
    bytes.setSize (bytes.getSize() / 2);
    file.replaceWithData (bytes.getData(), bytes.getSize());

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);

    // The read-ahead's pattern: a block far in (past the cut), then the blocks from the start.
    juce::AudioBuffer<float> part (1, 16384);
    reader->read (&part, 0, 16384, 180000, true, true);
    // A new AudioBuffer holds undefined contents, so zero magnitude means the reader itself wrote
    // silence for frames it could not decode.
    EXPECT_EQ (part.getMagnitude (0, 0, 16384), 0.0f);

    // Four blocks, covering frames 0 to 65535, all ahead of the cut. They are read with the same
    // reader, so the failed seek must not spoil later reads. A block of 16384 is 14 * 1152 + 256
    // frames, so reads after the first begin inside a FLAC block.
    for (int start = 0; start < 65536; start += 16384)
    {
        reader->read (&part, 0, 16384, start, true, true);
        int wrong = 0;

        for (int i = 0; i < 16384; ++i)
            wrong += part.getSample (0, i) != source.getSample (0, start + i) ? 1 : 0;

        EXPECT_EQ (wrong, 0) << "block at " << start;
    }
}
} // namespace
} // namespace ktr::test
