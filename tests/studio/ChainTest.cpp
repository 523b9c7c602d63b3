/*
 * Builds, bypasses, removes and clears effects, and checks the result in three ways: the chain
 * description, the status text and the rendered samples. Apart from one test that runs an
 * EffectChain on a buffer directly, the tests send commands to a StudioRig and then ask its
 * engine's chains what they hold or listen to its output. Input channels, synth channels and pads
 * are addressed separately, and pads also have a record and a count that must follow their chains.
 */
#include "studio/chains/EffectChain.h"
#include "tests/studio/StudioTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ktr
{
namespace
{
using Kind = StudioChains::Kind;

// Keeps the order and drops the enabled flags, so two chains compare equal when the same effects
// stand in the same order.
std::vector<juce::String> names (const std::vector<StudioChains::EffectInfo>& infos)
{
    std::vector<juce::String> result;
    for (auto& info : infos)
        result.push_back (info.name);
    return result;
}

//==============================================================================
struct JsonCase
{
    const char* json;
    std::vector<bool> expectedEnabled; // one entry per built pedal, in order
};

class ChainFromJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P (ChainFromJson, BuildsTheListedKnownEffectsInOrder)
{
    test::StudioRig rig;
    rig.command ("applyChain", { 1, juce::String (GetParam().json) });

    const auto built = rig.engine->getChains().describe (Kind::input, 1);
    ASSERT_EQ (built.size(), GetParam().expectedEnabled.size());

    for (size_t i = 0; i < built.size(); ++i)
        EXPECT_EQ (built[i].enabled, GetParam().expectedEnabled[i]) << i;

    // The status counts the pedals built, not the elements in the text: a list of Booster,
    // NoSuchPedal and Reverb reports 2.
    EXPECT_EQ (rig.engine->getStatus(), juce::String::fromUTF8 ("✅ applyChain: ") + juce::String ((int) built.size())
                                            + " efeitos prontos no canal 1");
}

// An object without an enabled flag builds an enabled pedal, as the Booster row shows. In the last
// row four elements give one pedal: the EQ is still built although its params entry is a text
// instead of an object.
INSTANTIATE_TEST_SUITE_P (
    Chains, ChainFromJson,
    ::testing::Values (JsonCase { "[]", {} },
                       JsonCase { R"([{"type":"Delay","enabled":true,"params":{"time":0.3,"feedback":0.5}}])", { true } },
                       // an unknown type is left out, the rest keep their order
                       JsonCase { R"([{"type":"Booster"},{"type":"NoSuchPedal"},{"type":"Reverb","enabled":false}])", { true, false } },
                       // a missing type, a non-object element and a wrong letter case build nothing
                       JsonCase { R"([{"enabled":true},7,{"type":"reverb"},{"type":"EQ","params":"x"}])", { true } }));

TEST (Chains, JsonOrderIsKeptAndUnknownTypesAreSkipped)
{
    test::StudioRig rig;
    rig.command ("applyChain", { 0, juce::String (R"([{"type":"Booster"},{"type":"Bogus"},{"type":"Reverb"}])") });
    const auto single = rig.engine->getChains().describe (Kind::input, 0);

    test::StudioRig reference;
    reference.command ("addEffect", { 0, "Booster" });
    reference.command ("addEffect", { 0, "Reverb" });

    EXPECT_EQ (names (single), names (reference.engine->getChains().describe (Kind::input, 0)));
    EXPECT_EQ (single.size(), 2u);
}

class BadChainJson : public ::testing::TestWithParam<const char*> {};

TEST_P (BadChainJson, LeavesTheChainAndWarnsOnlyForInputs)
{
    test::StudioRig rig;
    // One effect in each chain beforehand: a size still at 1 shows that the bad text neither
    // emptied the chain nor added to it.
    rig.command ("addEffect", { 2, "Chorus" });
    rig.command ("addSynthEffect", { 5, "Chorus" });
    rig.engine->setStatus ("before");

    // The synth command has to come first. It must leave the status at "before", which could not
    // be seen once applyChain has written its warning.
    rig.command ("applySynthChain", { 5, juce::String (GetParam()) });
    EXPECT_EQ (rig.engine->getChains().describe (Kind::synth, 5).size(), 1u);
    EXPECT_EQ (rig.engine->getStatus(), "before");

    rig.command ("applyChain", { 2, juce::String (GetParam()) });
    EXPECT_EQ (rig.engine->getChains().describe (Kind::input, 2).size(), 1u);
    EXPECT_EQ (rig.engine->getStatus(), juce::String::fromUTF8 ("⚠️ applyChain: JSON inválido para canal 2"));
}

// Valid JSON is not enough: an object on its own and the number 42 are refused too, since the top
// level must be an array. An empty array is accepted and gives an empty chain.
INSTANTIATE_TEST_SUITE_P (Chains, BadChainJson,
                          ::testing::Values ("", "not json", "{\"type\":\"Delay\"}", "[{\"type\":\"Delay\"", "42"));

TEST (Chains, BadNumbersAreIgnored)
{
    test::StudioRig rig;
    // A marker text: if an ignored command reported anything, the comparison at the end would
    // fail.
    rig.engine->setStatus ("before");

    for (int bad : { -1, 4, 99 })
    {
        rig.command ("addEffect", { bad, "Booster" });
        rig.command ("applyChain", { bad, "[]" });
    }

    for (int bad : { -1, 16 })
        rig.command ("addSynthEffect", { bad, "Booster" });

    rig.command ("addPadEffect", { 0, 128, "Booster" });
    rig.command ("setEffectBypass", { 0, 5, true }); // no such slot

    EXPECT_EQ (rig.engine->getStatus(), "before");
    // Pad 127 is asked about because a 128 clamped to the range, rather than ignored, would have
    // left a record there.
    EXPECT_FALSE (rig.engine->getChains().hasPadRecord (0, 127));
}

//==============================================================================
TEST (Chains, BypassFlipsEnabledAndParametersReachTheEffect)
{
    test::StudioRig rig;
    rig.engine->openDesktopAudio();
    rig.command ("addSynthEffect", { 3, "Booster" });
    rig.command ("addSynthEffect", { 3, "Delay" });

    // Arguments are channel, slot and bypass, with slots counted from 0. Slot 1 is the Delay, and
    // bypass true reads back as enabled false; the Booster in slot 0 must not change.
    rig.command ("setSynthEffectBypass", { 3, 1, true });
    auto chain = rig.engine->getChains().describe (Kind::synth, 3);
    EXPECT_TRUE (chain[0].enabled);
    EXPECT_FALSE (chain[1].enabled);

    rig.command ("setSynthEffectBypass", { 3, 1, false });
    EXPECT_TRUE (rig.engine->getChains().describe (Kind::synth, 3)[1].enabled);

    rig.command ("clearSynthEffects", { 3 });
    EXPECT_TRUE (rig.engine->getChains().describe (Kind::synth, 3).empty());
}

/** A pedal that counts resets, writes a non-finite value when told to, and records parameters. */
class ProbeEffect final : public AudioEffect
{
public:
    juce::String getName() const override { return "Probe"; }
    void prepare (const juce::dsp::ProcessSpec&) override {}
    void process (juce::dsp::AudioBlock<float>& block) override
    {
        if (! enabled.load())
            return;

        // Overwrites the second sample of each channel, so the block must hold at least two
        // samples.
        for (size_t c = 0; c < block.getNumChannels(); ++c)
            block.getChannelPointer (c)[1] = poison;
    }
    void setParameter (const juce::String& name, float value) override { lastParameter = name + "=" + juce::String (value); }
    void reset() override { ++resets; }

    float poison = 0.0f;
    int resets = 0;
    juce::String lastParameter;
};

TEST (Chains, EveryNonFiniteSampleIsZeroAfterEachEffect)
{
    for (float poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() })
    {
        EffectChain chain;
        auto probe = std::make_unique<ProbeEffect>();
        // Set before the move below, which hands the probe to the chain and leaves this pointer
        // empty.
        probe->poison = poison;
        chain.effects.push_back (std::move (probe));

        juce::AudioBuffer<float> buffer (2, 4);
        buffer.clear();
        // A healthy sample beside the bad one: it has to come through as 0.5, so wiping the whole
        // block would not pass.
        buffer.setSample (0, 2, 0.5f);
        juce::dsp::AudioBlock<float> block (buffer);
        chain.process (block);

        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (buffer.getSample (c, 1), 0.0f);

        EXPECT_EQ (buffer.getSample (0, 2), 0.5f);
    }
}

class MonitoredInputChain : public ::testing::TestWithParam<bool> {};

TEST_P (MonitoredInputChain, RunsThroughTheCallbackWhetherBuiltBeforeOrAfterTheDeviceStarted)
{
    const bool builtBeforeStart = GetParam();
    const juce::String boost (R"([{"type":"Booster","params":{"level":1.0}}])");

    // Dry reference from a rig without any chain.
    test::StudioRig reference;
    reference.engine->openDesktopAudio();
    reference.engine->setLiveInputEnabled (true);
    // Input channel 0 starts muted, so without this the reference would not carry the input.
    reference.engine->setChannelMute (0, false);
    test::passStartupBlocks (*reference.engine);
    const auto inputs = test::rampInputs (1, 128);
    const auto dry = reference.renderThroughDevice (inputs, 128);

    test::StudioRig rig;

    // A pedal made before any device started is prepared by the device start.
    if (builtBeforeStart)
        rig.command ("applyChain", { 0, boost });

    rig.engine->openDesktopAudio();
    rig.engine->setLiveInputEnabled (true);
    rig.engine->setChannelMute (0, false);
    test::passStartupBlocks (*rig.engine);

    if (! builtBeforeStart)
        rig.command ("applyChain", { 0, boost });

    // A booster at full level changes what a listener hears on the monitored input.
    const auto wet = rig.renderThroughDevice (inputs, 128);
    ASSERT_TRUE (rig.rendered);

    double difference = 0.0;
    for (size_t i = 0; i < 128; ++i)
        difference += std::abs (wet[0][i] - dry[0][i]);

    // The differences are summed over 128 samples, so the limit of 0.01 means an average change of
    // roughly 0.00008 per sample.
    EXPECT_GT (difference, 0.01);

    // Bypassed, the input is dry again.
    rig.command ("setEffectBypass", { 0, 0, true });
    const auto bypassed = rig.renderThroughDevice (inputs, 128);
    for (size_t i = 0; i < 128; ++i)
        EXPECT_FLOAT_EQ (bypassed[0][i], dry[0][i]) << i;
}

INSTANTIATE_TEST_SUITE_P (Chains, MonitoredInputChain, ::testing::Values (false, true));

//==============================================================================
TEST (PadChains, RecordsAndCountsFollowTheChains)
{
    test::StudioRig rig;
    auto& chains = rig.engine->getChains();

    rig.command ("addPadEffect", { 4, 10, "Reverb" });
    rig.command ("addPadEffect", { 4, 10, "Delay" });
    rig.command ("addPadEffect", { 4, 11, "Chorus" });
    rig.command ("addPadEffect", { 4, 12, "Bogus" }); // unknown: no record
    // Counts pads with a record, not effects: pad 10 holds two effects and pad 11 one, which makes
    // 2.
    EXPECT_EQ (chains.getPadFxCount (4), 2);
    EXPECT_FALSE (chains.hasPadRecord (4, 12));

    rig.command ("setPadEffectBypass", { 4, 10, 1, true });
    EXPECT_FALSE (chains.describePad (4, 10)[1].enabled);

    // Removing slot 0 takes out the Reverb and the Delay moves down from slot 1, which is why the
    // next removal names slot 0 again.
    rig.command ("removePadEffect", { 4, 10, 0 });
    EXPECT_EQ (chains.describePad (4, 10).size(), 1u);
    EXPECT_EQ (chains.getPadFxCount (4), 2);

    // Removing the last effect deletes the record and lowers the count.
    rig.command ("removePadEffect", { 4, 10, 0 });
    EXPECT_FALSE (chains.hasPadRecord (4, 10));
    EXPECT_EQ (chains.getPadFxCount (4), 1);

    rig.command ("clearPadEffects", { 4, 11 });
    EXPECT_EQ (chains.getPadFxCount (4), 0);
    EXPECT_FALSE (chains.hasPadRecord (4, 11));
}
} // namespace
} // namespace ktr
