// The gain and drive pedals do their job: clean gain where they should be clean, harmonics that
// grow with the drive control, a tone control that darkens, and asymmetry only where it belongs.

#include "tests/effects/PedalTestSupport.h"

#include "tests/support/JucePrinters.h"

namespace
{
using namespace ktr;
using namespace ktr::test;

constexpr double toneHz = 250.0;   // 192 samples a period at 48 kHz
constexpr int settle = 4800;       // filters and oversampler settle in the first 100 ms
// At 48 kHz, 19200 samples hold exactly 100 periods of the 250 Hz tone, and so whole cycles of its
// harmonics too. Changing toneHz alone could cut a period short and smear the fundamental over the
// harmonics being measured.
constexpr int window = 192 * 100;  // whole periods of the tone

// Builds a new pedal on each call, so no filter state carries over between renders. The returned
// 24000 samples still include the settling part, so callers measure from settle onwards.
juce::AudioBuffer<float> drivenTone (const PedalCase& c, std::initializer_list<std::pair<const char*, float>> params, float amplitude)
{
    auto pedal = c.make();

    for (const auto& [name, value] : params)
        pedal->setParameter (name, value);

    // The parameters go in before prepare; ToneSetBeforePrepareSurvivesPrepare compares this order
    // with the opposite one.
    pedal->prepare (chainSpec());
    auto buffer = sineSignal (c.chainChannels(), settle + window, toneHz, amplitude);
    render (*pedal, buffer);
    return buffer;
}

TEST (BoosterGain, SmallSignalGainFollowsLevel)
{
    struct Case { float level, gain; };
    // The expected gains follow 1 + 5 x level: 0.5 gives 3.5, and -0.1 gives 0.5, so a level below
    // zero must not be clamped to zero.
    const Case cases[] = { { 0.0f, 1.0f }, { 0.5f, 3.5f }, { 1.0f, 6.0f }, { -0.1f, 0.5f } };

    for (auto twin : { false, true })
        for (const auto& k : cases)
        {
            const PedalCase c { "Booster", twin };
            SCOPED_TRACE (c.className() + " level " + juce::String (k.level));
            auto pedal = c.make();
            pedal->setParameter ("level", k.level);
            pedal->prepare (chainSpec());

            // 2400 samples are 50 whole periods. Nothing is skipped at the start, so the gain has
            // to hold from the first sample; a fade-in would miss the 1e-5 tolerance.
            const auto input = sineSignal (c.chainChannels(), 2400, 1000.0, 0.01f);
            auto output = input;
            render (*pedal, output);

            for (int ch = 0; ch < output.getNumChannels(); ++ch)
                EXPECT_NEAR (rms (output, ch, 0, 2400) / rms (input, ch, 0, 2400), k.gain, 1.0e-5);
        }
}

struct DriveControl
{
    const char* type;
    const char* control;
    float amplitude;
};

// The input level differs by pedal because the harmonic ratio must still have room to grow at each
// step; an input that already saturates at the lowest setting would leave none.
const DriveControl driveControls[] = {
    { "Overdrive", "drive", 0.1f },
    { "Distortion", "drive", 0.05f },
    { "Fuzz", "fuzz", 0.005f },
    { "AmpSim", "gain", 0.2f },
};

TEST (DriveHarmonics, HarmonicContentRisesWithTheDriveControl)
{
    for (const auto& d : driveControls)
        for (auto twin : { false, true })
        {
            const PedalCase c { d.type, twin };
            SCOPED_TRACE (c.className().toStdString() + " " + d.control);
            // A ratio cannot be negative, so the first setting passes against -1.2 and only sets
            // the baseline. From then on each step must beat the one before by a fifth: after
            // 0.05, more than 0.06.
            double previous = -1.0;

            for (auto v : { 0.0f, 0.3f, 1.0f })
            {
                const auto out = drivenTone (c, { { d.control, v }, { "tone", 1.0f } }, d.amplitude);
                const auto distortion = harmonicRatio (out, 0, toneHz, settle, window);
                EXPECT_GT (distortion, previous * 1.2) << d.control << " " << v;
                previous = distortion;
            }

            EXPECT_GT (previous, 0.1) << "full drive should be audibly distorted";
        }
}

TEST (DriveHarmonics, LowDriveOnASmallSignalStaysNearlyClean)
{
    for (auto* type : { "Overdrive", "AmpSim" })
    {
        // The list names both controls because Overdrive is driven by "drive" and AmpSim by
        // "gain", which lets one call serve both types.
        const auto out = drivenTone ({ type, true }, { { "drive", 0.0f }, { "gain", 0.0f } }, 0.01f);
        EXPECT_LT (harmonicRatio (out, 0, toneHz, settle, window), 0.01) << type;
    }
}

TEST (DriveTone, LowerToneDarkensTheSound)
{
    for (const auto& d : driveControls)
        for (auto twin : { false, true })
        {
            if (juce::String (d.type) == "AmpSim")
                continue; // its tone is set by the voicing

            const PedalCase c { d.type, twin };
            SCOPED_TRACE (c.className().toStdString());
            const auto bright = drivenTone (c, { { d.control, 1.0f }, { "tone", 1.0f } }, 0.3f);
            const auto dark = drivenTone (c, { { d.control, 1.0f }, { "tone", 0.0f } }, 0.3f);

            // The 13th harmonic (3250 Hz) relative to the fundamental.
            const auto upper = [] (const juce::AudioBuffer<float>& b)
            { return toneAmplitude (b, 0, 13.0 * toneHz, settle, window) / toneAmplitude (b, 0, toneHz, settle, window); };
            // Dividing by the fundamental takes out any change in overall level, and the 13th
            // harmonic is odd, so symmetric clippers produce it as well. A quarter is about 12 dB
            // less.
            EXPECT_LT (upper (dark), 0.25 * upper (bright));
        }
}

TEST (DriveTone, ToneSetBeforePrepareSurvivesPrepare)
{
    const PedalCase c { "Distortion", false };
    const auto setEarly = drivenTone (c, { { "tone", 0.0f } }, 0.3f);

    auto late = c.make();
    late->prepare (chainSpec());
    late->setParameter ("tone", 0.0f);
    auto buffer = sineSignal (1, settle + window, toneHz, 0.3f);
    render (*late, buffer);

    // The whole render is compared, including the first 100 ms, so even a tone change that only
    // glides into place after prepare would show.
    EXPECT_LT (maxAbsDifference (setEarly, buffer), 1.0e-6f);
}

TEST (DriveAsymmetry, OnlyTheFuzzAddsEvenHarmonics)
{
    // Asymmetric clipping shows as a second harmonic; the symmetric clippers have none. A soft
    // input keeps the fuzz on the curve of its transfer function, where the asymmetry lives.
    const auto secondHarmonic = [] (const PedalCase& c, const char* control)
    {
        const auto out = drivenTone (c, { { control, 0.0f }, { "tone", 1.0f } }, 0.01f);
        return toneAmplitude (out, 0, 2.0 * toneHz, settle, window) / toneAmplitude (out, 0, toneHz, settle, window);
    };

    for (auto twin : { false, true })
    {
        // The limits lie far apart, 0.02 (-34 dB) against 1e-4 (-80 dB), so a slight asymmetry in
        // a symmetric clipper fails without the fuzz needing an exact figure.
        EXPECT_GT (secondHarmonic ({ "Fuzz", twin }, "fuzz"), 0.02);
        EXPECT_LT (secondHarmonic ({ "Overdrive", twin }, "drive"), 1.0e-4);
        EXPECT_LT (secondHarmonic ({ "Distortion", twin }, "drive"), 1.0e-4);
    }
}

TEST (DriveAsymmetry, FuzzRemovesTheOffsetItsClippingCreates)
{
    for (auto twin : { false, true })
    {
        const PedalCase c { "Fuzz", twin };
        const auto out = drivenTone (c, { { "fuzz", 1.0f } }, 0.3f);
        // 24000 - 19200 = 4800, the same start as settle. Over whole periods the tone averages to
        // zero, so the mean that remains is the offset alone.
        const auto lastSecond = out.getNumSamples() - window;
        double mean = 0.0;

        for (int i = lastSecond; i < out.getNumSamples(); ++i)
            mean += out.getSample (0, i);

        mean /= window;
        EXPECT_LT (std::abs (mean), 0.02 * rms (out, 0, lastSecond, window)) << c.className();
    }
}

TEST (AmpVoicing, TheHottestModeDrivesHarderButCutsTheLows)
{
    // Mode 0: 60 Hz high-pass, drive 1.2. Mode 4 ("mode" 1.0): 220 Hz high-pass, drive 4.5.
    const auto level = [] (const PedalCase& c, float mode, double hz)
    {
        auto pedal = c.make();
        pedal->setParameter ("mode", mode);
        pedal->prepare (chainSpec());
        // The low amplitude keeps clipping from hiding the difference in drive. Only the second
        // half is measured, once the filters have settled: 500 periods at 1000 Hz, 20 at 40 Hz.
        auto buffer = sineSignal (c.chainChannels(), 48000, hz, 0.01f);
        render (*pedal, buffer);
        return rms (buffer, 0, 24000, 24000);
    };

    for (auto twin : { false, true })
    {
        const PedalCase c { "AmpSim", twin };
        SCOPED_TRACE (c.className().toStdString());
        // The drives alone differ by 4.5 / 1.2 = 3.75, hence the factor of 3. At 40 Hz the higher
        // cutoff must outweigh that extra drive and still halve the level.
        EXPECT_GT (level (c, 1.0f, 1000.0), 3.0 * level (c, 0.0f, 1000.0));
        EXPECT_LT (level (c, 1.0f, 40.0), 0.5 * level (c, 0.0f, 40.0));

        // Ten times the amplitude used for the level checks, so that the clipping shows in the
        // harmonics.
        const auto hot = drivenTone (c, { { "mode", 1.0f } }, 0.1f);
        const auto gentle = drivenTone (c, { { "mode", 0.0f } }, 0.1f);
        EXPECT_GT (harmonicRatio (hot, 0, toneHz, settle, window), 2.0 * harmonicRatio (gentle, 0, toneHz, settle, window));
    }
}
} // namespace
