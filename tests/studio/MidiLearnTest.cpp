#include "tests/studio/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace ktr
{
namespace
{
using juce::MidiMessage;
using Kind = StudioChains::Kind;

TEST (MidiLearn, MappingReportsTheBindingInTheStatus)
{
    test::MidiRig rig;
    rig.command ("mapMidiCC", { 7, "volume", 3, 0, "" });
    EXPECT_EQ (rig.engine->getStatus(), juce::String::fromUTF8 ("🎛️ MIDI Learn: CC 7 -> VOLUME"));

    rig.inject (MidiMessage::controllerEvent (1, 7, 127));
    EXPECT_FLOAT_EQ (rig.engine->getMixSettings().volume[3].load(), 1.0f);
}

struct VolumeCase
{
    int value;
    float volume;
};

class LearntVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P (LearntVolume, FollowsTheControllerAtEveryValue)
{
    test::MidiRig rig;
    rig.command ("mapMidiCC", { 21, "volume", 12 });
    rig.inject (MidiMessage::controllerEvent (1, 21, GetParam().value));
    EXPECT_FLOAT_EQ (rig.engine->getMixSettings().volume[12].load(), GetParam().volume);
    EXPECT_DOUBLE_EQ ((double) rig.command ("getCCValue", { 21 }), (double) GetParam().volume);
}

INSTANTIATE_TEST_SUITE_P (MidiLearn, LearntVolume,
                          ::testing::Values (VolumeCase { 0, 0.0f }, VolumeCase { 1, 1.0f / 127.0f },
                                             VolumeCase { 64, 64.0f / 127.0f }, VolumeCase { 127, 1.0f }));

TEST (MidiLearn, MuteAndBypassToggleOncePerPressFrom65Up)
{
    test::MidiRig rig;
    rig.command ("addEffect", { 1, "Chorus" });
    rig.command ("mapMidiCC", { 30, "mute", 8 });
    rig.command ("mapMidiCC", { 31, "bypass", 1, 0 });

    const auto muted = [&] { return rig.engine->getMixSettings().muted[8].load(); };
    const auto enabled = [&] { return rig.engine->getChains().describe (Kind::input, 1)[0].enabled; };

    // value sequence -> expected state after it: a button sends 127 on press and 0 on release.
    const std::vector<std::pair<int, bool>> presses { { 127, true }, { 0, true }, { 64, true }, { 65, false }, { 0, false }, { 127, true } };

    for (const auto& [value, toggled] : presses)
    {
        rig.inject (MidiMessage::controllerEvent (1, 30, value));
        rig.inject (MidiMessage::controllerEvent (1, 31, value));
        EXPECT_EQ (muted(), toggled) << value;
        EXPECT_EQ (enabled(), ! toggled) << value;
    }
}

TEST (MidiLearn, ParamSetsTheInputEffectParameter)
{
    test::MidiRig rig;
    rig.command ("addEffect", { 0, "Booster" });
    rig.command ("mapMidiCC", { 40, "param", 0, 0, "level" });

    // A learnt knob changes what the monitored input sounds like; compare two knob positions.
    rig.engine->setLiveInputEnabled (true);
    rig.engine->setChannelMute (0, false);
    test::passStartupBlocks (*rig.engine);
    const auto inputs = test::rampInputs (1, 128);

    rig.inject (MidiMessage::controllerEvent (1, 40, 0));
    const auto low = rig.renderThroughDevice (inputs, 128);
    rig.inject (MidiMessage::controllerEvent (1, 40, 127));
    const auto high = rig.renderThroughDevice (inputs, 128);

    double lowEnergy = 0.0, highEnergy = 0.0;
    for (size_t i = 0; i < 128; ++i)
    {
        lowEnergy += (double) low[0][i] * low[0][i];
        highEnergy += (double) high[0][i] * high[0][i];
    }

    EXPECT_GT (highEnergy, lowEnergy * 1.5);
}

struct ConsumeCase
{
    const char* type;
    bool consumed; // neither the hook nor the synthesiser sees it
};

class LearnConsumes : public ::testing::TestWithParam<ConsumeCase> {};

TEST_P (LearnConsumes, PadAndMacroBindingsKeepControllersAndNotesFromThePlayers)
{
    test::MidiRig rig;
    test::RecordingHook hook;
    rig.engine->setExternalMidiHook (&test::RecordingHook::callback, &hook);
    rig.command ("setActiveMidiChannel", { 1 });
    rig.command ("mapMidiCC", { 1000 + 60, GetParam().type, 0, 0 });
    rig.command ("mapMidiCC", { 74, GetParam().type, 0, 0 });

    rig.inject (MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    EXPECT_EQ (rig.heldNotes (1).empty(), GetParam().consumed);
    EXPECT_EQ ((int) rig.command ("getLastReceivedCC"), 1060);

    rig.inject (MidiMessage::controllerEvent (1, 74, 90));
    EXPECT_EQ ((int) rig.command ("getLastReceivedCC"), 74);
    EXPECT_FLOAT_EQ ((float) (double) rig.command ("getCCValue", { 74 }), 90.0f / 127.0f);
    EXPECT_EQ (hook.seen.load(), GetParam().consumed ? 0 : 2);

    rig.engine->setExternalMidiHook (nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P (MidiLearn, LearnConsumes,
                          ::testing::Values (ConsumeCase { "pad", true }, ConsumeCase { "ui_macro", true },
                                             ConsumeCase { "volume", false }, ConsumeCase { "whatever", false }));

TEST (MidiLearn, BindingsNamingNothingDoNothing)
{
    test::MidiRig rig;
    rig.command ("mapMidiCC", { 50, "bypass", 3, 9 });
    rig.command ("mapMidiCC", { 51, "param", 7, 0, "level" });
    rig.command ("mapMidiCC", { 52, "volume", 99 });
    rig.command ("mapMidiCC", { 53, "mute", -4 });

    for (int cc = 50; cc <= 53; ++cc)
        rig.inject (MidiMessage::controllerEvent (1, cc, 127));

    for (int c = 0; c < 16; ++c)
        EXPECT_FLOAT_EQ (rig.engine->getMixSettings().volume[(size_t) c].load(), 1.0f);
}

TEST (MidiLearn, ACcFloodOnTwoThreadsNeverDeadlocksTheChains)
{
    // The bypass toggle used to take the FX mutex again while holding it; a flood of bypass,
    // param and volume controllers from two inputs, with the audio callback and page edits
    // running, must finish and leave the chain working.
    test::MidiRig rig;
    rig.command ("addEffect", { 0, "Chorus" });
    rig.command ("mapMidiCC", { 20, "bypass", 0, 0 });
    rig.command ("mapMidiCC", { 21, "param", 0, 0, "rate" });
    rig.command ("mapMidiCC", { 22, "volume", 2 });
    rig.engine->setLiveInputEnabled (true);

    std::atomic<bool> feeding { true };
    const auto flood = [&] (int offset)
    {
        for (int i = 0; i < 3000; ++i)
            rig.engine->handleIncomingMidiMessage (nullptr, MidiMessage::controllerEvent (1, 20 + (i + offset) % 3, (i * 37) % 128));
    };

    std::thread first (flood, 0), second (flood, 1);
    std::thread audio ([&]
    {
        std::vector<float> in (64), left (64), right (64);
        while (feeding.load())
            test::renderDirect (*rig.engine, { in.data() }, { left.data(), right.data() }, 64);
    });

    for (int i = 0; i < 200; ++i)
        rig.command ("setEffectParameter", { 0, 0, "depth", (float) (i % 10) / 10.0f });

    first.join();
    second.join();
    feeding.store (false);
    audio.join();

    rig.command ("setEffectBypass", { 0, 0, false });
    EXPECT_TRUE (rig.engine->getChains().describe (Kind::input, 0)[0].enabled);
}
} // namespace
} // namespace ktr

namespace ktr
{
namespace
{
TEST (MidiLearn, LookUpsNeverWaitForTheEngineMutex)
{
    // The learn map has its own lock: while another thread holds the engine mutex (as the
    // audio thread does for a whole block), bound and unbound notes and controllers still go
    // through at once, and the block's single try of the engine mutex is never contended by them.
    test::MidiRig rig;
    rig.command ("setActiveMidiChannel", { 0 });
    rig.command ("mapMidiCC", { 22, "volume", 2 });
    rig.command ("mapMidiCC", { 1000 + 61, "pad", 0, 0 });

    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&]
    {
        const std::lock_guard<std::mutex> hold (rig.engine->getEngineMutex());
        held.store (true);
        while (! release.load())
            std::this_thread::yield();
    });

    while (! held.load())
        std::this_thread::yield();

    rig.inject (MidiMessage::controllerEvent (1, 22, 127));
    rig.inject (MidiMessage::controllerEvent (1, 23, 5));
    rig.inject (MidiMessage::noteOn (1, 61, (juce::uint8) 100));
    rig.inject (MidiMessage::noteOn (1, 60, (juce::uint8) 100));

    EXPECT_FLOAT_EQ (rig.engine->getMixSettings().volume[2].load(), 1.0f);

    release.store (true);
    holder.join();

    // The notes were queued without waiting; they reach the synthesiser once the mutex is free.
    EXPECT_EQ (rig.heldNotes (0), std::vector<int> { 60 });
}
} // namespace
} // namespace ktr
