// What every pedal promises its chain, whatever it sounds like: untouched audio when unprepared,
// bypassed or told an unknown parameter; the same sound whatever block lengths the engine hands
// it; safe channel handling; no allocation while processing; state that stays finite.

#include "tests/effects/PedalTestSupport.h"
#include "tests/support/HeapCounter.h"

#include "tests/support/JucePrinters.h"

#include <map>

namespace
{
using namespace ktr;
using namespace ktr::test;

// Runs one contract against the whole catalogue of pedal classes, by their audible results alone.
// The fixture holds no state: a test takes its PedalCase from GetParam(), builds fresh pedals,
// renders deterministic signals through them in place and compares the buffers. Where a rule
// concerns inner state, such as bypass or reset, two equal pedals get the same input except for
// the step under test, so a difference in output exposes a difference in state. The channel test
// looks its expectations up by class name, and the closing test runs over its own table of extreme
// settings instead of the fixture's cases.
class EveryPedal : public ::testing::TestWithParam<PedalCase>
{
};

// Fifteen built types times two factories give 30 cases. Each is named after its class, so the
// type name "Delay" yields both "Delay" and "SynthDelay"; these names must stay unique and
// alphanumeric for GoogleTest.
INSTANTIATE_TEST_SUITE_P (Catalogue, EveryPedal, ::testing::ValuesIn (allPedalCases()), pedalCaseName);

// The characteristic settings matter here: at its initial settings a booster or flat EQ would pass
// the audio through anyway, and the test would prove nothing about the missing prepare.
TEST_P (EveryPedal, UnpreparedPedalLeavesTheBlockBitIdentical)
{
    auto pedal = GetParam().make();
    applyCharacteristicSettings (*pedal, GetParam().type);
    pedal->reset(); // harmless before prepare

    for (int channels : { 1, 2 })
    {
        const auto input = testSignal (channels, 3000);
        auto output = input;
        render (*pedal, output);
        // The comparison is by bytes, so even a rounding error or a zero that changes sign fails
        // it.
        EXPECT_TRUE (bitIdentical (input, output)) << channels << " channel(s)";
    }
}

// Two equal pedals run in step, and only one sees the bypassed block. If bypass advanced or
// cleared anything inside, their outputs would part once it is switched on again.
TEST_P (EveryPedal, BypassLeavesTheBlockBitIdenticalAndKeepsTheState)
{
    const auto channels = GetParam().chainChannels();
    auto bypassed = preparedPedal (GetParam());
    auto reference = preparedPedal (GetParam());

    auto first = testSignal (channels, 2048);
    auto firstReference = first;
    render (*bypassed, first);
    render (*reference, firstReference);

    bypassed->enabled.store (false);
    // This stretch starts at sample 7000 and goes to the bypassed pedal alone, so any of it that
    // leaked into the state would be foreign to the reference.
    const auto during = testSignal (channels, 1024, 7000);
    auto duringOut = during;
    render (*bypassed, duringOut);
    EXPECT_TRUE (bitIdentical (during, duringOut));
    bypassed->enabled.store (true);

    // Switched on again without reset, it carries on from where it was (a delay's echoes resume).
    const auto second = testSignal (channels, 4096, 2048);
    auto afterBypass = second;
    auto continuous = second;
    render (*bypassed, afterBypass);
    render (*reference, continuous);
    EXPECT_TRUE (bitIdentical (afterBypass, continuous));
    // Guards against an empty pass: two pedals that both did nothing would also agree with each
    // other.
    EXPECT_FALSE (bitIdentical (second, afterBypass)) << "the pedal should change this signal";
}

// The names are sent once before prepare with 0.9 and once after it with 0.1, so a value wrongly
// accepted at either stage can show against a reference that was never told them.
TEST_P (EveryPedal, UnknownParameterNamesChangeNothing)
{
    // Many of these are near misses, with a capital letter or a stray space, so a pedal that
    // ignored case or trimmed names would take some of them for its own.
    const char* const strangers[] = {
        "", "nope", "Level", "LEVEL", "level ", " level", "Time", "Drive", "TONE", "mode ",
        "Feedback", "res ", "Speed", "threshold ", "Sustain", "Low", "MIX", "Gain", "fuzz\n",
    };

    const auto& c = GetParam();
    auto told = c.make();
    applyCharacteristicSettings (*told, c.type);

    for (auto* name : strangers)
        told->setParameter (name, 0.9f);

    told->prepare (chainSpec());

    for (auto* name : strangers)
        told->setParameter (name, 0.1f);

    auto reference = preparedPedal (c);
    auto a = testSignal (c.chainChannels(), 6000);
    auto b = a;
    render (*told, a);
    render (*reference, b);
    EXPECT_TRUE (bitIdentical (a, b));
}

TEST_P (EveryPedal, BlockLengthsDoNotChangeTheSound)
{
    // Engines may hand a pedal blocks longer than it was prepared for (an export's 512-sample
    // blocks over a smaller device block, a JACK period change); the pedal splits them.
    const auto& c = GetParam();
    // Long enough for every length list below to come round again. The ragged list adds up to
    // 28565 samples; its second pass covers the other 11435, ending in a block cut to 2870.
    const auto input = testSignal (c.chainChannels(), 40000);

    auto steady = input;
    // The temporary pedal lives until render returns, so each of the three renderings starts from
    // a freshly prepared state.
    render (*preparedPedal (c), steady, { 512 });

    auto ragged = input;
    render (*preparedPedal (c), ragged, { 1, 7, 8193, 300, 64, 20000 });

    auto beyondPrepared = input;
    // Prepared for 64 samples, the pedal must cut 8193 into 128 full pieces and a single leftover
    // sample, which tests the shortest possible remainder too.
    render (*preparedPedal (c, chainSpec (64)), beyondPrepared, { 8193, 1000, 7, 20000 });

    ASSERT_TRUE (allFinite (steady));
    EXPECT_FALSE (bitIdentical (input, steady));
    // A small tolerance instead of bit identity leaves room for rounding that depends on how the
    // samples are grouped. A NaN difference counts as infinity when it is met, but the finite
    // check on steady comes first to give a clearer failure.
    EXPECT_LT (maxAbsDifference (steady, ragged), 1.0e-5f);
    EXPECT_LT (maxAbsDifference (steady, beyondPrepared), 1.0e-5f);
}

TEST_P (EveryPedal, EmptyBlocksAreHarmless)
{
    auto pedal = preparedPedal (GetParam());
    juce::AudioBuffer<float> buffer (2, 16);
    buffer.clear();

    // Two channels of length zero, then no channels of length 16. Both go straight to process,
    // because render's loop ends before calling it when there are no samples.
    juce::dsp::AudioBlock<float> noSamples (buffer.getArrayOfWritePointers(), 2, 0, 0);
    juce::dsp::AudioBlock<float> noChannels (buffer.getArrayOfWritePointers(), 0, 0, 16);
    pedal->process (noSamples);
    pedal->process (noChannels);

    // Still in working order afterwards.
    const auto input = testSignal (GetParam().chainChannels(), 4096);
    auto output = input;
    render (*pedal, output);
    EXPECT_TRUE (allFinite (output));
    EXPECT_FALSE (bitIdentical (input, output));
}

// The pedal is prepared for two channels and 512 samples, so three channels and the 8193-sample
// block also cover the paths for input beyond the prepared size.
TEST_P (EveryPedal, ProcessingAllocatesNothing)
{
    const auto& c = GetParam();
    auto pedal = preparedPedal (c);

    for (int channels : { 1, 2, 3 })
    {
        // Built before the scope opens, since creating the buffer allocates and would be counted
        // against the pedal.
        auto buffer = testSignal (channels, 20000);
        HeapCounter::Scope scope;
        render (*pedal, buffer, { 512, 1, 7, 8193, 2048 });
        EXPECT_EQ (scope.allocations(), 0u) << channels << " channel(s)";
    }
}

TEST_P (EveryPedal, NonFiniteInputDoesNotSilenceThePedalForGood)
{
    const auto& c = GetParam();
    auto pedal = preparedPedal (c);
    auto buffer = testSignal (c.chainChannels(), 48000);

    // Both bad samples fall into the first 512-sample block, on every channel, so no channel state
    // escapes them.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        buffer.setSample (ch, 100, std::numeric_limits<float>::quiet_NaN());
        buffer.setSample (ch, 200, std::numeric_limits<float>::infinity());
    }

    render (*pedal, buffer);

    // Only the last quarter second is judged. The infinity sits at sample 200, which leaves the
    // pedal about 0.75 s to recover; bad output before sample 36000 is accepted.
    juce::AudioBuffer<float> tail (buffer.getNumChannels(), 12000);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        tail.copyFrom (ch, 0, buffer, ch, 36000, 12000);

    EXPECT_TRUE (allFinite (tail));
    // Finite alone is not enough, as a pedal stuck at zero would pass that check. The level is
    // measured on channel 0 only.
    EXPECT_GT (rms (tail, 0, 0, tail.getNumSamples()), 1.0e-3);
}

//==============================================================================
// reset() clears what rings on, except in the pedals whose reset keeps all their state.

const std::map<std::string, bool> keepsStateThroughReset = {
    { "AmpSim", true }, { "SynthAmpSim", true }, { "SynthOverdrive", true },
    { "Compressor", true }, { "SynthCompressor", true }, { "EQ", true }, { "SynthEQ", true },
};

/** Pedals whose output for silent input is silent whatever their state. */
const std::map<std::string, bool> silentForSilence = {
    { "Booster", true }, { "SynthBooster", true }, { "Tremolo", true }, { "SynthTremolo", true },
    { "NoiseGate", true }, { "SynthNoiseGate", true },
};

// After the same loud passage one pedal is reset and the other is not, then both get 256 samples
// of silence. Whatever comes out can only stem from what each still holds.
TEST_P (EveryPedal, ResetSilencesTheTailUnlessThePedalKeepsItsState)
{
    const auto& c = GetParam();
    const auto name = c.className().toStdString();
    const auto channels = c.chainChannels();

    auto withReset = preparedPedal (c);
    auto withoutReset = preparedPedal (c);

    for (auto* pedal : { withReset.get(), withoutReset.get() })
    {
        auto loud = testSignal (channels, 9000);
        render (*pedal, loud);
    }

    withReset->reset();

    juce::AudioBuffer<float> afterReset (channels, 256), untouchedTail (channels, 256);
    afterReset.clear();
    untouchedTail.clear();
    render (*withReset, afterReset);
    render (*withoutReset, untouchedTail);

    // Any sample other than zero on any channel counts as ringing, however faint, so a reset that
    // merely fades the state would fail.
    const auto rings = [] (const juce::AudioBuffer<float>& b) { return b.getMagnitude (0, b.getNumSamples()) > 0.0f; };

    // Both maps are used as sets: only the presence of a name counts, and the bool is never read.
    // Pedals silent for silent input are excused here but must still be silent after reset.
    if (silentForSilence.count (name) == 0)
        EXPECT_TRUE (rings (untouchedTail)) << "without reset the pedal should still ring";

    if (keepsStateThroughReset.count (name) != 0)
        EXPECT_TRUE (rings (afterReset)) << "this pedal's reset keeps its state";
    else
        EXPECT_FALSE (rings (afterReset));
}

//==============================================================================
// Channel counts: which channels of a block a pedal processes, given what it was prepared for.
// 'c' = processed (changed), '-' = left bit-identical. Blocks with more channels than the pedal
// was prepared for pass untouched unless the pedal holds no per-channel state for them.

struct ChannelScenario
{
    juce::uint32 preparedChannels;
    int blockChannels;
};

// The order is tied to the patterns in channelTable, which are read by the same index, so a new
// scenario needs a larger patterns array and an entry in every row. Comparing { 2, 3 } with { 4, 3
// } tells a pedal limited by its prepared count from one that refuses three channels altogether.
const ChannelScenario scenarios[] = { { 2, 1 }, { 2, 2 }, { 2, 3 }, { 4, 3 }, { 1, 2 } };

struct ChannelExpectation
{
    const char* className;
    // Each string needs one character per channel of its scenario's block, here 1, 2, 3, 3 and 2.
    const char* patterns[5]; // one per scenario above
    // False only skips the comparison between channels; it does not demand that they differ.
    bool symmetric;          // identical input channels come out identical
};

// Rows are matched by class name, twins separately, so a pedal added to the catalogue needs a row
// for each. In "Reverb" just the first channel changes, which makes its symmetric flag hold
// trivially.
const ChannelExpectation channelTable[] = {
    { "Booster", { "c", "cc", "ccc", "ccc", "cc" }, true },
    { "AmpSim", { "c", "--", "---", "---", "--" }, true },
    { "Overdrive", { "c", "--", "---", "---", "--" }, true },
    { "Distortion", { "c", "--", "---", "---", "--" }, true },
    { "Fuzz", { "c", "--", "---", "---", "--" }, true },
    { "WahWah", { "c", "cc", "---", "ccc", "--" }, true },
    { "Tremolo", { "c", "cc", "ccc", "ccc", "cc" }, true },
    { "Phaser", { "c", "cc", "---", "ccc", "--" }, true },
    { "Flanger", { "c", "cc", "---", "ccc", "--" }, true },
    { "Chorus", { "c", "cc", "---", "ccc", "--" }, true },
    { "Delay", { "c", "--", "---", "---", "--" }, true },
    { "Reverb", { "c", "c-", "c--", "c--", "c-" }, true },
    { "NoiseGate", { "c", "cc", "---", "ccc", "--" }, true },
    { "Compressor", { "c", "cc", "---", "ccc", "--" }, true },
    { "EQ", { "c", "cc", "---", "ccc", "--" }, true },
    { "SynthBooster", { "c", "cc", "ccc", "ccc", "cc" }, true },
    { "SynthAmpSim", { "-", "cc", "---", "---", "--" }, true },
    { "SynthOverdrive", { "-", "cc", "---", "---", "--" }, true },
    { "SynthDistortion", { "-", "cc", "---", "---", "--" }, true },
    { "SynthFuzz", { "-", "cc", "---", "---", "--" }, true },
    { "SynthWahWah", { "-", "cc", "---", "ccc", "--" }, true },
    { "SynthTremolo", { "-", "cc", "ccc", "ccc", "cc" }, true },
    { "SynthPhaser", { "-", "cc", "---", "ccc", "--" }, true },
    { "SynthFlanger", { "-", "cc", "---", "ccc", "--" }, true },
    { "SynthChorus", { "-", "cc", "cc-", "cc-", "--" }, false },
    { "SynthDelay", { "-", "cc", "---", "ccc", "--" }, true },
    { "SynthReverb", { "-", "cc", "cc-", "cc-", "cc" }, false },
    { "SynthNoiseGate", { "-", "cc", "---", "ccc", "--" }, true },
    { "SynthCompressor", { "-", "cc", "---", "ccc", "--" }, true },
    { "SynthEQ", { "-", "cc", "---", "ccc", "--" }, true },
};

TEST_P (EveryPedal, ProcessesTheChannelsItCanAndLeavesTheRest)
{
    const auto& c = GetParam();
    const ChannelExpectation* expected = nullptr;

    for (const auto& row : channelTable)
        if (c.className() == row.className)
            expected = &row;

    // Has to be an ASSERT: it leaves the test before the null pointer is used below.
    ASSERT_NE (expected, nullptr) << "no channel expectation for " << c.className();

    for (size_t s = 0; s < std::size (scenarios); ++s)
    {
        const auto& scenario = scenarios[s];
        const std::string pattern = expected->patterns[s];
        SCOPED_TRACE ("prepared for " + std::to_string (scenario.preparedChannels) + ", block of "
                      + std::to_string (scenario.blockChannels) + ", expected " + pattern);

        // A new pedal per scenario, so neither the state nor the prepared channel count carries
        // over.
        auto pedal = preparedPedal (c, chainSpec (testBlock, scenario.preparedChannels));

        // The same signal on every channel, so that channels processed alike come out alike.
        const auto mono = testSignal (1, 6000);
        juce::AudioBuffer<float> input (scenario.blockChannels, mono.getNumSamples());
        for (int ch = 0; ch < scenario.blockChannels; ++ch)
            input.copyFrom (ch, 0, mono, 0, 0, mono.getNumSamples());

        auto output = input;
        render (*pedal, output);
        EXPECT_TRUE (allFinite (output));

        int firstChanged = -1;

        for (int ch = 0; ch < scenario.blockChannels; ++ch)
        {
            const auto changed = ! channelsEqual (input, ch, output, ch);
            // For "SynthChorus" prepared for 2 with a block of 3, the pattern "cc-" requires
            // channels 0 and 1 to differ from the input and channel 2 to match it bit for bit.
            EXPECT_EQ (changed, pattern[(size_t) ch] == 'c') << "channel " << ch;

            // The first changed channel becomes the yardstick, and later changed ones must equal
            // it exactly if the row is symmetric.
            if (changed && firstChanged < 0)
                firstChanged = ch;
            else if (changed && expected->symmetric)
                EXPECT_TRUE (channelsEqual (output, firstChanged, output, ch)) << "channel " << ch << " processed differently";
        }
    }
}

//==============================================================================
// Control values beyond the page's 0..1 range keep every pedal's state finite and sounding.

struct WildSetting
{
    // The plain type name without "Synth", as the test builds both twins from each entry.
    const char* type;
    const char* name;
    float value;
};

// Large, negative, enormous and NaN values, each applied alone. A value such as 1.0e30 does not
// fit an int, so converting it unclamped to a sample count would be undefined behaviour.
const WildSetting wildSettings[] = {
    { "Delay", "feedback", 20.0f }, { "Delay", "feedback", -20.0f }, { "Delay", "time", 1.0e30f },
    { "Delay", "time", -5.0f },
    { "Phaser", "res", 20.0f }, { "Phaser", "res", -20.0f }, { "Phaser", "rate", 40.0f },
    { "Phaser", "depth", 50.0f }, { "Phaser", "freq", 1.0e9f },
    { "Flanger", "res", 20.0f }, { "Flanger", "res", -20.0f }, { "Flanger", "rate", 40.0f },
    { "Flanger", "depth", 50.0f }, { "Flanger", "mode", -7.0f },
    { "Chorus", "rate", 40.0f }, { "Chorus", "depth", 50.0f }, { "Chorus", "mix", 9.0f },
    { "Reverb", "time", 20.0f }, { "Reverb", "feedback", 20.0f }, { "Reverb", "feedback", -20.0f },
    { "WahWah", "sweep", 50.0f }, { "WahWah", "sweep", -3.0f }, { "WahWah", "speed", 1.0e6f },
    { "Tremolo", "rate", 1.0e30f }, { "Tremolo", "rate", -3.0f },
    { "Overdrive", "tone", 50.0f }, { "Overdrive", "tone", -2.0f }, { "Distortion", "tone", 20.0f },
    { "Fuzz", "tone", -1.0f }, { "AmpSim", "mode", 1.0e9f }, { "AmpSim", "mode", -1.0e9f },
    { "Compressor", "tone", 40.0f }, { "Compressor", "sustain", -5.0f }, { "Compressor", "attack", -3.0f },
    { "EQ", "low", 40.0f }, { "EQ", "mid", -40.0f }, { "EQ", "high", 1.0e9f },
    { "Booster", "level", std::numeric_limits<float>::quiet_NaN() },
};

TEST (PedalState, ControlValuesBeyondTheRangeKeepThePedalFiniteAndSounding)
{
    for (const auto& wild : wildSettings)
        for (auto twin : { false, true })
        {
            const PedalCase c { wild.type, twin };
            SCOPED_TRACE ((c.className() + " " + wild.name + " = " + juce::String (wild.value)).toStdString());

            auto pedal = c.make();
            applyCharacteristicSettings (*pedal, c.type); // the delay's echo comes round every 7.5 ms
            pedal->setParameter (wild.name, wild.value);
            pedal->prepare (chainSpec());
            // Set a second time so that the value reaches the pedal both before and after prepare;
            // it also overrides a characteristic setting of the same name.
            pedal->setParameter (wild.name, wild.value);

            // One second gives runaway feedback time to show. A raw gain of 20 on each 7.5 ms
            // round would exceed the float range after about 30 rounds, roughly 0.23 s.
            auto buffer = testSignal (c.chainChannels(), 48000);
            render (*pedal, buffer);

            EXPECT_TRUE (allFinite (buffer));
            // The finite check covers the whole buffer, but the level only the last quarter second
            // of channel 0. The floor is about -100 dB, so the pedal may be very quiet but not
            // dead.
            EXPECT_GT (rms (buffer, 0, 36000, 12000), 1.0e-5) << "silent after a while";
        }
}
} // namespace
