/*
 * Drives a studio engine on a fake driver block by block and checks what the DAW engine behind it
 * plays and hears. Handing over the studio's device manager both registers the DAW engine for
 * audio and attaches it to that studio. Page commands then switch on the metronome or the tuner,
 * and blocks arrive through renderThroughDevice until the engine detaches. The last test pins the
 * state of an engine that has met no device.
 */
#include "tests/daw/DawTestRig.h"
#include "tests/studio/StudioTestRig.h"

#include <gtest/gtest.h>

#include <cmath>

// The DAW engine on a real device manager, as the second callback after the studio engine:
// attaching, the device's rate reaching the engine and its tuner, and the summed output.

namespace ktr
{
namespace
{
using test::DawRig;
using test::FakeDriver;
using test::StudioRig;

// One channel at half scale. The phase comes from start + i, so blocks asked for with start = b *
// 256 join without a jump, which would otherwise disturb the tuner's reading.
std::vector<std::vector<float>> sineInputs (double frequency, double rate, int n, juce::int64 start)
{
    std::vector<std::vector<float>> inputs (1, std::vector<float> ((size_t) n));
    for (int i = 0; i < n; ++i)
        inputs[0][(size_t) i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) (start + i) / rate);
    return inputs;
}

FakeDriver driverAt (double rate, int blockSize)
{
    FakeDriver driver;
    driver.sampleRate = rate;
    driver.blockSize = blockSize;
    return driver;
}

// At 48 kHz and the default 120 BPM a beat is 24000 samples. The 100 blocks of 256 make 25600
// samples, so clicks fall at 0 and 24000 and the next one, at 48000, is out of reach.
TEST (OnTheDevice, RegistersAfterTheStudioEngineAndAttachesToIt)
{
    StudioRig studio (driverAt (48000.0, 256));
    studio.engine->setAudioRouting ("Fake In", "Fake Out");
    auto daw = std::make_shared<DawEngine>();

    daw->setAudioDeviceManager (&studio.engine->getDeviceManager());

    EXPECT_TRUE (daw->isRegistered());
    EXPECT_EQ (daw->getAttachedStudioEngine(), studio.engine.get());
    EXPECT_EQ (daw->getDeviceRate(), 48000.0);
    EXPECT_EQ (daw->getDeviceBlockSize(), 256);

    bool handled = false;
    handleDawCommand (*daw, "dawSetMetronomeEnabled", { true }, handled);
    handleDawCommand (*daw, "dawSeekBeats", { 0.0 }, handled);
    handleDawCommand (*daw, "dawPlay", {}, handled);

    std::vector<float> left;
    for (int b = 0; b < 100; ++b)
    {
        const auto outs = studio.renderThroughDevice ({}, 256);
        ASSERT_TRUE (studio.rendered);
        left.insert (left.end(), outs[0].begin(), outs[0].end());
    }

    EXPECT_EQ (test::clickOnsets (left), (std::vector<int> { 0, 24000 }));
    EXPECT_EQ (daw->getBlockCount(), 100);

    daw->detachFromStudioEngine();
    daw->detachFromAudioDeviceManager();
    EXPECT_FALSE (daw->isRegistered());
    EXPECT_EQ (daw->getAttachedStudioEngine(), nullptr);

    studio.renderThroughDevice ({}, 256);
    EXPECT_EQ (daw->getBlockCount(), 100) << "no block reaches a detached engine";
}

// Locals are destroyed in reverse order, so second goes before daw; the detach at the end leaves
// daw with no pointer to it.
TEST (OnTheDevice, AttachingTwiceChangesNothingAndAnotherStudioTakesOver)
{
    StudioRig first;
    auto daw = std::make_shared<DawEngine>();
    daw->attachToStudioEngine (first.engine.get());
    daw->attachToStudioEngine (first.engine.get());
    EXPECT_EQ (daw->getAttachedStudioEngine(), first.engine.get());

    StudioRig second;
    daw->attachToStudioEngine (second.engine.get());
    EXPECT_EQ (daw->getAttachedStudioEngine(), second.engine.get());

    // The first studio engine's hook is clear: a message reaches nobody.
    EXPECT_FALSE (first.engine->callExternalMidiHook (juce::MidiMessage::noteOn (1, 60, 1.0f)));

    daw->detachFromStudioEngine();
    daw->detachFromStudioEngine();
    EXPECT_EQ (daw->getAttachedStudioEngine(), nullptr);
}

class TunerAtRate : public ::testing::TestWithParam<double>
{
};

// Feeds whole blocks for just under a second: 172 at 44100 Hz, 187 at 48000 Hz. One cent at 440 Hz
// is about 0.25 Hz.
TEST_P (TunerAtRate, ReadsA440WithinOneCentAtTheDeviceRate)
{
    const auto rate = GetParam();
    StudioRig studio (driverAt (rate, 256));
    studio.engine->setAudioRouting ("Fake In", "Fake Out");
    auto daw = std::make_shared<DawEngine>();
    daw->setAudioDeviceManager (&studio.engine->getDeviceManager());

    bool handled = false;
    handleDawCommand (*daw, "dawSetTunerActive", { true, 0 }, handled);

    ASSERT_NE (studio.device(), nullptr);
    ASSERT_GE (studio.device()->numActiveInputs(), 1);

    for (int b = 0; b < (int) (rate / 256.0); ++b)
        studio.renderThroughDevice (sineInputs (440.0, rate, 256, (juce::int64) b * 256), 256);

    // A tuner that heard nothing answers 0, whose log2 is minus infinity, so the comparison fails
    // instead of passing unnoticed.
    const auto hz = (double) handleDawCommand (*daw, "dawGetTunerFrequency", {}, handled);
    EXPECT_LT (std::abs (1200.0 * std::log2 (hz / 440.0)), 1.0) << hz << " Hz at " << rate;
    EXPECT_EQ (daw->getTunerSampleRate(), rate);

    daw->detachFromAudioDeviceManager();
}

// The cast to int keeps the decimal point out of the test's name, where gtest accepts only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Rates, TunerAtRate, ::testing::Values (44100.0, 48000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param); });

// The loop region is already 0 to 4 beats while the loop is off, and revision 1 is the starting
// count.
TEST (OnTheDevice, DefaultsOfANewEngine)
{
    DawEngine engine;
    auto& t = engine.getTransport();
    EXPECT_EQ (engine.getRevision(), 1);
    EXPECT_EQ (t.getBpm(), 120.0);
    EXPECT_EQ (t.getNumerator(), 4);
    EXPECT_EQ (t.getDenominator(), 4);
    EXPECT_FALSE (t.isLoopEnabled());
    EXPECT_EQ (t.getLoopStart(), 0.0);
    EXPECT_EQ (t.getLoopEnd(), 4.0);
    EXPECT_EQ (t.getState(), 0);
    EXPECT_EQ (engine.getLastLoadLog(), juce::String::fromUTF8 ("Nenhum instrumento carregado ainda."));
    EXPECT_EQ (engine.getSampleRate(), 48000.0);
    EXPECT_FALSE (engine.isRegistered());
}
} // namespace
} // namespace ktr
