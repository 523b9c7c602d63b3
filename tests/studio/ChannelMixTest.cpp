#include "tests/studio/StudioTestRig.h"
#include "tests/studio/ToneSound.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <cmath>

// The synth channels' part of the mix law, heard on the outputs: each unmuted channel adds
// its synthesiser x volume into a stereo mix, the mix is scaled by the synth bus volume x 0.8
// and clamped to -1..1, then it reaches outputs 0 and 1 only (a mono device hears the left
// side), while monitored inputs reach every output; everything ends in tanh.

namespace ktr
{
namespace
{
using test::StudioRig;

constexpr int blockSize = 256;
constexpr int channel = 4; // channels 0..3 start muted with their inputs
constexpr int note = 81;   // an octave above the tone's root

/** The same note on a synthesiser of its own: what the channel renders before the mix. */
juce::AudioBuffer<float> referenceChannel (const KTRSound::Ptr& sound)
{
    KTRSynthesiser synth;
    synth.addVoice (new KTRVoice (&synth));
    synth.setCurrentPlaybackSampleRate (48000.0);
    synth.addSound (sound);
    synth.noteOn (channel + 1, note, 100.0f / 127.0f);

    juce::AudioBuffer<float> out (2, blockSize);
    out.clear();
    juce::MidiBuffer none;
    synth.renderNextBlock (out, none, 0, blockSize);
    return out;
}

struct ChannelCase
{
    const char* what;
    float volume;
    float busVolume;
    bool muted;
    int numOutputs;
    bool monitorInput;
};

class ChannelMixTest : public ::testing::TestWithParam<ChannelCase> {};

TEST_P (ChannelMixTest, MixesOntoTheFirstTwoOutputs)
{
    const auto& c = GetParam();
    StudioRig rig;
    rig.engine->setAudioRouting ("Fake In", "Fake Out");

    const auto sound = test::makeToneSound (48000.0, 440.0, 2.0, 69, 0.9f);
    {
        const std::lock_guard<std::mutex> hold (rig.engine->getEngineMutex());
        rig.engine->getChannelSynth (channel).addSound (sound);
    }

    rig.engine->setChannelVolume (channel, c.volume);
    rig.engine->setSynthBusVolume (c.busVolume);
    rig.engine->setChannelMute (channel, c.muted);
    rig.engine->setLiveInputEnabled (c.monitorInput);
    rig.engine->setChannelMute (0, false);
    rig.engine->noteOn (channel, note, 100.0f);
    rig.engine->deliverQueuedLiveMidi(); // sounding from the block's first sample, like the reference

    std::vector<float> input ((size_t) blockSize);
    for (int n = 0; n < blockSize; ++n)
        input[(size_t) n] = static_cast<float> (n % 32 - 16) / 64.0f;

    std::vector<std::vector<float>> outputs ((size_t) c.numOutputs, std::vector<float> ((size_t) blockSize));
    std::vector<float*> outputPointers;
    for (auto& o : outputs)
        outputPointers.push_back (o.data());

    test::renderDirect (*rig.engine, { input.data() }, outputPointers, blockSize);

    const auto reference = referenceChannel (sound);
    const float busGain = c.busVolume * 0.8f;

    for (int k = 0; k < c.numOutputs; ++k)
    {
        for (int n = 0; n < blockSize; ++n)
        {
            float expected = c.monitorInput ? ((input[(size_t) n] * 1.0f) * 1.0f) * 0.75f : 0.0f;

            if (k < 2)
            {
                const float mixed = c.muted ? 0.0f : (0.0f + reference.getSample (k, n) * c.volume) * busGain;
                expected += juce::jlimit (-1.0f, 1.0f, mixed);
            }

            ASSERT_EQ (outputs[(size_t) k][(size_t) n], std::tanh (expected)) << c.what << ": output " << k << ", sample " << n;
        }
    }

    EXPECT_GT (reference.getMagnitude (0, 0, blockSize), 0.1f) << "the reference note sounds";
}

INSTANTIATE_TEST_SUITE_P (Mix, ChannelMixTest, ::testing::Values (
    ChannelCase { "unity", 1.0f, 1.0f, false, 2, false },
    ChannelCase { "channel volume", 0.5f, 1.0f, false, 2, false },
    ChannelCase { "synth bus volume", 1.0f, 0.25f, false, 2, false },
    ChannelCase { "a loud channel is clamped before the soft clip", 6.0f, 1.0f, false, 2, false },
    ChannelCase { "muted", 1.0f, 1.0f, true, 2, false },
    ChannelCase { "mono: the left side only", 1.0f, 1.0f, false, 1, false },
    ChannelCase { "four outputs: 2 and 3 stay silent", 1.0f, 1.0f, false, 4, false },
    ChannelCase { "four outputs: 2 and 3 carry only the input", 0.5f, 1.0f, false, 4, true },
    ChannelCase { "stereo: input and channel add", 0.5f, 0.5f, false, 2, true }));

TEST (ChannelMix, AChannelWithoutSoundsProducesNothing)
{
    StudioRig rig;
    rig.engine->openDesktopAudio();
    rig.engine->setChannelMute (channel, false);
    rig.engine->noteOn (channel, note, 100.0f);

    const auto outputs = rig.renderThroughDevice ({}, blockSize);
    ASSERT_TRUE (rig.rendered);
    EXPECT_EQ (outputs[0], std::vector<float> ((size_t) blockSize, 0.0f));
}

TEST (ChannelMix, NoteOffLetsTheNoteRingOutAndStop)
{
    StudioRig rig;
    rig.engine->openDesktopAudio();
    {
        const std::lock_guard<std::mutex> hold (rig.engine->getEngineMutex());
        rig.engine->getChannelSynth (channel).addSound (test::makeToneSound());
    }

    rig.engine->noteOn (channel, note, 127.0f);
    rig.engine->deliverQueuedLiveMidi();
    auto outputs = rig.renderThroughDevice ({}, blockSize);
    EXPECT_GT (juce::FloatVectorOperations::findMaximum (outputs[0].data(), blockSize), 0.1f);

    rig.engine->noteOff (channel, note);

    // The region's release is 0.4 s: after half a second of blocks nothing sounds.
    for (int b = 0; b < 48000 / 2 / blockSize + 1; ++b)
        outputs = rig.renderThroughDevice ({}, blockSize);

    EXPECT_EQ (outputs[0], std::vector<float> ((size_t) blockSize, 0.0f));
}

class IgnoredChannelTest : public ::testing::TestWithParam<int> {};

TEST_P (IgnoredChannelTest, NotesOnABadChannelDoNothing)
{
    StudioRig rig;
    rig.engine->openDesktopAudio();
    rig.engine->noteOn (GetParam(), note, 100.0f);
    rig.engine->noteOff (GetParam(), note);
    rig.engine->clearChannelSounds (GetParam());
    rig.engine->setChannelMute (GetParam(), false);
    rig.engine->setChannelVolume (GetParam(), 2.0f);

    const auto outputs = rig.renderThroughDevice ({}, blockSize);
    EXPECT_EQ (outputs[0], std::vector<float> ((size_t) blockSize, 0.0f));
}

INSTANTIATE_TEST_SUITE_P (Mix, IgnoredChannelTest, ::testing::Values (-1, 16, 1000));
} // namespace
} // namespace ktr
