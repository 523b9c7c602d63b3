// The echo comes back at the set time, repeats decay by the feedback, a time change glides
// without a click; the reverb leaves a tail that grows with its "time".

#include "tests/effects/PedalTestSupport.h"

#include "tests/support/JucePrinters.h"

namespace
{
using namespace ktr;
using namespace ktr::test;

/** Indices of the samples of channel 0 whose magnitude exceeds threshold. */
std::vector<int> peaks (const juce::AudioBuffer<float>& b, float threshold)
{
    std::vector<int> at;

    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > threshold)
            at.push_back (i);

    return at;
}

struct EchoTime
{
    float control;
    int delaySamples; // 1500 ms x control at 48 kHz
};

TEST (DelayEcho, AnImpulseComesBackOnceAtTheSetTime)
{
    const EchoTime times[] = { { 0.1f, 7200 }, { 0.25f, 18000 }, { 0.5f, 36000 }, { 0.0f, 1 } };

    for (auto twin : { false, true })
        for (const auto& t : times)
        {
            const PedalCase c { "Delay", twin };
            SCOPED_TRACE (c.className() + " time " + juce::String (t.control));
            auto pedal = pedalWith (c, { { "time", t.control }, { "feedback", 0.0f }, { "level", 1.0f } });
            auto buffer = impulseSignal (c.chainChannels(), 40000);
            render (*pedal, buffer);

            // The delay in samples is worked out in 32-bit floats, a few ten-thousandths of a
            // sample off the exact figure; the echo's interpolation shows that as a whisper on
            // its neighbours.
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            {
                EXPECT_FLOAT_EQ (buffer.getSample (ch, 0), 1.0f) << "the dry impulse passes at full level";
                EXPECT_NEAR (buffer.getSample (ch, t.delaySamples), 1.0f, 1.0e-3f);
            }

            EXPECT_EQ (peaks (buffer, 1.0e-2f), (std::vector<int> { 0, t.delaySamples }));
        }
}

TEST (DelayEcho, RepeatsDecayByTheFeedbackEachTime)
{
    for (auto twin : { false, true })
    {
        const PedalCase c { "Delay", twin };
        auto pedal = pedalWith (c, { { "time", 0.01f }, { "feedback", 0.5f }, { "level", 0.8f } }); // 720 samples
        auto buffer = impulseSignal (c.chainChannels(), 3000);
        render (*pedal, buffer);

        const auto feedback = 0.95f * 0.5f;
        auto expected = 0.8f;

        for (int k = 1; k <= 4; ++k, expected *= feedback)
            EXPECT_NEAR (buffer.getSample (0, 720 * k), expected, 1.0e-3f) << c.className() << " repeat " << k;
    }
}

TEST (DelayEcho, FeedbackAboveTheRangeStillDies)
{
    auto pedal = pedalWith ({ "Delay", false }, { { "time", 0.01f }, { "feedback", 50.0f }, { "level", 1.0f } });
    auto buffer = impulseSignal (1, 480000);
    render (*pedal, buffer);

    EXPECT_LT (buffer.getMagnitude (0, 480000 - 4800, 4800), 1.0e-3f);
}

TEST (DelayGlide, ChangingTheTimeGlidesWithoutAJump)
{
    // A slow 2 Hz tone: jumping the read position from 400 to 800 ms at once would step the echo
    // by about 0.4 between two samples; a glide of 0.2% of the way per sample moves it at most
    // 38 samples per sample, a step of a few thousandths.
    constexpr double slowHz = 2.0;

    for (auto twin : { false, true })
    {
        const PedalCase c { "Delay", twin };
        SCOPED_TRACE (c.className().toStdString());
        auto pedal = pedalWith (c, { { "feedback", 0.0f }, { "level", 1.0f } }); // 400 ms

        auto buffer = sineSignal (c.chainChannels(), 72000, slowHz, 0.4f);
        render (*pedal, buffer, { 48000, 512 });
        pedal->setParameter ("time", 800.0f / 1500.0f);

        juce::AudioBuffer<float> dry (c.chainChannels(), 24000);
        for (int ch = 0; ch < dry.getNumChannels(); ++ch)
            for (int i = 0; i < dry.getNumSamples(); ++i)
                dry.setSample (ch, i, 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * slowHz * (i + 72000) / testRate));

        auto gliding = dry;
        render (*pedal, gliding);

        float worstStep = 0.0f;
        for (int i = 1; i < gliding.getNumSamples(); ++i)
        {
            const auto wetNow = gliding.getSample (0, i) - dry.getSample (0, i);
            const auto wetBefore = gliding.getSample (0, i - 1) - dry.getSample (0, i - 1);
            worstStep = juce::jmax (worstStep, std::abs (wetNow - wetBefore));
        }

        EXPECT_LT (worstStep, 0.01f);

        // Once arrived (within 0.1 samples of the target), an impulse comes back 800 ms later.
        juce::AudioBuffer<float> silence (c.chainChannels(), 40000);
        silence.clear();
        render (*pedal, silence);
        auto probe = impulseSignal (c.chainChannels(), 40000);
        render (*pedal, probe);

        double weighted = 0.0, total = 0.0;
        for (int i = 38390; i < 38410; ++i)
        {
            weighted += i * (double) probe.getSample (0, i);
            total += probe.getSample (0, i);
        }

        EXPECT_NEAR (total, 1.0, 1.0e-3);
        EXPECT_NEAR (weighted / total, 38400.0, 0.15);
        EXPECT_LT (probe.getMagnitude (0, 1, 38380), 1.0e-6f);
    }
}

TEST (DelayGlide, ANewPrepareJumpsToTheTimeAtTheNewRate)
{
    auto pedal = createEffect ("Delay");
    pedal->setParameter ("time", 0.1f); // 150 ms
    pedal->setParameter ("feedback", 0.0f);
    pedal->setParameter ("level", 1.0f);
    pedal->prepare (chainSpec());
    pedal->prepare ({ 96000.0, 512, 2 });

    auto buffer = impulseSignal (1, 20000);
    render (*pedal, buffer);
    EXPECT_EQ (peaks (buffer, 1.0e-3f), (std::vector<int> { 0, 14400 }));
}

//==============================================================================
TEST (ReverbTail, AnImpulseLeavesATailThatGrowsWithTime)
{
    const auto tailLevel = [] (const PedalCase& c, float time)
    {
        auto pedal = pedalWith (c, { { "time", time } });
        auto buffer = impulseSignal (c.chainChannels(), 96000);
        render (*pedal, buffer);
        return rms (buffer, 0, 48000, 24000); // 1.0 to 1.5 s after the impulse
    };

    for (auto twin : { false, true })
    {
        const PedalCase c { "Reverb", twin };
        SCOPED_TRACE (c.className().toStdString());
        const auto shortRoom = tailLevel (c, 0.0f), longRoom = tailLevel (c, 1.0f);
        EXPECT_GT (longRoom, 10.0 * shortRoom);
        EXPECT_GT (longRoom, 1.0e-4);
    }
}

TEST (ReverbTail, LevelZeroLeavesOnlyTheDrySignal)
{
    for (auto twin : { false, true })
    {
        const PedalCase c { "Reverb", twin };
        auto pedal = pedalWith (c, { { "level", 0.0f } });
        auto buffer = impulseSignal (c.chainChannels(), 48000);
        render (*pedal, buffer);
        EXPECT_LT (buffer.getMagnitude (0, 100, 47900), 1.0e-6f) << c.className();
    }
}

TEST (ReverbTail, DampingDarkensTheTail)
{
    const auto brightness = [] (float damping)
    {
        auto pedal = pedalWith ({ "Reverb", true }, { { "feedback", damping }, { "time", 0.8f } });
        juce::Random random (7);
        juce::AudioBuffer<float> buffer (2, 96000);
        buffer.clear();
        for (int i = 0; i < 2400; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, random.nextFloat() - 0.5f);

        render (*pedal, buffer);
        // Share of the tail's energy in its sample-to-sample differences (a crude high band).
        double total = 0.0, edges = 0.0;
        for (int i = 24001; i < 72000; ++i)
        {
            total += std::pow (buffer.getSample (0, i), 2.0);
            edges += std::pow (buffer.getSample (0, i) - buffer.getSample (0, i - 1), 2.0);
        }
        return edges / total;
    };

    EXPECT_LT (brightness (1.0f), 0.7 * brightness (0.0f));
}

TEST (ReverbWidth, TheStereoTwinSpreadsAMonoSource)
{
    auto pedal = pedalWith ({ "Reverb", true }, {});
    auto buffer = impulseSignal (2, 48000);
    render (*pedal, buffer);
    EXPECT_FALSE (channelsEqual (buffer, 0, buffer, 1));
}
} // namespace
