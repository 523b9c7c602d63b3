/*
 * Tests pitch correction of a voice at two levels: the PitchCorrector on its own, fed pitch and
 * confidence figures directly, and whole pedals, fed generated audio. The corrector tests go
 * through track or updateTarget and read back the note, the lock, the target shift and the glide.
 * The pedal tests set parameters, call prepare, run the signal through process block by block in
 * place, and then measure the last part of the output, where the correction has settled. Objects
 * under test are built inside the test bodies, so no state passes from one case to the next. The
 * parameter structs hold the inputs and expected results of the table-driven suites.
 */
#include "effects/PitchPedals.h"
#include "tests/effects/PitchTestSignals.h"
#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>

namespace ktr
{
namespace
{
using namespace ktr::test;

constexpr double rate = 48000.0;

/** Prepares corrector and lets it track a confident voice at the given MIDI note. */
void track (PitchCorrector& corrector, float keyValue, float humanize, float midiNote)
{
    // The key and humanize values must be in place before updateTarget, because that call works
    // out the note and the shift the tests then read. Confidence 0.99 is well above the 0.7 that
    // suffices to lock an unlocked corrector.
    corrector.prepare (rate);
    corrector.setKey (keyValue);
    corrector.setHumanize (humanize);
    corrector.updateTarget ((float) midiToHz (midiNote), 0.99f, 512);
}

//==============================================================================
struct KeyCase
{
    float value;
    int key;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as KeyCase. Without it a failing case would be shown as raw bytes.
void PrintTo (const KeyCase& c, std::ostream* os) { *os << "key value " << c.value; }

class VoiceCorrectionKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P (VoiceCorrectionKey, ControlValueSelectsTheScale)
{
    // No prepare here: the key is expected to follow from setKey alone.
    PitchCorrector corrector;
    corrector.setKey (GetParam().value);
    EXPECT_EQ (corrector.getKey(), GetParam().key) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P (VoiceCorrection, VoiceCorrectionKey,
                          ::testing::Values (KeyCase { 0.0f, 0 }, KeyCase { 0.04f, 0 }, KeyCase { 1.0f / 12.0f, 1 },
                                             KeyCase { 0.5f, 6 }, KeyCase { 0.5f / 12.0f, 1 }, KeyCase { 1.0f, 12 },
                                             KeyCase { 2.0f, 12 }, KeyCase { -1.0f, 0 },
                                             KeyCase { std::numeric_limits<float>::quiet_NaN(), 0 }));

//==============================================================================
struct TargetCase
{
    const char* what;
    // humanize runs from 0, a full pull onto the note, to 1, the widest tolerance. midiNote is the
    // sung pitch as a fractional MIDI note, so 69.3 is 30 cents above A4.
    float keyValue, humanize, midiNote;
    int expectedNote;
    // In semitones and signed: negative pulls the voice down, positive pulls it up.
    float expectedShift;
};

void PrintTo (const TargetCase& c, std::ostream* os) { *os << c.what; }

class VoiceCorrectionTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P (VoiceCorrectionTarget, PullsToTheAllowedNoteBeyondTheTolerance)
{
    const auto& c = GetParam();
    PitchCorrector corrector;
    track (corrector, c.keyValue, c.humanize, c.midiNote);

    EXPECT_TRUE (corrector.isLocked()) << c.what;
    EXPECT_EQ (corrector.getCurrentNote(), c.expectedNote) << c.what;
    // The margin of 0.002 semitones (0.2 cents) absorbs the trip from note to float Hz and back.
    EXPECT_NEAR (corrector.getTargetShift(), c.expectedShift, 2.0e-3f) << c.what;
}

// In C major 61.3 is 1.3 from C (60) but 0.7 from D (62), so it goes up by 0.7. With humanize at 1
// the tolerance is 0.4 semitones and only the excess is corrected: 69.45 is 0.45 sharp, which
// leaves -0.05, while 69.3 stays as sung. In B major neither F nor G is allowed, so 65.2 goes to F
// sharp, 0.8 up, rather than to E, 1.2 down.
INSTANTIATE_TEST_SUITE_P (VoiceCorrection, VoiceCorrectionTarget,
                          ::testing::Values (TargetCase { "445 Hz to A4", 0.0f, 0.0f, 69.196f, 69, -0.196f },
                                             TargetCase { "C major skips C sharp", 1.0f / 12.0f, 0.0f, 61.3f, 62, 0.7f },
                                             TargetCase { "inside the humanize tolerance", 0.0f, 1.0f, 69.3f, 69, 0.0f },
                                             TargetCase { "just beyond the tolerance", 0.0f, 1.0f, 69.45f, 69, -0.05f },
                                             TargetCase { "flat voice", 0.0f, 0.0f, 56.8f, 57, 0.2f },
                                             TargetCase { "B major (key 12)", 1.0f, 0.0f, 65.2f, 66, 0.8f }));

TEST (VoiceCorrectionSnap, HysteresisHoldsTheCurrentNote)
{
    // Current note 60; 60.55 is nearer 61, but not clearly: 0.55 < 0.5 x 1 + 0.15.
    PitchCorrector corrector;
    // Locks onto note 60 first, since the hysteresis needs a current note to hold on to.
    track (corrector, 0.0f, 0.0f, 60.1f);
    ASSERT_EQ (corrector.getCurrentNote(), 60);
    EXPECT_EQ (corrector.snapNote (60.55f), 60);
    // 0.7 is past the 0.65 needed to leave note 60, so the nearer note wins.
    EXPECT_EQ (corrector.snapNote (60.7f), 61);

    // Of two equally near allowed notes the lower wins: in C major 64.5 lies halfway between
    // E and F.
    PitchCorrector fresh;
    // A second corrector that has never been given a pitch has no current note, so hysteresis
    // cannot sway the tie.
    fresh.prepare (rate);
    fresh.setKey (1.0f / 12.0f);
    EXPECT_EQ (fresh.snapNote (64.5f), 64);
    EXPECT_EQ (fresh.snapNote (61.3f), 62);
}

// The lock has two confidence thresholds, so a voice hovering around one value does not switch the
// correction on and off. The steps build on each other: the same 0.6 is tried first without a lock
// and then with one.
TEST (VoiceCorrectionSnap, LockNeedsMoreConfidenceThanKeepingIt)
{
    PitchCorrector corrector;
    corrector.prepare (rate);

    corrector.updateTarget (440.0f, 0.6f, 512);
    EXPECT_FALSE (corrector.isLocked()) << "0.6 must not lock an unlocked corrector";

    // 0.7 is enough to lock, which puts the locking threshold above 0.6 and no higher than 0.7.
    corrector.updateTarget (445.0f, 0.7f, 512);
    ASSERT_TRUE (corrector.isLocked());
    corrector.updateTarget (445.0f, 0.6f, 512);
    EXPECT_TRUE (corrector.isLocked()) << "0.6 must keep a locked corrector locked";

    // Between 0.4 and 0.6 lies the point where the lock is lost. Losing it must also clear what
    // hangs on it: the target shift returns to 0 and the note to -1, meaning none.
    corrector.updateTarget (445.0f, 0.4f, 512);
    EXPECT_FALSE (corrector.isLocked());
    EXPECT_EQ (corrector.getTargetShift(), 0.0f);
    EXPECT_EQ (corrector.getCurrentNote(), -1);

    // Confidence is high here, so only the frequency can be the reason to refuse the lock.
    corrector.updateTarget (1200.0f, 0.99f, 512);
    EXPECT_FALSE (corrector.isLocked()) << "a pitch above 1000 Hz is not a voice";
}

struct GlideCase
{
    float speed;
    double timeConstantSeconds; // 0: instant
};

void PrintTo (const GlideCase& c, std::ostream* os) { *os << "speed " << c.speed; }

class VoiceCorrectionGlide : public ::testing::TestWithParam<GlideCase> {};

TEST_P (VoiceCorrectionGlide, ShiftApproachesTheTargetWithTheSpeedsTimeConstant)
{
    PitchCorrector corrector;
    // Gives a target of about -0.196 semitones. The speed is set afterwards, as it affects how the
    // shift moves and not where it is heading.
    track (corrector, 0.0f, 0.0f, 69.196f);
    corrector.setSpeed (GetParam().speed);
    const float target = corrector.getTargetShift();

    const double seconds = 0.1;
    // 0.1 s at 48 kHz is 4800 samples, or 75 steps of 64.
    const int chunks = (int) (seconds * rate / 64);
    float ratio = 1.0f;

    // Each call moves the glide on by 64 samples, so the number of calls is the clock of this
    // test. An extra call would shift the result.
    for (int i = 0; i < chunks; ++i)
        ratio = corrector.nextRatio (64);

    const double tau = GetParam().timeConstantSeconds;
    // One-pole approach to the target. With a time constant of 0.02 s, 0.1 s is five of them and
    // 99.3 % of the way is covered, about -0.194; with 0.4 s it is a quarter of one and 22 %,
    // about -0.043. A constant of 0 is handled apart to avoid dividing by it.
    const double expected = tau > 0.0 ? target * (1.0 - std::exp (-chunks * 64 / rate / tau)) : target;

    EXPECT_NEAR (corrector.getCurrentShift(), expected, 2.0e-3) << "speed " << GetParam().speed;
    // The ratio returned by the last step must match the shift reached: twelve semitones double
    // the frequency.
    EXPECT_NEAR (ratio, std::pow (2.0, corrector.getCurrentShift() / 12.0), 1.0e-6);
}

// speed 0: 0.4 s; 0.5: 0.4 x 0.0025^0.5 = 0.02 s; from 0.995: instant.
INSTANTIATE_TEST_SUITE_P (VoiceCorrection, VoiceCorrectionGlide,
                          ::testing::Values (GlideCase { 0.0f, 0.4 }, GlideCase { 0.5f, 0.02 }, GlideCase { 1.0f, 0.0 }));

//==============================================================================
std::vector<float> corrected (AudioEffect& pedal, std::vector<float> mono, int blockSize = 512)
{
    // The pedal overwrites the samples it is given. mono is taken by value, so the caller's signal
    // stays intact for comparison. Pedals here are prepared for 512 samples, so blockSize should
    // not exceed that.
    inBlocks (mono, blockSize, [&] (const float* p, int n)
    {
        // inBlocks hands out const pointers, but they point into mono, which is not const, so
        // writing through them is well defined.
        float* channels[] = { const_cast<float*> (p) };
        juce::dsp::AudioBlock<float> block (channels, 1, (size_t) n);
        pedal.process (block);
    });
    return mono;
}

struct VoiceCase
{
    const char* what;
    float keyValue;
    // Both are MIDI notes; sungNote may be fractional.
    double sungNote, expectedNote;
};

void PrintTo (const VoiceCase& c, std::ostream* os) { *os << c.what; }

class VoiceCorrectionPitch : public ::testing::TestWithParam<VoiceCase> {};

TEST_P (VoiceCorrectionPitch, DetunedSungToneComesOutOnTheKeysNote)
{
    const auto& c = GetParam();
    VoiceCorrectionPedal pedal;
    pedal.setParameter ("speed", 1.0f);
    pedal.setParameter ("key", c.keyValue);
    pedal.prepare ({ rate, 512, 1 });

    const auto output = corrected (pedal, sungTone (midiToHz (c.sungNote), rate, (int) (1.5 * rate)));
    // Only the last 0.5 s of 1.5 s is measured, which leaves a second for detection, lock and
    // glide to settle.
    const int window = (int) (0.5 * rate);
    const double expectedHz = midiToHz (c.expectedNote);
    // The search spans 4 % either side, roughly 70 cents, and its coarse scan steps by 48000 /
    // 24000 / 4 = 0.5 Hz. The range is narrow enough to leave out the other harmonics.
    const double measured = peakFrequency (output.data() + output.size() - window, window, rate, expectedHz * 0.96, expectedHz * 1.04);

    EXPECT_LT (std::abs (cents (measured, expectedHz)), 1.0) << c.what << ": read " << measured << " Hz";
}

// Keys 1 to 12 are the major scales from C upwards, so 8 is G major. F is not in it, and 65.6 goes
// up to F sharp.
INSTANTIATE_TEST_SUITE_P (VoiceCorrection, VoiceCorrectionPitch,
                          ::testing::Values (VoiceCase { "445 Hz, chromatic", 0.0f, 69.196, 69.0 },
                                             VoiceCase { "C major, 61.3 to D", 1.0f / 12.0f, 61.3, 62.0 },
                                             VoiceCase { "G major, 65.6 to F sharp", 8.0f / 12.0f, 65.6, 66.0 },
                                             VoiceCase { "chromatic, flat low voice", 0.0f, 47.7, 48.0 },
                                             VoiceCase { "chromatic, sharp high voice", 0.0f, 76.35, 76.0 }));

TEST (VoiceCorrectionMix, AmountZeroLeavesTheBlockAndTheDetectorAlone)
{
    VoiceCorrectionPedal pedal;
    pedal.setParameter ("amount", 0.0f);
    pedal.prepare ({ rate, 512, 1 });
    const auto input = sungTone (220.0, rate, 24000);

    // Compared sample for sample with no tolerance: at amount 0 the pedal may not even delay the
    // signal.
    EXPECT_EQ (corrected (pedal, input), input);
    // Both readings still at 0 show that the detector was not fed while the amount was 0.
    EXPECT_EQ (pedal.getEngine().getDetector().confidence.load(), 0.0f);
    EXPECT_EQ (pedal.getEngine().getDetector().frequency.load(), 0.0f);
}

TEST (VoiceCorrectionMix, DryAndCorrectedSignalsLineUp)
{
    // With nothing to correct the corrected path is the input one shifter latency late; the dry
    // path must be delayed by the same amount, or a half mix is two half-level copies 256 samples
    // apart (a comb filter with notches every 187.5 Hz).
    for (const float amount : { 0.25f, 0.5f, 0.9f })
    {
        VoiceCorrectionPedal pedal;
        pedal.setParameter ("amount", amount);
        pedal.prepare ({ rate, 512, 1 });

        std::vector<float> input (6000, 0.0f);
        // A single impulse shows timing directly: if the two paths were out of step, it would come
        // out as two smaller peaks instead of one at full height.
        input[300] = 1.0f;
        const auto output = corrected (pedal, input, 256);

        for (int i = 0; i < (int) output.size(); ++i)
        {
            // The whole output is checked, so a stray copy anywhere fails, not just a wrong peak.
            if (i == 300 + PitchShifter::latencySamples)
                EXPECT_NEAR (output[(size_t) i], 1.0f, 1.0e-4f) << "amount " << amount;
            else
                ASSERT_NEAR (output[(size_t) i], 0.0f, 1.0e-4f) << "amount " << amount << ", sample " << i;
        }
    }
}

TEST (VoiceCorrectionMix, FullAmountKeepsTheLevel)
{
    // A voice 5 cents flat: the corrected signal alone, at the input's level (not 3 times it).
    VoiceCorrectionPedal pedal;
    pedal.setParameter ("speed", 1.0f);
    pedal.prepare ({ rate, 512, 1 });
    const auto input = sungTone (midiToHz (68.95), rate, (int) rate);
    const auto output = corrected (pedal, input);
    const int window = (int) (0.5 * rate);

    // Three times the level would read about 9.5 dB higher, far outside the 0.5 dB allowed. The
    // tone is steady, so the windows need no shift for latency.
    EXPECT_NEAR (rmsDb (output.data() + output.size() - window, window), rmsDb (input.data() + input.size() - window, window), 0.5);
}

struct LevelCase
{
    const char* what;
    double sungNote;
};

void PrintTo (const LevelCase& c, std::ostream* os) { *os << c.what; }

class VoiceCorrectionLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P (VoiceCorrectionLevel, CorrectedVoiceKeepsTheInputsLevel)
{
    // In tune, flat or sharp, the voice comes out at its own level: a correction that costs
    // level makes a voice that drifts in and out of tune (vibrato) pump.
    const auto& c = GetParam();
    const int window = (int) (0.5 * rate);

    // Speed 1 is an instant pull. Speed 0.2 glides with about 0.12 s by the formula above (0.4 x
    // 0.0025^0.2), so it too has settled when the window begins after one second.
    for (const float speed : { 1.0f, 0.2f })
    {
        VoiceCorrectionPedal pedal;
        pedal.setParameter ("speed", speed);
        pedal.prepare ({ rate, 512, 1 });
        const auto input = sungTone (midiToHz (c.sungNote), rate, (int) (1.5 * rate));
        const auto output = corrected (pedal, input);

        // The output lags by the shifter's latency, so the input window starts that much earlier
        // and both cover the same stretch of voice.
        EXPECT_NEAR (rmsDb (output.data() + output.size() - window, window),
                     rmsDb (input.data() + input.size() - window - PitchShifter::latencySamples, window), 0.5)
            << c.what << ", speed " << speed;
    }
}

// The cases cover no shift, pulls up and pulls down, at low and high pitches. The 45 cent ones lie
// close to the halfway point between two notes, where the pull is nearly at its largest.
INSTANTIATE_TEST_SUITE_P (VoiceCorrection, VoiceCorrectionLevel,
                          ::testing::Values (LevelCase { "in tune A4", 69.0 }, LevelCase { "in tune C3", 48.0 },
                                             LevelCase { "flat by 30 cents", 68.7 }, LevelCase { "flat by 45 cents", 56.55 },
                                             LevelCase { "sharp by 20 cents", 69.2 }, LevelCase { "sharp by 45 cents", 64.45 },
                                             LevelCase { "sharp high voice", 76.35 }));

TEST (VoiceCorrectionLevel, VibratoDoesNotMakeTheLevelPump)
{
    // A voice swinging half a semitone around its note, corrected at every instant: the level in
    // every 50 ms window stays within 0.5 dB of the input's in the same window.
    VoiceCorrectionPedal pedal;
    pedal.setParameter ("speed", 1.0f);
    pedal.prepare ({ rate, 512, 1 });
    // Five swings a second make one swing 200 ms, so each 50 ms window sees a quarter of it. A
    // level that depended on the shift would differ from window to window instead of averaging
    // out.
    const auto input = vibratoTone (midiToHz (57.0), rate, 2 * (int) rate, 0.5, 5.0);
    const auto output = corrected (pedal, input);
    const int window = (int) (0.05 * rate);

    // Starts after half a second, past the settling, and steps through 30 windows up to the end of
    // the two seconds.
    for (int start = (int) rate / 2; start + window <= (int) output.size(); start += window)
        EXPECT_NEAR (rmsDb (output.data() + start, window), rmsDb (input.data() + start - PitchShifter::latencySamples, window), 0.5)
            << "window at " << start;
}

//==============================================================================
/** Ways a voice-correction pedal can stop hearing its input for a while and come back. */
struct PauseCase
{
    const char* what;
    // pause runs after the tone has filled the pedal, and resume after one silent block has been
    // processed in the paused state.
    std::function<void (AudioEffect&)> pause, resume;
};

void PrintTo (const PauseCase& c, std::ostream* os) { *os << c.what; }

class VoiceCorrectionPause : public ::testing::TestWithParam<PauseCase> {};

TEST_P (VoiceCorrectionPause, ComingBackNeverReplaysAudioFromBeforeThePause)
{
    const auto& c = GetParam();

    // Both variants of the pedal must pass, as each has its own engine type.
    for (const bool twin : { false, true })
    {
        auto pedal = createPitchPedal ("VoiceCorrection", twin);
        pedal->setParameter ("speed", 1.0f);
        pedal->prepare ({ rate, 512, 2 });

        juce::AudioBuffer<float> buffer (2, 24000);
        const auto tone = sungTone (445.0, rate, 24000);
        buffer.copyFrom (0, 0, tone.data(), 24000);
        buffer.copyFrom (1, 0, tone.data(), 24000);
        juce::dsp::AudioBlock<float> whole (buffer);

        for (size_t start = 0; start < 24000; start += 512)
        {
            // 24000 is not a multiple of 512: the 47th block has only 448 samples, and the minimum
            // keeps it inside the buffer.
            auto chunk = whole.getSubBlock (start, std::min<size_t> (512, 24000 - start));
            pedal->process (chunk);
        }

        c.pause (*pedal);
        juce::AudioBuffer<float> quiet (2, 512);
        quiet.clear();
        juce::dsp::AudioBlock<float> quietBlock (quiet);
        // The pedal has to be called during the pause, so that it meets the paused state before it
        // is switched back.
        pedal->process (quietBlock);
        c.resume (*pedal);

        // Silence in, silence out: the shifters and rings must not give back the tone. Starting
        // afresh happens on the audio thread, so it allocates nothing either.
        for (int block = 0; block < 8; ++block)
        {
            // process works in place, so the input is silenced again before each block; otherwise
            // the output of one block would feed the next.
            quiet.clear();
            // Opened just before process and read just after it, so that only the pedal's own
            // allocations count.
            HeapCounter::Scope scope;
            pedal->process (quietBlock);
            ASSERT_EQ (scope.allocations(), 0u) << c.what << ", block " << block;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (quiet.getSample (ch, i), 0.0f) << c.what << (twin ? ", twin" : "") << ": block " << block << ", channel " << ch << ", sample " << i;
        }

        // The engine is reached through the concrete type. A cast to a reference throws if the
        // factory returned the other pedal, so a mix-up cannot pass unnoticed.
        EXPECT_FALSE (twin ? dynamic_cast<SynthVoiceCorrectionPedal&> (*pedal).getEngine().getCorrector().isLocked()
                           : dynamic_cast<VoiceCorrectionPedal&> (*pedal).getEngine().getCorrector().isLocked())
            << c.what << ": still locked to the note from before the pause";
    }
}

// The mix case matters because at 0.5 the delayed dry path is heard as well and could replay old
// sound. In the last case the pause does nothing, and preparing again must itself clear the audio
// and the lock.
INSTANTIATE_TEST_SUITE_P (VoiceCorrection, VoiceCorrectionPause,
                          ::testing::Values (PauseCase { "amount back from 0", [] (AudioEffect& p) { p.setParameter ("amount", 0.0f); },
                                                         [] (AudioEffect& p) { p.setParameter ("amount", 1.0f); } },
                                             PauseCase { "amount back from 0 to a mix", [] (AudioEffect& p) { p.setParameter ("amount", 0.0f); },
                                                         [] (AudioEffect& p) { p.setParameter ("amount", 0.5f); } },
                                             PauseCase { "bypass on and off", [] (AudioEffect& p) { p.enabled.exchange (false); },
                                                         [] (AudioEffect& p) { p.enabled.exchange (true); } },
                                             PauseCase { "prepared again at another rate", [] (AudioEffect&) {},
                                                         [] (AudioEffect& p) { p.prepare ({ 44100.0, 512, 2 }); } }));

//==============================================================================
juce::AudioBuffer<float> stereoTone (int channels, int numSamples)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);

    for (int ch = 0; ch < channels; ++ch)
    {
        // Neighbouring channels are a semitone apart (69.3, 70.3, 71.3), so swapped or copied
        // channels would show.
        const auto tone = sungTone (midiToHz (69.3 + ch), rate, numSamples);
        buffer.copyFrom (ch, 0, tone.data(), numSamples);
    }

    return buffer;
}

TEST (VoiceCorrectionChannels, TwinCorrectsTheFirstTwoChannelsOnly)
{
    SynthVoiceCorrectionPedal pedal;
    pedal.setParameter ("speed", 1.0f);
    pedal.prepare ({ rate, 512, 4 });
    auto buffer = stereoTone (3, (int) rate);
    // A deep copy, taken before processing overwrites the buffer.
    const auto original = buffer;

    for (int start = 0; start < buffer.getNumSamples(); start += 512)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        auto chunk = block.getSubBlock ((size_t) start, (size_t) std::min (512, buffer.getNumSamples() - start));
        pedal.process (chunk);
    }

    const int window = (int) (0.5 * rate);

    for (int ch = 0; ch < 2; ++ch)
    {
        const float* tail = buffer.getReadPointer (ch) + buffer.getNumSamples() - window;
        // Both channels follow the pitch detected on channel 0: 69.3 is pulled down by 0.3.
        const double expected = midiToHz (69.3 + ch - 0.3);
        // The expected notes are 69.0 and 70.0. The search reaches about 50 cents either way, so
        // an uncorrected channel would be found 30 cents off and fail.
        EXPECT_LT (std::abs (cents (peakFrequency (tail, window, rate, expected * 0.97, expected * 1.03), expected)), 1.0) << ch;
    }

    // Channel 2 must be identical bit for bit: neither corrected nor delayed to match the others.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        ASSERT_EQ (buffer.getSample (2, i), original.getSample (2, i)) << "channel 2 changed at " << i;
}

TEST (VoiceCorrectionChannels, BlocksOutsideThePedalsLayoutPassUntouched)
{
    // A failed ASSERT only leaves this lambda, so the check of the other pedal still runs.
    const auto check = [] (AudioEffect& pedal, int channels)
    {
        pedal.prepare ({ rate, 512, (juce::uint32) channels });
        auto buffer = stereoTone (channels, 2048);
        const auto original = buffer;
        juce::dsp::AudioBlock<float> block (buffer);
        pedal.process (block);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i)) << pedal.getName() << " with " << channels << " channels";
    };

    SynthVoiceCorrectionPedal twin;
    // One channel is too few for the twin, and five are too many for the plain pedal.
    check (twin, 1);
    VoiceCorrectionPedal plain;
    check (plain, 5);
}

TEST (VoiceCorrectionState, ResetForgetsTheNoteAndSilencesOldSound)
{
    VoiceCorrectionPedal pedal;
    pedal.setParameter ("speed", 1.0f);
    pedal.prepare ({ rate, 512, 1 });
    corrected (pedal, sungTone (445.0, rate, 24000));
    // Confirms there is a lock to forget; without it the checks after reset would prove nothing.
    ASSERT_TRUE (pedal.getEngine().getCorrector().isLocked());

    pedal.reset();
    EXPECT_FALSE (pedal.getEngine().getCorrector().isLocked());
    EXPECT_EQ (pedal.getEngine().getCorrector().getCurrentShift(), 0.0f);

    // Silence goes in after the reset, so anything heard would be tone left in the pedal's
    // buffers.
    const auto output = corrected (pedal, std::vector<float> (2048, 0.0f));

    for (int i = 0; i < 2048; ++i)
        ASSERT_NEAR (output[(size_t) i], 0.0f, 1.0e-6f) << "old sound rang on at " << i;
}
} // namespace
} // namespace ktr
