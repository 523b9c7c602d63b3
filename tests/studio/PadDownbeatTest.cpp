#include "tests/studio/PadTestRig.h"

#include "instruments/ClipPlayer.h"

#include <gtest/gtest.h>

#include <ostream>

// Where pads land and when they fall silent:
//  - a pad waiting for the downbeat of the longest loop starts on the downbeat's own sample
//    inside the block, at every block size and rate (it used to wait for the next block
//    boundary: +256 samples at 512-sample blocks, +120 at 44.1 kHz with 128-sample blocks);
//  - an audio pad's player starts on that sample too, and stops with its pad on every stop path.

namespace ktr
{
namespace
{
using test::firstSound;
using test::makeLoop;
using test::PadRig;
using test::writeLevelWav;

struct ClockCase
{
    int blockSize;
    double rate;
};

inline void PrintTo (const ClockCase& c, std::ostream* os) { *os << c.blockSize << " at " << c.rate; }

class PendingPadOnTheDownbeat : public ::testing::TestWithParam<ClockCase> {};

TEST_P (PendingPadOnTheDownbeat, MidiStartsOnTheReferenceLoopsWrapSample)
{
    const auto [blockSize, rate] = GetParam();
    PadRig rig (blockSize, rate);
    rig.load (0, 0, makeLoop (2.0, { { 0.0, 0.25, 60 } }));
    rig.load (1, 5, makeLoop (1.0, { { 0.0, 0.25, 72 }, { 0.5, 0.75, 74 } }));

    rig.command ("playPad", { 0, 0 });
    rig.renderBlocks (3);
    rig.command ("playPad", { 1, 5 });
    EXPECT_EQ (rig.engine().getStatus(), "Pad 5 agendado p/ o downbeat do loop (Canal 1).");

    const auto blocks = (int) (2.6 * rate / blockSize);
    rig.renderBlocks (blocks);

    const auto reference = rig.noteOns (0);
    ASSERT_GE (reference.size(), 2u);
    const auto downbeat = reference[0].sample + (juce::int64) std::llround (2.0 * rate);
    EXPECT_NEAR ((double) reference[1].sample, (double) downbeat, 1.0);

    const auto pending = rig.noteOns (1);
    ASSERT_GE (pending.size(), 2u);
    EXPECT_EQ (pending[0].sample, reference[1].sample);
    EXPECT_EQ (pending[0].data1, 72);
    // The rest of its loop keeps that phase: the second note half a beat later.
    EXPECT_NEAR ((double) (pending[1].sample - pending[0].sample), 0.5 * rate, 1.0);
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, PendingPadOnTheDownbeat,
                          ::testing::Values (ClockCase { 375, 48000.0 }, ClockCase { 512, 48000.0 },
                                             ClockCase { 128, 44100.0 }, ClockCase { 1000, 48000.0 },
                                             ClockCase { 37, 48000.0 }),
                          [] (const auto& info) { return std::to_string (info.param.blockSize) + "At" + std::to_string ((int) info.param.rate); });

//==============================================================================
class AudioPadOnTheDownbeat : public ::testing::TestWithParam<ClockCase> {};

TEST_P (AudioPadOnTheDownbeat, AudioStartsOnTheLaunchSample)
{
    const auto [blockSize, rate] = GetParam();
    PadRig rig (blockSize, rate);
    const auto file = writeLevelWav (juce::File::createTempFile (".wav"), 2048, 0.5f, false, rate);
    auto& player = rig.engine().getPadPlayer (5 * StudioEngine::padsPerChannel + 2);
    ASSERT_TRUE (player.load (rig.engine().getFormatManager(), rig.engine().getPadDiskThread(), file));

    rig.load (3, 0, makeLoop (2.0, { { 0.0, 0.5, 48 } })); // no sounds on channel 3: silent
    rig.command ("playPad", { 3, 0 });
    rig.render();
    rig.command ("playPad", { 5, 2 });
    rig.renderBlocks ((int) (2.2 * rate / blockSize));

    EXPECT_EQ (rig.noteOns (3).at (0).sample, 0);

    // The downbeat is 2.0 s in; the player's interpolator delays its first sound by at most
    // two samples, the block boundary would delay it by up to a block.
    const auto downbeat = (juce::int64) std::llround (2.0 * rate);
    const auto heard = firstSound (rig.left);
    EXPECT_GE (heard, downbeat);
    EXPECT_LE (heard, downbeat + 2);

    player.unload();
    file.deleteFile();
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, AudioPadOnTheDownbeat,
                          ::testing::Values (ClockCase { 375, 48000.0 }, ClockCase { 512, 48000.0 },
                                             ClockCase { 128, 44100.0 }, ClockCase { 1000, 48000.0 },
                                             ClockCase { 37, 48000.0 }),
                          [] (const auto& info) { return std::to_string (info.param.blockSize) + "At" + std::to_string ((int) info.param.rate); });

//==============================================================================
// A pad queued while the bar clock runs (launched while paused, then resumed) starts on the
// next bar's own sample, inside the block that holds it, MIDI and audio alike.
class QueuedPadOnTheBar : public ::testing::TestWithParam<ClockCase> {};

TEST_P (QueuedPadOnTheBar, MidiAndAudioStartOnTheBarsSample)
{
    const auto [blockSize, rate] = GetParam();
    PadRig rig (blockSize, rate);
    const auto file = writeLevelWav (juce::File::createTempFile (".wav"), 2048, 0.5f, false, rate);
    auto& player = rig.engine().getPadPlayer (5 * StudioEngine::padsPerChannel + 2);
    ASSERT_TRUE (player.load (rig.engine().getFormatManager(), rig.engine().getPadDiskThread(), file));

    rig.load (0, 0, makeLoop (2.0, { { 0.0, 0.5, 48 } })); // the running bar; silent (no sounds)
    rig.load (1, 3, makeLoop (1.0, { { 0.0, 0.25, 72 }, { 0.5, 0.75, 74 } }));
    rig.command ("playPad", { 0, 0 });
    rig.renderBlocks ((int) (0.7 * rate / blockSize));

    rig.command ("pauseMidi");
    rig.command ("playPad", { 1, 3 });
    EXPECT_EQ (rig.engine().getStatus(), "Pad 3 (Canal 1) na Fila de Sincronia.");
    rig.command ("playPad", { 5, 2 });
    rig.command ("resumeMidi");
    rig.renderBlocks ((int) (2.6 * rate / blockSize));

    const auto barStart = rig.noteOns (0).at (0).sample;
    const auto nextBar = barStart + (juce::int64) std::llround (2.0 * rate);
    EXPECT_EQ (barStart, 0);

    const auto ons = rig.noteOns (1);
    ASSERT_GE (ons.size(), 2u);
    EXPECT_EQ (ons[0].sample, nextBar);
    EXPECT_EQ (ons[0].data1, 72);
    EXPECT_NEAR ((double) (ons[1].sample - ons[0].sample), 0.5 * rate, 1.0);

    // The player's interpolator delays its first sound by at most two samples.
    const auto heard = firstSound (rig.left);
    EXPECT_GE (heard, nextBar);
    EXPECT_LE (heard, nextBar + 2);

    player.unload();
    file.deleteFile();
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, QueuedPadOnTheBar,
                          ::testing::Values (ClockCase { 64, 48000.0 }, ClockCase { 128, 48000.0 }, ClockCase { 375, 48000.0 },
                                             ClockCase { 512, 48000.0 }, ClockCase { 64, 44100.0 }, ClockCase { 128, 44100.0 },
                                             ClockCase { 375, 44100.0 }, ClockCase { 512, 44100.0 }),
                          [] (const auto& info) { return std::to_string (info.param.blockSize) + "At" + std::to_string ((int) info.param.rate); });

//==============================================================================
struct StopCase
{
    const char* name;
    std::function<void (PadRig&)> setUp; ///< leaves pad 0 of channel 5 playing its audio
    std::function<void (PadRig&)> stop;
};

inline void PrintTo (const StopCase& c, std::ostream* os) { *os << c.name; }

class AudioPadStops : public ::testing::TestWithParam<StopCase> {};

TEST_P (AudioPadStops, ThePlayerFallsSilentWithItsPad)
{
    const auto& c = GetParam();
    PadRig rig;
    const auto file = writeLevelWav (juce::File::createTempFile (".wav"), 2048, 0.5f);
    auto& player = rig.engine().getPadPlayer (5 * StudioEngine::padsPerChannel);
    ASSERT_TRUE (player.load (rig.engine().getFormatManager(), rig.engine().getPadDiskThread(), file));

    c.setUp (rig);
    ASSERT_TRUE (rig.command ("getPadIsPlaying", { 5, 0 }));
    const auto soundingFrom = rig.left.size() - (size_t) rig.numSamples * 4;
    EXPECT_GE (firstSound (rig.left, soundingFrom), 0);

    c.stop (rig);
    rig.render(); // the stop lands within one block
    const auto silentFrom = rig.left.size();
    rig.renderBlocks (40);

    EXPECT_FALSE (rig.command ("getPadIsPlaying", { 5, 0 }));
    EXPECT_FALSE (player.playing.load());
    EXPECT_EQ (firstSound (rig.left, silentFrom, 0.0f), -1);

    player.unload();
    file.deleteFile();
}

void launchAlone (PadRig& r)
{
    r.command ("playPad", { 5, 0 });
    r.renderBlocks (20);
}

INSTANTIATE_TEST_SUITE_P (
    StopPaths, AudioPadStops,
    ::testing::Values (
        StopCase { "StopAllChannels", launchAlone, [] (PadRig& r) { r.command ("stopAllChannels"); } },
        StopCase { "StopPadChannel", launchAlone, [] (PadRig& r) { r.command ("stopPadChannel", { 5 }); } },
        StopCase { "SceneChange",
                   [] (PadRig& r)
                   {
                       // Scene 0: a short loop on channel 0 and the audio pad; scene 1 follows.
                       r.load (0, 0, makeLoop (0.25, { { 0.0, 0.1, 60 } }));
                       r.load (0, 1, makeLoop (2.0, { { 0.0, 0.1, 62 } }));
                       r.command ("playAllChannels");
                       r.renderBlocks (10);
                   },
                   [] (PadRig& r) { r.renderBlocks (30); } }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace ktr
