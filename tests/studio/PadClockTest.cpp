#include "tests/studio/PadTestRig.h"

#include <gtest/gtest.h>

#include <ostream>

// Quantised launch and the loop clock, on the fake device at 48 kHz. With 375-sample blocks at
// 120 BPM one block is exactly 1/128 of pad time, so a 4/4 bar (2.0) is 256 blocks and sample
// positions are exact.

namespace ktr
{
namespace
{
using test::LoopNote;
using test::makeLoop;
using test::PadRig;

constexpr int barSamples120 = 96000;

TEST (PadLaunch, AQueuedPadStartsInTheNextBlockWhenNothingPlays)
{
    PadRig rig;
    rig.load (5, 3, makeLoop (2.0, { { 0.0, 0.25, 64 } }));

    rig.command ("playPad", { 5, 3, "ignored" });
    EXPECT_TRUE (rig.command ("getPadIsQueued", { 5, 3 }));
    EXPECT_EQ (rig.engine().getStatus(), "Pad 3 (Canal 5) na Fila de Sincronia.");

    const auto first = rig.render();
    ASSERT_EQ (first.size(), 1u);
    EXPECT_EQ (first[0].sample, 0);
    EXPECT_EQ (first[0].status, 0x90);
    EXPECT_EQ (first[0].data1, 64);
    EXPECT_TRUE (rig.command ("getPadIsPlaying", { 5, 3 }));
    EXPECT_FALSE (rig.command ("getPadIsQueued", { 5, 3 }));
}

TEST (PadLaunch, APendingPadStartsExactlyOnTheDownbeatOfTheLongestLoop)
{
    PadRig rig;
    rig.load (4, 0, makeLoop (2.0, { { 0.0, 0.5, 48 } }));
    rig.load (6, 1, makeLoop (1.0, { { 0.0, 0.25, 72 } }));

    rig.command ("playPad", { 4, 0 });
    rig.renderBlocks (10);
    rig.command ("playPad", { 6, 1 });
    EXPECT_EQ (rig.engine().getStatus(), "Pad 1 agendado p/ o downbeat do loop (Canal 6).");
    EXPECT_FALSE (rig.command ("getPadIsQueued", { 6, 1 })); // pending, not queued

    rig.renderBlocks (2 * 256);

    const auto pending = rig.noteOns (6);
    ASSERT_FALSE (pending.empty());
    EXPECT_EQ (pending[0].sample, barSamples120);
    ASSERT_GE (pending.size(), 2u);
    EXPECT_EQ (pending[1].sample, barSamples120 + barSamples120 / 2); // its own 1.0 loop
}

TEST (PadLaunch, TwoPadsOfOneChannelQueuedForOneBarLeaveTheHigherPlaying)
{
    PadRig rig;
    rig.load (2, 4, makeLoop (2.0, { { 0.0, 0.25, 50 } }));
    rig.load (2, 9, makeLoop (2.0, { { 0.0, 0.25, 59 } }));

    rig.command ("playPad", { 2, 9 });
    rig.command ("playPad", { 2, 4 });
    rig.render();

    EXPECT_TRUE (rig.command ("getPadIsPlaying", { 2, 9 }));
    EXPECT_FALSE (rig.command ("getPadIsPlaying", { 2, 4 }));
    const auto ons = rig.noteOns (2);
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].data1, 59);
}

//==============================================================================
struct WrapCase
{
    const char* name;
    double bpm;
    int blocksPerBar;
    int bars;
};

inline void PrintTo (const WrapCase& c, std::ostream* os) { *os << c.name; }

// Every pass of a one-bar loop starts on a block boundary, bar after bar: the downbeat note in
// block k x blocksPerBar at offset 0 and the off-beat note exactly a quarter bar later.
void expectWrapsWithoutDrift (const WrapCase& c)
{
    PadRig rig;
    rig.command ("setGlobalBPM", { c.bpm });
    rig.render(); // the idle clock takes the new bar length
    rig.events.clear();
    rig.blocksRendered = 0;
    rig.load (7, 2, makeLoop (2.0, { { 0.0, 0.25, 36 }, { 0.5, 0.75, 38 } }));
    rig.command ("playPad", { 7, 2 });

    rig.renderBlocks (c.bars * c.blocksPerBar);

    const auto ons = rig.noteOns (7);
    ASSERT_EQ ((int) ons.size(), 2 * c.bars);

    const auto barSamples = (juce::int64) c.blocksPerBar * rig.numSamples;
    int wrong = 0;

    for (int bar = 0; bar < c.bars; ++bar)
    {
        const auto& down = ons[(size_t) (2 * bar)];
        const auto& off = ons[(size_t) (2 * bar + 1)];
        if (down.sample != bar * barSamples || down.data1 != 36 || off.sample != bar * barSamples + barSamples / 4)
            ++wrong;
    }

    EXPECT_EQ (wrong, 0);
    EXPECT_EQ (rig.pads().pad (7, 2).loopCount.load(), c.bars);
}

class PadLoopWrap : public ::testing::TestWithParam<WrapCase> {};
TEST_P (PadLoopWrap, WrapsOnTheBarWithoutDrift) { expectWrapsWithoutDrift (GetParam()); }

INSTANTIATE_TEST_SUITE_P (Tempos, PadLoopWrap,
                          ::testing::Values (WrapCase { "At120", 120.0, 256, 8 },
                                             WrapCase { "At60", 60.0, 512, 4 }),
                          [] (const auto& info) { return std::string (info.param.name); });

class PadLoopWrapSlow : public ::testing::TestWithParam<WrapCase> {};
TEST_P (PadLoopWrapSlow, WrapsOnTheBarWithoutDrift) { expectWrapsWithoutDrift (GetParam()); }

INSTANTIATE_TEST_SUITE_P (ThousandBars, PadLoopWrapSlow,
                          ::testing::Values (WrapCase { "At120", 120.0, 256, 1000 },
                                             WrapCase { "At60", 60.0, 512, 1000 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// 500-sample blocks: a block is not a whole share of the bar, so events land inside blocks.
// Event times sit half a sample past a sample boundary, so each lands on one exact sample.
TEST (PadLoopOffsets, EventsLandOnTheirSampleInsideBlocksOnEveryPass)
{
    PadRig rig (500);
    const std::vector<juce::int64> targets { 0, 12480, 24250, 47999, 60001, 95499 };

    std::vector<LoopNote> notes;
    for (size_t i = 0; i < targets.size(); ++i)
    {
        const auto t = i == 0 ? 0.0 : ((double) targets[i] + 0.5) / 48000.0;
        notes.push_back ({ t, t + 0.001, 40 + (int) i });
    }

    rig.load (9, 0, makeLoop (2.0, notes));
    rig.command ("playPad", { 9, 0 });
    rig.renderBlocks (3 * 192); // three bars of 96000 samples

    const auto ons = rig.noteOns (9);
    ASSERT_EQ (ons.size(), 3 * targets.size());

    for (size_t i = 0; i < ons.size(); ++i)
    {
        const auto pass = (juce::int64) (i / targets.size());
        EXPECT_EQ (ons[i].sample, pass * barSamples120 + targets[i % targets.size()]) << "event " << i;
        EXPECT_EQ (ons[i].data1, 40 + (int) (i % targets.size()));
    }

    // Note-offs land on their own sample too (the loop's 1 ms notes).
    for (const auto& e : rig.events)
        if (e.isNoteOff() && e.data1 == 41)
        {
            EXPECT_EQ (e.sample % barSamples120, (juce::int64) ((12480.5 / 48000.0 + 0.001) * 48000.0));
            break;
        }
}
} // namespace
} // namespace ktr
