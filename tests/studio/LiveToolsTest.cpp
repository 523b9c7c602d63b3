/*
 * Drives the metronome, tuner and monitoring controls by named commands, renders through a fake
 * device, and compares samples, readings and stored settings with values worked out here. The
 * metronome tests send their settings and start playback before rendering, so the first rendered
 * sample is also the first sample of the clock. One helper models the click apart from the engine,
 * and others find click starts and pitch in the output. Test inputs are prepared whole and cut
 * into device blocks, so they must be as long as the blocks asked for. The stress test renders on
 * a second thread while commands arrive.
 */
#include "tests/studio/StudioTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

// The metronome, the tuner and the monitoring commands, heard through the fake device at
// 48 kHz in 375-sample blocks.

namespace ktr
{
namespace
{
using test::StudioRig;

// A beat at 120 BPM lasts 24,000 samples, exactly 64 of these blocks, so at that tempo beats start
// on block edges.
constexpr int blockSize = 375;
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;
const float nanValue = std::numeric_limits<float>::quiet_NaN();

/** A rig on a 48 kHz device with 4 inputs and `outputs` active outputs. */
struct LiveRig : StudioRig
{
    // The base class is built first from the driver, so the engine exists by the time the body
    // routes it to the fake device.
    explicit LiveRig (int outputs = 2)
        : StudioRig (driver (outputs))
    {
        engine->setAudioRouting ("Fake In", "Fake Out");
    }

    // Static because it runs while the base class is still being built, before any LiveRig member
    // may be used.
    static test::FakeDriver driver (int outputs)
    {
        test::FakeDriver d;
        d.physicalOutputs = outputs;
        d.allOutputsActive = true;
        d.blockSize = blockSize;
        return d;
    }

    /** Renders whole blocks; each output's samples end to end. */
    std::vector<std::vector<float>> render (int numBlocks, const std::vector<std::vector<float>>& inputs = {})
    {
        std::vector<std::vector<float>> all;

        for (int b = 0; b < numBlocks; ++b)
        {
            std::vector<std::vector<float>> block;

            // Every input must hold at least numBlocks * blockSize samples, as these slices are
            // taken without a range check. Block 2, for example, copies samples 750 to 1124.
            for (std::size_t i = 0; i < inputs.size(); ++i)
                block.emplace_back (inputs[i].begin() + (std::ptrdiff_t) b * blockSize, inputs[i].begin() + (std::ptrdiff_t) (b + 1) * blockSize);

            auto out = renderThroughDevice (block, blockSize);
            // The first pass creates one empty vector per output. Later passes find the size
            // already right, and resize then leaves the gathered samples alone.
            all.resize (out.size());

            for (std::size_t k = 0; k < out.size(); ++k)
                all[k].insert (all[k].end(), out[k].begin(), out[k].end());
        }

        return all;
    }
};

/** The click the metronome must add, sample by sample, for a project started on sample 0. */
std::vector<float> expectedClicks (int numSamples, double bpm, double clicksPerBeat, int beatsPerBar, float gain)
{
    // The vector starts silent and only click spans are written, so the gaps between clicks are
    // checked as silence too.
    std::vector<float> out ((std::size_t) numSamples, 0.0f);
    // Samples between clicks: 120 BPM with 2 clicks per beat gives 0.5 * 48000 / 2 = 12,000. The
    // loop below counts clicks, not beats, so with beatsPerBar at 4 the accent falls on every
    // fourth click, here 48,000 samples apart.
    const double interval = (60.0 / bpm) * rate / clicksPerBeat;
    const int length = (int) (rate * 0.03);

    for (int beat = 0; beat * interval < numSamples; ++beat)
    {
        // A click starts on the first whole sample at or after its exact time. The small
        // subtraction keeps a product such as 24000.0000000001 from being rounded up to 24,001.
        const auto start = (int) std::ceil (beat * interval - 1e-9);
        const double hz = beat % beatsPerBar == 0 ? 1760.0 : 880.0;
        double phase = 0.0;

        for (int j = 0; j < length && start + j < numSamples; ++j)
        {
            // The envelope falls in a straight line from 1 at j = 0 to 1/1440 on the last sample.
            // The phase restarts at zero for each click, so each one opens with a zero sample.
            const auto value = (float) (((double) (length - j) / length) * std::sin (phase) * (double) gain);
            out[(std::size_t) (start + j)] = std::clamp (value, -1.0f, 1.0f);
            phase += hz * 2.0 * pi / rate;
        }
    }

    return out;
}

/** Sample indices where a click starts (a silent stretch of 100 samples or more before it). */
std::vector<int> clickOnsets (const std::vector<float>& samples)
{
    std::vector<int> onsets;
    // Starts above the threshold of 100, so a click at the very beginning still counts although no
    // silence was seen before it.
    int silent = 1000;

    for (int i = 0; i < (int) samples.size(); ++i)
    {
        // A lone zero inside a click does not split it, since only a run of 100 makes the next
        // sound an onset. The closest clicks, 12,000 apart and 1,440 long, leave 10,560 silent
        // samples.
        if (samples[(std::size_t) i] != 0.0f)
        {
            if (silent >= 100)
                onsets.push_back (i - 1); // sin (0) = 0: the click's first sample is the one before
            silent = 0;
        }
        else
            ++silent;
    }

    return onsets;
}

// A tempo and grid with the distance expected between onsets: 240 BPM at one click per beat is
// 0.25 s, or 12,000 samples.
struct ClickCase
{
    const char* name;
    double bpm;
    double clicksPerBeat;
    int spacing;
};

class MetronomeClicks : public ::testing::TestWithParam<ClickCase> {};

// Holds each output against the modelled click, then checks the onsets against plain numbers, so a
// slip in the model's own interval formula would show as well.
TEST_P (MetronomeClicks, FollowTheFormulaOnEveryOutputFromTheFirstSample)
{
    const auto& c = GetParam();
    LiveRig rig (4);
    ASSERT_EQ (rig.device()->numActiveOutputs(), 4);

    rig.command ("setGlobalBPM", { c.bpm });
    rig.command ("setMetronomeGrid", { 4, c.clicksPerBeat });
    rig.command ("setMetronomeEnabled", { true });
    rig.command ("setMetronomeGain", { 0.8 });
    rig.command ("playAllChannels");

    // Long enough for three clicks at a spacing of 24,000 and five at 12,000.
    const int blocks = 160; // 60,000 samples
    const auto out = rig.render (blocks);
    const auto expected = expectedClicks (blocks * blockSize, c.bpm, c.clicksPerBeat, 4, 0.8f);

    for (std::size_t k = 0; k < out.size(); ++k)
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR (out[k][i], expected[i], 2e-6f) << "output " << k << " sample " << i;

    const auto onsets = clickOnsets (out[0]);
    ASSERT_GE (onsets.size(), 2u);
    EXPECT_EQ (onsets[0], 0);
    for (std::size_t i = 1; i < onsets.size(); ++i)
        EXPECT_EQ (onsets[i] - onsets[i - 1], c.spacing);
}

INSTANTIATE_TEST_SUITE_P (LiveTools, MetronomeClicks,
                          ::testing::Values (ClickCase { "oneClickPerBeat", 120.0, 1.0, 24000 }, ClickCase { "twoClicksPerBeat", 120.0, 2.0, 12000 },
                                             ClickCase { "fastTempo", 240.0, 1.0, 12000 }),
                          [] (const auto& info) { return std::string (info.param.name); });

/** Cycles through the zero crossings of a click to measure its pitch. */
double clickHz (const std::vector<float>& samples, int start)
{
    // Two sign changes make one cycle, so over the 0.03 s window the result moves in steps of
    // about 16.7 Hz. A 1760 Hz click gives 105 changes and reads 1750; an 880 Hz click gives 52
    // and reads about 867. The caller's tolerance of 40 Hz covers this.
    int crossings = 0;
    const int length = 1440;

    for (int i = start + 2; i < start + length; ++i)
        if ((samples[(std::size_t) i - 1] < 0.0f) != (samples[(std::size_t) i] < 0.0f))
            ++crossings;

    return crossings / 2.0 / (length / rate);
}

// No tempo is sent, so the click positions rest on the rig starting at 120 BPM. The fifth click
// runs from 48,000 to 49,440, well inside the 60,000 samples rendered.
TEST (LiveTools, TheAccentIs1760HzAndTheOtherBeats880)
{
    LiveRig rig;
    rig.command ("setMetronomeGrid", { 4, 2.0 });
    rig.command ("setMetronomeEnabled", { true });
    rig.command ("playAllChannels");
    const auto out = rig.render (160);

    // Clicks every 12,000 samples, the accent on every fourth.
    for (int click = 0; click < 5; ++click)
        EXPECT_NEAR (clickHz (out[0], click * 12000), click % 4 == 0 ? 1760.0 : 880.0, 40.0) << "click " << click;
}

TEST (LiveTools, BeatCyclesWhileRunningAndIsMinusOneWhenStoppedOrPaused)
{
    LiveRig rig;
    EXPECT_EQ ((int) rig.command ("getMetroBeat"), -1);
    rig.command ("setMetronomeEnabled", { true });
    rig.command ("playAllChannels");

    std::vector<int> beats;
    for (int b = 0; b < 300; ++b) // 112,500 samples: beats 0..4 of 24,000 each
    {
        rig.render (1);
        const int beat = (int) rig.command ("getMetroBeat");
        // The beat is judged at the last sample of the block just rendered. Block 63 ends on
        // sample 23,999 and reads 0, block 64 ends on 24,374 and reads 1, and block 256 wraps from
        // 4 back to 0.
        const int expected = ((b * blockSize + blockSize - 1) / 24000) % 4;
        ASSERT_EQ (beat, expected) << "block " << b;
        // Keeps changes only, so the whole run shrinks to the short list checked after the loop.
        if (beats.empty() || beats.back() != beat)
            beats.push_back (beat);
    }
    EXPECT_EQ (beats, (std::vector<int> { 0, 1, 2, 3, 0 }));

    // The 70 blocks rendered next are 26,250 samples, longer than a beat of 24,000, so silence
    // cannot be just the gap between two clicks.
    rig.engine->getPads().setPaused (true);
    auto out = rig.render (70);
    EXPECT_EQ ((int) rig.command ("getMetroBeat"), -1);
    EXPECT_TRUE (std::all_of (out[0].begin(), out[0].end(), [] (float v) { return v == 0.0f; }));

    // The pause is lifted first, so that the next -1 comes from the stop and not from a pause
    // still in force.
    rig.engine->getPads().setPaused (false);
    rig.command ("stopAllChannels");
    out = rig.render (70);
    EXPECT_EQ ((int) rig.command ("getMetroBeat"), -1);
    EXPECT_TRUE (std::all_of (out[0].begin(), out[0].end(), [] (float v) { return v == 0.0f; }));
}

// The grid values are juce::var, so a case can hand the command an integer or a double.
struct GridCase
{
    const char* name;
    juce::var beatsPerBar, clicksPerBeat;
    int storedBeats;
    float storedClicks;
};

class MetronomeGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P (MetronomeGrid, IsClampedAndRefusesNaN)
{
    LiveRig rig;
    // A known grid goes in first, so that a refused value can be told from a clamped one: the NaN
    // case must keep 2.0 while its beat count of 5 is still taken. The other cases put the limits
    // at 1 to 12 beats and 0.25 to 8 clicks.
    rig.command ("setMetronomeGrid", { 3, 2.0 });
    rig.command ("setMetronomeGrid", { GetParam().beatsPerBar, GetParam().clicksPerBeat });
    EXPECT_EQ (rig.engine->getMetronome().getBeatsPerBar(), GetParam().storedBeats);
    EXPECT_EQ (rig.engine->getMetronome().getClicksPerBeat(), GetParam().storedClicks);
}

INSTANTIATE_TEST_SUITE_P (LiveTools, MetronomeGrid,
                          ::testing::Values (GridCase { "zeroBeats", 0, 1.0, 1, 1.0f }, GridCase { "twentyBeats", 20, 1.0, 12, 1.0f },
                                             GridCase { "tenthOfAClick", 4, 0.1, 4, 0.25f }, GridCase { "manyClicks", 4, 100.0, 4, 8.0f },
                                             GridCase { "nanClicksKeepTheStoredValue", 5, (double) nanValue, 5, 2.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (LiveTools, NaNGainIsRefusedAndTheOutputStaysFinite)
{
    LiveRig rig;
    rig.command ("setMetronomeGain", { 0.3 });
    rig.command ("setMetronomeGain", { (double) nanValue });
    EXPECT_FLOAT_EQ (rig.engine->getMetronome().getGain(), 0.3f);
    rig.command ("setMetronomeGain", { 7.0 });
    EXPECT_FLOAT_EQ (rig.engine->getMetronome().getGain(), 1.0f);
    rig.command ("setMetronomeGain", { -1.0 });
    EXPECT_FLOAT_EQ (rig.engine->getMetronome().getGain(), 0.0f);

    // The clamping checks leave the gain at 0, which would give no onsets to find, so an audible
    // value is set again before the NaN.
    rig.command ("setMetronomeGain", { 0.3 });
    rig.command ("setMetronomeGain", { (double) nanValue });
    rig.command ("setMetronomeGrid", { 4, (double) nanValue });
    rig.command ("setMetronomeEnabled", { true });
    rig.command ("playAllChannels");
    // 52,500 samples hold three clicks at 24,000 apart. A NaN that reached the click interval
    // would upset that spacing.
    const auto out = rig.render (140);
    EXPECT_TRUE (std::all_of (out[0].begin(), out[0].end(), [] (float v) { return std::isfinite (v); }));
    EXPECT_EQ (clickOnsets (out[0]), (std::vector<int> { 0, 24000, 48000 })); // the clock keeps going
}

/** A small signal on input 0 (unmuted), so the mix is not silent and never clips. */
std::vector<std::vector<float>> quietInputs (int numSamples)
{
    // The level of 0.2 leaves room: after the mix's tanh it is about 0.149, so a click of gain 0.5
    // on top stays below full scale.
    std::vector<std::vector<float>> inputs (4, std::vector<float> ((std::size_t) numSamples, 0.0f));
    for (int i = 0; i < numSamples; ++i)
        inputs[0][(std::size_t) i] = 0.2f * (float) std::sin (i * 0.01);
    return inputs;
}

// Two new rigs get the same input and commands except for the click, so subtracting one output
// from the other leaves the click alone. That works only if the click is added after the tanh soft
// clip; added before it, the difference would bend with the input.
TEST (LiveTools, TheMixWithTheClickOffIsTheMixWithItOnLessTheClick)
{
    std::vector<std::vector<std::vector<float>>> outputs;

    for (const bool click : { false, true })
    {
        LiveRig rig;
        rig.command ("play");
        rig.command ("setInputPassthroughEnabled", { true });
        rig.command ("setChannelMute", { 0, false });
        rig.command ("setMetronomeEnabled", { click });
        rig.command ("playAllChannels");
        outputs.push_back (rig.render (70, quietInputs (70 * blockSize)));
    }

    // No command sets the tempo, grid or gain here, so these arguments are the defaults the engine
    // must start with.
    const auto clicks = expectedClicks (70 * blockSize, 120.0, 1.0, 4, 0.5f);
    ASSERT_FALSE (std::all_of (outputs[0][0].begin(), outputs[0][0].end(), [] (float v) { return v == 0.0f; }));

    for (std::size_t k = 0; k < 2; ++k)
        for (std::size_t i = 0; i < clicks.size(); ++i)
            ASSERT_NEAR (outputs[1][k][i] - outputs[0][k][i], clicks[i], 1e-6f) << "output " << k << " sample " << i;
}

//==============================================================================
std::vector<std::vector<float>> sineOnInput (int input, double hz, int numSamples)
{
    std::vector<std::vector<float>> inputs (4, std::vector<float> ((std::size_t) numSamples, 0.0f));
    for (int i = 0; i < numSamples; ++i)
        inputs[(std::size_t) input][(std::size_t) i] = 0.5f * (float) std::sin (2.0 * pi * hz * i / rate);
    return inputs;
}

TEST (LiveTools, TheTunerReadsA440SineWithinOneCent)
{
    LiveRig rig;
    rig.command ("setTunerActive", { true, 1 });
    rig.render (64, sineOnInput (1, 440.0, 64 * blockSize));

    const auto hz = (double) rig.command ("getTunerFrequency");
    // Zero means no pitch was found, and its logarithm would be minus infinity, so it is ruled out
    // first. One cent at 440 Hz is about 0.25 Hz.
    ASSERT_GT (hz, 0.0);
    EXPECT_LT (std::abs (1200.0 * std::log2 (hz / 440.0)), 1.0) << hz;
}

struct SilentTunerCase
{
    const char* name;
    int tunerInput;
    bool noise;
};

class TunerWithoutPitch : public ::testing::TestWithParam<SilentTunerCase> {};

// In the two bad-index cases input 1 still carries a clear 440 Hz sine, so a reading of 0 also
// shows that the tuner did not fall back to that input.
TEST_P (TunerWithoutPitch, ReadsZero)
{
    LiveRig rig;
    auto inputs = sineOnInput (1, 440.0, 64 * blockSize);

    if (GetParam().noise)
    {
        // A fixed seed repeats the same noise on each run, so the result does not vary by chance.
        std::mt19937 random (3);
        std::uniform_real_distribution<float> white (-0.5f, 0.5f);
        for (auto& v : inputs[1])
            v = white (random);
    }

    rig.command ("setTunerActive", { true, GetParam().tunerInput });
    rig.render (64, inputs);
    EXPECT_EQ ((double) rig.command ("getTunerFrequency"), 0.0);
}

INSTANTIATE_TEST_SUITE_P (LiveTools, TunerWithoutPitch,
                          ::testing::Values (SilentTunerCase { "noise", 1, true }, SilentTunerCase { "inputTheDeviceLacks", 6, false },
                                             SilentTunerCase { "negativeInput", -1, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (LiveTools, TheTunedInputIsHeardDryThoughItsChainHoldsAPedal)
{
    const auto inputs = sineOnInput (1, 440.0, 8 * blockSize);
    std::vector<std::vector<std::vector<float>>> outputs;

    for (const bool tuner : { false, true })
    {
        LiveRig rig;
        rig.command ("addEffect", { 1, "Chorus" });
        rig.command ("play");
        rig.command ("setInputPassthroughEnabled", { true });
        rig.command ("setChannelMute", { 1, false });
        rig.command ("setTunerActive", { tuner, 1 });
        outputs.push_back (rig.render (8, inputs));
    }

    bool chainChangedTheSound = false;

    for (std::size_t i = 0; i < inputs[1].size(); ++i)
    {
        // The factors of 1.0f leave the sample unchanged, so a peak of 0.5 becomes tanh (0.375),
        // about 0.358. Any trace of the chorus would break the match.
        const auto dry = std::tanh (((inputs[1][i] * 1.0f) * 1.0f) * 0.75f);
        ASSERT_FLOAT_EQ (outputs[1][0][i], dry) << "sample " << i;
        // Looks at the run without the tuner. If the pedal made no difference there, the dry
        // output above would prove nothing about bypassing it.
        chainChangedTheSound = chainChangedTheSound || std::abs (outputs[0][0][i] - dry) > 1e-4f;
    }

    EXPECT_TRUE (chainChangedTheSound); // without the tuner the pedal is heard
}

TEST (LiveToolsStress, TunerSwitchedOnAThousandTimesWhileAnotherThreadRenders)
{
    LiveRig rig;
    const auto inputs = sineOnInput (1, 440.0, 4 * blockSize);
    std::atomic<bool> done { false };

    std::thread audio ([&] {
        std::vector<float> left ((std::size_t) blockSize), right ((std::size_t) blockSize);
        std::vector<const float*> in { inputs[0].data(), inputs[1].data(), inputs[2].data(), inputs[3].data() };
        int offset = 0;

        while (! done.load())
        {
            // The offset steps through 0, 375 and 750 and then wraps, so each read of 375 samples
            // stays inside the 1,500 prepared.
            for (int k = 0; k < 4; ++k)
                in[(std::size_t) k] = inputs[(std::size_t) k].data() + offset;
            test::renderDirect (*rig.engine, in, { left.data(), right.data() }, blockSize);
            offset = (offset + blockSize) % (3 * blockSize);
        }
    });

    for (int i = 0; i < 1000; ++i)
        rig.command ("setTunerActive", { true, 1 });

    // The flag must be set before the join, or the loop would never end and the join would wait
    // for ever. After it, this thread alone renders.
    done.store (true);
    audio.join();

    // An unbroken sine is needed for the reading: the loop wrapped after 1,125 samples, about 10.3
    // cycles, which put a phase jump in the tuner's input.
    rig.render (64, sineOnInput (1, 440.0, 64 * blockSize));
    EXPECT_NEAR ((double) rig.command ("getTunerFrequency"), 440.0, 1.0);
}

//==============================================================================
struct VolumeCase
{
    const char* name;
    double given;
    float stored;
};

// Volume and gain follow different rules: a volume of 3.0 is kept, while a gain of 2.5 is cut to
// 2.0. Both store NaN as 0.
class MonitoringVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P (MonitoringVolume, NonFiniteIsZeroAndAboveOneIsKept)
{
    LiveRig rig;
    rig.command ("setChannelVolume", { 5, GetParam().given });
    EXPECT_EQ (rig.engine->getMixSettings().volume[5].load(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P (LiveTools, MonitoringVolume,
                          ::testing::Values (VolumeCase { "nan", (double) nanValue, 0.0f },
                                             VolumeCase { "infinity", std::numeric_limits<double>::infinity(), 0.0f },
                                             VolumeCase { "three", 3.0, 3.0f }, VolumeCase { "half", 0.5, 0.5f }),
                          [] (const auto& info) { return std::string (info.param.name); });

class MonitoringGain : public ::testing::TestWithParam<VolumeCase> {};

TEST_P (MonitoringGain, IsClampedToZeroToTwo)
{
    LiveRig rig;
    rig.command ("setInputGain", { 2, GetParam().given });
    EXPECT_EQ (rig.engine->getMixSettings().inputGain[2].load(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P (LiveTools, MonitoringGain,
                          ::testing::Values (VolumeCase { "negative", -1.0, 0.0f }, VolumeCase { "above", 2.5, 2.0f },
                                             VolumeCase { "inside", 1.5, 1.5f }, VolumeCase { "nan", (double) nanValue, 0.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (LiveTools, MonitoringCommandsReachTheMix)
{
    LiveRig rig;
    rig.command ("play");
    EXPECT_TRUE (rig.lastHandled);
    EXPECT_TRUE (rig.engine->getMixSettings().liveInput.load());
    rig.command ("stop");
    EXPECT_FALSE (rig.engine->getMixSettings().liveInput.load());

    rig.command ("setInputPassthroughEnabled", { false });
    EXPECT_FALSE (rig.engine->getMixSettings().inputMonitoring.load());

    rig.command ("setChannelMute", { 0, false });
    EXPECT_FALSE (rig.engine->getMixSettings().muted[0].load());
    rig.command ("setChannelMute", { 16, false }); // outside 0..15: ignored
    rig.command ("setChannelMute", { 7, true });
    EXPECT_TRUE (rig.engine->getMixSettings().muted[7].load());

    // The command counts channels from 0 and the status text from 1, hence 2 here and 3 in the
    // message.
    rig.command ("setActiveInputChannel", { 2 });
    EXPECT_EQ (rig.engine->getStatus(), juce::String::fromUTF8 ("🎛️ Canal de Entrada alterado para: 3"));
    EXPECT_EQ (rig.engine->getActiveInputChannel(), 2);
}

TEST (LiveTools, ChannelLevelReadsTheInputPeaksAndZeroElsewhere)
{
    LiveRig rig;
    rig.command ("play");
    rig.command ("setInputPassthroughEnabled", { true });
    // One block holds about 3.4 cycles of 440 Hz, enough for the signal to reach its peak of 0.5.
    rig.render (1, sineOnInput (1, 440.0, blockSize));

    EXPECT_NEAR ((double) rig.command ("getChannelLevel", { 1 }), 0.5, 0.01);
    EXPECT_EQ ((double) rig.command ("getChannelLevel", { 0 }), 0.0);
    // The device has inputs 0 to 3, so 4 is the first index past the end.
    for (const int outside : { 4, 5, -1, 99 })
        EXPECT_EQ ((double) rig.command ("getChannelLevel", { outside }), 0.0) << outside;
}
} // namespace
} // namespace ktr

namespace ktr
{
namespace
{
TEST (LiveTools, TheClickOnALoudMixIsClampedToFullScale)
{
    LiveRig rig;
    auto inputs = std::vector<std::vector<float>> (4, std::vector<float> ((std::size_t) 8 * blockSize, 0.0f));
    std::fill (inputs[0].begin(), inputs[0].end(), 4.0f); // tanh (3) ~ 0.995 after the soft clip
    rig.command ("play");
    rig.command ("setInputPassthroughEnabled", { true });
    rig.command ("setChannelMute", { 0, false });
    rig.command ("setMetronomeEnabled", { true });
    rig.command ("setMetronomeGain", { 1.0 });
    rig.command ("playAllChannels");
    const auto out = rig.render (8, inputs);

    const auto loudest = *std::max_element (out[0].begin(), out[0].end());
    // The input alone gives at most tanh (3), about 0.995. Exactly 1.0 is reached only when the
    // click is added on top and the sum is clamped.
    EXPECT_EQ (loudest, 1.0f);
    EXPECT_GE (*std::min_element (out[0].begin(), out[0].end()), -1.0f);
}
} // namespace
} // namespace ktr
