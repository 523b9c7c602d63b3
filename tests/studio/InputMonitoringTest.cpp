/*
 * Renders known signals through the engine and compares the outputs sample for sample with a model
 * computed here, then follows the input peaks from block to block. The mix cases list what is set
 * and what should be heard separately, so limits and NaN handling show as a difference between the
 * two. renderThroughDevice plays through the rig's fake device, while renderDirect hands the
 * callback chosen pointers, which allows other input and output counts. Each test builds its own
 * rig, so no mute, gain or peak carries over.
 */
#include "tests/studio/StudioTestRig.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

// The mix law as a listener hears it on the device: each monitored input is
// input x gain x channel volume x 0.75, the inputs add up on every output, and the sum goes
// through tanh. Channels 0..3 share their mute flag and volume with inputs 0..3.

namespace ktr
{
namespace
{
using test::StudioRig;

constexpr int blockSize = 128;
// NaN compares unequal even to itself, so the cases use it only as a setting and write the value
// heard in its place as 0.
const float nanValue = std::numeric_limits<float>::quiet_NaN();

/** What a listener should hear: the same arithmetic, in the same order, in float. */
std::vector<float> expectedOutput (const std::vector<std::vector<float>>& inputs, const std::array<bool, 4>& heard,
                                   const std::array<float, 4>& gains, const std::array<float, 4>& volumes)
{
    std::vector<float> out ((size_t) blockSize, 0.0f);

    // Inputs beyond the fourth are ignored and missing ones add nothing, so the same model serves
    // the two-input tests.
    for (size_t i = 0; i < inputs.size() && i < 4; ++i)
        if (heard[i])
            for (size_t n = 0; n < (size_t) blockSize; ++n)
                out[n] += ((inputs[i][n] * gains[i]) * volumes[i]) * 0.75f;

    // tanh is applied once to the sum, not to each input: two inputs at 1.0 give tanh (1.5), about
    // 0.905, where separate curves would add up to about 1.27.
    for (auto& v : out)
        v = std::tanh (v);

    return out;
}

struct MixCase
{
    const char* what;
    bool liveInput;
    bool monitoring;
    // False leaves the channel as the engine starts it, which is muted; no case mutes a channel
    // explicitly.
    std::array<bool, 4> unmute;     // setChannelMute (i, false) for these
    std::array<float, 4> volume;    // setChannelVolume
    std::array<float, 4> gain;      // setInputGain
    std::array<bool, 4> heard;      // which inputs reach the outputs
    // The order flips here: the settings above list volume before gain, the heard values gain
    // before volume. Swapping two arrays in a case still compiles, as both have the same type.
    std::array<float, 4> heardGain;
    std::array<float, 4> heardVolume;
};

class MixLawTest : public ::testing::TestWithParam<MixCase> {};

TEST_P (MixLawTest, OutputsCarryTheMonitoredInputs)
{
    const auto& c = GetParam();
    StudioRig rig;
    rig.engine->setAudioRouting ("Fake In", "Fake Out");
    ASSERT_NE (rig.device(), nullptr);
    // The cases index inputs 0..3, so the device must really have opened four before any of them
    // means something.
    ASSERT_EQ (rig.device()->numActiveInputs(), 4);

    rig.engine->setLiveInputEnabled (c.liveInput);
    rig.engine->setInputMonitoringEnabled (c.monitoring);

    for (int i = 0; i < 4; ++i)
    {
        if (c.unmute[(size_t) i])
            rig.engine->setChannelMute (i, false);

        rig.engine->setChannelVolume (i, c.volume[(size_t) i]);
        rig.engine->setInputGain (i, c.gain[(size_t) i]);
    }

    const auto inputs = test::rampInputs (4, blockSize);
    const auto outputs = rig.renderThroughDevice (inputs, blockSize);
    ASSERT_TRUE (rig.rendered);
    ASSERT_EQ (outputs.size(), 2u);

    const auto expected = expectedOutput (inputs, c.heard, c.heardGain, c.heardVolume);

    // The comparison is exact, which holds only while the model multiplies and adds in the
    // engine's order; regrouping the factors can change the last bit. ASSERT stops at the first
    // wrong sample instead of reporting up to 256.
    for (size_t k = 0; k < outputs.size(); ++k)
        for (size_t n = 0; n < (size_t) blockSize; ++n)
            ASSERT_EQ (outputs[k][n], expected[n]) << c.what << ": output " << k << ", sample " << n;
}

constexpr std::array<bool, 4> none { false, false, false, false };
constexpr std::array<bool, 4> all { true, true, true, true };
constexpr std::array<float, 4> unity { 1.0f, 1.0f, 1.0f, 1.0f };

// In "gains and volumes multiply", input 0 has volume 0.5 and gain 2.0, so it enters the sum at
// 0.5 x 2.0 x 0.75 = 0.75 of its level; input 1 enters at 1.0 x 0.5 x 0.75 = 0.375.
INSTANTIATE_TEST_SUITE_P (Monitoring, MixLawTest, ::testing::Values (
    MixCase { "inputs start muted: silence", true, true, none, unity, unity, none, unity, unity },
    MixCase { "live input off: silence", false, true, all, unity, unity, none, unity, unity },
    MixCase { "monitoring off: silence", true, false, all, unity, unity, none, unity, unity },
    MixCase { "input 0 alone at unity", true, true, { true, false, false, false }, unity, unity,
              { true, false, false, false }, unity, unity },
    MixCase { "all four inputs add up", true, true, all, unity, unity, all, unity, unity },
    MixCase { "gains and volumes multiply", true, true, all, { 0.5f, 1.0f, 1.5f, 0.25f }, { 2.0f, 0.5f, 1.0f, 1.25f },
              all, { 2.0f, 0.5f, 1.0f, 1.25f }, { 0.5f, 1.0f, 1.5f, 0.25f } },
    MixCase { "a gain beyond 2 is heard as 2, below 0 as 0", true, true, all, unity, { 5.0f, -1.0f, 2.0f, 0.0f },
              all, { 2.0f, 0.0f, 2.0f, 0.0f }, unity },
    MixCase { "a NaN volume is heard as silence, above 1 as given", true, true, all, { nanValue, 3.0f, 1.0f, 0.0f }, unity,
              all, unity, { 0.0f, 3.0f, 1.0f, 0.0f } },
    MixCase { "a NaN gain is heard as silence", true, true, all, unity, { nanValue, 1.0f, 1.0f, 1.0f },
              all, { 0.0f, 1.0f, 1.0f, 1.0f }, unity },
    MixCase { "only the unmuted inputs", true, true, { false, true, false, true }, unity, unity,
              { false, true, false, true }, unity, unity }));

TEST (MixLaw, MutingChannelSilencesItsInputAgain)
{
    StudioRig rig;
    rig.engine->setAudioRouting ("Fake In", "Fake Out");
    rig.engine->setLiveInputEnabled (true);
    rig.engine->setChannelMute (2, false);

    const auto inputs = test::rampInputs (4, blockSize);
    auto heard = rig.renderThroughDevice (inputs, blockSize);
    ASSERT_EQ (heard[0], expectedOutput (inputs, { false, false, true, false }, unity, unity));

    // The same rig has just played input 2, so exact zeros over the next block show that the mute
    // takes hold at once, with no tail or fade.
    rig.engine->setChannelMute (2, true);
    heard = rig.renderThroughDevice (inputs, blockSize);
    EXPECT_EQ (heard[0], std::vector<float> ((size_t) blockSize, 0.0f));
}

// The output-count cases, by direct calls with known buffers: every output the device has
// (mono, stereo, four outputs, a null channel among them) hears the monitored inputs.
struct OutputCase
{
    const char* what;
    int numOutputs;
    int nullOutput; // -1: none
};

class OutputCountTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P (OutputCountTest, EveryOutputHearsTheInputs)
{
    const auto& c = GetParam();
    StudioRig rig;
    rig.engine->setAudioRouting ("Fake In", "Fake Out");
    rig.engine->setLiveInputEnabled (true);
    rig.engine->setChannelMute (0, false);
    rig.engine->setChannelMute (1, false);
    rig.engine->setInputGain (1, 0.5f);

    const auto inputs = test::rampInputs (2, blockSize);
    // 9.0 cannot come out of tanh, which stays within -1..1, so a sample still at 9.0 was never
    // written.
    std::vector<std::vector<float>> outputs ((size_t) c.numOutputs, std::vector<float> ((size_t) blockSize, 9.0f));
    std::vector<float*> outputPointers;

    for (int k = 0; k < c.numOutputs; ++k)
        outputPointers.push_back (k == c.nullOutput ? nullptr : outputs[(size_t) k].data());

    test::renderDirect (*rig.engine, { inputs[0].data(), inputs[1].data() }, outputPointers, blockSize);

    // Only the first two entries count, as two inputs are passed; input 1 adds 0.5 x 0.75 = 0.375
    // of its level.
    const auto expected = expectedOutput (inputs, { true, true, false, false }, { 1.0f, 0.5f, 1.0f, 1.0f }, unity);

    for (int k = 0; k < c.numOutputs; ++k)
    {
        if (k == c.nullOutput)
            EXPECT_EQ (outputs[(size_t) k], std::vector<float> ((size_t) blockSize, 9.0f)) << c.what << ": a null channel is left alone";
        else
            EXPECT_EQ (outputs[(size_t) k], expected) << c.what << ": output " << k;
    }
}

// The null output sits in the middle, so outputs 2 and 3 show that the engine carries on past it.
INSTANTIATE_TEST_SUITE_P (Monitoring, OutputCountTest, ::testing::Values (
    OutputCase { "mono", 1, -1 },
    OutputCase { "stereo", 2, -1 },
    OutputCase { "four outputs", 4, -1 },
    OutputCase { "four outputs, the second null", 4, 1 }));

// Input peaks: the block's largest value when above the stored one, else the stored one x
// 0.95; an input the device lacks decays to 0 below 0.001; nothing moves while monitoring is
// off.
TEST (InputPeaks, RiseAtOnceAndDecayPerBlock)
{
    StudioRig rig;
    rig.engine->setAudioRouting ("Fake In", "Fake Out");
    // No channel is unmuted, yet the peaks rise: they follow the inputs, not what the mix lets
    // through.
    rig.engine->setLiveInputEnabled (true);

    auto block = [] (float value) { return std::vector<float> ((size_t) blockSize, value); };

    std::vector<std::vector<float>> loud { block (0.8f), block (-0.5f), block (0.1f), block (0.0f) };
    rig.renderThroughDevice (loud, blockSize);
    EXPECT_EQ (rig.engine->getInputPeak (0), 0.8f);
    EXPECT_EQ (rig.engine->getInputPeak (1), 0.0f) << "the peak is the largest value, not the largest magnitude";
    EXPECT_EQ (rig.engine->getInputPeak (2), 0.1f);

    // Input 0 falls from 0.8 to 0.76 because 0.2 is lower, input 1 jumps from 0 to 0.3, and input
    // 2 shows the tie: 0.1 is not above the stored 0.1, so it decays to 0.095.
    std::vector<std::vector<float>> quiet { block (0.2f), block (0.3f), block (0.1f), block (0.0f) };
    rig.renderThroughDevice (quiet, blockSize);
    EXPECT_EQ (rig.engine->getInputPeak (0), 0.8f * 0.95f);
    EXPECT_EQ (rig.engine->getInputPeak (1), 0.3f);
    EXPECT_EQ (rig.engine->getInputPeak (2), 0.1f * 0.95f);

    rig.engine->setInputMonitoringEnabled (false);
    // The loud block would lift input 0 from 0.76 back to 0.8 if peaks were still being taken.
    rig.renderThroughDevice (loud, blockSize);
    EXPECT_EQ (rig.engine->getInputPeak (0), 0.8f * 0.95f) << "monitoring off keeps the last values";

    // Indexes just outside 0..3 read as 0.
    EXPECT_EQ (rig.engine->getInputPeak (4), 0.0f);
    EXPECT_EQ (rig.engine->getInputPeak (-1), 0.0f);
}

TEST (InputPeaks, AnInputTheDeviceLacksDecaysToZero)
{
    StudioRig rig;
    rig.engine->setAudioRouting ("Fake In", "Fake Out");
    rig.engine->setLiveInputEnabled (true);

    std::vector<float> one ((size_t) blockSize, 0.002f), left ((size_t) blockSize), right ((size_t) blockSize);
    std::vector<float*> outputs { left.data(), right.data() };
    // Both inputs get the same buffer, so input 1 has a stored peak to lose once it is gone.
    test::renderDirect (*rig.engine, { one.data(), one.data() }, outputs, blockSize);
    ASSERT_EQ (rig.engine->getInputPeak (1), 0.002f);

    // Input 1 is gone (a one-input block): 0.002 -> 0.0019 -> 0.001805 -> at most 0.001 after
    // a dozen blocks, and then 0.
    float expected = 0.002f;
    // The count must stay even for the last check on input 0. Its steady 0.002 ties with the
    // stored peak and decays to 0.0019, then beats that and returns to 0.002, so it alternates and
    // is back at 0.002 after 40 blocks.
    for (int b = 0; b < 40; ++b)
    {
        test::renderDirect (*rig.engine, { one.data() }, outputs, blockSize);
        // The limit is tested on the stored value before it decays: the 14th block leaves about
        // 0.000975, and the 15th turns that into 0.
        expected = expected <= 0.001f ? 0.0f : expected * 0.95f;
        ASSERT_EQ (rig.engine->getInputPeak (1), expected) << "block " << b;
    }

    EXPECT_EQ (rig.engine->getInputPeak (1), 0.0f);
    EXPECT_EQ (rig.engine->getInputPeak (0), 0.002f);
}

TEST (InputPeaks, NoInputsAtAllOnlyDecay)
{
    StudioRig rig;
    rig.engine->setAudioRouting ("Fake In", "Fake Out");
    rig.engine->setLiveInputEnabled (true);
    // Unmuted so that the first block leaves sound in the output buffers; the zeros expected after
    // the second block then prove that the engine overwrites them even with no inputs.
    rig.engine->setChannelMute (0, false);

    std::vector<float> signal ((size_t) blockSize, 0.5f), left ((size_t) blockSize), right ((size_t) blockSize);
    test::renderDirect (*rig.engine, { signal.data() }, { left.data(), right.data() }, blockSize);
    ASSERT_EQ (rig.engine->getInputPeak (0), 0.5f);

    test::renderDirect (*rig.engine, {}, { left.data(), right.data() }, blockSize);
    EXPECT_EQ (rig.engine->getInputPeak (0), 0.5f * 0.95f);
    EXPECT_EQ (left, std::vector<float> ((size_t) blockSize, 0.0f));
}
} // namespace
} // namespace ktr
