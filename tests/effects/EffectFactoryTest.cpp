/*
 * Runs one table of type names through both factory functions and checks what comes back: an
 * enabled pedal carrying the expected name, or null for a name that is not an exact match. The
 * tables of names and factories are crossed, so a new row in either is covered by the existing
 * loops. The last test renders two pedals of one type to show that they share no settings.
 */
#include "tests/effects/PedalTestSupport.h"

#include "tests/support/JucePrinters.h"

namespace
{
using namespace ktr;
using namespace ktr::test;

// Three catalogue rows share this flag; setting it to false makes the first test expect null for
// them from both factories.
constexpr bool pitchPedalsBuilt = true; // every type name builds its pedal

struct TypeName
{
    const char* name;
    bool builtYet;
};

const TypeName catalogue[] = {
    { "Booster", true }, { "AmpSim", true }, { "Overdrive", true }, { "Distortion", true },
    { "Fuzz", true }, { "WahWah", true }, { "Tremolo", true }, { "Phaser", true },
    { "Flanger", true }, { "Chorus", true }, { "Delay", true }, { "Reverb", true },
    { "NoiseGate", true }, { "Compressor", true }, { "EQ", true },
    { "Octaver", pitchPedalsBuilt }, { "VoiceCorrection", pitchPedalsBuilt }, { "DeEsser", pitchPedalsBuilt },
};

/** The two factories; the engines' createEffect, createSynthEffect and createFx forward to them. */
struct Factory
{
    const char* label;
    std::unique_ptr<AudioEffect> (*create) (const juce::String&);
    // Goes in front of the reported name only, never the requested one: createSynthEffect takes
    // "Delay" and its pedal reports "SynthDelay".
    const char* namePrefix;
};

const Factory factories[] = {
    { "createEffect", createEffect, "" },
    { "createSynthEffect", createSynthEffect, "Synth" },
};

TEST (EffectFactory, EveryCatalogueNameBuildsItsPedalThroughEveryFactory)
{
    for (const auto& factory : factories)
        for (const auto& type : catalogue)
        {
            SCOPED_TRACE (std::string (factory.label) + " / " + type.name);
            auto pedal = factory.create (type.name);

            if (! type.builtYet)
            {
                EXPECT_EQ (pedal, nullptr) << "not built yet: should yield nothing for now";
                continue;
            }

            // A fatal check, because the lines below dereference the pedal.
            ASSERT_NE (pedal, nullptr);
            EXPECT_EQ (pedal->getName(), juce::String (factory.namePrefix) + type.name);
            EXPECT_TRUE (pedal->enabled.load());
        }
}

TEST (EffectFactory, NamesOutsideTheCatalogueBuildNothing)
{
    // Case, spaces and trailing control characters all count, and the prefixed names are refused
    // even by createSynthEffect.
    const char* const strangers[] = {
        "", "SynthReverb", "SynthBooster", "booster", "BOOSTER", "Booster ", " Booster", "eq", "Eq",
        "wahwah", "Wah Wah", "noisegate", "Reverb\t", "Chorus\n", "Delay2", "Octaver ", "deesser", "unknown",
    };

    for (const auto& factory : factories)
        for (auto* name : strangers)
        {
            SCOPED_TRACE (std::string (factory.label) + " / \"" + name + "\"");
            EXPECT_EQ (factory.create (name), nullptr);
        }
}

TEST (EffectFactory, EachCallBuildsAFreshPedal)
{
    auto a = createSynthEffect ("Delay");
    auto b = createSynthEffect ("Delay");
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_NE (a.get(), b.get());

    // Settings given to one do not reach the other.
    a->setParameter ("level", 1.0f);
    a->setParameter ("feedback", 0.0f);
    a->setParameter ("time", 0.01f);

    for (auto* pedal : { a.get(), b.get() })
        pedal->prepare (chainSpec());

    auto outA = impulseSignal (2, 2000);
    // Copied before rendering, since render overwrites its buffer.
    auto outB = outA;
    render (*a, outA);
    render (*b, outB);
    // Sample 720 is 15 ms in at 48 kHz. The first pedal's echo lands there at full height, while
    // the second, left at its defaults, must still be silent.
    EXPECT_FLOAT_EQ (outA.getSample (0, 720), 1.0f);
    EXPECT_NEAR (outB.getSample (0, 720), 0.0f, 1.0e-6f);
}
} // namespace
