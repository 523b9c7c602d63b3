/*
 * Compares the pad engine's two JSON replies, the batch status and a pad's drum grid, with exact
 * text or parsed values. In the status, p holds channel, pad and progress of playing pads, and q
 * holds channel and pad of queued ones. The status tests render a counted number of blocks to
 * reach a known progress, while the grid tests only load a loop and read it back.
 */
#include "tests/studio/PadTestRig.h"

#include "studio/pads/PadLoopEdits.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// The page's batch status of the pad grid and the drum editor's grid text.

namespace ktr
{
namespace
{
using test::makeLoop;
using test::PadRig;

juce::String status (PadRig& rig) { return rig.command ("getBatchPadStatus").toString(); }

TEST (PadBatchStatus, IdleGridIsEmpty)
{
    PadRig rig;
    EXPECT_EQ (status (rig), "{\"s\":0,\"p\":[],\"q\":[]}");
}

TEST (PadBatchStatus, PlayingAndQueuedPadsInGridOrder)
{
    PadRig rig;
    rig.load (9, 2, makeLoop (2.0, { { 0.0, 0.1, 60 } }));
    rig.load (0, 2, makeLoop (4.0, { { 0.0, 0.1, 60 } }));
    rig.command ("playPad", { 9, 2 });
    rig.command ("playPad", { 0, 2 });
    // Launched as 9 then 0, but listed by channel. Both wait in q until a block is rendered.
    EXPECT_EQ (status (rig), "{\"s\":0,\"p\":[],\"q\":[[0,2],[9,2]]}");

    rig.renderBlocks (129); // 128 blocks played: 1.0 of pad time
    EXPECT_EQ (status (rig), "{\"s\":0,\"p\":[[0,2,0.25],[9,2,0.50]],\"q\":[]}");
}

TEST (PadBatchStatus, ProgressCountsRepeatsAndPrintsTwoDecimals)
{
    PadRig rig;
    rig.load (1, 0, makeLoop (2.0, { { 0.0, 0.1, 60 } }));
    rig.command ("setPadRepeatCount", { 1, 0, 4 });
    rig.command ("playPad", { 1, 0 });
    rig.renderBlocks (1 + 2 * 256 + 64); // two passes done, a quarter into the third
    EXPECT_EQ (status (rig), "{\"s\":0,\"p\":[[1,0,0.56]],\"q\":[]}"); // (2 + 0.25) / 4 = 0.5625
}

TEST (PadBatchStatus, PadsBeyondTheRowsInUseAreLeftOut)
{
    PadRig rig;
    ASSERT_EQ (rig.pads().getPadRowCount(), 16);
    rig.load (2, 40, makeLoop (2.0, { { 0.0, 0.1, 60 } }));
    rig.command ("playPad", { 2, 40 });
    rig.renderBlocks (3);
    ASSERT_TRUE (rig.command ("getPadIsPlaying", { 2, 40 }));
    EXPECT_EQ (status (rig), "{\"s\":0,\"p\":[],\"q\":[]}");

    rig.pads().raisePadRowCount (40);
    // Three blocks of a 256-block loop are about 0.01, so the prefix leaves the last digit open.
    EXPECT_TRUE (status (rig).startsWith ("{\"s\":0,\"p\":[[2,40,0.0"));
}

TEST (PadBatchStatus, TheProjectEndIsReportedOnce)
{
    PadRig rig;
    rig.load (0, 0, makeLoop (0.25, { { 0.0, 0.1, 60 } }));
    rig.command ("setProjectLoopEnabled", { false });
    rig.command ("playAllChannels");
    rig.renderBlocks (40);
    ASSERT_FALSE (rig.command ("getPadIsPlaying", { 0, 0 }));

    // Reading the status uses up the end flag, so another status call between the end and this
    // line would take it away.
    EXPECT_EQ (status (rig), "{\"s\":0,\"p\":[],\"q\":[],\"f\":1}");
    EXPECT_EQ (status (rig), "{\"s\":0,\"p\":[],\"q\":[]}");
}

//==============================================================================
struct GridTextCase
{
    const char* name;
    std::function<juce::MidiMessageSequence()> loop; // built per test: no JUCE object in a static table
    int steps;
    juce::String key;
    int step;
    double value;
};

inline void PrintTo (const GridTextCase& c, std::ostream* os) { *os << c.name; }

juce::MidiMessageSequence hits (double end, std::initializer_list<std::pair<double, int>> onsets, int note = 36)
{
    juce::MidiMessageSequence loop;
    for (const auto& [time, velocity] : onsets)
    {
        // The cast picks JUCE's 0 to 127 velocity overload; a plain int would be ambiguous with
        // the float one.
        loop.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) velocity), time);
        loop.addEvent (juce::MidiMessage::noteOff (10, note), time + 0.05);
    }
    loop.addEvent (juce::MidiMessage::endOfTrack(), end);
    loop.sort();
    return loop;
}

class PadGridText : public ::testing::TestWithParam<GridTextCase> {};

TEST_P (PadGridText, StepsAndValues)
{
    const auto& c = GetParam();
    PadRig rig;
    rig.load (5, 3, c.loop());
    const auto parsed = juce::JSON::parse (rig.command ("getPadGridJson", { 5, 3 }).toString());
    // The row lives inside parsed, which must stay in scope while row is used. getArray gives null
    // when the key is absent.
    const auto* row = parsed[juce::Identifier (c.key)].getArray();
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->size(), c.steps);
    EXPECT_NEAR ((double) row->getReference (c.step), c.value, 1e-6);
}

INSTANTIATE_TEST_SUITE_P (
    Grids, PadGridText,
    ::testing::Values (GridTextCase { "OneBar", [] { return hits (2.0, { { 0.0, 127 } }); }, 16, "N36", 0, 1.0 },
                       GridTextCase { "LongLoopCapped", [] { return hits (40.0, { { 0.5, 127 } }); }, 256, "N36", 4, 1.0 },
                       GridTextCase { "LaterHitOnTheStepWins", [] { return hits (2.0, { { 1.0, 127 }, { 1.03, 64 } }); }, 16, "N36", 8, 64.0 / 127.0 },
                       GridTextCase { "ShortLoopGetsSixteen", [] { return hits (0.0, { { 0.0, 127 } }); }, 16, "N36", 0, 1.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// An unloaded pad, a loop without notes, channel 16 and pad 128 all answer with empty text, not
// with an empty JSON object.
TEST (PadGridText, NoHitGivesEmptyText)
{
    PadRig rig;
    EXPECT_EQ (rig.command ("getPadGridJson", { 5, 3 }).toString(), "");
    rig.load (5, 4, makeLoop (2.0, {}));
    EXPECT_EQ (rig.command ("getPadGridJson", { 5, 4 }).toString(), "");
    EXPECT_EQ (rig.command ("getPadGridJson", { 16, 3 }).toString(), "");
    EXPECT_EQ (rig.command ("getPadGridJson", { 5, 128 }).toString(), "");
}
} // namespace
} // namespace ktr
