/*
 * Runs engine load jobs directly on the test's own thread and judges them by how many sounds each
 * channel holds afterwards. Channels are given one tone first, so a cleared channel counts 0 and
 * an untouched one still counts 1. The returned value is checked too: void for loads, text for a
 * name the dispatcher knows.
 */
#include "studio/commands/EngineLoadJob.h"

#include "tests/studio/StudioTestRig.h"
#include "tests/studio/ToneSound.h"
#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

// The host's engine-load job, as the router's pool thread runs it.

namespace ktr
{
namespace
{
using test::StudioRig;

// Takes the engine mutex itself, so a caller must not already hold it: a std::mutex cannot be
// locked twice by one thread.
int soundsOn (StudioEngine& engine, int channel)
{
    const std::lock_guard<std::mutex> hold (engine.getEngineMutex());
    return engine.getChannelSynth (channel).getNumSounds();
}

void giveSound (StudioEngine& engine, int channel)
{
    const std::lock_guard<std::mutex> hold (engine.getEngineMutex());
    engine.getChannelSynth (channel).addSound (test::makeToneSound());
}

TEST (EngineLoadJob, LoadSfzSyncWithoutPathClearsTheChannel)
{
    StudioRig rig;
    giveSound (*rig.engine, 3);
    giveSound (*rig.engine, 4);

    const auto result = runEngineLoadJob (*rig.engine, "loadSFZSync", { 3 }, [] { return false; });

    EXPECT_TRUE (result.isVoid());
    EXPECT_EQ (soundsOn (*rig.engine, 3), 0);
    EXPECT_EQ (soundsOn (*rig.engine, 4), 1) << "only the named channel";
}

class BadChannelTest : public ::testing::TestWithParam<int> {};

TEST_P (BadChannelTest, ChangesNothing)
{
    StudioRig rig;
    // With a sound on every channel, a bad index that was clamped or wrapped onto a real one would
    // show as a count other than 1.
    for (int c = 0; c < StudioEngine::numChannels; ++c)
        giveSound (*rig.engine, c);

    for (const auto* name : { "loadSFZ", "loadSFZSync" })
        EXPECT_TRUE (runEngineLoadJob (*rig.engine, name, { GetParam() }, {}).isVoid()) << name;

    for (int c = 0; c < StudioEngine::numChannels; ++c)
        EXPECT_EQ (soundsOn (*rig.engine, c), 1) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P (EngineLoadJob, BadChannelTest, ::testing::Values (-1, 16, 99));

TEST (EngineLoadJob, OtherNamesAreAnsweredByTheDispatcher)
{
    StudioRig rig;
    rig.engine->setStatus ("pronto");

    const auto log = runEngineLoadJob (*rig.engine, "getEngineLog", {}, {});
    EXPECT_TRUE (log.toString().startsWith ("pronto\n\n")) << log.toString();

    // A load whose command has not landed is unknown to the dispatcher: the job answers void.
    EXPECT_TRUE (runEngineLoadJob (*rig.engine, "loadPadAudioFile", { 0, 0, "/tmp/x.wav" }, {}).isVoid());
}
} // namespace
} // namespace ktr
