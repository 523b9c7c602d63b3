// The gate closes below its threshold and stays open above it; the compressor turns loud
// signals down and leaves quiet ones; the EQ is transparent at its neutral settings and boosts
// or cuts its bands where they sit.

#include "tests/effects/PedalTestSupport.h"

#include "tests/support/JucePrinters.h"

namespace
{
using namespace ktr;
using namespace ktr::test;

/** Output over input level of a steady tone, measured over its last half second. */
double steadyGain (AudioEffect& pedal, int channels, double hz, float amplitude)
{
    const auto input = sineSignal (channels, 48000, hz, amplitude);
    auto output = input;
    render (pedal, output);
    return rms (output, 0, 24000, 24000) / rms (input, 0, 24000, 24000);
}

//==============================================================================
struct GateCase
{
    float mode;
    float amplitude;
    bool open;
};

TEST (NoiseGate, ClosesBelowTheThresholdAndPassesAboveIt)
{
    // "threshold" 0.5 is -40 dB; tones at -60 dB (0.001) and -14 dB (0.2).
    const GateCase cases[] = {
        { 0.0f, 0.001f, false }, { 0.0f, 0.2f, true },
        { 1.0f, 0.001f, false }, { 1.0f, 0.2f, true },
    };

    for (auto twin : { false, true })
        for (const auto& g : cases)
        {
            const PedalCase c { "NoiseGate", twin };
            SCOPED_TRACE (c.className() + " mode " + juce::String (g.mode) + " amplitude " + juce::String (g.amplitude));
            auto pedal = pedalWith (c, { { "threshold", 0.5f }, { "mode", g.mode } });
            const auto gain = steadyGain (*pedal, c.chainChannels(), 500.0, g.amplitude);

            if (g.open)
                EXPECT_NEAR (gain, 1.0, 0.01);
            else
                EXPECT_LT (toDb (gain), -30.0);
        }
}

TEST (NoiseGate, TheFastPresetClosesSooner)
{
    // A loud burst, then a tone far below the threshold: how much of that tone still comes
    // through 110 to 130 ms after the burst ends, while the gate's envelope falls.
    const auto leak = [] (float mode)
    {
        auto pedal = pedalWith ({ "NoiseGate", false }, { { "threshold", 0.5f }, { "mode", mode } });
        auto buffer = sineSignal (1, 24000, 500.0, 0.002f);
        buffer.applyGain (0, 12000, 100.0f);
        render (*pedal, buffer);
        return rms (buffer, 0, 12000 + 5280, 960) / (0.002 / std::sqrt (2.0));
    };

    EXPECT_LT (leak (0.5f), 0.1);
    EXPECT_GT (leak (0.0f), 0.9);
}

//==============================================================================
TEST (Compressor, TurnsDownWhatIsAboveTheThresholdAndLeavesTheRest)
{
    // "level" 1/7 gives a make-up gain of 1; references without "sustain" (ratio 1) carry the
    // same tone filter, so the ratio of the two is the gain reduction alone.
    for (auto twin : { false, true })
    {
        const PedalCase c { "Compressor", twin };
        SCOPED_TRACE (c.className().toStdString());
        const auto reduction = [&] (float sustain, float amplitude)
        {
            auto squeezed = pedalWith (c, { { "sustain", sustain }, { "level", 1.0f / 7.0f } });
            auto open = pedalWith (c, { { "level", 1.0f / 7.0f } });
            return toDb (steadyGain (*squeezed, c.chainChannels(), 500.0, amplitude)
                         / steadyGain (*open, c.chainChannels(), 500.0, amplitude));
        };

        // sustain 1: -40 dB threshold, 20:1. A tone peaking at -6 dB sits 34 dB above.
        EXPECT_NEAR (reduction (1.0f, 0.5f), -(34.0 * (1.0 - 1.0 / 20.0)), 2.0);
        // sustain 0: -5 dB threshold, 1.5:1; a tone peaking at -1 dB is 4 dB above it.
        EXPECT_NEAR (reduction (0.0f, 0.9f), -(4.0 * (1.0 - 1.0 / 1.5)), 0.5);
        // A tone at -50 dB is below every threshold.
        EXPECT_NEAR (reduction (1.0f, 0.00316f), 0.0, 0.05);
    }
}

TEST (Compressor, WithoutSustainItDoesNotCompress)
{
    auto pedal = pedalWith ({ "Compressor", false }, { { "level", 1.0f / 7.0f } });
    EXPECT_NEAR (toDb (steadyGain (*pedal, 1, 300.0, 0.9f)), 0.0, 0.1);
}

TEST (Compressor, LevelSetsTheMakeUpGain)
{
    struct Case { float level; double gain; };
    const Case cases[] = { { 0.0f, 0.5 }, { 1.0f, 4.0 }, { 0.5f, 2.25 } };

    for (auto twin : { false, true })
        for (const auto& k : cases)
        {
            const PedalCase c { "Compressor", twin };
            auto pedal = pedalWith (c, { { "level", k.level } });
            EXPECT_NEAR (steadyGain (*pedal, c.chainChannels(), 200.0, 0.01f), k.gain, 0.01 * k.gain) << c.className();
        }
}

TEST (Compressor, ToneDarkensTheOutput)
{
    for (auto twin : { false, true })
    {
        const PedalCase c { "Compressor", twin };
        auto dark = pedalWith (c, { { "tone", 0.0f } });   // 1000 Hz low-pass
        auto bright = pedalWith (c, { { "tone", 1.0f } }); // 13000 Hz
        EXPECT_LT (steadyGain (*dark, c.chainChannels(), 5000.0, 0.01f),
                   0.2 * steadyGain (*bright, c.chainChannels(), 5000.0, 0.01f)) << c.className();
    }
}

//==============================================================================
TEST (Equaliser, NeutralBandsAreTransparent)
{
    // Every band at its middle (0 dB); level 0.5 is unity, level 1 doubles.
    for (auto twin : { false, true })
        for (auto level : { 0.5f, 1.0f })
        {
            const PedalCase c { "EQ", twin };
            auto pedal = pedalWith (c, { { "low", 0.5f }, { "mid", 0.5f }, { "high", 0.5f }, { "level", level } });
            const auto input = testSignal (c.chainChannels(), 24000);
            auto output = input;
            render (*pedal, output);

            auto expected = input;
            expected.applyGain (2.0f * level);
            EXPECT_LT (maxAbsDifference (output, expected), 1.0e-4f) << c.className() << " level " << level;
        }
}

struct BandCase
{
    const char* band;
    float control;
    double hz;
    double expectedDb;
};

TEST (Equaliser, EachBandBoostsOrCutsWhereItSits)
{
    const BandCase cases[] = {
        { "low", 1.0f, 40.0, 15.0 },   { "low", 0.0f, 40.0, -15.0 },   { "low", 1.0f, 8000.0, 0.0 },
        { "mid", 1.0f, 1000.0, 15.0 }, { "mid", 0.0f, 1000.0, -15.0 }, { "mid", 1.0f, 60.0, 0.0 },
        { "high", 1.0f, 15000.0, 15.0 }, { "high", 0.0f, 15000.0, -15.0 }, { "high", 1.0f, 100.0, 0.0 },
    };

    for (auto twin : { false, true })
        for (const auto& k : cases)
            for (auto beforePrepare : { true, false })
            {
                const PedalCase c { "EQ", twin };
                SCOPED_TRACE (c.className() + " " + k.band + " " + juce::String (k.control) + " at "
                              + juce::String (k.hz) + " Hz" + (beforePrepare ? ", set before prepare" : ""));
                auto pedal = c.make();

                if (beforePrepare)
                    pedal->setParameter (k.band, k.control);

                pedal->prepare (chainSpec());

                if (! beforePrepare)
                    pedal->setParameter (k.band, k.control);

                EXPECT_NEAR (toDb (steadyGain (*pedal, c.chainChannels(), k.hz, 0.1f)), k.expectedDb, 1.0);
            }
}
} // namespace
