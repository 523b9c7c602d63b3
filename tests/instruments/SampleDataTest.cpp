// Sample data: 16-bit conversion, channel handling, headers that lie about their length, and the
// process-wide cache that shares one decode per file.
#include "instruments/KTRSampleData.h"
#include "tests/instruments/SamplerTestSupport.h"
#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace ktr::test
{
namespace
{
// Checks how audio becomes stored 16-bit samples and how one decode is shared between callers.
// Audio is built in memory, written as WAV or FLAC bytes, opened through a reader and handed to
// createFromReader or to the cache; the tests then inspect the resulting object and
// liveSampleBytes. That counter and the cache belong to the whole process, so tests compare
// against a reading taken beforehand rather than absolute numbers, and cache paths carry a fresh
// Uuid. Sample data created or freed elsewhere between two readings would upset the sums.
struct ConversionCase
{
    float input;
    std::int16_t stored;
};

class SampleDataConversion : public ::testing::TestWithParam<ConversionCase>
{
};

TEST_P (SampleDataConversion, FloatFramesBecomeRoundedClampedIntegers)
{
    // Through a 32-bit float WAV, so the decoded value is exactly the input.
    juce::AudioBuffer<float> audio (1, 2);
    audio.setSample (0, 0, GetParam().input);
    audio.setSample (0, 1, 0.0f);
    auto reader = wavReader (wavBytes (audio, 44100.0, 32));
    // A null reader must end the test here, because the next statement dereferences it; the same
    // holds for the other ASSERT_NE checks before a use.
    ASSERT_NE (reader, nullptr);

    const auto data = KTRSampleData::createFromReader (*reader);
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data->getLeft()[0], GetParam().stored) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P (SampleData, SampleDataConversion,
                          ::testing::Values (ConversionCase { 1.0f, 32767 }, ConversionCase { -1.0f, -32767 },
                                             ConversionCase { -1.5f, -32768 }, ConversionCase { 1.5f, 32767 },
                                             ConversionCase { 0.5f, 16384 }, ConversionCase { -0.5f, -16384 },
                                             ConversionCase { 0.25f, 8192 }, ConversionCase { 1.0f / 32767.0f, 1 },
                                             ConversionCase { std::numeric_limits<float>::quiet_NaN(), 0 }));

//==============================================================================
struct ChannelCase
{
    const char* name;
    int fileChannels;
    // Raises channel 1 at frame 500, so a case that sets this needs at least two file channels.
    bool differInOneSample;
    int storedChannels;
};

class SampleDataChannels : public ::testing::TestWithParam<ChannelCase>
{
};

TEST_P (SampleDataChannels, KeepsAtMostTwoAndDropsAnIdenticalRight)
{
    const auto& c = GetParam();
    constexpr int frames = 1000;
    juce::AudioBuffer<float> audio (c.fileChannels, frames);

    // Channels 0 and 1 get the same sine, while channels from 2 up sit 0.25 higher. Were one of
    // those kept as the right side, its first frame would differ from the left's and the check on
    // frame 0 would fail.
    for (int ch = 0; ch < c.fileChannels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, 0.5f * (float) std::sin (i * 0.05) + (ch >= 2 ? 0.25f : 0.0f));

    // 0.01 is about 328 steps of 16-bit storage, so the difference survives rounding and a single
    // frame decides whether the right side is kept.
    if (c.differInOneSample)
        audio.setSample (1, 500, audio.getSample (1, 500) + 0.01f);

    const auto before = liveSampleBytes.load();
    const auto data = sampleData (audio);
    ASSERT_NE (data, nullptr);

    EXPECT_EQ (data->getNumChannels(), c.storedChannels);
    EXPECT_EQ (data->getRight() != nullptr, c.storedChannels == 2);
    // Two bytes a frame: 2000 bytes for one stored channel, 4000 for two. The global counter must
    // rise by exactly this figure.
    EXPECT_EQ (data->getSizeInBytes(), 2 * frames * c.storedChannels);
    EXPECT_EQ (liveSampleBytes.load() - before, data->getSizeInBytes());

    if (c.storedChannels == 2)
    {
        EXPECT_EQ (data->getRight()[0], data->getLeft()[0]);
        EXPECT_NE (data->getRight()[500], data->getLeft()[500]);
    }
}

INSTANTIATE_TEST_SUITE_P (SampleData, SampleDataChannels,
                          ::testing::Values (ChannelCase { "Mono", 1, false, 1 },
                                             ChannelCase { "StereoHoldingMono", 2, false, 1 },
                                             ChannelCase { "StereoDifferingInOneSample", 2, true, 2 },
                                             ChannelCase { "FourChannelsKeepTheFirstTwo", 4, true, 2 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (SampleData, DestructionGivesItsBytesBack)
{
    const auto before = liveSampleBytes.load();
    // Both channels are identical, so one is stored: 4000 frames of 2 bytes make 8000 bytes, not
    // 16000.
    auto data = sampleData (constant (2, 4000, 0.1f));
    EXPECT_EQ (liveSampleBytes.load(), before + 8000);
    data.reset();
    EXPECT_EQ (liveSampleBytes.load(), before);
}

//==============================================================================
// Headers that claim more audio than the file holds.
juce::MemoryBlock wavHeader (std::uint32_t dataBytes, int channels, int bits)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // A RIFF size counts what follows its first 8 bytes, here 36 bytes of header plus the claimed
    // data. With 0x7ffffff0 the sum is 0x80000014, which no longer fits a positive int; the cast
    // passes on the same 32 bits.
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt (44100 * channels * bits / 8);
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    return out.getMemoryBlock();
}

juce::MemoryBlock withPayload (juce::MemoryBlock header, size_t payloadBytes)
{
    // Zero-filled and sized independently of the header, which is how a claim and the real data
    // come apart: 44 header bytes plus 56 make the hundred-byte file.
    juce::MemoryBlock payload (payloadBytes, true);
    header.append (payload.getData(), payload.getSize());
    return header;
}

juce::MemoryBlock flacClaiming (juce::uint64 totalFrames)
{
    juce::MemoryBlock block;
    {
        // The inner scope matters: destroying the writer finishes the encoding and releases its
        // stream, so the block is complete before its header is patched below.
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::MemoryOutputStream (block, false), 44100.0, 1, 16, {}, 0));
        const auto audio = sine (1, 4410, 440.0, 44100.0);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    // STREAMINFO's 36-bit total: the low nibble of byte 21 and bytes 22..25.
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    // The high nibble belongs to another header field and must survive, or the reader would see a
    // different format.
    bytes[21] = (juce::uint8) ((bytes[21] & 0xf0) | ((totalFrames >> 32) & 0x0f));

    // Most significant byte first: 0x90000000 becomes 90 00 00 00, although 4410 frames were
    // really encoded.
    for (int i = 0; i < 4; ++i)
        bytes[22 + i] = (juce::uint8) (totalFrames >> (24 - 8 * i));

    return block;
}

struct LieCase
{
    const char* name;
    // A function, so the bytes are built when the case runs and not while the test table is being
    // set up.
    std::function<juce::MemoryBlock()> bytes;
    bool isFlac;
    // 64 bits wide because 0x90000000 is 2415919104, beyond the largest int.
    juce::int64 claimedFrames;
    int storedFrames; // 0 = a decode failure
};

class SampleDataLies : public ::testing::TestWithParam<LieCase>
{
};

TEST_P (SampleDataLies, ClaimsBeyondTheFileAreDecodeFailures)
{
    const auto& c = GetParam();
    const auto bytes = c.bytes();
    std::unique_ptr<juce::AudioFormat> format;

    if (c.isFlac)
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (new juce::MemoryInputStream (bytes, true), true));
    ASSERT_NE (reader, nullptr);
    // Confirms that the reader passes the false length on. If it corrected the claim itself, the
    // decode would never meet the condition under test.
    ASSERT_EQ (reader->lengthInSamples, c.claimedFrames);

    const auto before = liveSampleBytes.load();
    const auto data = KTRSampleData::createFromReader (*reader);

    if (c.storedFrames == 0)
    {
        EXPECT_EQ (data, nullptr);
        EXPECT_EQ (liveSampleBytes.load(), before);
    }
    else
    {
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (data->getNumSamples(), c.storedFrames);
    }
}

// 0x7ffffff0 bytes of 16-bit mono claim 0x3ffffff8 frames. 40000 bytes of 16-bit stereo claim
// 10000 frames, yet a 20000-byte payload holds 5000, and that shortfall must give no object rather
// than a shorter one.
INSTANTIATE_TEST_SUITE_P (
    SampleData, SampleDataLies,
    ::testing::Values (
        LieCase { "HundredByteWavAskingForGigabytes", [] { return withPayload (wavHeader (0x7ffffff0u, 1, 16), 56); }, false, 0x3ffffff8, 0 },
        LieCase { "StereoWavClaimingTwiceItsData", [] { return withPayload (wavHeader (40000, 2, 16), 20000); }, false, 10000, 0 },
        LieCase { "WavHoldingWhatItClaims", [] { return withPayload (wavHeader (40000, 2, 16), 40000); }, false, 10000, 10000 },
        LieCase { "FlacClaimingTwoBillionFrames", [] { return flacClaiming (0x7fffffffu); }, true, 0x7fffffff, 0 },
        LieCase { "FlacClaimingMoreThanTwoToThe31Frames", [] { return flacClaiming (0x90000000u); }, true, 0x90000000, 0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (SampleData, PcmBoundIsTheFramesTheBytesCanHold)
{
    const auto bytes = withPayload (wavHeader (4000, 2, 24), 6000);
    auto reader = wavReader (bytes);
    ASSERT_NE (reader, nullptr);
    // The bound divides the whole file by the frame size, header included: 6044 / 6 = 1007,
    // slightly above the 1000 frames present. It follows the real bytes, not the 666 frames
    // claimed.
    EXPECT_EQ (KTRSampleData::maxFramesSourceCanHold (*reader), (juce::int64) bytes.getSize() / 6);
}

//==============================================================================
TEST (SampleDataCache, OnePathSharesOneDecodeAndTheReaderIsNotReadAgain)
{
    auto& cache = SampleDataCache::getInstance();
    const auto path = juce::String ("/ktr/test/cache/shared-") + juce::Uuid().toString() + ".wav";
    const auto before = liveSampleBytes.load();

    auto firstReader = wavReader (wavBytes (constant (1, 1000, 0.5f), 44100.0));
    const auto first = cache.getOrLoad (path, *firstReader);
    ASSERT_NE (first, nullptr);

    // A hit must not read: this reader holds other audio.
    auto otherReader = wavReader (wavBytes (constant (1, 3000, -0.5f), 44100.0));
    const auto second = cache.getOrLoad (path, *otherReader);
    EXPECT_EQ (second, first);
    EXPECT_EQ (second->getNumSamples(), 1000);
    // 1000 mono frames of 2 bytes, counted once; a second decode would have added the other
    // reader's 6000 bytes.
    EXPECT_EQ (liveSampleBytes.load() - before, 2000);

    // Paths compare exactly: another case is another file.
    auto thirdReader = wavReader (wavBytes (constant (1, 1000, 0.5f), 44100.0));
    // Here first is still held, so its address cannot be reused and unequal pointers prove two
    // objects.
    const auto third = cache.getOrLoad (path.toUpperCase(), *thirdReader);
    EXPECT_NE (third, first);
}

TEST (SampleDataCache, ReleasedDataIsDecodedAgainAndDeadEntriesAreSweptOnTheNextInsertion)
{
    auto& cache = SampleDataCache::getInstance();
    const auto pathA = "/ktr/test/cache/a-" + juce::Uuid().toString();
    const auto pathB = "/ktr/test/cache/b-" + juce::Uuid().toString();
    const auto before = liveSampleBytes.load();

    // One reader serves three loads, so each decode has to begin at frame 0 again wherever the
    // last one stopped.
    auto reader = wavReader (wavBytes (constant (1, 500, 0.25f), 44100.0));
    auto a = cache.getOrLoad (pathA, *reader);
    const auto entriesWithA = cache.getNumEntries();
    // This drops the last owner. The counter falling back shows that the map's entry does not keep
    // the data alive.
    a.reset();
    EXPECT_EQ (liveSampleBytes.load(), before);
    EXPECT_EQ (cache.getNumEntries(), entriesWithA); // dead, not yet swept

    auto b = cache.getOrLoad (pathB, *reader);
    EXPECT_EQ (cache.getNumEntries(), entriesWithA); // A swept, B added

    auto again = cache.getOrLoad (pathA, *reader);
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getNumSamples(), 500);
}

TEST (SampleDataCache, AFileThatDecodesToNothingLeavesTheMapAlone)
{
    auto& cache = SampleDataCache::getInstance();
    const auto entries = cache.getNumEntries();
    // A bare header opens as a valid reader with no frames, so the null result comes from the load
    // and not from opening the file.
    auto reader = wavReader (wavHeader (0, 1, 16));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (cache.getOrLoad ("/ktr/test/cache/empty-" + juce::Uuid().toString(), *reader), nullptr);
    EXPECT_EQ (cache.getNumEntries(), entries);
}

TEST (SampleDataCache, ThreadsLoadingOnePathTogetherEndWithOneObjectCountedOnce)
{
    auto& cache = SampleDataCache::getInstance();
    const auto path = "/ktr/test/cache/race-" + juce::Uuid().toString();
    const auto bytes = wavBytes (sine (2, 20000, 100.0, 44100.0), 44100.0);
    const auto before = liveSampleBytes.load();

    constexpr int numThreads = 8;
    // A starting gate: each thread builds its own reader first, then spins until all eight are
    // ready, so the loads overlap instead of running one after another.
    std::atomic<int> ready { 0 };
    std::shared_ptr<KTRSampleData> results[numThreads];
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
    {
        // The index is captured by value because the loop changes it; the rest is captured by
        // reference and stays alive until the joins below. Each thread writes its own slot of
        // results.
        threads.emplace_back ([&, t]
        {
            auto reader = wavReader (bytes);
            ++ready;

            while (ready.load() < numThreads)
                std::this_thread::yield();

            results[t] = cache.getOrLoad (path, *reader);
        });
    }

    for (auto& thread : threads)
        thread.join();

    for (const auto& result : results)
        EXPECT_EQ (result, results[0]);

    // A thread that decoded the file but lost the race must have let its copy go, or the count
    // would exceed one object's size.
    EXPECT_EQ (liveSampleBytes.load() - before, results[0]->getSizeInBytes());
}
} // namespace
} // namespace ktr::test
