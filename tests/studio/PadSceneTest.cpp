/*
 * Plays small loops through the pad engine's text commands and checks, to the exact sample, which
 * notes start and when. Each test builds its own PadRig, loads loops, sends commands, renders a
 * counted number of blocks and reads what was collected. The loops use different note numbers, so
 * a note tells which pad sounded. Expected positions count from the rig's first block after its
 * warm-up, so extra rendering ahead of a command shifts them.
 */
#include "tests/studio/PadTestRig.h"

#include <gtest/gtest.h>

#include <ostream>

// Project mode: scenes advance once every MIDI pad of the current scene has completed its
// repeats, in the order the project-loop flag and the loop list give; the preview pad joins a
// running scene in phase.

namespace ktr
{
namespace
{
using test::makeLoop;
using test::PadRig;

constexpr int channel = 4;
// One block is 375 / 48000 s, or 1/128 of pad time, so 0.5 takes 64 blocks or 24000 samples. This
// holds only for PadRig's default block size and rate.
constexpr int blocksPerHalfBeat = 64; // a 0.5 loop at 120 BPM, 375-sample blocks

struct SceneOrderCase
{
    const char* name;
    bool projectLoop;
    const char* loopList;      ///< JSON for "setLoopPads", or empty
    int repeatsOfScene0;
    std::vector<int> notes;    ///< the scene pads' notes in the order they start
    bool finished;
};

inline void PrintTo (const SceneOrderCase& c, std::ostream* os) { *os << c.name; }

class PadSceneOrder : public ::testing::TestWithParam<SceneOrderCase> {};

// Scenes 0 and 2 hold a 0.5 loop (notes 60 and 62), scene 1 is empty.
TEST_P (PadSceneOrder, AdvancesThroughTheScenes)
{
    const auto& c = GetParam();
    PadRig rig;
    rig.load (channel, 0, makeLoop (0.5, { { 0.0, 0.25, 60 } }));
    rig.load (channel, 2, makeLoop (0.5, { { 0.0, 0.25, 62 } }));
    rig.command ("setPadRepeatCount", { channel, 0, c.repeatsOfScene0 });
    rig.command ("setProjectLoopEnabled", { c.projectLoop });
    if (juce::String (c.loopList).isNotEmpty())
        rig.command ("setLoopPads", { c.loopList });

    rig.command ("playAllChannels");
    // Two expected notes give 2 * 64 + 8 = 136 blocks. The 8 spare blocks run past the last pass,
    // so the project end can take effect and a surplus note would show.
    rig.renderBlocks ((int) c.notes.size() * blocksPerHalfBeat + 8);

    const auto ons = rig.noteOns (channel);
    std::vector<int> heard;
    for (const auto& e : ons)
        heard.push_back (e.data1);

    // A looping project has begun one more pass in the spare blocks, so only the expected length
    // is compared. The smaller size keeps the range valid when too few notes sounded, and the
    // shorter list then fails the comparison.
    const std::vector<int> prefix (heard.begin(), heard.begin() + (std::ptrdiff_t) juce::jmin (heard.size(), c.notes.size()));
    EXPECT_EQ (prefix, c.notes);

    // Each scene starts on the block after the previous pass ended.
    for (size_t i = 0; i < juce::jmin (ons.size(), c.notes.size()); ++i)
        EXPECT_EQ (ons[i].sample, (juce::int64) i * blocksPerHalfBeat * rig.numSamples) << "start " << i;

    EXPECT_EQ (rig.pads().getScenes().projectFinished.load(), c.finished);
    EXPECT_EQ (rig.pads().getScenes().projectRunning.load(), ! c.finished);

    if (c.finished)
        EXPECT_EQ (heard.size(), c.notes.size());
}

// With the list [2] playback starts at scene 2 and leaves scene 0 out. With three repeats scene 0
// starts at blocks 0, 64 and 128, and scene 2 at 192.
INSTANTIATE_TEST_SUITE_P (
    Orders, PadSceneOrder,
    ::testing::Values (SceneOrderCase { "LoopOffEndsAfterTheLastScene", false, "", 1, { 60, 62 }, true },
                       SceneOrderCase { "LoopOnGoesRoundForEver", true, "", 1, { 60, 62, 60, 62, 60 }, false },
                       SceneOrderCase { "LoopListOfTwoReplaysIt", true, "[2]", 1, { 62, 62, 62 }, false },
                       SceneOrderCase { "RepeatCountThreeWaitsForTheThirdPass", false, "", 3, { 60, 60, 60, 62 }, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PadScenes, APadLaunchedInProjectModeJoinsAtTheNextSceneChange)
{
    PadRig rig;
    rig.load (channel, 0, makeLoop (0.5, { { 0.0, 0.25, 60 } }));
    rig.load (channel, 2, makeLoop (0.5, { { 0.0, 0.25, 62 } }));
    rig.load (channel + 1, 7, makeLoop (1.0, { { 0.0, 0.25, 77 } }));
    rig.command ("setProjectLoopEnabled", { false });
    rig.command ("playAllChannels");
    EXPECT_EQ (rig.engine().getStatus(), juce::String::fromUTF8 ("▶ Projecto iniciado (cena 0, modo global)."));

    rig.renderBlocks (10);
    rig.command ("playPad", { channel + 1, 7 });
    EXPECT_EQ (rig.engine().getStatus(), "Pad 7 agendado p/ o downbeat da cena (Canal 5).");

    // 10 + 64 blocks pass the scene change at block 64, so the queued pad starts at sample 64 *
    // 375 = 24000.
    rig.renderBlocks (blocksPerHalfBeat);
    const auto joined = rig.noteOns (channel + 1);
    ASSERT_EQ (joined.size(), 1u);
    EXPECT_EQ (joined[0].sample, (juce::int64) blocksPerHalfBeat * rig.numSamples);
}

TEST (PadScenes, ThePreviewPadTakesOverTheScenePadInPhase)
{
    PadRig rig;
    rig.load (channel, 0, makeLoop (2.0, { { 0.0, 0.1, 60 }, { 1.0, 1.1, 61 } }));
    // The note at 0.25 already lies behind the takeover at 0.5. A preview that restarted from zero
    // would sound it at block 64 + 32 = 96, inside the 134 blocks rendered.
    rig.load (channel, 99, makeLoop (2.0, { { 0.25, 0.3, 70 }, { 1.0, 1.1, 71 } }));
    rig.command ("playAllChannels");
    rig.renderBlocks (64); // scene pad at 0.5

    rig.command ("playPad", { channel, 99 });
    EXPECT_EQ (rig.engine().getStatus(), "PREVIEW_PAD injetado em sync perfeito (Modo CANAL)!");
    EXPECT_FALSE (rig.command ("getPadIsPlaying", { channel, 0 }));
    EXPECT_TRUE (rig.command ("getPadIsPlaying", { channel, 99 }));

    rig.renderBlocks (70);
    const auto ons = rig.noteOns (channel);
    ASSERT_EQ (ons.size(), 2u); // the scene pad's downbeat, then the preview pad's beat 1.0 only
    EXPECT_EQ (ons[1].data1, 71);
    EXPECT_EQ (ons[1].sample, 128 * rig.numSamples);
}

TEST (PadScenes, PlayAllChannelsWhilePausedOnlyResumes)
{
    PadRig rig;
    rig.load (channel, 0, makeLoop (0.5, { { 0.0, 0.25, 60 } }));
    rig.load (channel, 2, makeLoop (0.5, { { 0.0, 0.25, 62 } }));
    rig.command ("playAllChannels");
    rig.renderBlocks (70); // scene 2 now
    ASSERT_EQ (rig.command ("getGlobalScenePad"), juce::var (2));

    rig.pads().setPaused (true);
    // Scene 2 would end at block 128 if time still ran, so 200 blocks are ample to show a change.
    rig.renderBlocks (200); // nothing moves while paused
    EXPECT_EQ (rig.command ("getGlobalScenePad"), juce::var (2));

    rig.command ("playAllChannels");
    EXPECT_EQ (rig.engine().getStatus(), juce::String::fromUTF8 ("▶ Projecto retomado."));
    EXPECT_EQ (rig.command ("getGlobalScenePad"), juce::var (2));

    rig.command ("playAllChannels");
    EXPECT_EQ (rig.command ("getGlobalScenePad"), juce::var (0));
}

TEST (PadScenes, StopAllChannelsStopsEverythingAndResetsTheClock)
{
    PadRig rig;
    rig.load (channel, 0, makeLoop (0.5, { { 0.0, 0.25, 60 } }));
    rig.command ("playAllChannels");
    rig.renderBlocks (5);
    rig.command ("stopAllChannels");

    EXPECT_EQ (rig.engine().getStatus(), juce::String::fromUTF8 ("⏹ Projecto parado. Relógio reiniciado."));
    EXPECT_FALSE (rig.command ("getPadIsPlaying", { channel, 0 }));
    EXPECT_FALSE (rig.pads().getScenes().projectRunning.load());
    EXPECT_EQ (rig.pads().pad (channel, 0).loopCount.load(), 0);

    // Drops the note-on from before the stop. A pad still running would start its 0.5 loop again
    // within 64 blocks, well inside the 100.
    rig.events.clear();
    rig.renderBlocks (100);
    EXPECT_TRUE (rig.noteOns (channel).empty());
}
} // namespace
} // namespace ktr
