// The modulation pedals move the sound the way their names promise: the tremolo's gain swings
// by its depth at its rate, the wah's band sits where the sweep puts it, and the phaser, flanger
// and chorus make a steady tone's level rise and fall.

#include "tests/effects/PedalTestSupport.h"

#include "tests/support/JucePrinters.h"

namespace
{
using namespace ktr;
using namespace ktr::test;

juce::AudioBuffer<float> constantSignal (int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, samples);

    return buffer;
}

/** RMS of a channel in consecutive windows. */
std::vector<double> windowedRms (const juce::AudioBuffer<float>& b, int channel, int start, int windowLength)
{
    std::vector<double> levels;

    for (int i = start; i + windowLength <= b.getNumSamples(); i += windowLength)
        levels.push_back (rms (b, channel, i, windowLength));

    return levels;
}

//==============================================================================
TEST (TremoloDepth, GainSwingsFromFullDownByTheDepth)
{
    for (auto twin : { false, true })
        for (auto depth : { 0.25f, 0.5f, 1.0f })
        {
            const PedalCase c { "Tremolo", twin };
            SCOPED_TRACE (c.className() + " depth " + juce::String (depth));
            auto pedal = pedalWith (c, { { "depth", depth } });
            auto buffer = constantSignal (c.chainChannels(), 48000, 1.0f);
            render (*pedal, buffer);

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            {
                const auto range = buffer.findMinMax (ch, 0, buffer.getNumSamples());
                EXPECT_NEAR (range.getEnd(), 1.0f, 1.0e-3f);
                EXPECT_NEAR (range.getStart(), 1.0f - depth, 1.0e-3f);
            }
        }
}

TEST (TremoloDepth, ZeroDepthLeavesTheSignalUnchanged)
{
    auto pedal = pedalWith ({ "Tremolo", true }, { { "depth", 0.0f } });
    const auto input = testSignal (2, 10000);
    auto output = input;
    render (*pedal, output);
    EXPECT_TRUE (bitIdentical (input, output));
}

TEST (TremoloRate, TheGainDipsOncePerCycleAtTheSetRate)
{
    struct Case { float control; int dipsPerSecond; };
    const Case cases[] = { { -1.0f, 5 }, { 0.0f, 1 }, { 0.5f, 8 }, { 1.0f, 16 } }; // -1: rate unset, 5 Hz

    for (const auto& k : cases)
    {
        auto pedal = k.control < 0.0f ? pedalWith ({ "Tremolo", false }, { { "depth", 1.0f } })
                                      : pedalWith ({ "Tremolo", false }, { { "depth", 1.0f }, { "rate", k.control } });
        // A quarter cycle of lead-in so that no dip sits on the edge of the second measured.
        auto buffer = constantSignal (1, 60000, 1.0f);
        render (*pedal, buffer);

        int dips = 0;
        for (int i = 1; i < 48000; ++i)
            if (buffer.getSample (0, i) < 0.05f && buffer.getSample (0, i - 1) >= 0.05f)
                ++dips;

        // rate = 15 v + 0.5 Hz, so v = 0.5 gives 8 Hz and 1.0 gives 15.5 Hz: 15 or 16 dips.
        EXPECT_NEAR (dips, k.dipsPerSecond, 1) << "rate control " << k.control;
    }
}

TEST (TremoloWave, TheRoundedSquareDwellsAtItsExtremes)
{
    // Share of samples whose gain is within 5% of full or of silent.
    const auto dwell = [] (float wave)
    {
        auto pedal = pedalWith ({ "Tremolo", false }, { { "depth", 1.0f }, { "wave", wave } });
        auto buffer = constantSignal (1, 48000, 1.0f);
        render (*pedal, buffer);
        int atEdges = 0;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample (0, i) > 0.95f || buffer.getSample (0, i) < 0.05f)
                ++atEdges;

        return (double) atEdges / buffer.getNumSamples();
    };

    const auto sine = dwell (0.0f), triangle = dwell (0.33f), square = dwell (0.66f);
    EXPECT_NEAR (triangle, 0.10, 0.02);  // a triangle spends 5% of its time near each end
    EXPECT_NEAR (sine, 0.29, 0.03);
    EXPECT_GT (square, 0.7);
}

//==============================================================================
struct WahCentre
{
    float sweep;
    double centreHz;
};

TEST (WahBand, TheSweepPlacesTheBandAndItsResonantPeakIsDoubled)
{
    const WahCentre centres[] = { { 0.0f, 250.0 }, { 0.5f, 1375.0 }, { 1.0f, 2500.0 } };

    for (auto twin : { false, true })
        for (const auto& w : centres)
        {
            const PedalCase c { "WahWah", twin };
            SCOPED_TRACE (c.className() + " sweep " + juce::String (w.sweep));

            const auto gainAt = [&] (double hz)
            {
                auto pedal = pedalWith (c, { { "sweep", w.sweep } });
                auto buffer = sineSignal (c.chainChannels(), 24000, hz, 0.1f);
                render (*pedal, buffer);
                return rms (buffer, 0, 12000, 12000) / (0.1 / std::sqrt (2.0));
            };

            // The band-pass peaks at its resonance (3.5), and the pedal doubles what passes.
            EXPECT_NEAR (gainAt (w.centreHz), 7.0, 0.1);
            EXPECT_LT (gainAt (w.centreHz * 4.0), 1.0);
            EXPECT_LT (gainAt (w.centreHz / 4.0), 1.0);
        }
}

TEST (WahBand, TheLfoMovesTheBandWithinItsLimits)
{
    auto pedal = pedalWith ({ "WahWah", false }, { { "speed", 0.5f }, { "sweep", 1.0f } });
    auto buffer = sineSignal (1, 96000, 800.0, 0.1f);
    render (*pedal, buffer);

    const auto levels = windowedRms (buffer, 0, 4800, 960);
    const auto [low, high] = std::minmax_element (levels.begin(), levels.end());
    EXPECT_GT (*high / *low, 3.0) << "a tone at 800 Hz rises and falls as the band passes it";
}

//==============================================================================
struct Sweeper
{
    const char* type;
    double toneHz;
    double minimumSwing; // loudest window over quietest window
};

TEST (ModulatedFilters, ASteadyToneRisesAndFallsAsTheNotchesSweep)
{
    const Sweeper sweepers[] = { { "Phaser", 900.0, 1.5 }, { "Flanger", 1000.0, 1.5 }, { "Chorus", 700.0, 1.2 } };

    for (const auto& s : sweepers)
        for (auto twin : { false, true })
        {
            const PedalCase c { s.type, twin };
            SCOPED_TRACE (c.className().toStdString());
            auto pedal = pedalWith (c, {});
            auto buffer = sineSignal (c.chainChannels(), 4 * 48000, s.toneHz, 0.3f);
            render (*pedal, buffer);

            const auto levels = windowedRms (buffer, 0, 9600, 2400);
            const auto [low, high] = std::minmax_element (levels.begin(), levels.end());
            EXPECT_GT (*high / *low, s.minimumSwing);
        }
}

TEST (ModulatedFilters, TheSoftClipperTamesLoudPeaks)
{
    for (auto* type : { "Phaser", "Flanger", "Chorus" })
    {
        auto pedal = pedalWith ({ type, true }, {});
        auto buffer = sineSignal (2, 48000, 300.0, 3.0f);
        render (*pedal, buffer);
        EXPECT_LT (buffer.getMagnitude (0, buffer.getNumSamples()), 1.0f / 1.15f + 1.0e-3f) << type;
    }
}

TEST (StereoChorus, AMonoSourceComesOutWide)
{
    auto pedal = pedalWith ({ "Chorus", true }, {});
    auto buffer = sineSignal (2, 48000, 440.0, 0.3f);
    render (*pedal, buffer);

    juce::AudioBuffer<float> side (1, buffer.getNumSamples());
    side.copyFrom (0, 0, buffer, 0, 0, buffer.getNumSamples());
    side.addFrom (0, 0, buffer, 1, 0, buffer.getNumSamples(), -1.0f);
    EXPECT_GT (rms (side, 0, 4800, 43200), 0.1 * rms (buffer, 0, 4800, 43200));
}

TEST (PhaserCentre, TheFreqControlMovesWhereTheNotchesSit)
{
    // With the sweep nearly stopped, a tone near the low centre is cut differently from one near
    // the high centre; swapping the centre swaps which tone is cut more.
    const auto level = [] (float freq, double hz)
    {
        auto pedal = pedalWith ({ "Phaser", false }, { { "freq", freq }, { "rate", -2.0f }, { "depth", 0.0f } });
        auto buffer = sineSignal (1, 24000, hz, 0.1f);
        render (*pedal, buffer);
        return rms (buffer, 0, 12000, 12000);
    };

    const auto lowCentreOnLowTone = level (0.0f, 400.0), highCentreOnLowTone = level (1.0f, 400.0);
    const auto lowCentreOnHighTone = level (0.0f, 2500.0), highCentreOnHighTone = level (1.0f, 2500.0);
    EXPECT_GT (std::abs (toDb (lowCentreOnLowTone / highCentreOnLowTone)), 3.0);
    EXPECT_GT (std::abs (toDb (lowCentreOnHighTone / highCentreOnHighTone)), 3.0);
}
} // namespace
