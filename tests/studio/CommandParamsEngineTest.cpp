#include "tests/studio/StudioTestRig.h"
#include "tests/studio/ToneSound.h"

#include <gtest/gtest.h>

#include <cmath>

// Non-finite numbers from the page never reach the engine: a command whose number is spelt
// "nan", "inf" or "-inf" (or is a real NaN) plays exactly as the same command with that
// parameter left out, heard on every output sample.

namespace ktr
{
namespace
{
using test::StudioRig;

constexpr int blockSize = 256;
constexpr int channel = 5;
constexpr int note = 69;

struct CommandCase
{
    const char* what;
    const char* name;
    CommandParams withoutNumber; ///< the command with the number left out (its default)
    juce::var nonFinite;         ///< the value appended in its place
};

inline void PrintTo (const CommandCase& c, std::ostream* os) { *os << c.what; }

/** Plays one note on a tone channel after the command and returns the first blocks. */
std::vector<float> playAfter (const CommandCase& c, bool withNonFinite)
{
    StudioRig rig;
    // A clock that stands still: live notes land at the same sample offset in both runs, however
    // long the machine takes between the command and the block.
    rig.engine->setLiveMidiClock ([] { return 1.0; });
    rig.engine->setAudioRouting ("Fake In", "Fake Out");
    {
        const std::lock_guard<std::mutex> hold (rig.engine->getEngineMutex());
        rig.engine->getChannelSynth (channel).addSound (test::makeToneSound (48000.0, 440.0, 2.0, note, 0.5f));
    }
    rig.engine->setChannelMute (channel, false);
    test::passStartupBlocks (*rig.engine);

    auto params = c.withoutNumber;
    if (withNonFinite)
        params.add (c.nonFinite);

    rig.command (c.name, params);
    EXPECT_TRUE (rig.lastHandled) << c.what;

    if (juce::String (c.name) != "noteOn")
        rig.command ("noteOn", { channel, note });

    std::vector<float> heard;
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);

    for (int block = 0; block < 4; ++block)
    {
        test::renderDirect (*rig.engine, {}, { left.data(), right.data() }, blockSize);
        heard.insert (heard.end(), left.begin(), left.end());
        heard.insert (heard.end(), right.begin(), right.end());
    }

    return heard;
}

class NonFiniteCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P (NonFiniteCommandTest, SoundsAsTheDefault)
{
    const auto& c = GetParam();
    const auto expected = playAfter (c, false);
    const auto heard = playAfter (c, true);

    ASSERT_EQ (heard.size(), expected.size());
    float peak = 0.0f;

    for (size_t i = 0; i < heard.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (heard[i])) << c.what << ", sample " << i;
        ASSERT_EQ (heard[i], expected[i]) << c.what << ", sample " << i;
        peak = std::max (peak, std::abs (heard[i]));
    }

    EXPECT_GT (peak, 0.05f) << c.what << ": the note must be heard for the comparison to mean anything";
}

const auto nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P (Dispatcher, NonFiniteCommandTest, ::testing::Values (
    CommandCase { "noteOn velocity nan", "noteOn", { channel, note }, "nan" },
    CommandCase { "noteOn velocity inf", "noteOn", { channel, note }, "inf" },
    CommandCase { "noteOn velocity -inf", "noteOn", { channel, note }, "-inf" },
    CommandCase { "noteOn velocity NaN", "noteOn", { channel, note }, nan },
    CommandCase { "setMidiVolume nan", "setMidiVolume", {}, "nan" },
    CommandCase { "setMidiVolume inf", "setMidiVolume", {}, "inf" },
    CommandCase { "setMidiVolume -inf", "setMidiVolume", {}, "-inf" },
    CommandCase { "setMidiVolume NaN", "setMidiVolume", {}, nan }));
} // namespace
} // namespace ktr
