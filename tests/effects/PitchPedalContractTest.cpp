// What every pitch pedal promises its chain: the factory names, bypass and unprepared states that
// leave audio untouched, parameter names compared exactly, and a process() that never allocates.
#include "effects/PitchPedals.h"
#include "tests/effects/PitchTestSignals.h"
#include "tests/support/HeapCounter.h"
#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <ostream>

namespace ktr
{
namespace
{
using namespace ktr::test;

struct PedalCase
{
    // The string handed to the factory. It is the same for both members of a pair; the twin flag
    // picks between them.
    const char* type;
    bool twin;
    // What getName() must return, which for a twin differs from the type. It also names the test
    // instance, so it has to be unique in the table.
    const char* name;
    int channels; ///< a layout the pedal processes
    // Set before prepare(), so a pedal has to carry them through it. An empty list means the
    // defaults already change the sound.
    std::vector<std::pair<const char*, float>> audibleSettings; ///< makes its effect plain to hear
};

const PedalCase pedalCases[] = {
    { "Octaver", false, "Octaver", 1, {} },
    { "Octaver", true, "SynthOctaver", 2, {} },
    { "VoiceCorrection", false, "VoiceCorrection", 1, { { "speed", 1.0f } } },
    { "VoiceCorrection", true, "SynthVoiceCorrection", 2, { { "speed", 1.0f } } },
    { "DeEsser", false, "DeEsser", 1, { { "listen", 1.0f } } },
    { "DeEsser", true, "SynthDeEsser", 2, { { "listen", 1.0f } } },
};

void PrintTo (const PedalCase& c, std::ostream* os) { *os << c.name; }

// The noise seed is fixed and each channel gets the same samples, so two calls of one size give
// equal buffers. 446 Hz lies about 23 cents above 440 Hz, which leaves a pitch corrector something
// to pull.
juce::AudioBuffer<float> voiceLike (int channels, int numSamples)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    const auto tone = sungTone (446.0, 48000.0, numSamples);
    const auto hiss = whiteNoise (numSamples, 0.05f, 3);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, tone[(size_t) i] + hiss[(size_t) i]);

    return buffer;
}

// The block refers to the buffer's own samples, so the pedal's output replaces its input. The last
// chunk is cut to what is left: 24000 samples end in one of 448, and no chunk exceeds the 512
// given to prepare().
void processInBlocks (AudioEffect& pedal, juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> whole (buffer);

    for (int start = 0; start < buffer.getNumSamples(); start += 512)
    {
        auto chunk = whole.getSubBlock ((size_t) start, (size_t) std::min (512, buffer.getNumSamples() - start));
        pedal.process (chunk);
    }
}

// Compares bit patterns, so even a change of rounding counts as touched audio. Both buffers must
// have the same layout, since the sizes are taken from the first alone.
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

// Passes a null pointer on to the caller instead of using it, so that the factory test can report
// it as a failure.
std::unique_ptr<AudioEffect> makePedal (const PedalCase& c)
{
    auto pedal = createPitchPedal (c.type, c.twin);

    if (pedal != nullptr)
        for (const auto& [name, value] : c.audibleSettings)
            pedal->setParameter (name, value);

    return pedal;
}

class PitchPedalContract : public ::testing::TestWithParam<PedalCase> {};

TEST_P (PitchPedalContract, FactoryBuildsAnEnabledPedalOfTheRightName)
{
    const auto pedal = makePedal (GetParam());
    ASSERT_NE (pedal, nullptr);
    EXPECT_EQ (pedal->getName(), juce::String (GetParam().name));
    EXPECT_TRUE (pedal->enabled.load());
}

TEST_P (PitchPedalContract, UnpreparedOrBypassedPedalLeavesAudioUntouched)
{
    const auto& c = GetParam();
    auto pedal = makePedal (c);
    pedal->reset(); // harmless before prepare

    auto buffer = voiceLike (c.channels, 8192);
    // A deep copy, as the buffer owns its samples; processing one leaves the other alone.
    const auto original = buffer;
    processInBlocks (*pedal, buffer);
    EXPECT_TRUE (sameAudio (buffer, original)) << "processed before prepare";

    pedal->prepare ({ 48000.0, 512, 2 });
    // Switched off after prepare(), so that bypass alone is left to explain untouched audio in
    // this second run.
    pedal->enabled.exchange (false);
    processInBlocks (*pedal, buffer);
    EXPECT_TRUE (sameAudio (buffer, original)) << "processed while bypassed";

    // The counterpart to the two checks above: a pedal that never did anything would pass them.
    // The buffer still equals the original here and can serve as input again.
    pedal->enabled.exchange (true);
    processInBlocks (*pedal, buffer);
    EXPECT_FALSE (sameAudio (buffer, original)) << "the fixture does not make the pedal audible";
}

TEST_P (PitchPedalContract, UnknownParameterNamesChangeNothing)
{
    const auto& c = GetParam();
    auto reference = makePedal (c);
    auto probed = makePedal (c);

    // Near misses such as another case, a trailing space or a newline, plus the empty name. A
    // lookup that trimmed or ignored case would take SPEED for speed and change the sound of one
    // pedal.
    for (const auto* name : { "Sub", "dry ", "SPEED", "amount\n", "Listen", "freq2", "", "mix" })
        probed->setParameter (name, 0.9f);

    reference->prepare ({ 48000.0, 512, 2 });
    probed->prepare ({ 48000.0, 512, 2 });

    auto a = voiceLike (c.channels, 16384);
    // Copied before either pedal runs, so both get the same input.
    auto b = a;
    processInBlocks (*reference, a);
    processInBlocks (*probed, b);

    EXPECT_TRUE (sameAudio (a, b));
}

TEST_P (PitchPedalContract, ProcessAllocatesNothing)
{
    const auto& c = GetParam();
    auto pedal = makePedal (c);
    pedal->prepare ({ 48000.0, 512, 2 });
    auto buffer = voiceLike (c.channels, 24000);

    // Opened once prepare() and the test signal have done their allocating. It also covers reset()
    // and the run after it, so buffers may not be rebuilt there.
    HeapCounter::Scope scope;
    processInBlocks (*pedal, buffer);
    pedal->reset();
    processInBlocks (*pedal, buffer);

    EXPECT_EQ (scope.allocations(), 0u);
}

// GoogleTest allows just letters, digits and underscores in these names and wants no duplicates,
// so the pedal name is used and not the type, which occurs twice.
INSTANTIATE_TEST_SUITE_P (PitchPedals, PitchPedalContract, ::testing::ValuesIn (pedalCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (PitchPedalFactory, OtherNamesBuildNothing)
{
    // The Synth names are what twins report as their name, not types the factory takes; a twin is
    // asked for by the flag, and neither value of it may make these strings work.
    for (const auto* type : { "octaver", "Octaver ", " DeEsser", "SynthOctaver", "SynthDeEsser", "VoiceCorrection\t",
                              "Reverb", "Booster", "", "Pitch", "DEESSER" })
    {
        EXPECT_EQ (createPitchPedal (type, false), nullptr) << type;
        EXPECT_EQ (createPitchPedal (type, true), nullptr) << type;
    }
}
} // namespace
} // namespace ktr
