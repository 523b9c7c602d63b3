#include "tests/studio/PadTestRig.h"
#include "tests/studio/ToneSound.h"

#include "instruments/ClipPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

// Pad effect chains are heard: an audio pad through its own chain, a MIDI pad's synthesiser
// through the chain of the channel's first playing MIDI pad, and a chain ringing on for 6 s
// after its pad stopped, then silent.

namespace ktr
{
namespace
{
using test::firstSound;
using test::makeLoop;
using test::PadRig;
using test::writeLevelWav;

constexpr int channel = 5;

/** The level before the output's soft clip, summed over a stretch of the first output. */
double energy (const std::vector<float>& audio, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to && i < audio.size(); ++i)
        sum += std::abs (std::atanh (juce::jlimit (-0.999999f, 0.999999f, audio[i])));
    return sum;
}

struct Source
{
    const char* name;
    bool audio; ///< an audio pad, else a MIDI pad playing the channel's synthesiser
};

inline void PrintTo (const Source& s, std::ostream* os) { *os << s.name; }

struct ChainRig : PadRig
{
    ChainRig (const Source& source, bool withBooster)
    {
        if (withBooster)
        {
            command ("addPadEffect", { channel, 0, "Booster" });
            command ("setPadEffectParameter", { channel, 0, 0, "level", 1.0 }); // 6x
        }

        if (source.audio)
        {
            file = writeLevelWav (juce::File::createTempFile (".wav"), 2048, 0.01f);
            player = &engine().getPadPlayer (channel * StudioEngine::padsPerChannel);
            EXPECT_TRUE (player->load (engine().getFormatManager(), engine().getPadDiskThread(), file));
        }
        else
        {
            engine().getChannelSynth (channel).addSound (test::makeToneSound (48000.0, 220.0, 8.0, 57, 0.02f));
            load (channel, 0, makeLoop (2.0, { { 0.0, 1.9, 57, 127, channel + 1 } }));
        }
    }

    ~ChainRig()
    {
        if (player != nullptr)
            player->unload();
        file.deleteFile();
    }

    juce::File file;
    ClipPlayer* player = nullptr;
};

class PadChainHeard : public ::testing::TestWithParam<Source> {};

TEST_P (PadChainHeard, ABoosterOnThePadMakesItSixTimesLouder)
{
    ChainRig dry (GetParam(), false), boosted (GetParam(), true);

    for (auto* rig : { &dry, &boosted })
    {
        rig->command ("playPad", { channel, 0 });
        rig->renderBlocks (100);
    }

    const auto a = energy (dry.left, 2000, 30000), b = energy (boosted.left, 2000, 30000);
    ASSERT_GT (a, 1.0);
    EXPECT_NEAR (b / a, 6.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P (Sources, PadChainHeard, ::testing::Values (Source { "AudioPad", true }, Source { "MidiPad", false }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (PadChainTail, RingsSixSecondsAfterThePadStopsThenFallsSilent)
{
    ChainRig rig (Source { "AudioPad", true }, false);
    rig.command ("addPadEffect", { channel, 0, "Delay" });
    rig.command ("setPadEffectParameter", { channel, 0, 0, "time", 0.2 });     // 300 ms
    rig.command ("setPadEffectParameter", { channel, 0, 0, "feedback", 1.0 }); // 0.95
    rig.command ("setPadEffectParameter", { channel, 0, 0, "level", 1.0 });

    rig.command ("playPad", { channel, 0 });
    rig.renderBlocks (20);
    rig.command ("stopPadChannel", { channel });
    rig.render();
    const auto stopped = rig.left.size(); // the first block without the pad ended here
    rig.renderBlocks (8 * 128);

    const auto tail = (size_t) (6 * 48000);
    EXPECT_GT (energy (rig.left, stopped + tail - 24000, stopped + tail - 375), 0.01); // still ringing at 5.5 s
    EXPECT_EQ (firstSound (rig.left, stopped + tail, 0.0f), -1);                         // silent after 6 s
}
} // namespace
} // namespace ktr
