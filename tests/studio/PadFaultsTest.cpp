#include "tests/studio/PadTestRig.h"
#include "tests/studio/ToneSound.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>

// Mended faults of the pad clock and the pad commands:
//  - a pad whose position lies past its pass length (fraction lowered while playing, a
//    shorter loop swapped into a playing pad, the preview pad joining a longer scene loop)
//    wraps at once instead of firing a stack of notes at sample 0 and losing its phase;
//  - pads stopped by a copy, a new loop or a failed load release their notes as clearing does;
//  - an audio-only pad launched while something plays starts on the downbeat like a MIDI pad.

namespace ktr
{
namespace
{
using test::LoopNote;
using test::makeLoop;
using test::PadRig;

constexpr int channel = 3;

/** A four-beat-per-pass loop: one note on every whole pad-time unit. */
juce::MidiMessageSequence fourNotes()
{
    return makeLoop (4.0, { { 0.0, 0.5, 60 }, { 1.0, 1.5, 61 }, { 2.0, 2.5, 62 }, { 3.0, 3.5, 63 } });
}

struct PastPassCase
{
    const char* name;
    int pad;
    std::function<void (PadRig&)> start;   ///< launches the pad
    std::function<void (PadRig&)> shorten; ///< makes its pass 2.0 while it sits at 3.5
};

inline void PrintTo (const PastPassCase& c, std::ostream* os) { *os << c.name; }

class PadPastItsPass : public ::testing::TestWithParam<PastPassCase> {};

TEST_P (PadPastItsPass, WrapsOnceAndKeepsItsPhase)
{
    const auto& c = GetParam();
    PadRig rig;
    c.start (rig);
    rig.renderBlocks (448); // 3.5 into the pass (128 blocks per unit)

    c.shorten (rig);
    const auto before = rig.noteOns (channel).size();
    const auto wrapBlock = rig.render();

    int onsInWrapBlock = 0;
    for (const auto& e : wrapBlock)
        onsInWrapBlock += e.isNoteOn() ? 1 : 0;

    EXPECT_EQ (onsInWrapBlock, 1); // the new pass's first note, nothing stacked
    ASSERT_EQ (rig.noteOns (channel).size(), before + 1);
    EXPECT_EQ (rig.noteOns (channel).back().sample, 448 * rig.numSamples);

    // The next note comes one unit later, on its exact block.
    rig.renderBlocks (128);
    const auto ons = rig.noteOns (channel);
    ASSERT_EQ (ons.size(), before + 2);
    EXPECT_EQ (ons.back().sample, (448 + 128) * rig.numSamples);
    EXPECT_GE (rig.pads().pad (channel, c.pad).position.load(), 0.0);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, PadPastItsPass,
    ::testing::Values (
        PastPassCase { "FractionLoweredWhilePlaying", 0,
                       [] (PadRig& r) { r.load (channel, 0, fourNotes()); r.command ("playPad", { channel, 0 }); },
                       [] (PadRig& r) { r.command ("setPadRepeatCount", { channel, 0, 0.5 }); } },
        PastPassCase { "ShorterLoopInjected", 0,
                       [] (PadRig& r) { r.load (channel, 0, fourNotes()); r.command ("playPad", { channel, 0 }); },
                       [] (PadRig& r)
                       { r.pads().injectPadLoop (channel, 0, makeLoop (2.0, { { 0.0, 0.5, 60 }, { 1.0, 1.5, 61 } })); } },
        PastPassCase { "PreviewPadJoinsALongerSceneLoop", LivePad::previewPad,
                       [] (PadRig& r)
                       {
                           r.load (channel, 0, fourNotes());
                           r.load (channel, LivePad::previewPad, makeLoop (2.0, { { 0.0, 0.5, 60 }, { 1.0, 1.5, 61 } }));
                           r.command ("playAllChannels");
                       },
                       [] (PadRig& r) { r.command ("playPad", { channel, LivePad::previewPad }); } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct StopCase
{
    const char* name;
    std::function<void (PadRig&)> action;
    bool released;
};

inline void PrintTo (const StopCase& c, std::ostream* os) { *os << c.name; }

class PadStopReleases : public ::testing::TestWithParam<StopCase> {};

// A pad holds a long note on a channel with a sound; after the action the voices must have
// run out (the release tail is short) or, with no action, still sound.
TEST_P (PadStopReleases, TheStoppedPadsNotesEnd)
{
    const auto& c = GetParam();
    PadRig rig;
    {
        const std::lock_guard<std::mutex> hold (rig.engine().getEngineMutex());
        rig.engine().getChannelSynth (channel).addSound (test::makeToneSound (48000.0, 220.0, 8.0, 57, 0.3f));
    }
    rig.load (channel, 0, makeLoop (4.0, { { 0.0, 3.9, 57 } }));
    rig.command ("playPad", { channel, 0 });
    rig.renderBlocks (20);

    auto activeVoices = [&rig]
    {
        int active = 0;
        auto& synth = rig.engine().getChannelSynth (channel);
        for (int v = 0; v < synth.getNumVoices(); ++v)
            active += synth.getVoice (v)->isVoiceActive() ? 1 : 0;
        return active;
    };
    ASSERT_EQ (activeVoices(), 1);

    c.action (rig);
    rig.renderBlocks (150);

    EXPECT_EQ (activeVoices(), c.released ? 0 : 1);
    EXPECT_EQ ((bool) rig.command ("getPadIsPlaying", { channel, 0 }), ! c.released);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, PadStopReleases,
    ::testing::Values (
        StopCase { "NothingDone", [] (PadRig&) {}, false },
        StopCase { "Cleared", [] (PadRig& r) { r.command ("clearPadMidi", { channel, 0 }); }, true },
        StopCase { "CopiedOnto", [] (PadRig& r) { r.command ("copyPadMidi", { 9, 9, channel, 0 }); }, true },
        StopCase { "CopiedOntoItself", [] (PadRig& r) { r.command ("copyPadMidi", { channel, 0, channel, 0 }); }, true },
        StopCase { "NewLoopLoaded", [] (PadRig& r) { r.load (channel, 0, makeLoop (2.0, { { 0.0, 1.0, 40 } })); }, true },
        StopCase { "LoadFailed", [] (PadRig& r) { r.load (channel, 0, juce::MidiMessageSequence()); }, true },
        StopCase { "ChannelStopped", [] (PadRig& r) { r.command ("stopPadChannel", { channel }); }, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PadCopy, CopiesTheLoopAndSettingsButNotTheState)
{
    PadRig rig;
    rig.load (1, 2, makeLoop (2.0, { { 0.0, 0.5, 66 } }));
    rig.command ("setPadOctave", { 1, 2, 2 });
    rig.command ("setPadVolume", { 1, 2, 0.5 });
    rig.command ("setPadRepeatCount", { 1, 2, 3 });
    rig.command ("copyPadMidi", { 1, 2, 8, 40 });

    const auto& target = rig.pads().pad (8, 40);
    EXPECT_EQ (target.octave.load(), 2);
    EXPECT_FLOAT_EQ (target.volume.load(), 0.5f);
    EXPECT_EQ (target.repeatCount.load(), 3);
    EXPECT_DOUBLE_EQ (target.length.load(), 2.0);

    rig.command ("playPad", { 8, 40 });
    rig.render();
    const auto ons = rig.noteOns (8);
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].data1, 66 + 24);
    EXPECT_EQ (ons[0].data2, 50);
}

//==============================================================================
juce::File writeTone (const juce::File& file)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
    juce::AudioBuffer<float> tone (2, 48000);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.25f * (float) std::sin (0.05 * i)), tone.setSample (1, i, tone.getSample (0, i));
    writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    return file;
}

TEST (PadAudioLaunch, AnAudioOnlyPadLaunchedWhileALoopPlaysStartsOnItsDownbeat)
{
    PadRig rig;
    const auto file = writeTone (juce::File::createTempFile (".wav"));
    auto& player = rig.engine().getPadPlayer (5 * StudioEngine::padsPerChannel + 2);
    ASSERT_TRUE (player.load (rig.engine().getFormatManager(), rig.engine().getPadDiskThread(), file));

    rig.load (channel, 0, makeLoop (2.0, { { 0.0, 0.5, 48 } }));
    rig.command ("playPad", { channel, 0 });
    rig.renderBlocks (5);
    rig.command ("playPad", { 5, 2 });
    EXPECT_EQ (rig.engine().getStatus(), "Pad 2 agendado p/ o downbeat do loop (Canal 5).");

    rig.renderBlocks (250); // blocks 0..254: the loop's first pass has not ended
    EXPECT_FALSE (rig.command ("getPadIsPlaying", { 5, 2 }));
    EXPECT_FALSE (player.playing.load());

    rig.render(); // block 255 ends the pass
    EXPECT_TRUE (rig.command ("getPadIsPlaying", { 5, 2 }));
    EXPECT_TRUE (player.playing.load());

    player.unload();
    file.deleteFile();
}
} // namespace
} // namespace ktr
