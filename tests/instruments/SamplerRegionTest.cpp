// Which sounds a note-on starts, through MIDI buffers: velocity layers, round robin, random
// alternatives, drum-note fallbacks, exclusive groups and the per-note transpose.
#include "tests/instruments/SamplerTestSupport.h"
#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

namespace ktr::test
{
namespace
{
// Checks which sounds start or stop for a note. A test builds an Instrument, adds sounds whose
// SfzRegion differs from plainRegion in the fields under test, sends MIDI and compares
// soundingSounds with the sounds it added; the shared one-second tone is long enough to be still
// playing at the check. Round-robin counters and the last random draw are reached through static
// functions and outlive a single Instrument, so tests read the counter before predicting or seed
// the generator before playing. Sounds compared later are kept in a local pointer.
std::shared_ptr<KTRSampleData> tone() { return sampleData (sine (1, 44100, 220.0, 44100.0)); }

// Both ends are inclusive, so layer (0, v - 1) and layer (v, 127) meet without a gap or an
// overlap.
SfzRegion layer (int lovel, int hivel)
{
    auto region = plainRegion();
    region.lovel = lovel;
    region.hivel = hivel;
    return region;
}

juce::MidiMessage on (int note, int velocityByte, int channel = 1)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocityByte);
}

//==============================================================================
class SamplerVelocityLayers : public ::testing::TestWithParam<int>
{
};

TEST_P (SamplerVelocityLayers, TheMidiVelocityByteChoosesItsLayerExactly)
{
    // A layer that starts at the velocity, and the one below that ends just before it.
    const auto v = GetParam();
    Instrument instrument;
    const auto data = tone();
    auto below = makeSound (data, layer (0, v - 1));
    auto from = makeSound (data, layer (v, 127));
    instrument.synth.addSound (below.get());
    instrument.synth.addSound (from.get());

    instrument.send (on (60, v));
    const auto sounding = instrument.soundingSounds();
    // Exactly one sound: a velocity that came back one too low would pick the lower layer instead.
    ASSERT_EQ (sounding.size(), 1);
    EXPECT_EQ (sounding[0], from.get()) << "velocity " << v;
}

// The eight bytes whose velocity / 127 * 127 falls just below the byte in float arithmetic.
INSTANTIATE_TEST_SUITE_P (Sampler, SamplerVelocityLayers, ::testing::Values (9, 13, 18, 26, 36, 52, 72, 104, 1, 64, 127));

TEST (SamplerVelocity, EveryMidiByteRoundTrips)
{
    // The byte travels to a float velocity and back, and must return unchanged for all 128 values,
    // because layer limits are whole numbers. Truncating a result just under 9 would give 8 and
    // choose the wrong layer.
    for (int b = 0; b <= 127; ++b)
        EXPECT_EQ (KTRSynthesiser::velocityToMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) b).getFloatVelocity()), b);
}

TEST (SamplerVelocity, OverlappingLayersSoundTogether)
{
    Instrument instrument;
    const auto data = tone();
    auto soft = makeSound (data, layer (0, 80));
    auto loud = makeSound (data, layer (60, 127));
    instrument.synth.addSound (soft.get());
    instrument.synth.addSound (loud.get());

    // 70 lies inside both 0..80 and 60..127, and nothing makes one layer exclude the other.
    instrument.send (on (60, 70));
    EXPECT_EQ (instrument.soundingSounds().size(), 2);
}

//==============================================================================
TEST (SamplerRoundRobin, SequencePositionsFollowTheSharedCounter)
{
    constexpr int note = 61;
    Instrument instrument;
    const auto data = tone();
    KTRSound::Ptr positions[3];

    for (int p = 0; p < 3; ++p)
    {
        auto region = plainRegion();
        region.seq_length = 3;
        // Positions count from 1 while the array counts from 0, so positions[p] holds position p +
        // 1.
        region.seq_position = p + 1;
        positions[p] = makeSound (data, region);
        instrument.synth.addSound (positions[p].get());
    }

    // Another synthesiser playing the same note moves the rotation too.
    Instrument other;
    other.synth.addSound (makeSound (data, plainRegion()).get());

    for (int step = 0; step < 7; ++step)
    {
        // The extra note uses up one count. Starting from a counter of 0, steps 0 to 2 play
        // positions 2, 3 and 1; the other synthesiser then takes count 4, so step 3 has count 5
        // and plays position 3 instead of 2.
        if (step == 3)
            other.send (on (note, 100));

        // The note-on advances the counter before choosing, so the prediction adds one. Reading it
        // afresh at each step avoids relying on what earlier tests played.
        const auto counterAfter = KTRSynthesiser::getRoundRobinCounter (note) + 1;
        // Cuts the previous step's voice without a tail, so the list below holds just the new
        // note's sound.
        instrument.synth.allNotesOff (0, false);
        instrument.send (on (note, 100));

        const auto sounding = instrument.soundingSounds();
        ASSERT_EQ (sounding.size(), 1) << "step " << step;
        EXPECT_EQ (sounding[0], positions[counterAfter % 3].get()) << "step " << step;
    }
}

TEST (SamplerRoundRobin, TheCounterStartsAtOneSoTheFirstNotePlaysPositionTwo)
{
    // Note 3 is played by no other test.
    ASSERT_EQ (KTRSynthesiser::getRoundRobinCounter (3), 0);
    Instrument instrument;
    const auto data = tone();
    auto first = plainRegion();
    first.seq_length = 3;
    auto second = first;
    second.seq_position = 2;
    auto secondSound = makeSound (data, second);
    instrument.synth.addSound (makeSound (data, first).get());
    instrument.synth.addSound (secondSound.get());

    // The counter goes from 0 to 1, and 1 % 3 is index 1, which is position 2.
    instrument.send (on (3, 100));
    ASSERT_EQ (instrument.soundingSounds().size(), 1);
    EXPECT_EQ (instrument.soundingSounds()[0], secondSound.get());
}

//==============================================================================
// juce::Random's generator, stepped back: the seed whose next float is the wanted one.
juce::int64 seedGiving (juce::uint64 nextState)
{
    // The generator steps by next = seed * multiplier + 11 modulo 2^48. Undoing it means
    // subtracting 11 and multiplying by the inverse, which exists because the multiplier is odd.
    constexpr juce::uint64 multiplier = 0x5deece66dULL, mask = 0xffffffffffffULL;
    // 1 is already right in the lowest bit, and each round doubles the number of right bits: 2, 4,
    // 8, 16, 32, 64. Six rounds therefore cover the 48 needed.
    juce::uint64 inverse = 1; // of the multiplier modulo 2^48, by Newton's iteration

    for (int i = 0; i < 6; ++i)
        inverse = (inverse * (2 - multiplier * inverse)) & mask;

    // For state 0 the subtraction wraps around, which does no harm: unsigned arithmetic is modulo
    // 2^64 and the mask reduces it to 2^48.
    return (juce::int64) (((nextState - 11) * inverse) & mask);
}

struct RandomCase
{
    const char* name;
    juce::uint64 nextState; // the generator's next 48-bit state (its top 32 bits make the float)
    float expectedDraw;
    bool secondPlays;
};

class SamplerRandomAlternatives : public ::testing::TestWithParam<RandomCase>
{
};

TEST_P (SamplerRandomAlternatives, TheDrawPicksOneSide)
{
    const auto& c = GetParam();
    Instrument instrument;
    const auto data = tone();
    auto firstRegion = plainRegion();
    // The upper limit is exclusive and the lower one inclusive, so a draw of exactly 0.5 belongs
    // to the second sound alone and no draw plays both or neither.
    firstRegion.hirand = 0.5f;
    auto secondRegion = plainRegion();
    secondRegion.lorand = 0.5f;
    auto first = makeSound (data, firstRegion);
    auto second = makeSound (data, secondRegion);
    instrument.synth.addSound (first.get());
    instrument.synth.addSound (second.get());

    // The generator belongs to the calling thread, so the note must be sent from this thread with
    // no other draw in between.
    KTRSynthesiser::seedRandomForThisThread (seedGiving (c.nextState));
    instrument.send (on (62, 100));

    EXPECT_EQ (KTRSynthesiser::getLastRandomValue(), c.expectedDraw);
    const auto sounding = instrument.soundingSounds();
    ASSERT_EQ (sounding.size(), 1);
    EXPECT_EQ (sounding[0], c.secondPlays ? second.get() : first.get());
}

// The float is the top 32 bits over 2^32: 0x7fff0000 gives 32767 / 65536 = 0.49998474 and
// 0x80000000 gives 0.5. All ones would round to 1.0, outside both ranges, hence the limit just
// below it.
INSTANTIATE_TEST_SUITE_P (Sampler, SamplerRandomAlternatives,
                          ::testing::Values (RandomCase { "ZeroPicksTheFirst", 0x0ULL, 0.0f, false },
                                             RandomCase { "JustBelowHalfPicksTheFirst", 0x7fff00000000ULL, 0.49998474f, false },
                                             RandomCase { "ExactlyHalfPicksTheSecond", 0x800000000000ULL, 0.5f, true },
                                             RandomCase { "ADrawRoundingToOneIsLimitedAndPicksTheTop", 0xffffffffffffULL, 0.9999999f, true }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (SamplerRandom, AlternativesAlternateOverManyNotes)
{
    Instrument instrument;
    const auto data = tone();
    auto firstRegion = plainRegion();
    firstRegion.hirand = 0.5f;
    auto secondRegion = plainRegion();
    secondRegion.lorand = 0.5f;
    auto first = makeSound (data, firstRegion);
    instrument.synth.addSound (first.get());
    instrument.synth.addSound (makeSound (data, secondRegion).get());
    // A fixed seed makes the count the same on each run.
    KTRSynthesiser::seedRandomForThisThread (1234);

    int firstCount = 0;

    for (int i = 0; i < 200; ++i)
    {
        instrument.synth.allNotesOff (0, false);
        instrument.send (on (62, 100));
        const auto sounding = instrument.soundingSounds();
        ASSERT_EQ (sounding.size(), 1);
        EXPECT_EQ (sounding[0] == first.get(), KTRSynthesiser::getLastRandomValue() < 0.5f);
        firstCount += sounding[0] == first.get() ? 1 : 0;
    }

    // About 100 of 200 are expected with a standard deviation near 7, so 60 to 140 is over five
    // deviations either way and catches a stuck choice, not ordinary spread.
    EXPECT_GT (firstCount, 60);
    EXPECT_LT (firstCount, 140);
}

//==============================================================================
struct DrumCase
{
    const char* name;
    std::vector<int> kitNotes;
    int channel;
    int played;
    int expectedNote; // -1 = nothing plays
};

class SamplerDrumFallback : public ::testing::TestWithParam<DrumCase>
{
};

TEST_P (SamplerDrumFallback, MissingDrumNotesPlayTheirSubstitute)
{
    const auto& c = GetParam();
    Instrument instrument;
    const auto data = tone();

    for (const auto note : c.kitNotes)
        instrument.synth.addSound (makeSound (data, plainRegion(), note, note).get());

    instrument.send (on (c.played, 100, c.channel));
    const auto sounding = instrument.soundingSounds();

    if (c.expectedNote < 0)
    {
        EXPECT_TRUE (sounding.isEmpty());
        return;
    }

    ASSERT_EQ (sounding.size(), 1);
    // Each kit sound covers a single key, so having the expected note identifies the sound.
    EXPECT_TRUE (sounding[0]->getNotes()[c.expectedNote]);

    // The matching note-off finds the substitute too.
    instrument.send (juce::MidiMessage::noteOff (c.channel, c.played), 16);
    // The note-off carried the played note, not the substitute. If it were looked up without the
    // same replacement, the one-second tone would still be sounding here.
    instrument.render (64);
    EXPECT_TRUE (instrument.soundingSounds().isEmpty());
}

// Substitution repeats until the kit has the note, so 47 and 50 both reach 41. A present note wins
// at once: 45 plays 45 although 41 exists too. Channels 9 and 10 fall back while channel 1 does
// not, and 60 stays silent even on channel 10.
INSTANTIATE_TEST_SUITE_P (
    Sampler, SamplerDrumFallback,
    ::testing::Values (DrumCase { "TomFallsTwiceOnChannel10", { 41 }, 10, 47, 41 },
                       DrumCase { "MissingHighTomFallsToTheNextTom", { 45 }, 10, 48, 45 },
                       DrumCase { "ThreeSubstitutionsReachTheFloorTom", { 41 }, 10, 50, 41 },
                       DrumCase { "Channel9FallsBackToo", { 38 }, 9, 40, 38 },
                       DrumCase { "OpenHatBecomesClosedHat", { 42 }, 10, 46, 42 },
                       DrumCase { "APresentNoteIsNotReplaced", { 45, 41 }, 10, 45, 45 },
                       DrumCase { "OtherChannelsDoNotFallBack", { 41 }, 1, 47, -1 },
                       DrumCase { "NotesWithoutASubstituteStaySilent", { 41 }, 10, 60, -1 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST (SamplerNotes, ANoteStillSoundingStartsASecondVoice)
{
    Instrument instrument;
    instrument.synth.addSound (makeSound (tone(), plainRegion()).get());
    instrument.send (on (60, 100));
    instrument.send (on (60, 100));
    EXPECT_EQ (instrument.soundingSounds().size(), 2);
}

TEST (SamplerNotes, NotesOutsideTheMidiRangeAndChannelsPlayNothing)
{
    Instrument instrument;
    instrument.synth.addSound (makeSound (tone(), plainRegion()).get());

    for (const auto& [channel, note] : { std::pair { 1, -1 }, std::pair { 1, 128 }, std::pair { 0, 60 }, std::pair { 17, 60 } })
    {
        // Called directly, because a MIDI message has no room for note 128 or channel 17; noteOn
        // itself must reject them.
        instrument.synth.noteOn (channel, note, 0.8f);
        EXPECT_TRUE (instrument.soundingSounds().isEmpty()) << channel << " " << note;
    }
}

TEST (SamplerNotes, AllBusyVoicesAreStolenOldestFirstWithoutAllocating)
{
    Instrument instrument (4);
    instrument.synth.addSound (makeSound (tone(), plainRegion()).get());

    // 40 is the oldest voice as well as the lowest, so a plain oldest-first rule would take it and
    // fail the final comparison.
    for (const int note : { 40, 50, 60, 70 })
        instrument.send (on (note, 100));

    // The event and the output buffer are made before counting starts, since building them
    // allocates.
    juce::MidiBuffer midi;
    midi.addEvent (on (55, 100), 0);
    juce::AudioBuffer<float> out (2, 64);
    out.clear();

    {
        HeapCounter::Scope heap;
        instrument.synth.renderNextBlock (out, midi, 0, 64);
        EXPECT_EQ (heap.allocations(), 0u);
    }

    // The lowest and highest held notes are protected: the oldest of the others (50) goes.
    juce::Array<int> notes;

    for (int i = 0; i < instrument.synth.getNumVoices(); ++i)
        notes.add (instrument.synth.getVoice (i)->getCurrentlyPlayingNote());

    // Which voice object was taken is not under test, so the notes are compared without regard to
    // voice order.
    notes.sort();
    EXPECT_EQ (notes, juce::Array<int> ({ 40, 55, 60, 70 }));
}

//==============================================================================
TEST (SamplerGroups, StartingAGroupReleasesTheVoicesItTurnsOff)
{
    Instrument instrument;
    const auto data = tone();
    auto closedRegion = plainRegion();
    closedRegion.group = 1;
    auto openRegion = plainRegion();
    openRegion.off_by = 1;
    // 0.01 s is about 441 samples at 44.1 kHz, well inside the 2048 rendered below.
    openRegion.ampeg_release = 0.01;
    auto open = makeSound (data, openRegion, 46, 46);
    instrument.synth.addSound (makeSound (data, closedRegion, 42, 42).get());
    instrument.synth.addSound (open.get());

    instrument.send (on (46, 100));
    ASSERT_TRUE (instrument.soundingSounds().contains (open.get()));

    instrument.send (on (42, 100));
    instrument.render (2048); // longer than the open hat's release
    EXPECT_FALSE (instrument.soundingSounds().contains (open.get()));
    EXPECT_EQ (instrument.soundingSounds().size(), 1);
}

TEST (SamplerGroups, OffByWithoutAGroupReleasesNothing)
{
    Instrument instrument;
    const auto data = tone();
    auto a = plainRegion();
    // Both sounds name group 1 as the one that silences them, but neither belongs to it. Sharing
    // an off_by value must not make them choke each other.
    a.off_by = 1;
    auto b = plainRegion();
    b.off_by = 1;
    instrument.synth.addSound (makeSound (data, a, 40, 40).get());
    instrument.synth.addSound (makeSound (data, b, 41, 41).get());

    instrument.send (on (40, 100));
    instrument.send (on (41, 100));
    instrument.render (2048);
    EXPECT_EQ (instrument.soundingSounds().size(), 2);
}
} // namespace
} // namespace ktr::test
