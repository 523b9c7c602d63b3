/*
 * Checks the effect chains of a track, both by ear and by command. FxRig sends a constant level or
 * a single click through a monitored audio track and returns the left output, while two small
 * pedals inject NaN or record what reaches them. The first tests cover NaN output, a busy effects
 * mutex, preparation at device start, bypass and a refused parameter. The table at the end runs
 * effect commands and compares the size of the track's chain, the size of clip 5's chain and the
 * log with what each command may change.
 */
#include "tests/daw/DawTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ktr
{
namespace
{
using test::DawRig;

/** A pedal that writes NaN over every sample it is given. */
struct NanPedal final : AudioEffect
{
    juce::String getName() const override { return "Nan"; }
    void prepare (const juce::dsp::ProcessSpec&) override {}
    void process (juce::dsp::AudioBlock<float>& block) override
    {
        for (size_t c = 0; c < block.getNumChannels(); ++c)
            for (size_t i = 0; i < block.getNumSamples(); ++i)
                block.setSample ((int) c, (int) i, std::numeric_limits<float>::quiet_NaN());
    }
    void setParameter (const juce::String&, float) override {}
    void reset() override {}
};

/** A pedal that remembers the largest magnitude it received and whether any sample was not
    finite, then scales the block. */
struct ProbePedal final : AudioEffect
{
    explicit ProbePedal (float g) : gain (g) {}
    juce::String getName() const override { return "Probe"; }
    void prepare (const juce::dsp::ProcessSpec&) override {}
    void process (juce::dsp::AudioBlock<float>& block) override
    {
        for (size_t c = 0; c < block.getNumChannels(); ++c)
            for (size_t i = 0; i < block.getNumSamples(); ++i)
            {
                const auto s = block.getSample ((int) c, (int) i);
                // Sticky: one bad sample in any block keeps the flag set for the rest of the test.
                sawNonFinite = sawNonFinite || ! std::isfinite (s);
                // NaN compares false with everything, so it would leave no trace in the maximum.
                // The flag and the maximum therefore have to be read together.
                if (std::isfinite (s))
                    largestIn = std::max (largestIn, std::abs (s));
                block.setSample ((int) c, (int) i, s * gain);
            }
    }
    void setParameter (const juce::String&, float) override {}
    void reset() override {}

    float gain;
    float largestIn = 0.0f;
    bool sawNonFinite = false;
};

/** An audio track that monitors input 0; blocks of a constant input or an impulse. */
struct FxRig
{
    explicit FxRig (std::shared_ptr<DawEngine> e = nullptr) : rig (48000.0, 128)
    {
        // The given engine replaces the rig's own before the first command, so the track below is
        // added to that engine. It has to be prepared by the caller.
        if (e != nullptr)
            rig.engine = std::move (e);
        slot = (int) rig.command ("dawAddAudioTrack", { "fx" });
        rig.command ("dawSetTrackInput", { slot, 0 });
        rig.command ("dawSetTrackMonitoring", { slot, true });
    }

    /** Left output of `blocks` blocks of 128 with the input at `level` (the first sample only
        when impulse). */
    std::vector<float> play (int blocks, float level, bool impulse = false)
    {
        std::vector<float> left;
        for (int b = 0; b < blocks; ++b)
        {
            // One input channel, filled with the level, or with zeros when only the click of the
            // first block is wanted.
            std::vector<std::vector<float>> in (1, std::vector<float> (128, impulse ? 0.0f : level));
            if (impulse && b == 0)
                in[0][0] = level;
            const auto outs = rig.render (128, 2, in);
            // The blocks are joined into one run, so an index in the result is a time: sample 4800
            // is 100 ms at 48 kHz, and 375 blocks of 128 make 48000 samples, one second.
            left.insert (left.end(), outs[0].begin(), outs[0].end());
        }
        return left;
    }

    // Starting later than 0 skips the dry click: from 1 leaves out just that sample, from 4800 the
    // first 100 ms.
    static float peak (const std::vector<float>& s, size_t from = 0)
    {
        float p = 0.0f;
        for (size_t i = from; i < s.size(); ++i)
            p = std::max (p, std::abs (s[i]));
        return p;
    }

    // Looks the slot up at each call, so a test that changes slot is led to the other track.
    DawTrack& track() { return rig.engine->getTracks()[slot]; }

    DawRig rig;
    int slot = -1;
};

TEST (TrackEffects, ANanPedalIsFollowedByZerosAndTheNextPedalReceivesZeros)
{
    FxRig f;
    f.track().appendTrackEffect (std::make_unique<NanPedal>());
    auto probe = std::make_unique<ProbePedal> (1.0f);
    // The track takes over the pedal in the next line; this plain pointer stays usable for reading
    // the results as long as the pedal remains in the chain.
    auto* seen = probe.get();
    f.track().appendTrackEffect (std::move (probe));

    const auto out = f.play (4, 0.5f);
    EXPECT_FALSE (seen->sawNonFinite);
    EXPECT_EQ (seen->largestIn, 0.0f);
    EXPECT_EQ (FxRig::peak (out), 0.0f);
    // peak() cannot see NaN, since std::max keeps the old value when the comparison is false. A
    // run full of NaN would have a peak of 0 as well, so each sample is tested by itself.
    for (auto s : out)
        ASSERT_TRUE (std::isfinite (s));
}

TEST (TrackEffects, ABusyFxMutexPlaysTheBlockDryNotSilent)
{
    FxRig f;
    f.track().appendTrackEffect (std::make_unique<ProbePedal> (0.0f)); // mutes while it runs
    EXPECT_EQ (FxRig::peak (f.play (2, 0.5f)), 0.0f);

    // Held until the end of the test, so neither of the two blocks below gets to run the chain.
    test::MutexHolder command (f.track().getFxMutex());
    const auto dry = f.play (2, 0.5f);
    // The dry level is 0.5 x 1.5 x 0.8 = 0.6 times the default volume. A block that went through
    // the pedal or was dropped would give 0.
    EXPECT_NEAR (FxRig::peak (dry), 0.5f * 1.5f * 0.8f * DawTrack::defaultVolume, 1e-6);
}

TEST (TrackEffects, APedalAddedBeforeAnyDeviceStartIsPreparedWhenItStarts)
{
    auto engine = std::make_shared<DawEngine>(); // never started: device rate 0
    bool handled = false;
    const auto slot = (int) handleDawCommand (*engine, "dawAddAudioTrack", {}, handled);
    handleDawCommand (*engine, "dawAddTrackFx", { slot, "Delay" }, handled);
    EXPECT_EQ (engine->getLastLoadLog(), juce::String::fromUTF8 ("🎛️ FX 'Delay' inserido no slot ") + juce::String (slot) + ".");
    ASSERT_EQ (engine->getTracks()[slot].getNumTrackEffects(), 1);

    // Has to come after the pedal was added, which is the order under test, and before the rig
    // plays. Rate and block size match those FxRig uses.
    engine->prepare (48000.0, 128); // the device start
    FxRig f (engine);
    // The rig adds a track of its own, one slot above the one with the delay. It is removed again
    // so that the delay's track is the only one left to be heard.
    ASSERT_EQ (f.slot, slot + 1);
    handleDawCommand (*engine, "dawRemoveTrack", { f.slot }, handled);
    f.slot = slot;
    handleDawCommand (*engine, "dawSetTrackInput", { slot, 0 }, handled);
    handleDawCommand (*engine, "dawSetTrackMonitoring", { slot, true }, handled);

    // An unprepared pedal leaves the block untouched: only a prepared delay echoes the click.
    const auto out = f.play (375, 0.8f, true); // 1 s
    // The click lies at sample 0, so whatever sounds after 100 ms has to come from the delay.
    EXPECT_GT (FxRig::peak (out, 4800), 0.01f);
}

TEST (TrackEffects, BypassResetsThePedalAndItResumesFromTheResetState)
{
    FxRig f;
    f.rig.command ("dawAddTrackFx", { f.slot, "Delay" });
    f.rig.command ("dawSetTrackFxParam", { f.slot, 0, "level", 1.0 });
    const auto echoes = f.play (375, 0.8f, true);
    // The later checks expect silence, which would prove nothing if this delay had no audible echo
    // to begin with.
    ASSERT_GT (FxRig::peak (echoes, 4800), 0.01f); // the click echoes within a second

    f.play (1, 0.0f);
    f.rig.command ("dawSetTrackFxBypass", { f.slot, 0, true });
    // Bypassing keeps the pedal in the chain, so its index stays valid for the command that
    // switches it on again.
    EXPECT_FALSE (f.track().getNumTrackEffects() == 0);
    const auto bypassed = f.play (375, 0.8f, true);
    EXPECT_NEAR (FxRig::peak (bypassed, 1), 0.0f, 1e-6); // dry: only the click itself

    f.rig.command ("dawSetTrackFxBypass", { f.slot, 0, false });
    // The input is silent now, so any output would be an echo, either of the first click or of the
    // one played during the bypass.
    const auto resumed = f.play (375, 0.0f);
    EXPECT_EQ (FxRig::peak (resumed), 0.0f); // nothing of the old echoes survived the reset
}

TEST (TrackEffects, ANanParameterIsRefusedAndThePedalKeepsSounding)
{
    FxRig f;
    f.rig.command ("dawAddTrackFx", { f.slot, "Booster" });
    // The level before the bad parameter is the reference, so the test needs no knowledge of the
    // gain the Booster starts with.
    const auto before = FxRig::peak (f.play (4, 0.1f));
    f.rig.command ("dawSetTrackFxParam", { f.slot, 0, "gain", std::numeric_limits<double>::quiet_NaN() });
    EXPECT_TRUE (f.rig.engine->getLastLoadLog().contains ("dawSetTrackFxParam"));
    // A NaN that got as far as the output would be heard as zeros, as the first test shows, and
    // the peak would fall to 0.
    EXPECT_NEAR (FxRig::peak (f.play (4, 0.1f)), before, 1e-6);
}

// One command sequence and the state it has to leave behind on slot 0, the rig's track.
struct CommandCase
{
    const char* name;
    std::function<void (FxRig&)> act;
    int trackEffects, clipEffects; // clip 5's chain: -1 none
    const char* log;               // null: untouched
};

class EffectCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P (EffectCommands, ChangeOnlyWhatTheyAddress)
{
    FxRig f;
    f.rig.engine->setLastLoadLog ("before");
    GetParam().act (f);
    EXPECT_EQ (f.track().getNumTrackEffects(), GetParam().trackEffects);
    // -1 stands for no chain at all, which differs from a chain with nothing in it.
    EXPECT_EQ (f.track().getNumClipEffects (5), GetParam().clipEffects);
    EXPECT_EQ (f.rig.engine->getLastLoadLog(), GetParam().log != nullptr ? juce::String::fromUTF8 (GetParam().log) : juce::String ("before"));
    f.play (2, 0.1f); // whatever is left runs
}

using R = FxRig&;
// Forwards to the rig, which keeps the rows of the table short.
auto cmd (R f, const char* name, const CommandParams& params) { return f.rig.command (name, params); }

// Removing and clearing write no log line, so those rows expect the text of the last add: after
// Delay, EQ and the removal of index 0, one effect is left and the log still names EQ. Type names
// are case-sensitive, as "reverb" shows. A clip chain needs no clip with that id; it appears with
// the first effect added and disappears with the last one removed, and parameter or bypass
// commands do not create it.
INSTANTIATE_TEST_SUITE_P (
    EffectCommands, EffectCommands,
    ::testing::Values (
        CommandCase { "addTrackFx", [] (R f) { cmd (f, "dawAddTrackFx", { 0, "Reverb" }); }, 1, -1, "🎛️ FX 'Reverb' inserido no slot 0." },
        CommandCase { "unknownType", [] (R f) { cmd (f, "dawAddTrackFx", { 0, "reverb" }); }, 0, -1, "❌ FX desconhecido: reverb" },
        CommandCase { "inactiveSlot", [] (R f) { cmd (f, "dawAddTrackFx", { 7, "Reverb" }); }, 0, -1, nullptr },
        CommandCase { "slotOutOfRange", [] (R f) { cmd (f, "dawAddTrackFx", { 32, "Reverb" }); cmd (f, "dawClearTrackFx", { -1 }); }, 0, -1, nullptr },
        CommandCase { "removeInRange", [] (R f) { cmd (f, "dawAddTrackFx", { 0, "Delay" }); cmd (f, "dawAddTrackFx", { 0, "EQ" }); cmd (f, "dawRemoveTrackFx", { 0, 0 }); },
                      1, -1, "🎛️ FX 'EQ' inserido no slot 0." },
        CommandCase { "removeOutOfRange", [] (R f) { cmd (f, "dawAddTrackFx", { 0, "Delay" }); cmd (f, "dawRemoveTrackFx", { 0, 1 }); cmd (f, "dawRemoveTrackFx", { 0, -1 }); },
                      1, -1, "🎛️ FX 'Delay' inserido no slot 0." },
        CommandCase { "clearTrackFx", [] (R f) { cmd (f, "dawAddTrackFx", { 0, "Delay" }); cmd (f, "dawAddTrackFx", { 0, "EQ" }); cmd (f, "dawClearTrackFx", { 0 }); },
                      0, -1, "🎛️ FX 'EQ' inserido no slot 0." },
        CommandCase { "paramAndBypassOutOfRange", [] (R f) { cmd (f, "dawSetTrackFxParam", { 0, 3, "mix", 0.5 }); cmd (f, "dawSetTrackFxBypass", { 0, 3, true }); },
                      0, -1, nullptr },
        CommandCase { "addClipFxForAnIdNoClipHasYet", [] (R f) { cmd (f, "dawAddClipFx", { 0, 5, "Reverb" }); cmd (f, "dawAddClipFx", { 0, 5, "Delay" }); },
                      0, 2, "🎛️ FX 'Delay' no clipe 5 (slot 0)." },
        CommandCase { "addClipFxWithoutAClipId", [] (R f) { cmd (f, "dawAddClipFx", { 0 }); cmd (f, "dawAddClipFx", { 0, -1, "Reverb" }); }, 0, -1, nullptr },
        CommandCase { "addClipFxUnknownType", [] (R f) { cmd (f, "dawAddClipFx", { 0, 5, "Nope" }); }, 0, -1, "❌ FX desconhecido: Nope" },
        CommandCase { "removeClipFxMinusOneOnAChainWithEffectsChangesNothing",
                      [] (R f) { cmd (f, "dawAddClipFx", { 0, 5, "Reverb" }); cmd (f, "dawRemoveClipFx", { 0, 5, -1 }); }, 0, 1, "🎛️ FX 'Reverb' no clipe 5 (slot 0)." },
        CommandCase { "removingTheLastClipFxRemovesTheChain",
                      [] (R f) { cmd (f, "dawAddClipFx", { 0, 5, "Reverb" }); cmd (f, "dawRemoveClipFx", { 0, 5, 0 }); }, 0, -1, "🎛️ FX 'Reverb' no clipe 5 (slot 0)." },
        CommandCase { "clearClipFx", [] (R f) { cmd (f, "dawAddClipFx", { 0, 5, "Reverb" }); cmd (f, "dawAddClipFx", { 0, 5, "EQ" }); cmd (f, "dawClearClipFx", { 0, 5 }); },
                      0, -1, "🎛️ FX 'EQ' no clipe 5 (slot 0)." },
        CommandCase { "clipParamAndBypassWithoutAChainCreateNone",
                      [] (R f) { cmd (f, "dawSetClipFxParam", { 0, 5, 0, "mix", 0.5 }); cmd (f, "dawSetClipFxBypass", { 0, 5, 0, true }); }, 0, -1, nullptr },
        CommandCase { "removeTrackDropsEveryPedal",
                      [] (R f) { cmd (f, "dawAddTrackFx", { 0, "Reverb" }); cmd (f, "dawAddClipFx", { 0, 5, "Reverb" }); cmd (f, "dawRemoveTrack", { 0 }); },
                      0, -1, "🎛️ FX 'Reverb' no clipe 5 (slot 0)." }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace ktr
