/*
 * Renders short generated audio files through a ClipPlayer block by block and compares samples,
 * levels, positions and flags with values worked out by hand. A typical test writes a signal,
 * loads it with the disk's work finished before the first render, sets the player's fields, calls
 * start and reads the rendered buffer. The signals are chosen to tell faults apart: a constant
 * level shows the gain, a ramp shows which frame is playing. The fixture owns the folders,
 * formats, disk thread and player that the tests share. Turning reverse on changes the playback
 * only once a reversed copy of the loaded file is prepared.
 */
#include "instruments/ClipPlayer.h"
#include "instruments/ReversedAudioCache.h"
#include "tests/instruments/ClipPlayerFixtures.h"
#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <chrono>
#include <future>
#include <cstring>
#include <limits>

namespace ktr
{
namespace
{
using test::drainDisk;
using test::writeWav;

// Equal to the rate of most test files, so at speed 1 one output sample uses one source frame and
// frame numbers can be read as output indices, shifted by the latency below.
constexpr double deviceRate = 48000.0;
constexpr int blockSize = 512;
// The 5-point Lagrange interpolator delays its output by two samples.
constexpr int latency = 2;
// The equal-power gain of each side at pan 0, about 0.7071. A mono file at 0.5 is therefore
// expected at about 0.354 on both sides, and the expected values below carry this factor.
const float centre = std::cos (juce::MathConstants<float>::pi * 0.25f);
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The expected fade curve for t from 0 to 1: flat at both ends and symmetric about the middle.
// smooth (0.5) is 0.5 and smooth (0.9) is 0.81 * 1.2 = 0.972, far enough from a straight line's
// 0.9 to tell the two apart.
float smooth (double t)
{
    return (float) (t * t * (3.0 - 2.0 * t));
}

// Gives each test a fresh player, disk and pair of folders, so no reversed copy or loaded file
// carries over from one case to the next.
class ClipPlayerRender : public ::testing::Test
{
protected:
    // The sample function is asked by channel and frame number. The default of 32 bits stores
    // float samples, which the NaN and infinity test needs and which keeps the tolerances of the
    // other tests free of coarse quantising.
    juce::File makeFile (const juce::String& name, int channels, double rate, juce::int64 frames,
                         const test::SampleFunction& sample, int bits = 32)
    {
        return writeWav (folder / name, channels, rate, frames, sample, bits);
    }

    // A constant signal makes the output independent of the position, so a wrong value can only
    // come from the gain, the pan, a fade or silence.
    juce::File makeLevel (const juce::String& name, float level, juce::int64 frames, int channels = 1)
    {
        return makeFile (name, channels, 48000.0, frames, [level] (int, juce::int64) { return level; });
    }

    /** Loads through the running disk thread, then lets it fill all it wants and stops it, so
        the render sees the same resident frames on every run. */
    bool loadResident (ClipPlayer& p, const juce::File& file)
    {
        // The result is kept until the end so that the disk thread is stopped after a refused load
        // as well. The player is a parameter because the loop test loads a second one through the
        // same disk.
        disk.startRunning();
        const auto ok = p.load (formats.manager, disk.thread, file);
        disk.stopRunning();
        drainDisk (disk.thread);
        return ok;
    }

    // Needs a loaded file and must come after loadResident, since a load drops the reversed
    // reader. Returns false, with the disk stopped all the same, when there is no file or another
    // preparation holds the flag.
    bool prepareReverseResident (ClipPlayer& p)
    {
        disk.startRunning();
        const auto ok = p.prepareReverse (formats.manager, disk.thread);
        disk.stopRunning();
        drainDisk (disk.thread);
        return ok;
    }

    /** Renders numBlocks blocks and returns both channels one after the other. */
    juce::AudioBuffer<float> render (ClipPlayer& p, int numBlocks, double rate = deviceRate, int block = blockSize)
    {
        // Playback goes on from one call to the next: the first sample returned here follows the
        // last one of the previous call. Tests use this to render up to a moment, change a setting
        // and look at what comes after.
        juce::AudioBuffer<float> all (2, numBlocks * block);
        juce::AudioBuffer<float> out (2, block);

        for (int b = 0; b < numBlocks; ++b)
        {
            // renderAdding mixes into what the buffer holds, so without the clear each block would
            // be heard on top of the one before.
            out.clear();
            p.renderAdding (out, block, rate);

            for (int ch = 0; ch < 2; ++ch)
                all.copyFrom (ch, b * block, out, ch, 0, block);
        }

        return all;
    }

    test::ScratchFolder folder;
    test::ScratchFolder cacheHome;
    // Takes its path from cacheHome, so it has to be declared after it. It is in place before the
    // player exists, which keeps the reversed copies in the scratch folder.
    test::CacheHomeOverride cacheOverride { cacheHome.get() };
    test::Formats formats;
    test::SteppedDisk disk;
    // Declared last, so it is destroyed first, while the disk thread and the formats it was loaded
    // with still exist.
    ClipPlayer player;
};

//==============================================================================
struct RangeCase
{
    // Becomes the end of the test's name through the lambda of the instantiation, so within a
    // suite it must be unique and hold only letters, digits and underscores. The other case tables
    // below use it the same way.
    const char* name;
    double trimStart, trimLength;
    bool reversed;
    // The expected half-open range, in frames of the copy that is played. For a reversed case
    // these count from the end of the original.
    juce::int64 start, end;
};

// Needs no fixture: computePlayRange is called on the class with plain numbers, without a player,
// a file or a disk.
class ClipPlayerRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P (ClipPlayerRange, FramesOfTheTrimRange)
{
    const auto& c = GetParam();
    // 480000 frames at 48 kHz stand for a file of 10 s.
    const auto range = ClipPlayer::computePlayRange (c.reversed, 48000.0, 480000, c.trimStart, c.trimLength);

    EXPECT_EQ (range.start, c.start);
    EXPECT_EQ (range.end, c.end);
    EXPECT_EQ (range.reversed, c.reversed);
}

// One second for half a second is [48000, 72000); mirrored in 480000 frames it is [480000 - 72000,
// 480000 - 48000) = [408000, 432000). A start of NaN is replaced by 0 before the length is added,
// so the end is 48000. A start of -3 s is not: the end falls at -2 s, both ends clamp to 0 and the
// range is empty.
INSTANTIATE_TEST_SUITE_P (
    Trim, ClipPlayerRange,
    ::testing::Values (
        RangeCase { "oneSecondForHalf", 1.0, 0.5, false, 48000, 72000 },
        RangeCase { "oneSecondForHalfReversed", 1.0, 0.5, true, 408000, 432000 },
        RangeCase { "startBeyondEndIsEmpty", 20.0, 1.0, false, 480000, 480000 },
        RangeCase { "negativeLengthMeansToTheEnd", 0.0, -1.0, false, 0, 480000 },
        RangeCase { "zeroLengthMeansToTheEnd", 0.0, 0.0, false, 0, 480000 },
        RangeCase { "lengthPastEndStopsAtEnd", 2.0, 100.0, false, 96000, 480000 },
        RangeCase { "halfFrameRoundsAwayFromZero", 0.5 / 48000.0, 0.0, false, 1, 480000 },
        RangeCase { "notANumberStartCountsAsZero", nan, 1.0, false, 0, 48000 },
        RangeCase { "negativeStartClampsToFileStart", -3.0, 1.0, false, 0, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (ClipPlayerRender, OneShotPlaysExactlyTheTrimRangeThenStops)
{
    // 0.5 inside [1.0 s, 1.5 s), 0.1 elsewhere: only the louder stretch may be heard.
    const auto file = makeFile ("trim.wav", 1, 48000.0, 144000, [] (int, juce::int64 f)
                                { return f >= 48000 && f < 72000 ? 0.5f : 0.1f; });
    // The file is 3 s long with sound on both sides of the range, so playing too early or too late
    // is heard as the 0.1 level rather than as silence.
    ASSERT_TRUE (loadResident (player, file));

    player.trimStart = 1.0;
    player.trimLength = 0.5;
    player.mode = 1;
    player.start();
    // 100 blocks are 51200 samples, more than twice the 24000 of the range, so the end of the pass
    // falls well inside the render.
    const auto out = render (player, 100);

    int loud = 0, quiet = 0, lastSound = -1;

    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        const auto v = out.getSample (0, i);
        // The two levels reach the output at about 0.354 and 0.071, far apart compared with the
        // tolerance of 0.001. The few frames where the interpolator rises or falls match neither,
        // hence the margin of 3 in the count.
        loud += std::abs (v - 0.5f * centre) < 1e-3f ? 1 : 0;
        quiet += std::abs (v - 0.1f * centre) < 1e-3f ? 1 : 0;

        if (std::abs (v) > 1e-6f)
            lastSound = i;
    }

    EXPECT_NEAR (loud, 24000, 3);
    EXPECT_EQ (quiet, 0);
    EXPECT_NEAR (lastSound, 24000 + latency, 3);
    // The flag is cleared by the render itself on reaching the end of the range; nothing here
    // calls a stop.
    EXPECT_FALSE (player.playing.load());
}

//==============================================================================
struct FadeCase
{
    const char* name;
    // Fractions of the range, not seconds: 0.25 of 48000 frames is a fade of 12000 frames.
    double fadeIn, fadeOut;
    double at; // fraction of the range
    // The factor expected from the fade alone; the test multiplies it by the file's level and the
    // centre pan gain.
    float gain;
};

class ClipPlayerFades : public ClipPlayerRender, public ::testing::WithParamInterface<FadeCase> {};

TEST_P (ClipPlayerFades, GainAtAPointOfTheRange)
{
    const auto& c = GetParam();
    ASSERT_TRUE (loadResident (player, makeLevel ("level.wav", 0.5f, 48000)));

    player.fadeIn = c.fadeIn;
    player.fadeOut = c.fadeOut;
    player.mode = 1;
    player.start();
    // 94 blocks are 48128 samples, just enough to hold the whole one-second range and the latency.
    const auto out = render (player, 94);

    // The load leaves the range at the whole file, so a fraction of 48000 frames is also the
    // output index once the latency is added. 0.125 gives 6000 + 2.
    const auto index = (int) std::round (c.at * 48000.0) + latency;
    EXPECT_NEAR (out.getSample (0, index), 0.5f * centre * c.gain, 2e-3f) << "at " << c.at;
}

// Each fade is held to at most half of the range. A fade-in of 0.8 acts as 0.5, so at 0.25 it is
// halfway and the gain is 0.5; taken as 0.8 it would be smooth (0.3125), about 0.23. A quarter
// fade-out at 0.875 has 0.125 of the range left, again halfway. Negative and NaN fades count as
// none.
INSTANTIATE_TEST_SUITE_P (
    Region, ClipPlayerFades,
    ::testing::Values (
        FadeCase { "quarterFadeInHalfway", 0.25, 0.0, 0.125, smooth (0.5) },
        FadeCase { "fadeInAboveHalfActsAsHalf", 0.8, 0.0, 0.25, smooth (0.5) },
        FadeCase { "fadeInAboveHalfNearItsEnd", 0.8, 0.0, 0.45, smooth (0.9) },
        FadeCase { "quarterFadeOutHalfway", 0.0, 0.25, 0.875, smooth (0.5) },
        FadeCase { "bothHalvesMeetAtFullLevel", 0.5, 0.5, 0.5, 1.0f },
        FadeCase { "bothHalvesAtAQuarter", 0.5, 0.5, 0.25, smooth (0.5) },
        FadeCase { "negativeFadeIsNoFade", -1.0, 0.0, 0.1, 1.0f },
        FadeCase { "notANumberFadeIsNoFade", nan, nan, 0.1, 1.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct PanCase
{
    const char* name;
    float pan, gain;
    int channels;
    float left, right;
};

class ClipPlayerPan : public ClipPlayerRender, public ::testing::WithParamInterface<PanCase> {};

TEST_P (ClipPlayerPan, EqualPowerLaw)
{
    // Different levels per channel show whether a stereo file keeps its sides apart; a mono file
    // has only the 0.5 of channel 0 to place.
    const auto& c = GetParam();
    // Left channel 0.5; a stereo file's right channel 0.25.
    const auto file = makeFile ("pan.wav", c.channels, 48000.0, 48000, [] (int ch, juce::int64)
                                { return ch == 0 ? 0.5f : 0.25f; });
    ASSERT_TRUE (loadResident (player, file));

    player.pan = c.pan;
    player.gain = c.gain;
    player.start();
    const auto out = render (player, 20);

    EXPECT_NEAR (out.getSample (0, 5000), c.left, 1e-4f);
    EXPECT_NEAR (out.getSample (1, 5000), c.right, 1e-4f);
}

// Pan runs from -1 to 1 and maps to an angle of (pan + 1) * pi / 4, so 0.5 gives 3 pi / 8. The
// left side gets its cosine, the right its sine: about 0.191 and 0.462 for a level of 0.5, whose
// squares still add up to 0.25.
const float pan3of8Cos = 0.5f * std::cos (3.0f * juce::MathConstants<float>::pi / 8.0f);
const float pan3of8Sin = 0.5f * std::sin (3.0f * juce::MathConstants<float>::pi / 8.0f);

// Values that are not finite are handled by meaning: a NaN pan falls back to the centre, whereas a
// NaN or infinite gain gives silence instead of full level. A pan beyond the ends acts like the
// end itself. In the stereo case the right side stays at half the left, which a mix of the two
// channels would not give.
INSTANTIATE_TEST_SUITE_P (
    Law, ClipPlayerPan,
    ::testing::Values (
        PanCase { "monoCentre", 0.0f, 1.0f, 1, 0.5f * centre, 0.5f * centre },
        PanCase { "monoHardLeft", -1.0f, 1.0f, 1, 0.5f, 0.0f },
        PanCase { "monoHardRight", 1.0f, 1.0f, 1, 0.0f, 0.5f },
        PanCase { "monoHalfRight", 0.5f, 1.0f, 1, pan3of8Cos, pan3of8Sin },
        PanCase { "beyondRightClamps", 3.0f, 1.0f, 1, 0.0f, 0.5f },
        PanCase { "notANumberPanIsCentre", std::numeric_limits<float>::quiet_NaN(), 1.0f, 1, 0.5f * centre, 0.5f * centre },
        PanCase { "gainScalesBothSides", 0.0f, 0.5f, 1, 0.25f * centre, 0.25f * centre },
        PanCase { "stereoKeepsItsSides", 0.0f, 1.0f, 2, 0.5f * centre, 0.25f * centre },
        PanCase { "notANumberGainIsSilent", 0.0f, std::numeric_limits<float>::quiet_NaN(), 1, 0.0f, 0.0f },
        PanCase { "infiniteGainIsSilent", 0.0f, std::numeric_limits<float>::infinity(), 1, 0.0f, 0.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct SpeedCase
{
    const char* name;
    double speed, fileRate;
    // File rate over device rate, divided by the usable speed. Speed is a stretch factor, so 2
    // uses half a frame per sample.
    double sourceFramesPerSample;
};

class ClipPlayerSpeed : public ClipPlayerRender, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P (ClipPlayerSpeed, SourceFramesUsedPerOutputSample)
{
    const auto& c = GetParam();
    // Six seconds are long enough that no pass ends while measuring: the fastest case uses 4 * 512
    // * 41 = 83968 frames of 288000. A wrap would make the position fall back and spoil the
    // difference.
    const auto file = makeFile ("speed.wav", 1, c.fileRate, (juce::int64) (c.fileRate * 6), [] (int, juce::int64) { return 0.3f; });
    ASSERT_TRUE (loadResident (player, file));

    player.speed = c.speed;
    player.start();
    render (player, 1); // the first block sets the start position
    const auto before = player.getPosition();
    render (player, 40);

    const auto used = (double) (player.getPosition() - before);
    // Over 20480 output samples the tolerance of 0.001 allows about 20 source frames of error in
    // total.
    EXPECT_NEAR (used / (40.0 * blockSize), c.sourceFramesPerSample, 1e-3);
}

// Finite speeds are held between 0.25 and 4, so 0 and -1 both give 4 source frames per sample and
// 100 gives 0.25. NaN and infinity are not clamped but replaced by 1: an infinite speed plays at
// unity, not at the slowest rate.
INSTANTIATE_TEST_SUITE_P (
    StretchFactor, ClipPlayerSpeed,
    ::testing::Values (
        SpeedCase { "unity", 1.0, 48000.0, 1.0 },
        SpeedCase { "twoLastsTwiceAsLong", 2.0, 48000.0, 0.5 },
        SpeedCase { "halfLastsHalfAsLong", 0.5, 48000.0, 2.0 },
        SpeedCase { "fileRateIsConverted", 1.0, 44100.0, 44100.0 / 48000.0 },
        SpeedCase { "zeroClampsToQuarter", 0.0, 48000.0, 4.0 },
        SpeedCase { "negativeClampsToQuarter", -1.0, 48000.0, 4.0 },
        SpeedCase { "tinyClampsToQuarter", 1e-9, 48000.0, 4.0 },
        SpeedCase { "hugeClampsToFour", 100.0, 48000.0, 0.25 },
        SpeedCase { "notANumberPlaysAtUnity", nan, 48000.0, 1.0 },
        SpeedCase { "infinitePlaysAtUnity", inf, 48000.0, 1.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ClipPlayerRender, SpeedTwoPlaysAnOctaveDownForTwiceTheTime)
{
    // A 1000 Hz tone of one second. Stretched by two it must come out at 500 Hz and last two
    // seconds, which tells resampling from a time stretch that keeps the pitch.
    const auto file = makeFile ("sine.wav", 1, 48000.0, 48000, [] (int, juce::int64 f)
                                { return (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) f / 48000.0)); });
    ASSERT_TRUE (loadResident (player, file));

    player.speed = 2.0;
    player.mode = 1;
    player.start();
    const auto out = render (player, 250); // 2.67 s

    int crossings = 0, lastSound = 0;

    for (int i = 24000; i < 72000; ++i) // one second in the middle
        crossings += (out.getSample (0, i - 1) < 0.0f) != (out.getSample (0, i) < 0.0f) ? 1 : 0;

    for (int i = 0; i < out.getNumSamples(); ++i)
        if (std::abs (out.getSample (0, i)) > 1e-4f)
            lastSound = i;

    // A sine crosses zero twice per cycle, so one second at 500 Hz gives about 1000 crossings.
    EXPECT_NEAR (crossings / 2, 500, 2);      // 500 Hz
    EXPECT_NEAR (lastSound, 96000, blockSize); // two seconds
}

//==============================================================================
struct ModeCase
{
    const char* name;
    int mode;
    bool playsOn;
};

class ClipPlayerMode : public ClipPlayerRender, public ::testing::WithParamInterface<ModeCase> {};

TEST_P (ClipPlayerMode, LoopOrOneShot)
{
    const auto& c = GetParam();
    // A quarter of a second, so the 94 rendered blocks hold about four passes of the loop.
    ASSERT_TRUE (loadResident (player, makeLevel ("quarter.wav", 0.5f, 12000)));

    player.mode = c.mode;
    player.start();
    const auto out = render (player, 94);

    EXPECT_EQ (player.playing.load(), c.playsOn);
    // The window starts at sample 24000, twice the length of the file. A loop is still at about
    // 0.354 there, while a one-shot ended long before and leaves the cleared buffer at exactly
    // zero.
    const auto later = out.getRMSLevel (0, 24000, 4800);

    if (c.playsOn)
        EXPECT_GT (later, 0.3f);
    else
        EXPECT_EQ (later, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (
    Modes, ClipPlayerMode,
    ::testing::Values (ModeCase { "zeroLoops", 0, true },
                       ModeCase { "oneIsOneShot", 1, false },
                       ModeCase { "anyOtherValueIsOneShot", 7, false }),
    [] (const auto& info) { return std::string (info.param.name); });

struct WrapCase
{
    const char* name;
    int blockSize;
    double fileRate, speed;
};

class ClipPlayerLoopWrap : public ClipPlayerRender, public ::testing::WithParamInterface<WrapCase> {};

// A pass lasts exactly the range, wherever in a block it ends: the looping player's output is,
// frame for frame, that of a one-shot player over a file holding the same range four times in a
// row. A pass rounded up to the block, a gap or a fade at the wrap all show as a wrong frame.
TEST_P (ClipPlayerLoopWrap, EveryFrameAcrossTheWrapIsTheUnbrokenLoop)
{
    // The player and the reference share the rate, speed and block size of the case, so both go
    // through the same interpolation and can be compared sample by sample.
    const auto& c = GetParam();
    constexpr juce::int64 rangeStart = 3000, rangeLength = 10007; // not a multiple of any block
    // The phase of the second term grows with the square of the frame, so the signal keeps
    // changing and a pass that is shifted by a frame does not match by chance.
    const auto source = [] (juce::int64 f) { return (float) (0.3 * std::sin (0.013 * (double) f) + 0.1 * std::sin (0.0007 * (double) f * f)); };

    ASSERT_TRUE (loadResident (player, makeFile ("loop.wav", 1, c.fileRate, 20000, [&] (int, juce::int64 f) { return source (f); })));
    player.trimStart = (double) rangeStart / c.fileRate;
    player.trimLength = (double) rangeLength / c.fileRate;
    player.speed = c.speed;
    // The trim is set in seconds and turned back into frames by the player. Checking that it lands
    // on the exact frames keeps a rounding slip there from looking like a fault at the wrap.
    ASSERT_EQ (player.getPlayRange (false).start, rangeStart);
    ASSERT_EQ (player.getPlayRange (false).end, rangeStart + rangeLength);

    // Plays the expected result as a one-shot from a file of 4 * 10007 = 40028 frames, so its
    // output never goes through the wrap.
    ClipPlayer unrolled;
    ASSERT_TRUE (loadResident (unrolled, makeFile ("unrolled.wav", 1, c.fileRate, 4 * rangeLength, [&] (int, juce::int64 f) {
                                   return source (rangeStart + f % rangeLength);
                               })));
    unrolled.mode = 1;
    unrolled.speed = c.speed;

    player.start();
    unrolled.start();
    // A pass need not be a whole number of output frames: at 44.1 kHz it lasts about 10891.97 and
    // at speed 1.5 it lasts 15010.5. The wrap then falls between two samples, and the fraction has
    // to carry over into the next pass for the outputs to stay equal.
    const auto outputPerPass = (double) rangeLength / (c.fileRate / deviceRate / ClipPlayer::usableSpeed (c.speed));
    // 3.2 passes cross the wrap three times and still end, rounded up to a block, before the four
    // passes of the reference run out.
    const auto blocks = (int) std::ceil (3.2 * outputPerPass / c.blockSize);
    const auto looped = render (player, blocks, deviceRate, c.blockSize);
    const auto reference = render (unrolled, blocks, deviceRate, c.blockSize);

    int wrong = 0, firstWrong = -1;

    for (int i = 0; i < looped.getNumSamples(); ++i)
    {
        if (std::abs (looped.getSample (0, i) - reference.getSample (0, i)) > 1e-5f)
        {
            wrong += 1;
            firstWrong = firstWrong < 0 ? i : firstWrong;
        }
    }

    EXPECT_EQ (wrong, 0) << "first wrong output frame " << firstWrong << ", a pass is " << outputPerPass << " frames";
    // Two silent outputs would also be equal, so the level is checked too.
    EXPECT_GT (looped.getRMSLevel (0, 0, looped.getNumSamples()), 0.1f);
    EXPECT_TRUE (player.playing.load());
}

INSTANTIATE_TEST_SUITE_P (
    Blocks, ClipPlayerLoopWrap,
    ::testing::Values (WrapCase { "block128", 128, 48000.0, 1.0 },
                       WrapCase { "block441", 441, 48000.0, 1.0 },
                       WrapCase { "block512", 512, 48000.0, 1.0 },
                       WrapCase { "block128Resampled", 128, 44100.0, 1.0 },
                       WrapCase { "block441Resampled", 441, 44100.0, 1.0 },
                       WrapCase { "block512Resampled", 512, 44100.0, 1.0 },
                       WrapCase { "block441AtSpeedOneAndAHalf", 441, 48000.0, 1.5 }),
    [] (const auto& info) { return std::string (info.param.name); });

struct StartCase
{
    const char* name;
    bool retrigger;
    // 3 ms are 144 samples at 48 kHz, half of the 6 ms fade-in, where the curve stands at 0.5.
    float gainAt3ms;
};

class ClipPlayerStart : public ClipPlayerRender, public ::testing::WithParamInterface<StartCase> {};

TEST_P (ClipPlayerStart, FirstStartAtFullLevelRetriggerFadesIn)
{
    const auto& c = GetParam();
    ASSERT_TRUE (loadResident (player, makeLevel ("level.wav", 0.5f, 96000)));

    player.start();

    // The ten blocks make the second start interrupt sound that is already playing; only then does
    // a start fade in.
    if (c.retrigger)
    {
        render (player, 10);
        player.start();
    }

    const auto out = render (player, 2);
    EXPECT_NEAR (out.getSample (0, latency + 144), 0.5f * centre * c.gainAt3ms, 2e-3f);
    // The position counts source frames from the latest start, without the latency. In the
    // retrigger case this also shows that the ten earlier blocks were left behind.
    EXPECT_EQ (player.getPosition(), juce::int64 (2 * blockSize));
}

INSTANTIATE_TEST_SUITE_P (
    Starts, ClipPlayerStart,
    ::testing::Values (StartCase { "firstStart", false, 1.0f }, StartCase { "retrigger", true, smooth (0.5) }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A ramp: frame f of n holds f / n, so the output tells which frame is playing.
class ClipPlayerReverse : public ClipPlayerRender
{
protected:
    static constexpr juce::int64 frames = 96000;

    // Loads the ramp for every test in the suite, with no reversed copy yet; a test that wants one
    // prepares it itself.
    void SetUp() override
    {
        const auto file = makeFile ("ramp.wav", 1, 48000.0, frames, [] (int, juce::int64 f) { return (float) f / (float) frames; });
        ASSERT_TRUE (loadResident (player, file));
    }

    // The level of a frame in the original file, before the pan gain, whichever direction is being
    // played.
    static float original (juce::int64 frame) { return (float) frame / (float) frames; }
};

TEST_F (ClipPlayerReverse, PlaysTheRangeBackwardsFromTheReversedCopy)
{
    player.trimStart = 0.5;
    player.trimLength = 0.5;
    player.reverse = true;
    ASSERT_TRUE (prepareReverseResident (player));
    ASSERT_TRUE (player.isReverseReady());

    player.mode = 1;
    player.start();
    // 60 blocks are 30720 samples against a range of 24000, so the stop is part of the render.
    const auto out = render (player, 60);

    // Output sample i plays original frame 48000 - 1 - (i - latency): from 1.0 s down to 0.5 s.
    for (const int i : { 100, 5000, 20000 })
        EXPECT_NEAR (out.getSample (0, i), original (48000 - 1 - (i - latency)) * centre, 1e-4f) << i;

    EXPECT_TRUE (player.isPlayingReversed());
    // Just past the last frame of the range. The ramp is at 0.25 there in the original, so playing
    // on would be heard clearly.
    EXPECT_NEAR (out.getSample (0, 24000 + latency + 10), 0.0f, 1e-6f); // stopped at 0.5 s
}

TEST_F (ClipPlayerReverse, TurningReverseOnWhilePlayingContinuesFromTheMirroredMoment)
{
    // The copy is prepared while the flag is still off, so the first 40 blocks play forwards and
    // the switch needs no disk work.
    ASSERT_TRUE (prepareReverseResident (player));
    player.start();
    const auto forward = render (player, 40);
    const auto lastForward = forward.getSample (0, forward.getNumSamples() - 1);

    // There is no new start: the next render sees the flag and changes direction by itself.
    player.reverse = true;
    const auto out = render (player, 4);

    // After the 6 ms fade the level goes on from where it was, now falling.
    const auto a = out.getSample (0, 400), b = out.getSample (0, 1400);
    // The forward part stops near frame 20480, at a level of about 0.151. Going on at the same
    // frame number in the reversed copy would play original frame 75519, at about 0.556, so the
    // position must be mirrored to pass. Sample 400 lies beyond the 288 samples of the fade.
    EXPECT_NEAR (a, lastForward - 400.0f / frames * centre, 2e-3f);
    EXPECT_NEAR (b - a, -1000.0f / frames * centre, 1e-4f);
    EXPECT_NEAR (out.getSample (0, latency), 0.0f, 1e-3f); // the fade starts from silence
}

TEST_F (ClipPlayerReverse, ReverseFlagAloneKeepsPlayingForwards)
{
    player.reverse = true; // no reversed copy prepared
    player.start();
    const auto out = render (player, 4);

    // Without a reversed copy the flag is ignored rather than giving silence: the ramp is still
    // read from its start, upwards.
    EXPECT_NEAR (out.getSample (0, 1000), original (1000 - latency) * centre, 1e-5f);
    EXPECT_FALSE (player.isPlayingReversed());
}

TEST_F (ClipPlayerReverse, AnotherPreparationRunningIsRefusedUntilItsFlagClears)
{
    // Stands in for a preparation running elsewhere. The claim is a flag that one holder has at a
    // time, and whoever takes it this way must clear it.
    ASSERT_TRUE (player.tryClaimReversePrep());
    EXPECT_FALSE (prepareReverseResident (player));
    EXPECT_FALSE (player.isReverseReady());

    player.clearReversePrepFlag();
    EXPECT_TRUE (prepareReverseResident (player));
    // A preparation that succeeds gives its claim back, so the next one is not refused.
    EXPECT_FALSE (player.isReversePrepBusy());
}

TEST_F (ClipPlayerReverse, ALoadDropsTheReversedReaderOfTheOldFile)
{
    ASSERT_TRUE (prepareReverseResident (player));
    const auto generation = player.getGeneration();

    ASSERT_TRUE (loadResident (player, makeLevel ("other.wav", 0.4f, 48000)));

    // Each successful load raises the generation by one; a refused load leaves it as it was, as
    // the refused cases below check.
    EXPECT_EQ (player.getGeneration(), generation + 1);
    EXPECT_FALSE (player.isReverseReady());

    player.reverse = true;
    player.start();
    const auto out = render (player, 4);
    // The old ramp played backwards would start near its top of 1.0, so a level of 0.4 shows that
    // none of the old file is heard.
    EXPECT_NEAR (out.getSample (0, 1000), 0.4f * centre, 1e-5f); // the new file, forwards
}

TEST_F (ClipPlayerReverse, NothingToPrepareAfterAnUnload)
{
    player.unload();
    EXPECT_FALSE (prepareReverseResident (player));
    // The claim must be given back on failure as well, or every later preparation would be
    // refused.
    EXPECT_FALSE (player.isReversePrepBusy());
}

//==============================================================================
struct RefusedCase
{
    const char* name;
    // A function rather than a path, because the table is built without a test's scratch folder;
    // the test calls it with its own.
    std::function<juce::File (const juce::File& folder)> make;
};

class ClipPlayerRefused : public ClipPlayerRender, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P (ClipPlayerRefused, LeavesTheOldFilePlaying)
{
    // A good file is loaded and playing first, so there is a state the refused load could damage.
    ASSERT_TRUE (loadResident (player, makeLevel ("good.wav", 0.5f, 48000)));
    player.start();
    render (player, 2);
    const auto generation = player.getGeneration();
    const auto path = player.getFilePath();

    const auto bad = GetParam().make (folder.get());
    // Calls load directly instead of loadResident: the good file is already resident and nothing
    // of the bad one should be read ahead.
    disk.startRunning();
    EXPECT_FALSE (player.load (formats.manager, disk.thread, bad));
    disk.stopRunning();

    EXPECT_EQ (player.getGeneration(), generation);
    EXPECT_EQ (player.getFilePath(), path);
    EXPECT_EQ (player.getFileLength(), 48000);
    const auto out = render (player, 2);
    // Blocks three and four follow the refused load and still carry the old level, so playback was
    // neither stopped nor replaced.
    EXPECT_NEAR (out.getSample (0, 500), 0.5f * centre, 1e-5f);
}

// The first case has the extension of a WAV but not its content, the second is a proper WAV
// without a single frame, and the third does not exist.
INSTANTIATE_TEST_SUITE_P (
    BadFiles, ClipPlayerRefused,
    ::testing::Values (
        RefusedCase { "notAudio", [] (const juce::File& f)
                      {
                          auto file = f.getChildFile ("notes.wav");
                          file.replaceWithText ("not a sound at all");
                          return file;
                      } },
        RefusedCase { "noFrames", [] (const juce::File& f)
                      { return writeWav (f.getChildFile ("empty.wav"), 1, 48000.0, 0, [] (int, juce::int64) { return 0.0f; }); } },
        RefusedCase { "missing", [] (const juce::File& f) { return f.getChildFile ("nothing-here.wav"); } }),
    [] (const auto& info) { return std::string (info.param.name); });

/** A 1000-frame float WAV whose header claims about 536 million frames. */
juce::File writeLyingWav (const juce::File& file)
{
    // Written correctly first, then only the length field of the data chunk is changed, so
    // everything else in the file stays valid.
    writeWav (file, 1, 48000.0, 1000, [] (int, juce::int64 f) { return (float) (f % 100) / 100.0f; });

    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    auto* data = static_cast<char*> (bytes.getData());

    // The search starts after the 12 bytes of the RIFF header. The bound leaves room for the
    // four-byte tag and the four-byte length after it, so the copy below cannot write past the
    // end.
    for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
    {
        if (std::memcmp (data + i, "data", 4) == 0)
        {
            // 2147483392 bytes, just under the signed 32-bit limit. At 4 bytes per mono float
            // frame this is 536870848 frames.
            const juce::uint32 claimed = 0x7fffff00u;
            std::memcpy (data + i + 4, &claimed, 4);
            break;
        }
    }

    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

TEST_F (ClipPlayerRender, AHeaderClaimingMoreThanTheFileHoldsIsBoundedByItsSize)
{
    const auto file = writeLyingWav (folder / "lying.wav");
    {
        std::unique_ptr<juce::AudioFormatReader> raw (formats.manager.createReaderFor (file));
        ASSERT_NE (raw, nullptr);
        EXPECT_EQ (raw->lengthInSamples, 1000); // the claim is never believed: the frames present
        // Below the guarded formats, the claim still reaches JUCE's own reader.
        juce::WavAudioFormat wav;
        // The stream is released into the call, and the reader then owns it. Reading the claim
        // here proves the file really lies; otherwise the checks on the player could pass on an
        // ordinary file.
        std::unique_ptr<juce::AudioFormatReader> unguarded (wav.createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (unguarded, nullptr);
        ASSERT_GT (unguarded->lengthInSamples, 100000000); // the claim the player must not trust
        EXPECT_GE (lengthBoundedByFileSize (*unguarded, file.getSize()), 1000);
        // The bound comes from the size of the whole file, so header bytes may count as audio. 64
        // frames of 4 bytes allow for 256 such bytes.
        EXPECT_LE (lengthBoundedByFileSize (*unguarded, file.getSize()), 1000 + 64);
    }

    ASSERT_TRUE (loadResident (player, file));
    EXPECT_GE (player.getFileLength(), 1000);
    EXPECT_LE (player.getFileLength(), 1000 + 64);
    // The load sets the trim length to the bounded length, about 20.8 ms, not to the hours the
    // header claims.
    EXPECT_NEAR (player.trimLength.load(), 1000.0 / 48000.0, 64.0 / 48000.0);

    // The reversed copy is bounded the same way: a few kilobytes, not gigabytes.
    ASSERT_TRUE (prepareReverseResident (player));
    const auto copy = reverseCacheFileFor (file);
    EXPECT_LT (copy.getSize(), 8000);
}

TEST_F (ClipPlayerRender, NotANumberAndInfinityInAFloatFileNeverReachTheOutput)
{
    const auto quietNan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();
    // Frames 7, 507 and so on hold NaN on the left and infinity on the right, each followed by
    // minus infinity. On the right the two infinities are neighbours, and adding them in the
    // interpolator would give NaN.
    const auto file = makeFile ("poisoned.wav", 2, 48000.0, 4000, [&] (int ch, juce::int64 f) {
        if (f % 500 == 7)
            return ch == 0 ? quietNan : infinity;

        return f % 500 == 8 ? -infinity : 0.25f;
    });
    ASSERT_TRUE (loadResident (player, file));
    player.start();
    const auto out = render (player, 8);

    int bad = 0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            bad += std::isfinite (out.getSample (ch, i)) && std::abs (out.getSample (ch, i)) <= 1.0f ? 0 : 1;

    EXPECT_EQ (bad, 0);
    EXPECT_NEAR (out.getSample (0, 100), 0.25f * centre, 1e-5f); // the rest plays as it is
}

TEST_F (ClipPlayerRender, ATruncatedFlacPlaysTheFramesItHolds)
{
    // Written with JUCE's FLAC writer, then cut: the stream info still claims every frame.
    const auto wav = makeFile ("whole.wav", 1, 48000.0, 96000, [] (int, juce::int64 f) { return 0.2f + 0.1f * (float) ((f / 50) % 2); }, 16);
    const auto flac = folder / "cut.flac";
    {
        // The scope ends the writer, and with it its stream, before the file is read back;
        // otherwise the last bytes might not be on disk yet.
        std::unique_ptr<juce::AudioFormatReader> source (formats.manager.createReaderFor (wav));
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (flac.createOutputStream().release(), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioReader (*source, 0, -1));
    }
    juce::MemoryBlock bytes;
    flac.loadFileAsData (bytes);
    // Half the bytes of so even a signal hold about half of the 96000 frames, well beyond the
    // 20480 that are rendered.
    bytes.setSize (bytes.getSize() / 2);
    flac.replaceWithData (bytes.getData(), bytes.getSize());

    ASSERT_TRUE (loadResident (player, flac));
    player.mode = 1;
    player.start();
    const auto out = render (player, 40);
    // The signal alternates between 0.2 and 0.3, which is at least 0.141 after the pan gain, so a
    // level above 0.1 means the stretch is mostly sound.
    EXPECT_GT (out.getRMSLevel (0, 0, 16384), 0.1f);
    EXPECT_GT (out.getRMSLevel (0, 16384, 2048), 0.1f); // the second read-ahead block too
}

TEST_F (ClipPlayerRender, AFifoNamedLikeAudioIsRefusedWithoutWaitingForAWriter)
{
    const auto fifo = folder / "live.wav";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Opening a FIFO for reading normally blocks until someone opens it for writing. The load runs
    // on its own thread so that such a wait shows as a timeout instead of hanging the test.
    auto loading = std::async (std::launch::async, [&] { return player.load (formats.manager, disk.thread, fifo); });
    const auto finished = loading.wait_for (std::chrono::seconds (20)) == std::future_status::ready;

    // Both get and the destructor of a future from std::async wait for the task, so a stuck load
    // must be freed first. Opening the write end lets the reader's open return, and O_NONBLOCK
    // keeps this open from waiting in its turn.
    if (! finished)
    {
        // Release the load that waits for a writer, so the test can end.
        const auto fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        ::close (fd);
    }

    EXPECT_TRUE (finished) << "the load waited for a writer";
    EXPECT_FALSE (loading.get());
    EXPECT_FALSE (player.isLoaded());
}

//==============================================================================
TEST_F (ClipPlayerRender, RenderAllocatesNothing)
{
    // Loading, preparing the copy and making the largest output buffer all allocate, so they
    // happen before the counting scope begins.
    const auto file = makeFile ("ramp.wav", 2, 48000.0, 48000, [] (int, juce::int64 f) { return (float) f / 48000.0f; });
    ASSERT_TRUE (loadResident (player, file));
    player.reverse = true;
    ASSERT_TRUE (prepareReverseResident (player));
    player.reverse = false;

    juce::AudioBuffer<float> out (2, 4096);
    test::HeapCounter::Scope scope;

    player.start();

    for (int b = 0; b < 200; ++b)
    {
        if (b == 50)
            player.start(); // retrigger

        if (b == 80)
            player.reverse = true; // direction change

        if (b == 120)
            player.speed = 0.25; // more source frames per block

        out.clear();
        // From block 150 on, each output sample uses 48000 / 8000 / 0.25 = 24 source frames. A
        // block of 4096 then needs 98304, more than the whole file, so the heaviest path is
        // counted as well.
        player.renderAdding (out, b < 150 ? blockSize : 4096, b < 150 ? deviceRate : 8000.0);
    }

    EXPECT_EQ (scope.allocations(), 0u);
}

TEST_F (ClipPlayerRender, ABlockNeedingMoreThanTheScratchIsRenderedInPieces)
{
    // 192 kHz into an 8 kHz device at speed 0.25: 96 source frames per output sample, so one
    // 2048-sample block needs about 197,000 frames, three times the scratch.
    constexpr juce::int64 frames = 1920000;
    // The ramp makes every source frame distinct, so frames lost or played twice change the
    // difference between neighbouring samples.
    const auto file = makeFile ("fast.wav", 1, 192000.0, frames, [] (int, juce::int64 f) { return (float) f / (float) frames; });
    ASSERT_TRUE (loadResident (player, file));
    player.speed = 0.25;
    player.start();

    juce::AudioBuffer<float> out (2, 2048);
    out.clear();
    player.renderAdding (out, 2048, 8000.0);

    // 96 * 2048 = 196608 frames; the margin of 200 is about two output samples.
    EXPECT_NEAR ((double) player.getPosition(), 96.0 * 2048, 200.0);

    // The ramp climbs by 96 frames' worth per sample everywhere, across the piece boundaries.
    const auto step = 96.0f / (float) frames * centre;
    int broken = 0;

    // Starts after the latency, where the interpolator no longer works on its empty history. 5 %
    // of a step is 4.8 source frames, so a slip of a few frames more at a boundary is counted.
    for (int i = latency + 1; i < 2048; ++i)
        broken += std::abs (out.getSample (0, i) - out.getSample (0, i - 1) - step) > 0.05f * step ? 1 : 0;

    EXPECT_EQ (broken, 0) << "a piece boundary lost or repeated frames";
}

TEST_F (ClipPlayerRender, ALoadWhilePlayingGoesOnWithTheNewFile)
{
    ASSERT_TRUE (loadResident (player, makeLevel ("first.wav", 0.2f, 96000)));
    player.start();
    render (player, 10);

    ASSERT_TRUE (loadResident (player, makeLevel ("second.wav", 0.6f, 96000)));
    // A load keeps the playing flag, and the new file sounds without another start.
    EXPECT_TRUE (player.playing.load());

    const auto out = render (player, 4);
    // Sample 1500 is well past a 6 ms fade, so the new level can be checked in full.
    EXPECT_NEAR (out.getSample (0, 1500), 0.6f * centre, 1e-5f);
}

TEST_F (ClipPlayerRender, UnloadSilencesAndStartDoesNothing)
{
    ASSERT_TRUE (loadResident (player, makeLevel ("level.wav", 0.5f, 48000)));
    player.start();
    render (player, 4);

    player.unload();
    // With no file loaded a start must not set the playing flag, which the check below reads.
    player.start();
    const auto out = render (player, 4);

    EXPECT_FALSE (player.isLoaded());
    EXPECT_FALSE (player.playing.load());
    EXPECT_EQ (out.getMagnitude (0, 0, out.getNumSamples()), 0.0f);
    EXPECT_TRUE (player.getPeaks().empty());
}

TEST_F (ClipPlayerRender, PeaksAreTheLoudestSampleOfEachHundredth)
{
    // A hundredth of 10000 frames is 100 frames, so frame 3750 falls into peak 37. The spike is
    // negative, and the peak is its absolute value.
    const auto file = makeFile ("spike.wav", 1, 48000.0, 10000, [] (int, juce::int64 f)
                                { return f == 3750 ? -0.9f : 0.1f; });
    ASSERT_TRUE (loadResident (player, file));

    const auto peaks = player.getPeaks();
    ASSERT_EQ (peaks.size(), 100u);
    EXPECT_FLOAT_EQ (peaks[37], 0.9f);
    // The neighbour and the last peak stay at 0.1, so the spike does not leak out of its own
    // hundredth.
    EXPECT_FLOAT_EQ (peaks[36], 0.1f);
    EXPECT_FLOAT_EQ (peaks[99], 0.1f);
}

TEST_F (ClipPlayerRender, PeaksOfAVeryShortFileReadOneFrameEach)
{
    // A hundredth of 40 frames is less than one frame. Each peak then takes one whole frame, peak
    // i reading frame i, and the 60 peaks without a frame stay at zero.
    ASSERT_TRUE (loadResident (player, makeLevel ("tiny.wav", 0.25f, 40)));

    const auto peaks = player.getPeaks();
    ASSERT_EQ (peaks.size(), 100u);
    EXPECT_FLOAT_EQ (peaks[39], 0.25f);
    EXPECT_FLOAT_EQ (peaks[40], 0.0f); // past the end
}

TEST_F (ClipPlayerRender, ProgressIsThePositionWithinTheRange)
{
    ASSERT_TRUE (loadResident (player, makeLevel ("level.wav", 0.5f, 96000)));
    // Loaded but not started, the progress is zero.
    EXPECT_EQ (player.getProgress(), 0.0f);

    player.trimStart = 0.5;
    player.trimLength = 1.0;
    player.start();
    render (player, 47); // 24064 of 48000 frames

    // 47 * 512 = 24064 frames into a range of 48000 is 0.5013. Measured over the whole file it
    // would be 48064 / 96000 = 0.5007, which the tolerance of 0.0001 still tells apart.
    EXPECT_NEAR (player.getProgress(), 24064.0f / 48000.0f, 1e-4f);
}
} // namespace
} // namespace ktr
