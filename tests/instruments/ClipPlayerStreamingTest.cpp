// The player streamed as an audio callback drives it: blocks of 128 to 512 samples at 48 kHz,
// with the disk thread's slices interleaved on a virtual clock (a 512-sample block is 10.67 ms,
// and the disk gets one slice per millisecond, as the real thread's loop gives its clients, each
// client no sooner than the wait it asked for). Any frame the audio thread reads before the disk
// brought it is silence, so silent frames where a pass or a retrigger begins mean the reader
// did not hold what the player needed next.

#include "instruments/ClipPlayer.h"
#include "tests/instruments/ClipPlayerFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace ktr
{
namespace
{
constexpr double deviceRate = 48000.0;
constexpr int defaultBlockSize = 512;
constexpr juce::int64 fileFrames = 12 * 48000; // 12 s

/** One 12 s stereo fixture shared by the cases (writing it is the slow part). */
struct StreamingFixture
{
    static juce::File file()
    {
        static test::ScratchFolder folder;
        static const auto tone = test::writeWav (folder / "twelve_seconds.wav", 2, 48000.0, fileFrames,
                                                 [] (int ch, juce::int64 f) { return test::steadyTone (ch, f); },
                                                 24);
        return tone;
    }
};

/** Records where passes begin and counts silent output frames just after each beginning,
    past the designed 6 ms fade-in of a start (and the interpolator's two samples of latency);
    a loop's wrap has no fade, so every frame around it is checked. */
class SilenceAtBeginnings
{
public:
    SilenceAtBeginnings (double sourceFramesPerSample)
        : guard ((int) std::ceil (0.006 * 48000.0 / sourceFramesPerSample) + 4)
    {
    }

    void markBeginning (juce::int64 outputSample) { beginnings.push_back ({ outputSample, guard }); }

    /** A beginning checked from its very first frame. */
    void markWrap (juce::int64 outputSample) { beginnings.push_back ({ outputSample, 0 }); }

    void add (const juce::AudioBuffer<float>& block, juce::int64 firstSample)
    {
        for (const auto& [begin, skipped] : beginnings)
        {
            const auto from = juce::jmax (begin + skipped, firstSample);
            const auto to = juce::jmin (begin + window, firstSample + block.getNumSamples());

            for (auto i = from; i < to; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    silent += std::abs (block.getSample (ch, (int) (i - firstSample))) < 1e-3f ? 1 : 0;
        }
    }

    int silentFrames() const { return silent; }
    int count() const { return (int) beginnings.size(); }

private:
    const int guard;
    const juce::int64 window = 7200; // 150 ms
    std::vector<std::pair<juce::int64, int>> beginnings;
    int silent = 0;
};

class ClipPlayerLive : public ::testing::Test
{
protected:
    void loadAndPrepare (bool reversed)
    {
        disk.startRunning();
        ASSERT_TRUE (player.load (formats.manager, disk.thread, StreamingFixture::file()));

        if (reversed)
            ASSERT_TRUE (player.prepareReverse (formats.manager, disk.thread));

        disk.stopRunning();
    }

    /** One audio callback: the disk's share of the block's time, then the render. */
    void callback (juce::AudioBuffer<float>& out)
    {
        disk.advance (1000.0 * out.getNumSamples() / deviceRate);
        out.clear();
        player.renderAdding (out, out.getNumSamples(), deviceRate);
    }

    test::ScratchFolder cacheHome;
    test::CacheHomeOverride cacheOverride { cacheHome.get() };
    test::Formats formats;
    test::SteppedDisk disk;
    ClipPlayer player;
};

//==============================================================================
struct LoopCase
{
    const char* name;
    double trimStart, trimLength, speed;
    bool reversed;
    int passes, blockSize;
};

class ClipPlayerLiveLoop : public ClipPlayerLive, public ::testing::WithParamInterface<LoopCase> {};

TEST_P (ClipPlayerLiveLoop, NoSilenceWherePassesBegin)
{
    const auto& c = GetParam();
    player.reverse = c.reversed;
    loadAndPrepare (c.reversed);
    player.mode = 0;
    player.trimStart = c.trimStart;
    player.trimLength = c.trimLength;
    player.speed = c.speed;

    const auto ratio = 48000.0 / deviceRate / c.speed;
    const auto blockSize = c.blockSize;
    const auto blocksPerPass = c.trimLength * 48000.0 / ratio / blockSize;
    const auto numBlocks = (int) std::ceil (blocksPerPass * c.passes) + 2;
    SilenceAtBeginnings check (ratio);
    juce::AudioBuffer<float> out (2, blockSize);

    player.start();
    auto previous = player.getPosition();

    for (int b = 0; b < numBlocks; ++b)
    {
        const auto firstSample = (juce::int64) b * blockSize;

        if (b == 0)
            check.markBeginning (firstSample);

        callback (out);
        check.add (out, firstSample);

        // The position falls back inside the block that crossed the range end: every frame of
        // that block and of the 150 ms after it must sound.
        const auto now = player.getPosition();

        if (b > 0 && now < previous)
            check.markWrap (firstSample);

        previous = now;
    }

    EXPECT_GE (check.count(), c.passes);
    EXPECT_EQ (check.silentFrames(), 0);
}

INSTANTIATE_TEST_SUITE_P (
    TwelveSecondFile, ClipPlayerLiveLoop,
    ::testing::Values (
        LoopCase { "oneSecondLoopInTheMiddle", 5.0, 1.0, 1.0, false, 10, 512 },
        LoopCase { "oneSecondLoopSmallBlocks", 5.0, 1.0, 1.0, false, 10, 128 },
        LoopCase { "oneSecondLoopAtDoubleRate", 5.0, 1.0, 0.5, false, 10, 128 },
        LoopCase { "oneSecondLoopReversed", 5.0, 1.0, 1.0, true, 10, 128 },
        LoopCase { "loopLongerThanTheReadAhead", 1.0, 8.0, 1.0, false, 3, 256 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct RetriggerCase
{
    const char* name;
    double trimStart, trimLength;
    int mode;
    bool reversed;
};

class ClipPlayerLiveRetrigger : public ClipPlayerLive, public ::testing::WithParamInterface<RetriggerCase> {};

TEST_P (ClipPlayerLiveRetrigger, NoSilenceAfterARetrigger)
{
    const auto& c = GetParam();
    player.reverse = c.reversed;
    loadAndPrepare (c.reversed);
    player.mode = c.mode;
    player.trimStart = c.trimStart;
    player.trimLength = c.trimLength;

    // Retriggers after 1.5 s, 4 s, 6.5 s and 9 s of play, far from the range start.
    const int retriggers[] = { 141, 375, 609, 844 };
    const auto blockSize = defaultBlockSize;
    SilenceAtBeginnings check (1.0);
    juce::AudioBuffer<float> out (2, blockSize);

    player.start();
    check.markBeginning (0);

    for (int b = 0; b < 900; ++b)
    {
        const auto firstSample = (juce::int64) b * blockSize;

        if (std::find (std::begin (retriggers), std::end (retriggers), b) != std::end (retriggers))
        {
            player.start();
            check.markBeginning (firstSample);
        }

        callback (out);
        check.add (out, firstSample);
    }

    EXPECT_EQ (check.count(), 5);
    EXPECT_EQ (check.silentFrames(), 0);
}

INSTANTIATE_TEST_SUITE_P (
    TwelveSecondFile, ClipPlayerLiveRetrigger,
    ::testing::Values (RetriggerCase { "loopOverMostOfTheFile", 1.0, 10.5, 0, false },
                       RetriggerCase { "oneShotFromTwoSeconds", 2.0, 9.5, 1, false },
                       RetriggerCase { "reversedLoop", 0.5, 11.0, 0, true }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (ClipPlayerLive, StartingRightAfterTheLoadFindsTheStartInMemory)
{
    player.trimStart = 7.0;
    loadAndPrepare (false);

    const auto blockSize = defaultBlockSize;
    SilenceAtBeginnings check (1.0);
    juce::AudioBuffer<float> out (2, blockSize);
    player.start();
    check.markBeginning (0);

    // No disk slice at all before the first blocks: the load's pre-read must have done it.
    for (int b = 0; b < 4; ++b)
    {
        out.clear();
        player.renderAdding (out, blockSize, deviceRate);
        check.add (out, (juce::int64) b * blockSize);
    }

    EXPECT_EQ (check.silentFrames(), 0);
}
} // namespace
} // namespace ktr
