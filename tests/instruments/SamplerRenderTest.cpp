// What a listener hears from the sampler, on rendered audio: where notes start and end, gains and
// pan, the envelope, loops and one-shots, pitch, the low-pass filter and vibrato; and that the
// audio thread neither allocates nor frees sample memory.
#include "tests/instruments/SamplerTestSupport.h"
#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

namespace ktr::test
{
namespace
{
// Renders short MIDI sequences and measures the audio that comes out. Constant samples turn the
// output into a direct reading of gain and envelope, ramps show which frame a voice is reading,
// and sines give frequency and filter loss. Most tests set a few fields on plainRegion, add one
// sound to an Instrument and render it; the block-split test renders the same events in different
// block sizes and compares the results. The last group counts heap use during rendering and
// follows sample data through a weak pointer to see when it is freed.
constexpr double rate = 44100.0;
constexpr float half = 0.5f;                 // the DC value of the fixtures (stored exactly as 16384)
constexpr float centreGain = 0.70710678f;    // equal-power pan at the centre

juce::MidiMessage on (int note, int velocityByte = 127, int channel = 1)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocityByte);
}

// Rounds to the nearest frame, so a product that lands just under a whole number does not lose
// one.
int seconds (double s) { return (int) std::lround (s * rate); }

/** Plays one note of one sound over DC data and returns the left channel's level relative to
    the sound's full centre level, sample by sample. */
struct DcNote
{
    // With constant data the output does not depend on the read position, so pitch and
    // interpolation cannot disturb a level check. The default two seconds outlast the 1.5 s that
    // the envelope cases render.
    explicit DcNote (const SfzRegion& region, int frames = seconds (2.0))
    {
        sound = makeSound (sampleData (constant (1, frames, half)), region);
        instrument.synth.addSound (sound.get());
    }

    // Events and audio go through one render call, so noteOffAt is a sample position in the
    // returned buffer; a negative value leaves the note held.
    juce::AudioBuffer<float> play (int numSamples, int noteOffAt = -1, int note = 60)
    {
        juce::MidiBuffer midi;
        midi.addEvent (on (note), 0);

        if (noteOffAt >= 0)
            midi.addEvent (juce::MidiMessage::noteOff (1, note), noteOffAt);

        return instrument.render (midi, numSamples);
    }

    // A centred note at full level gives 0.5 x 0.7071 = 0.3536 on the left, which reads as 1.0
    // here. It holds for centre pan only.
    static float level (const juce::AudioBuffer<float>& out, int sample) { return out.getSample (0, sample) / (half * centreGain); }

    KTRSound::Ptr sound;
    Instrument instrument;
};

//==============================================================================
TEST (SamplerRender, ANoteStartsOnTheSampleOfItsEvent)
{
    DcNote note (plainRegion());
    juce::MidiBuffer midi;
    midi.addEvent (on (60), 100);
    const auto out = note.instrument.render (midi, 512);

    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << i;

    // The event's own sample is already at full level, since the plain region has no attack.
    EXPECT_NEAR (DcNote::level (out, 100), 1.0f, 1e-4f);
}

TEST (SamplerRender, ASampleEndsTheVoiceAtItsLastFrame)
{
    DcNote note (plainRegion(), 1000);
    const auto out = note.play (2000);

    // At the root note and equal rates the voice moves one frame per sample. Output 998 is the
    // last that sounds and 999 is exactly zero, so an end condition moved by one frame shows up
    // here.
    EXPECT_NEAR (DcNote::level (out, 998), 1.0f, 1e-4f);
    EXPECT_EQ (out.getSample (0, 999), 0.0f);
    EXPECT_TRUE (note.instrument.soundingSounds().isEmpty());
}

//==============================================================================
struct GainCase
{
    const char* name;
    // Pan runs from -100 to 100 and velocity tracking is a percentage.
    float pan, velocityTracking, volumeDb;
    int velocityByte;
    int volumeController; // -1 = none
    float left, right;    // output for the DC half
};

class SamplerGains : public ::testing::TestWithParam<GainCase>
{
};

TEST_P (SamplerGains, PanVelocityAndVolume)
{
    const auto& c = GetParam();
    auto region = plainRegion();
    region.pan = c.pan;
    region.amp_veltrack = c.velocityTracking;
    region.volume = c.volumeDb;
    DcNote note (region);

    juce::MidiBuffer midi;

    // Added before the note at the same position. A MidiBuffer keeps the order of insertion for
    // equal times, so the controller is in force when the note starts.
    if (c.volumeController >= 0)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, c.volumeController), 0);

    midi.addEvent (on (60, c.velocityByte), 0);
    const auto out = note.instrument.render (midi, 64);

    EXPECT_NEAR (out.getSample (0, 32), c.left, 1e-5f);
    EXPECT_NEAR (out.getSample (1, 32), c.right, 1e-5f);
}

// The centre gives 0.5 x 0.7071 = 0.3536 a side, while hard left or right gives the full 0.5 to
// one side. Velocity 64 and controller value 64 both scale linearly by 64 / 127, about 0.504, and
// -6.0206 dB halves the level. With tracking at 0, velocity 20 plays as loud as 127.
INSTANTIATE_TEST_SUITE_P (
    Sampler, SamplerGains,
    ::testing::Values (GainCase { "CentreIsEqualPower", 0.0f, 100.0f, 0.0f, 127, -1, half * centreGain, half * centreGain },
                       GainCase { "HardLeft", -100.0f, 100.0f, 0.0f, 127, -1, half, 0.0f },
                       GainCase { "HardRight", 100.0f, 100.0f, 0.0f, 127, -1, 0.0f, half },
                       GainCase { "FullTrackingFollowsVelocity", 0.0f, 100.0f, 0.0f, 64, -1, half * centreGain * 64 / 127, half * centreGain * 64 / 127 },
                       GainCase { "NoTrackingPlaysFullGain", 0.0f, 0.0f, 0.0f, 20, -1, half * centreGain, half * centreGain },
                       GainCase { "VolumeInDecibels", 0.0f, 100.0f, -6.0206f, 127, -1, half * centreGain * 0.5f, half * centreGain * 0.5f },
                       GainCase { "Controller7ScalesNewNotes", 0.0f, 100.0f, 0.0f, 127, 64, half * centreGain * 64 / 127, half * centreGain * 64 / 127 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (SamplerRender, AMonoBufferGetsTheAverageOfBothSides)
{
    auto region = plainRegion();
    region.pan = -100.0f;
    DcNote note (region);
    juce::MidiBuffer midi;
    midi.addEvent (on (60), 0);
    const auto out = note.instrument.render (midi, 64, 1);
    // Hard left puts 0.5 on one side and 0 on the other, so their average is 0.25; taking the left
    // side alone would give 0.5.
    EXPECT_NEAR (out.getSample (0, 32), half * 0.5f, 1e-5f);
}

//==============================================================================
struct EnvelopeCase
{
    const char* name;
    // Times are in seconds and the sustain is a percentage of the full level.
    double attack, hold, decay, sustain, release;
    double noteOffSeconds; // < 0 = held
    std::vector<std::pair<double, float>> levels; // (time in seconds, level relative to full)
};

class SamplerEnvelope : public ::testing::TestWithParam<EnvelopeCase>
{
};

TEST_P (SamplerEnvelope, LevelOverTime)
{
    const auto& c = GetParam();
    auto region = plainRegion();
    region.ampeg_attack = c.attack;
    region.ampeg_hold = c.hold;
    region.ampeg_decay = c.decay;
    region.ampeg_sustain = c.sustain;
    region.ampeg_release = c.release;
    DcNote note (region);
    const auto out = note.play (seconds (1.5), c.noteOffSeconds < 0 ? -1 : seconds (c.noteOffSeconds));

    // The tolerance of 0.01 equals 1 ms, or 44 samples, on a 0.1 s attack, so small rounding of
    // stage lengths passes but a wrong stage does not.
    for (const auto& [time, level] : c.levels)
        EXPECT_NEAR (DcNote::level (out, seconds (time)), level, 0.01f) << "at " << time << " s";
}

// Stages follow one another in straight lines. With attack 0.01, hold 0.5 and decay 0.2 the decay
// begins at 0.51 s, so 0.61 s is halfway from 1.0 to 0.5, at 0.75. A note-off at 0.2 s in a 0.4 s
// attack starts its release from 0.5; half of the 0.1 s release later the level is 0.25.
INSTANTIATE_TEST_SUITE_P (
    Sampler, SamplerEnvelope,
    ::testing::Values (
        EnvelopeCase { "AttackRisesLinearly", 0.1, 0.0, 0.0, 100.0, 0.0, -1.0, { { 0.025, 0.25f }, { 0.05, 0.5f }, { 0.2, 1.0f } } },
        EnvelopeCase { "HoldKeepsTheTopBetweenAttackAndDecay", 0.01, 0.5, 0.2, 50.0, 0.0, -1.0,
                       { { 0.005, 0.5f }, { 0.011, 1.0f }, { 0.3, 1.0f }, { 0.505, 1.0f }, { 0.61, 0.75f }, { 0.9, 0.5f } } },
        EnvelopeCase { "HoldWithoutAttackStartsAtTheTop", 0.0, 0.3, 0.0, 40.0, 0.0, -1.0, { { 0.0, 1.0f }, { 0.29, 1.0f }, { 0.31, 0.4f } } },
        EnvelopeCase { "DecayFallsToTheSustain", 0.0, 0.0, 0.2, 50.0, 0.0, -1.0, { { 0.1, 0.75f }, { 0.3, 0.5f }, { 1.0, 0.5f } } },
        EnvelopeCase { "ReleaseFallsFromTheSustainToSilence", 0.0, 0.0, 0.0, 100.0, 0.2, 0.5, { { 0.4, 1.0f }, { 0.6, 0.5f }, { 0.75, 0.0f } } },
        EnvelopeCase { "AReleaseDuringTheAttackStartsFromTheLevelReached", 0.4, 0.0, 0.0, 100.0, 0.1, 0.2, { { 0.2, 0.5f }, { 0.25, 0.25f }, { 0.35, 0.0f } } },
        EnvelopeCase { "ZeroSustainWithoutDecayIsSilent", 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, { { 0.1, 0.0f } } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (SamplerRender, AReleasedVoiceEndsWhenItsEnvelopeDoes)
{
    auto region = plainRegion();
    region.ampeg_release = 0.1;
    DcNote note (region);
    // The release ends at 0.3 s, before the 0.5 s rendered and long before the two seconds of data
    // run out, so the envelope alone can have ended the voice.
    note.play (seconds (0.5), seconds (0.2));
    EXPECT_TRUE (note.instrument.soundingSounds().isEmpty());
}

TEST (SamplerRender, AOneShotPlaysToItsEndAfterANoteOffButAHardStopCutsIt)
{
    auto region = plainRegion();
    // The mixed case is deliberate input: the mode has to be recognised whatever its letter case.
    region.loop_mode = "One_Shot";
    // Kept short so that a note-off wrongly obeyed at 0.05 s would have silenced the voice long
    // before the check at 0.2 s.
    region.ampeg_release = 0.01;
    DcNote note (region, seconds (0.25));

    const auto out = note.play (seconds (0.4), seconds (0.05));
    EXPECT_NEAR (DcNote::level (out, seconds (0.2)), 1.0f, 1e-4f);
    EXPECT_EQ (out.getSample (0, seconds (0.3)), 0.0f);

    note.play (64);
    // Without a tail-off even a one-shot stops at once, although it ignores an ordinary note-off.
    note.instrument.synth.allNotesOff (0, false);
    EXPECT_TRUE (note.instrument.soundingSounds().isEmpty());
}

//==============================================================================
struct LoopCase
{
    const char* name;
    const char* mode;
    // The end is the loop's last frame and is still played.
    int loopStart, loopEnd;
    bool stillSounding;
};

class SamplerLoops : public ::testing::TestWithParam<LoopCase>
{
};

TEST_P (SamplerLoops, LoopModesKeepTheVoiceGoing)
{
    const auto& c = GetParam();
    constexpr int frames = 1000;

    // A ramp, so the frames played tell where the voice reads.
    juce::AudioBuffer<float> ramp (1, frames);

    // Rises from 0.1 to just under 0.9 in steps of 0.0008, so each level belongs to one place in
    // the sample.
    for (int i = 0; i < frames; ++i)
        ramp.setSample (0, i, 0.1f + 0.8f * (float) i / frames);

    auto region = plainRegion();
    region.loop_mode = c.mode;
    region.loop_start = c.loopStart;
    region.loop_end = c.loopEnd;
    // Hard left has a gain of 1 on the left channel, so the output can be compared with the ramp's
    // own values.
    region.pan = -100.0f;
    Instrument instrument;
    instrument.synth.addSound (makeSound (sampleData (ramp), region).get());

    juce::MidiBuffer midi;
    midi.addEvent (on (60), 0);
    // Five times the length of the sample: a voice without a loop has ended by then.
    const auto out = instrument.render (midi, 5000);

    EXPECT_EQ (! instrument.soundingSounds().isEmpty(), c.stillSounding);

    if (c.stillSounding)
    {
        // Past the first pass, only frames inside the loop are heard.
        const auto loopEnd = (c.loopEnd >= 1 && c.loopEnd <= frames - 1) ? c.loopEnd : frames - 1;
        // Repeats the limits that the voice must apply. An end outside 1..999 becomes 999, and a
        // start at or above the end moves to one below it: 700 and 400 give the loop 399..400,
        // while 500 and 999999 give 500..999.
        const auto loopStart = juce::jmin (juce::jmax (0, c.loopStart), juce::jmax (loopEnd - 1, 0));
        // The margin of 0.001 is a little over one ramp step and absorbs the rounding to 16 bits.
        const auto lowest = ramp.getSample (0, loopStart) - 0.001f;
        const auto highest = ramp.getSample (0, loopEnd) + 0.001f;

        // One frame is read per sample, so even a loop over the whole sample has been entered
        // again before output 2000.
        for (int i = 2000; i < 5000; ++i)
        {
            ASSERT_GE (out.getSample (0, i), lowest) << i;
            ASSERT_LE (out.getSample (0, i), highest) << i;
        }
    }
}

// Loop points by themselves do nothing: the last case has valid ones but no mode, and must end.
// The upper-case mode has to act like its lower-case form.
INSTANTIATE_TEST_SUITE_P (Sampler, SamplerLoops,
                          ::testing::Values (LoopCase { "ContinuousWithoutAnEndLoopsTheWholeSample", "loop_continuous", 0, 0, true },
                                             LoopCase { "ContinuousInsideTheSample", "loop_continuous", 200, 400, true },
                                             LoopCase { "SustainLoopsToo", "LOOP_SUSTAIN", 200, 400, true },
                                             LoopCase { "AnEndBeyondTheSampleIsPulledIn", "loop_continuous", 500, 999999, true },
                                             LoopCase { "AStartNotBelowTheEndIsPulledBelowIt", "loop_continuous", 700, 400, true },
                                             LoopCase { "NoLoopModeDoesNotLoop", "", 200, 400, false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
struct PitchCase
{
    const char* name;
    int note;
    double sourceRate;
    // Sent at sample 0 ahead of the note, so they are in effect when it starts.
    std::vector<juce::MidiMessage> before;
    float pitchFactor;
    double expectedHz;
};

class SamplerPitch : public ::testing::TestWithParam<PitchCase>
{
};

TEST_P (SamplerPitch, PlaysAtTheExpectedFrequency)
{
    const auto& c = GetParam();
    Instrument instrument;
    // The data is always 441 Hz when played frame for frame at 44.1 kHz; the declared source rate
    // changes only the speed at which it is read.
    instrument.synth.addSound (makeSound (sampleData (sine (1, seconds (1.0), 441.0, rate)), plainRegion(), 0, 127, 60, c.sourceRate).get());
    instrument.synth.setPitchFactor (c.pitchFactor);

    juce::MidiBuffer midi;

    for (const auto& message : c.before)
        midi.addEvent (message, 0);

    midi.addEvent (on (c.note), 0);
    const auto out = instrument.render (midi, seconds (0.2));
    // Compares a ratio, so the allowed error is 0.2 percent, about 3.5 cents, at any pitch.
    EXPECT_NEAR (zeroCrossingFrequency (out, 0, 0, out.getNumSamples(), rate) / c.expectedHz, 1.0, 0.002);
}

// Speed is the product of note distance, rate ratio, wheel, transpose and pitch factor. Seven
// semitones down give 441 x 0.667 = 294.3 Hz, and a source at half the rate gives 220.5 Hz. The
// wheel's top is 8191 steps above its centre out of 8192, so it falls slightly short of two
// semitones.
INSTANTIATE_TEST_SUITE_P (
    Sampler, SamplerPitch,
    ::testing::Values (PitchCase { "AtTheRootNote", 60, rate, {}, 1.0f, 441.0 },
                       PitchCase { "AnOctaveUp", 72, rate, {}, 1.0f, 882.0 },
                       PitchCase { "AFifthDown", 53, rate, {}, 1.0f, 441.0 * std::pow (2.0, -7.0 / 12.0) },
                       PitchCase { "SourceRateHalfThePlaybackRate", 60, rate / 2, {}, 1.0f, 220.5 },
                       PitchCase { "PitchWheelAtTheTopIsTwoSemitones", 60, rate, { juce::MidiMessage::pitchWheel (1, 16383) }, 1.0f, 441.0 * std::pow (2.0, 2.0 * 8191.0 / 8192.0 / 12.0) },
                       PitchCase { "Controller102TransposesTheNextNote", 60, rate, { juce::MidiMessage::controllerEvent (1, 102, 76) }, 1.0f, 882.0 },
                       PitchCase { "ThePitchFactorMultipliesTheSpeed", 60, rate, {}, 1.5f, 661.5 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (SamplerPitch, Controller102TransposesOnlyTheNoteThatFollows)
{
    Instrument instrument;
    instrument.synth.addSound (makeSound (sampleData (sine (1, seconds (1.0), 441.0, rate)), plainRegion()).get());

    juce::MidiBuffer transposed;
    transposed.addEvent (juce::MidiMessage::controllerEvent (1, 102, 76), 0);
    transposed.addEvent (on (60), 0);
    auto out = instrument.render (transposed, seconds (0.2));
    EXPECT_NEAR (zeroCrossingFrequency (out, 0, 0, out.getNumSamples(), rate), 882.0, 2.0);
    // The transpose is a speed factor, so 1.0 means none: the note that used it has put it back.
    EXPECT_EQ (instrument.synth.getNextNoteTranspose(), 1.0f);

    // The first note's sample lasts a second, so without this cut it would sound into the next
    // render and spoil the count of zero crossings.
    instrument.synth.allNotesOff (0, false);
    juce::MidiBuffer plain;
    plain.addEvent (on (60), 0);
    out = instrument.render (plain, seconds (0.2));
    EXPECT_NEAR (zeroCrossingFrequency (out, 0, 0, out.getNumSamples(), rate), 441.0, 1.0);
}

//==============================================================================
/** RMS of a tone of the given frequency through one sound, after the filter has settled. */
double toneRms (double toneHz, std::function<void (SfzRegion&)> editRegion, std::vector<juce::MidiMessage> controllers = {})
{
    auto region = plainRegion();

    // An empty function means the plain region, so callers can pass {} to get the unfiltered
    // reference.
    if (editRegion)
        editRegion (region);

    Instrument instrument;
    instrument.synth.addSound (makeSound (sampleData (sine (1, seconds (1.0), toneHz, rate, 0.5f)), region).get());

    // Controllers reach the voices that are playing (a new note keeps what its voice last got).
    juce::MidiBuffer midi;
    midi.addEvent (on (60), 0);

    for (const auto& message : controllers)
        midi.addEvent (message, 0);

    const auto out = instrument.render (midi, 8192);
    // Measures the second half of the render. Those 4096 samples still hold over five cycles of a
    // 60 Hz tone, so the result depends little on where the window cuts the wave.
    return rms (out, 0, 4096, 4096);
}

TEST (SamplerFilter, ByDefaultTheFilterIsOff)
{
    const auto plain = toneRms (5000.0, {});
    // Amplitude 0.5 times the centre gain 0.7071, divided by the square root of 2 for a sine,
    // gives 0.25.
    EXPECT_NEAR (plain, 0.5 * centreGain / std::sqrt (2.0), 0.002);
}

struct FilterCase
{
    const char* name;
    double toneHz;
    // 0 means that the sound sets no cutoff of its own.
    float soundCutoff;
    std::vector<juce::MidiMessage> controllers;
    double minDb, maxDb; // the tone's level against the unfiltered tone
};

class SamplerFilter : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P (SamplerFilter, ShapesTheTone)
{
    const auto& c = GetParam();
    const auto plain = toneRms (c.toneHz, {});
    const auto filtered = toneRms (c.toneHz, [&] (SfzRegion& r) { r.cutoff = c.soundCutoff; }, c.controllers);
    // Dividing by the unfiltered tone cancels pan and velocity. gainToDecibels stops at -100 dB by
    // default, so a minimum of -200 in the table sets no lower limit.
    const auto db = juce::Decibels::gainToDecibels (filtered / plain);
    EXPECT_GE (db, c.minDb);
    EXPECT_LE (db, c.maxDb);
}

// A second-order low-pass loses about 12 dB an octave: ten times above a 500 Hz cutoff is near -40
// dB, and 5000 Hz against 150 Hz is near -61 dB. A 10 kHz cutoff alone would take only a few dB
// off 8 kHz, so losing 20 dB shows that the controller's lower one applied. A boost of 12 to 16 dB
// is a gain of about 4 to 6.3 at the cutoff.
INSTANTIATE_TEST_SUITE_P (
    Sampler, SamplerFilter,
    ::testing::Values (FilterCase { "BrightnessZeroCutsAt150Hz", 5000.0, 0.0f, { juce::MidiMessage::controllerEvent (1, 74, 0) }, -200.0, -60.0 },
                       FilterCase { "BrightnessZeroPassesLowNotes", 60.0, 0.0f, { juce::MidiMessage::controllerEvent (1, 74, 0) }, -1.0, 1.0 },
                       FilterCase { "BrightnessFullLeavesTheToneAlone", 5000.0, 0.0f, { juce::MidiMessage::controllerEvent (1, 74, 127) }, -0.01, 0.01 },
                       FilterCase { "TheSoundsCutoffCutsHighTones", 5000.0, 500.0f, {}, -200.0, -30.0 },
                       FilterCase { "TheSoundsCutoffPassesLowTones", 100.0, 500.0f, {}, -0.5, 0.5 },
                       FilterCase { "TheLowerOfSoundAndControllerWins", 8000.0, 10000.0f, { juce::MidiMessage::controllerEvent (1, 74, 64) }, -200.0, -20.0 },
                       FilterCase { "ResonanceAloneSwitchesItOnAt18kHz", 1000.0, 0.0f, { juce::MidiMessage::controllerEvent (1, 71, 6) }, -0.2, 0.2 },
                       FilterCase { "FullResonanceBoostsTheCutoff", 1000.0, 1000.0f, { juce::MidiMessage::controllerEvent (1, 71, 127) }, 12.0, 16.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (SamplerFilter, IsJucesLowPassSampleForSample)
{
    // Hard left, full velocity, no envelope, the root note: the left side enters the filter as
    // the stored frames, in the order the voice reads them (straight on, or round a loop whose
    // end it crosses several times).
    struct Case
    {
        const char* loopMode;
        int loopStart, loopEnd;
    };

    // The second case loops over 601 frames. After 701 samples the voice is back at frame 100, so
    // 2000 samples cross the loop's end three times.
    for (const auto& c : { Case { "", 0, 0 }, Case { "loop_continuous", 100, 700 } })
    {
        auto region = plainRegion();
        region.pan = -100.0f;
        region.cutoff = 1000.0f;
        region.loop_mode = c.loopMode;
        region.loop_start = c.loopStart;
        region.loop_end = c.loopEnd;
        const auto data = sampleData (sine (1, 4096, 3000.0, rate, 0.8f));
        Instrument instrument;
        instrument.synth.addSound (makeSound (data, region).get());

        juce::MidiBuffer midi;
        midi.addEvent (on (60), 0);
        juce::AudioBuffer<float> out (2, 2000);
        out.clear();

        // Events go in with the first block alone; sending them again would start another note.
        for (int start = 0; start < 2000; start += 500) // the state carries across blocks
            instrument.synth.renderNextBlock (out, start == 0 ? midi : juce::MidiBuffer(), start, 500);

        juce::IIRFilter reference;
        reference.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, 1000.0, 0.707));

        for (int i = 0, frame = 0; i < 2000; ++i, ++frame)
        {
            // Follows the read position by hand: outputs 0 to 700 use the same frame number and
            // output 701 uses frame 100. An end treated as exclusive would shift everything after
            // the first pass.
            if (c.loopEnd > 0 && frame > c.loopEnd) // loop_end is the loop's last frame
                frame = c.loopStart;

            // The comparison is exact, so the voice must do the same float operations in the same
            // order as JUCE. Rearranging the filter into a mathematically equal form can fail
            // here. Stored frames return to float by 1 / 32768, not by the 32767 used when
            // storing.
            ASSERT_EQ (out.getSample (0, i), reference.processSingleSampleRaw (data->getLeft()[frame] * (1.0f / 32768.0f)))
                << c.loopMode << " sample " << i;
        }
    }
}

TEST (SamplerFilter, FrequencyRule)
{
    KTRVoice voice (nullptr);
    // Zero is the signal for no filtering at all, not a cutoff of 0 Hz.
    EXPECT_EQ (voice.filterFrequencyFor (44100.0), 0.0); // brightness 127, resonance 0, no cutoff
    voice.controllerMoved (74, 0);
    EXPECT_DOUBLE_EQ (voice.filterFrequencyFor (44100.0), 150.0);
    voice.controllerMoved (74, 127);
    // Brightness is back at its top, so the resonance alone now keeps the filter on, at the
    // highest cutoff.
    voice.controllerMoved (71, 6);
    EXPECT_DOUBLE_EQ (voice.filterFrequencyFor (44100.0), 18000.0);
    // 0.45 x 32000 = 14400, which keeps the cutoff below half the rate, where 18000 would lie
    // above it. At 44100 the limit is 19845 and does not take effect.
    EXPECT_DOUBLE_EQ (voice.filterFrequencyFor (32000.0), 14400.0); // 0.45 x the rate at most
}

//==============================================================================
struct BlockSplitCase
{
    const char* name;
    // 0 leaves the filter off, so such cases compare the plain reading path.
    float cutoff;
    int modulationWheel;
    const char* loopMode;
    int loopStart, loopEnd;
    double release;
    int noteOffAt;       // -1: held
    float tolerance;     // 0: the same samples; the vibrato's sine is re-anchored on each block
};

// Must stay in the namespace of the struct, where GoogleTest finds it by argument type; otherwise
// a failure prints the raw bytes of the case.
void PrintTo (const BlockSplitCase& c, std::ostream* os) { *os << c.name; }

class SamplerBlockSplit : public ::testing::TestWithParam<BlockSplitCase>
{
};

TEST_P (SamplerBlockSplit, AnyBlockSizesGiveTheSamplesOfOneBlock)
{
    // A voice carries its position, loop, envelope, filter and vibrato across blocks; notes end
    // inside blocks (the envelope's release, the sample's last frame).
    const auto& c = GetParam();
    constexpr int length = 6000;

    const auto render = [&c] (std::initializer_list<int> blockSizes)
    {
        // A fresh instrument for each render, so no voice, controller or filter state is carried
        // from one split to the next.
        Instrument instrument;
        instrument.synth.setMinimumRenderingSubdivisionSize (1, true); // events on their own samples, whatever the blocks
        auto region = plainRegion();
        region.cutoff = c.cutoff;
        region.loop_mode = c.loopMode;
        region.loop_start = c.loopStart;
        region.loop_end = c.loopEnd;
        region.ampeg_release = c.release;
        // Off centre, so the two sides have different gains and a mix-up between them shows.
        region.pan = 40.0f;
        auto audio = sine (2, 3000, 440.0, rate, 0.6f);
        // Adds a second tone to the right side only. Without it both sides could be identical, the
        // right one would be dropped on storing, and stereo reading would go untested.
        audio.addFrom (1, 0, sine (1, 3000, 1250.0, rate, 0.3f), 0, 0, 3000);
        instrument.synth.addSound (makeSound (sampleData (audio), region).get());

        juce::MidiBuffer events;
        events.addEvent (juce::MidiMessage::controllerEvent (1, 1, c.modulationWheel), 0);
        events.addEvent (on (60, 100), 5);
        events.addEvent (on (67, 90), 61);
        // A wheel off its centre gives the voices fractional speeds, so the fraction of the read
        // position must also survive a block boundary.
        events.addEvent (juce::MidiMessage::pitchWheel (1, 9500), 100);

        if (c.noteOffAt >= 0)
        {
            events.addEvent (juce::MidiMessage::noteOff (1, 60), c.noteOffAt);
            events.addEvent (juce::MidiMessage::noteOff (1, 67), c.noteOffAt + 17);
        }

        juce::AudioBuffer<float> out (2, length);
        out.clear();
        auto size = blockSizes.begin();

        for (int start = 0; start < length;)
        {
            // The sizes repeat in a cycle, and the last block is cut to what is left of the 6000
            // samples.
            const auto count = juce::jmin (*size, length - start);
            juce::MidiBuffer block;
            // An offset of 0 leaves event times counted from the start of the whole buffer, which
            // is what renderNextBlock expects when it is given a start sample. Making them
            // relative to the block would misplace each event after the first block.
            block.addEvents (events, start, count, 0);
            instrument.synth.renderNextBlock (out, block, start, count);
            start += count;

            if (++size == blockSizes.end())
                size = blockSizes.begin();
        }

        return out;
    };

    const auto whole = render ({ length });

    for (const auto& sizes : { std::initializer_list<int> { 1 }, { 7, 31, 32, 33 }, { 500 }, { 64, 3, 1024 } })
    {
        const auto split = render (sizes);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_NEAR (split.getSample (ch, i), whole.getSample (ch, i), c.tolerance)
                    << "blocks from " << *sizes.begin() << ", channel " << ch << ", sample " << i;
    }

    // Two silent renders would also agree, so this makes sure that something was heard.
    EXPECT_GT (rms (whole, 0, 0, length), 0.01);
}

// A tolerance of 0 demands identical samples. The loop 1000..1003 has four frames, so it wraps
// many times within one block. Released at 2500, its 0.02 s envelope lasts 882 samples and ends
// inside the render, whereas 0.05 s from 5000 is still falling at sample 6000.
INSTANTIATE_TEST_SUITE_P (
    Sampler, SamplerBlockSplit,
    ::testing::Values (BlockSplitCase { "Plain", 0.0f, 0, "", 0, 0, 0.0, -1, 0.0f },
                       BlockSplitCase { "FilteredToTheSamplesEnd", 1200.0f, 0, "", 0, 0, 0.0, -1, 0.0f },
                       BlockSplitCase { "FilteredShortLoopReleased", 900.0f, 0, "loop_continuous", 1000, 1003, 0.02, 2500, 0.0f },
                       BlockSplitCase { "LoopReleasedInsideABlock", 0.0f, 0, "loop_sustain", 200, 2900, 0.01, 4000, 0.0f },
                       BlockSplitCase { "VibratoFilteredLoop", 2000.0f, 127, "loop_continuous", 10, 2990, 0.05, 5000, 1.0e-5f },
                       BlockSplitCase { "VibratoToTheSamplesEnd", 0.0f, 90, "", 0, 0, 0.0, -1, 1.0e-5f }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST (SamplerVibrato, TheModulationWheelSwingsThePitchByTwoAndAHalfPercent)
{
    // A swing of 2.5 percent each way gives 1.025 / 0.975 - 1 = 0.051, inside 0.045 to 0.055. With
    // the wheel at 0 the limit of 0.002 leaves room for measuring error.
    for (const auto& [wheel, minSwing, maxSwing] : { std::tuple { 0, 0.0, 0.002 }, std::tuple { 127, 0.045, 0.055 } })
    {
        Instrument instrument;
        instrument.synth.addSound (makeSound (sampleData (sine (1, seconds (2.0), 1000.0, rate)), plainRegion()).get());
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, wheel), 0);
        midi.addEvent (on (60), 0);
        const auto out = instrument.render (midi, seconds (1.0));

        // 1/60 s windows follow the 6 Hz swing.
        double lowest = 1e9, highest = 0.0;
        // 735 samples, so ten windows cover one swing. Longer ones would average the peaks away,
        // while shorter ones hold too few cycles of the 1000 Hz tone for a steady reading.
        const auto window = seconds (1.0 / 60.0);

        for (int start = 0; start + window < out.getNumSamples(); start += window)
        {
            const auto hz = zeroCrossingFrequency (out, 0, start, window, rate);
            lowest = std::min (lowest, hz);
            highest = std::max (highest, hz);
        }

        const auto swing = highest / lowest - 1.0;
        EXPECT_GE (swing, minSwing) << "wheel " << wheel;
        EXPECT_LE (swing, maxSwing) << "wheel " << wheel;
    }
}

//==============================================================================
TEST (SamplerAudioThread, RenderingWithEveryFeatureAllocatesNothing)
{
    Instrument instrument (32);
    auto region = plainRegion();
    region.cutoff = 2000.0f;
    region.ampeg_release = 0.05;
    region.loop_mode = "loop_continuous";
    // Makes the looping sound answer to group 1, which the release-trigger sound below belongs to.
    region.off_by = 1;
    instrument.synth.addSound (makeSound (sampleData (sine (2, seconds (0.5), 300.0, rate)), region).get());

    // Released notes start a release-trigger sound that chokes the looping ones.
    auto releaseRegion = plainRegion();
    releaseRegion.trigger = "release";
    releaseRegion.group = 1;
    releaseRegion.ampeg_hold = 0.01;
    instrument.synth.addSound (makeSound (sampleData (sine (1, seconds (0.1), 500.0, rate)), releaseRegion).get());

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 100), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 71, 90), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 60), 0);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 10000), 0);

    for (int n = 0; n < 40; ++n) // more notes than voices: the last ones steal
        midi.addEvent (on (30 + n, 100), n * 7);

    midi.addEvent (juce::MidiMessage::noteOff (1, 35), 300);
    midi.addEvent (juce::MidiMessage::noteOff (1, 36), 305);
    // Controller 64 is the sustain pedal. Note 37 is let go while it is down, so its release waits
    // until the pedal comes up at 400.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 310);
    midi.addEvent (juce::MidiMessage::noteOff (1, 37), 320);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 400); // 37's release trigger sounds now
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 500);

    juce::AudioBuffer<float> out (2, 1024);
    out.clear();
    // One block is rendered before counting starts, so setup done by a first render is not charged
    // to the blocks under test.
    instrument.render (64);

    // The thread's random generator is made on its first draw, which only a note makes; in a
    // debug build its leak detector also registers a thread-exit destructor then (an allocation).
    KTRSynthesiser().noteOn (1, 60, 0.5f);

    const juce::MidiBuffer none; // both lvalues, so the choice below copies no buffer
    HeapCounter::Scope heap;

    // The events go in with the first block and the other three carry the tails on. All notes are
    // released at 500 and the looping sound's 0.05 s release is 2205 samples, so the 4096 samples
    // also cover voices ending.
    for (int block = 0; block < 4; ++block)
        instrument.synth.renderNextBlock (out, block == 0 ? midi : none, 0, 1024);

    EXPECT_EQ (heap.allocations(), 0u);
    // Looks at the output as well, since a filter that ran away to infinity or NaN would not show
    // in the allocation count.
    EXPECT_TRUE (allFinite (out));
}

TEST (SamplerAudioThread, ASoundReplacedWhileAVoicePlaysItIsFreedOffTheAudioThread)
{
    Instrument instrument;
    auto data = sampleData (constant (1, 2000, half));
    // Observes the data without owning it, so expired() tells exactly when the last owner has let
    // go.
    const std::weak_ptr<KTRSampleData> watch = data;
    // Read after the data was made, so it already includes its 2000 frames of 2 bytes; hence the
    // 4000 subtracted at the end.
    const auto before = liveSampleBytes.load();
    auto region = plainRegion();
    region.ampeg_release = 0.001;
    // Moving the pointer in gives up the test's own share. If it kept one, the data could never
    // expire and the checks below would mean nothing.
    instrument.synth.addSound (makeSound (std::move (data), region).get());

    instrument.send (on (60));
    instrument.synth.clearSounds(); // a loader installing another instrument
    // The sound has left the instrument, but a voice still plays it, so it is set aside instead of
    // being dropped.
    EXPECT_EQ (instrument.synth.getNumRetiredSounds(), 1);

    // The voice runs to the sample's end on the audio thread: the last reference must not go there.
    instrument.render (4096);
    EXPECT_TRUE (instrument.soundingSounds().isEmpty());
    // The voice has finished and let go, so what still holds the data now is the list of retired
    // sounds.
    EXPECT_FALSE (watch.expired());

    instrument.synth.releaseRetiredSounds(); // a timer on the message thread
    EXPECT_TRUE (watch.expired());
    EXPECT_EQ (instrument.synth.getNumRetiredSounds(), 0);
    EXPECT_EQ (liveSampleBytes.load(), before - 4000);
}

TEST (SamplerAudioThread, ASoundNoVoicePlaysIsFreedAtOnce)
{
    Instrument instrument;
    auto data = sampleData (constant (1, 2000, half));
    const std::weak_ptr<KTRSampleData> watch = data;
    instrument.synth.addSound (makeSound (std::move (data), plainRegion()).get());

    // No note was sent, so no voice refers to the sound and there is nothing to set aside.
    instrument.synth.clearSounds();
    EXPECT_TRUE (watch.expired());
    EXPECT_EQ (instrument.synth.getNumRetiredSounds(), 0);
}

TEST (SamplerAudioThread, RetiredSoundsGoWhenTheNextInstrumentArrives)
{
    Instrument instrument;
    auto data = sampleData (constant (1, 2000, half));
    const std::weak_ptr<KTRSampleData> watch = data;
    instrument.synth.addSound (makeSound (std::move (data), plainRegion()).get());
    instrument.send (on (60));
    // Removing a single sound must retire it just as clearing them all does.
    instrument.synth.removeSound (0);
    // Longer than the 2000 frames of data, so the voice has ended and the retired list is the last
    // owner.
    instrument.render (4096);
    EXPECT_FALSE (watch.expired());

    // Adding a sound clears out retired ones that no voice uses, without a call to
    // releaseRetiredSounds. Loading one instrument after another therefore does not pile up old
    // sample data.
    instrument.synth.addSound (makeSound (sampleData (constant (1, 100, half)), plainRegion()).get());
    EXPECT_TRUE (watch.expired());
}
} // namespace
} // namespace ktr::test
