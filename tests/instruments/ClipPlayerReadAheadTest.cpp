/*
 * Drives a ReadAheadReader over WAV files whose samples encode their own frame number, so data
 * from the wrong place is recognised by value. Most of its tests leave the disk thread stopped and
 * call drainDisk, which runs the clients by hand until none wants an immediate slice, so what is
 * resident does not depend on timing. Two tests start the real thread, for a read that waits and
 * for reads that race block replacement. The owner's play state reaches the reader through a hint
 * callback. The last group checks lengthBoundedByFileSize separately.
 */
#include "instruments/ReadAheadReader.h"
#include "tests/instruments/ClipPlayerFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ktr
{
namespace
{
using test::drainDisk;

constexpr int block = ReadAheadReader::framesPerBlock;

// Frame f holds f × 1e-6 (exact in a float WAV), so a copied frame tells where it came from.
float marker (juce::int64 frame)
{
    // Writing and checking both go through this function, so exact float comparison is valid.
    // Neighbouring frames stay distinct: at the end of a 12 s file the value is near 0.576, where
    // floats lie about 6e-8 apart, far less than the 1e-6 step. Frame 0 is 0 and looks the same as
    // silence.
    return (float) ((double) frame * 1e-6);
}

class ReadAheadReaderTest : public ::testing::Test
{
protected:
    // The reader takes over the source but only refers to the fixture's disk thread. The tests
    // keep it in a local variable, so it is gone before the fixture's members are destroyed.
    std::unique_ptr<ReadAheadReader> open (const juce::File& file, ReadAheadReader::HintSource hints = {})
    {
        std::unique_ptr<juce::AudioFormatReader> source (formats.manager.createReaderFor (file));
        const auto length = source->lengthInSamples;
        return std::make_unique<ReadAheadReader> (std::move (source), disk, length, std::move (hints));
    }

    juce::File markedFile (const juce::String& name, double seconds, int channels = 2)
    {
        // The right channel is the negative of the left, so swapped or duplicated channels fail
        // the check as well as shifted frames.
        return test::writeWav (folder / name, channels, 48000.0, (juce::int64) (seconds * 48000.0),
                               [] (int ch, juce::int64 f) { return ch == 0 ? marker (f) : -marker (f); });
    }

    // True only when readFrames reports nothing missing and both channels match exactly. A range
    // reaching outside the file cannot pass, since silence there differs from the marker.
    bool holdsMarkers (ReadAheadReader& reader, juce::int64 start, int count)
    {
        std::vector<float> left ((size_t) count), right ((size_t) count);
        float* dest[] = { left.data(), right.data() };

        if (! reader.readFrames (dest, 2, start, count))
            return false;

        for (int i = 0; i < count; ++i)
            if (left[(size_t) i] != marker (start + i) || right[(size_t) i] != -marker (start + i))
                return false;

        return true;
    }

    test::ScratchFolder folder;
    test::Formats formats;
    juce::TimeSliceThread disk { "KTR Test Disk" }; // stepped by hand unless started
};

TEST_F (ReadAheadReaderTest, AShortFileIsReadWholeThenLeavesTheDiskThread)
{
    auto reader = open (markedFile ("short.wav", 2.0));
    ASSERT_TRUE (reader->holdsWholeFile());

    // A negative wait from a client makes drainDisk remove it, which is how the count below gets
    // to 0.
    drainDisk (disk);

    EXPECT_EQ (disk.getNumClients(), 0); // no more slices, idle at no cost
    EXPECT_TRUE (reader->isFinished());
    EXPECT_TRUE (holdsMarkers (*reader, 0, 96000));
}

// The upper limits differ because a moving owner uses up frames while it waits, and a stopped one
// does not.
struct IdleCase
{
    const char* name;
    bool moving;
    int atMostMs; // soon enough to keep up with the owner
};

class ReadAheadReaderIdle : public ReadAheadReaderTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P (ReadAheadReaderIdle, ALongFileWithNothingMissingAsksForALaterSliceNotAnImmediateOne)
{
    const auto moving = GetParam().moving;
    auto reader = open (markedFile ("long.wav", 12.0), [moving] (const ReadAheadReader& r)
                        {
                            // The position is left at its default and the range covers the whole
                            // file, so the two cases differ only in moving.
                            ReadAheadHint h;
                            h.rangeEnd = r.lengthInSamples;
                            h.moving = moving;
                            return h;
                        });
    ASSERT_FALSE (reader->holdsWholeFile());
    drainDisk (disk);

    ASSERT_EQ (disk.getNumClients(), 1);
    // drainDisk has returned, so the last round held no request for an immediate slice. This one
    // further slice shows the wait the idle reader settles on; 0 would have the disk thread
    // spinning.
    const auto wait = disk.getClient (0)->useTimeSlice();
    EXPECT_GT (wait, 0);
    EXPECT_LE (wait, GetParam().atMostMs);
}

INSTANTIATE_TEST_SUITE_P (Polling, ReadAheadReaderIdle,
                          ::testing::Values (IdleCase { "ownerPlaying", true, 10 },
                                             IdleCase { "ownerStopped", false, 200 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ReadAheadReaderTest, TheRangeStartStaysResidentWhileThePlayPositionMovesAway)
{
    const juce::int64 start = 24000, end = 552000; // more than the pool holds, so blocks get replaced
    // The hint callback holds a reference to this, so it is declared before the reader and
    // outlives it.
    std::atomic<juce::int64> position { start };
    auto reader = open (markedFile ("long.wav", 12.0), [&] (const ReadAheadReader&)
                        {
                            ReadAheadHint h;
                            h.rangeStart = start;
                            h.rangeEnd = end;
                            h.position = position.load();
                            h.moving = true;
                            return h;
                        });

    // Moves the play position on by 0.1 s at a time, 528000 / 4800 = 110 steps. Draining after
    // each move lets the reader catch up first, so both checks see a settled state: the head still
    // held, and the frames ahead loaded.
    for (auto p = start; p < end; p += 4800)
    {
        position = p;
        drainDisk (disk);

        ASSERT_TRUE (holdsMarkers (*reader, start, ReadAheadReader::defaultHeadFrames)) << "at " << p;
        // The window is cut at the range end, as nothing past it is needed: at the last step, p =
        // 547200, at most 4800 frames are asked for.
        ASSERT_TRUE (reader->isResident (p, (int) juce::jmin ((juce::int64) ReadAheadReader::defaultFramesAhead, end - p))) << "at " << p;
    }
}

struct WrapCase
{
    const char* name;
    bool looping;
    bool afterHeadResident;
};

class ReadAheadReaderWrap : public ReadAheadReaderTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P (ReadAheadReaderWrap, NearTheEndOfALoopItsStartBeyondTheHeadIsFetched)
{
    // A 9 s loop: longer than the head and the window together.
    const juce::int64 start = 24000, end = 456000;
    const auto looping = GetParam().looping;
    auto reader = open (markedFile ("long.wav", 12.0), [=] (const ReadAheadReader&)
                        {
                            ReadAheadHint h;
                            h.rangeStart = start;
                            h.rangeEnd = end;
                            // Frame 408000. The frames just after the head are far behind this
                            // position, so they are wanted only if playback wraps to the start.
                            h.position = end - 48000; // one second before the end
                            h.looping = looping;
                            h.moving = true;
                            return h;
                        });
    drainDisk (disk);

    const auto afterHead = start + ReadAheadReader::defaultHeadFrames;
    // The head is left out of the question, so the test looks only at the four blocks behind it.
    // The one-shot case expects false, which shows that they are fetched for the loop and not by
    // chance.
    EXPECT_EQ (reader->isResident (afterHead, 4 * block), GetParam().afterHeadResident);
}

INSTANTIATE_TEST_SUITE_P (Loops, ReadAheadReaderWrap,
                          ::testing::Values (WrapCase { "looping", true, true },
                                             WrapCase { "oneShotNeedsNoWrap", false, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

// The file is 48000 frames long. Reading 400 frames from 47900 asks for 100 real frames that were
// never fetched, so it is incomplete, while the 300 beyond the end do not count as missing. Frames
// -300 to -101 lie wholly outside, so that read is complete.
struct EdgeCase
{
    const char* name;
    juce::int64 start;
    int count;
    bool complete; // frames outside the file are silence, not missing
};

class ReadAheadReaderEdges : public ReadAheadReaderTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P (ReadAheadReaderEdges, FramesOutsideTheFileOrNotYetReadAreSilent)
{
    auto reader = open (markedFile ("short.wav", 1.0)); // the disk thread never runs
    const auto& c = GetParam();
    // Filled with 1 beforehand, so a frame that readFrames leaves untouched fails the test instead
    // of passing as silence.
    std::vector<float> left ((size_t) c.count, 1.0f), right ((size_t) c.count, 1.0f);
    float* dest[] = { left.data(), right.data() };

    EXPECT_EQ (reader->readFrames (dest, 2, c.start, c.count), c.complete);

    for (int i = 0; i < c.count; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f) << i;
}

INSTANTIATE_TEST_SUITE_P (Reads, ReadAheadReaderEdges,
                          ::testing::Values (EdgeCase { "beforeTheStart", -300, 200, true },
                                             EdgeCase { "pastTheEnd", 48000, 300, true },
                                             EdgeCase { "acrossTheEnd", 47900, 400, false },
                                             EdgeCase { "notFetchedYet", 1000, 2048, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ReadAheadReaderTest, AWaitingReadIsServedFirstByTheRunningDiskThread)
{
    const juce::int64 far = 10 * 48000; // outside head and window of the default hint
    auto reader = open (markedFile ("long.wav", 12.0), [] (const ReadAheadReader& r)
                        {
                            ReadAheadHint h;
                            h.rangeEnd = r.lengthInSamples;
                            return h;
                        });
    disk.startThread();

    // Nothing has asked for these frames before, so the read has to wait for the running thread to
    // fetch them. The timeout keeps a failure from hanging the test.
    reader->setReadTimeout (2000);
    juce::AudioBuffer<float> buffer (2, 2048);
    EXPECT_TRUE (reader->read (&buffer, 0, 2048, far, true, true));
    EXPECT_EQ (buffer.getSample (0, 100), marker (far + 100));
    EXPECT_EQ (buffer.getSample (1, 100), -marker (far + 100));

    // Stopped before the reader goes out of scope, so no slice is running while it is destroyed.
    disk.stopThread (2000);
}

TEST_F (ReadAheadReaderTest, ConcurrentReadsSeeTheFileOrSilenceNeverAnotherBlock)
{
    // The owner's position jumps around, so the disk thread keeps replacing blocks while this
    // thread reads: a copy from a block being refilled would show foreign markers.
    std::atomic<juce::int64> position { 0 };
    auto reader = open (markedFile ("long.wav", 12.0), [&] (const ReadAheadReader& r)
                        {
                            ReadAheadHint h;
                            h.rangeEnd = r.lengthInSamples;
                            h.position = position.load();
                            h.moving = true;
                            return h;
                        });
    disk.startThread();

    // A fixed seed repeats the same positions on each run; only the interleaving with the disk
    // thread varies.
    juce::Random random (42);
    std::vector<float> left (4096), right (4096);
    float* dest[] = { left.data(), right.data() };
    int foreign = 0, resident = 0;

    for (int i = 0; i < 3000; ++i)
    {
        if (i % 10 == 0)
        {
            // Positions run from 150000 to 425999 in the 576000 frame file. With the offset of
            // -100000 to 99999 below, reads start between 50000 and 525998, so they stay inside
            // the file and never touch frame 0, whose marker could not be told from silence.
            position = random.nextInt ((int) reader->lengthInSamples - 300000) + 150000;
            // Gives the disk thread time to load the new position, so that some of the ten reads
            // around it can find data. A timeout here is not an error, which is why the result is
            // ignored.
            reader->waitUntilResident (position.load(), 4096, 2000);
        }

        const auto start = position.load() + random.nextInt (200000) - 100000;
        const auto whole = reader->readFrames (dest, 2, start, 4096);
        resident += whole ? 1 : 0;

        for (int k = 0; k < 4096; ++k)
            if (left[(size_t) k] != 0.0f && (left[(size_t) k] != marker (start + k) || right[(size_t) k] != -marker (start + k)))
                ++foreign;

        std::this_thread::yield();
    }

    disk.stopThread (2000);
    EXPECT_EQ (foreign, 0);
    EXPECT_GT (resident, 0); // the reads really overlapped the disk thread's work
}

//==============================================================================
struct ClaimingReader : juce::AudioFormatReader
{
    // Holds only header values and has no stream behind it, so a case can claim a length without
    // any file being made.
    ClaimingReader (const juce::String& format, int channels, int bits, juce::int64 claimed)
        : juce::AudioFormatReader (nullptr, format)
    {
        sampleRate = 48000.0;
        numChannels = (unsigned int) channels;
        bitsPerSample = (unsigned int) bits;
        lengthInSamples = claimed;
    }

    // No audio can be read from it, so the bound has to come from the header fields and the byte
    // count passed beside it.
    bool readSamples (int* const*, int, int, juce::int64, int) override { return false; }
};

struct BoundCase
{
    const char* name;
    const char* format;
    int channels, bits;
    juce::int64 claimed, fileBytes, expected;
};

class LengthBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P (LengthBound, AHeaderIsTrustedOnlyAsFarAsTheFileCanHold)
{
    const auto& c = GetParam();
    const ClaimingReader reader (c.format, c.channels, c.bits, c.claimed);
    EXPECT_EQ (lengthBoundedByFileSize (reader, c.fileBytes), c.expected);
}

// The result is the smaller of the claim and what the bytes could hold. Stereo 16-bit takes 4
// bytes a frame, so 4044 bytes allow 1011 frames, header bytes included; mono 24-bit takes 3, so
// 3000 bytes allow 1000. FLAC can pack far more into a byte, and its case allows 4096 frames for
// each: 1000 × 4096 = 4096000. An empty file or a claim of 0 gives 0.
INSTANTIATE_TEST_SUITE_P (
    Formats, LengthBound,
    ::testing::Values (
        BoundCase { "wavClaimingTooMuch", "WAV file", 2, 16, 1000000000, 4044, 1011 },
        BoundCase { "wavTellingTheTruth", "WAV file", 2, 16, 1000, 4044, 1000 },
        BoundCase { "aiffTwentyFourBit", "AIFF file", 1, 24, 1000000, 3000, 1000 },
        BoundCase { "flacClaimingTooMuch", "FLAC file", 2, 16, 1000000000000, 1000, 4096000 },
        BoundCase { "oggTellingTheTruth", "Ogg-Vorbis file", 2, 16, 500000, 10000, 500000 },
        BoundCase { "nothingClaimed", "WAV file", 2, 16, 0, 4044, 0 },
        BoundCase { "emptyFile", "MP3 file", 2, 16, 1000, 0, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace ktr
