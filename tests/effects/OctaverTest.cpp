/*
 * Feeds synthetic tones through the octaver, in its plain and twin forms, and checks the pitch and
 * level of the octave, the exactness of the dry path and the limits beyond which a block is left
 * alone. Most tests take a prepared pedal from octaver, set its levels, and push a buffer through
 * run in blocks; audio is processed in place, so a copy is kept wherever the input is needed
 * afterwards. The shifted path answers late, so pitch and level are read from the end of a render.
 * Tests of block size call process directly, because run would split the block.
 */
#include "effects/PitchPedals.h"
#include "tests/effects/PitchTestSignals.h"
#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <utility>

namespace ktr
{
namespace
{
using namespace ktr::test;

constexpr double rate = 48000.0;

/** Runs pedal over every channel of buffer in blocks of blockSize. */
void run (AudioEffect& pedal, juce::AudioBuffer<float>& buffer, int blockSize = 512)
{
    juce::dsp::AudioBlock<float> whole (buffer);

    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        // The sub-block is a view, so the pedal writes straight into buffer. The last one is
        // shortened to fit: 8000 samples make 15 blocks of 512 and one of 320.
        auto chunk = whole.getSubBlock ((size_t) start, (size_t) std::min (blockSize, buffer.getNumSamples() - start));
        pedal.process (chunk);
    }
}

juce::AudioBuffer<float> toneBuffer (int channels, double hz, int numSamples, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    const auto tone = sine (hz, rate, numSamples, amplitude);

    // Every channel gets the same tone, so one expectation holds for all of them.
    for (int ch = 0; ch < channels; ++ch)
        buffer.copyFrom (ch, 0, tone.data(), numSamples);

    return buffer;
}

// Compares exactly, with no tolerance. A NaN never equals itself, so one in either buffer counts
// as a difference. The second buffer must be at least as large as the first.
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;

    return true;
}

std::unique_ptr<AudioEffect> octaver (bool twin, int channels)
{
    auto pedal = createPitchPedal ("Octaver", twin);
    // Prepared before it is handed out, so levels set by the tests reach a pedal that is already
    // running. The channel count is independent of twin: the pause tests run the plain pedal on
    // two channels.
    pedal->prepare ({ rate, 512, (juce::uint32) channels });
    return pedal;
}

//==============================================================================
struct OctaveCase
{
    bool twin;
    double inputHz;
};

// GoogleTest finds this by the argument's namespace, so it has to stay beside the type; it makes
// failing cases readable.
void PrintTo (const OctaveCase& c, std::ostream* os) { *os << (c.twin ? "twin, " : "plain, ") << c.inputHz << " Hz"; }

class OctaverPitch : public ::testing::TestWithParam<OctaveCase> {};

TEST_P (OctaverPitch, SubAloneIsOneOctaveDown)
{
    const auto [twin, inputHz] = GetParam();
    const int channels = twin ? 2 : 1;
    auto pedal = octaver (twin, channels);
    pedal->setParameter ("dry", 0.0f);
    // The sub level is twice the control, so 0.5 is unity gain.
    pedal->setParameter ("sub", 0.5f);

    auto buffer = toneBuffer (channels, inputHz, (int) rate);
    run (*pedal, buffer);

    // Only the second half of the one-second render is measured, which leaves out the shifter's
    // delay and its start-up.
    const int window = (int) (0.5 * rate);
    const double expected = inputHz / 2.0;

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* tail = buffer.getReadPointer (ch) + buffer.getNumSamples() - window;
        // The peak is searched within 3% of the target: for 440 Hz in, 213.4 to 226.6 Hz around
        // 220. The one-cent limit there is about 0.13 Hz.
        const double measured = peakFrequency (tail, window, rate, expected * 0.97, expected * 1.03);
        EXPECT_LT (std::abs (cents (measured, expected)), 1.0) << inputHz << " Hz, channel " << ch << " read " << measured;
    }
}

INSTANTIATE_TEST_SUITE_P (Octaver, OctaverPitch,
                          ::testing::Values (OctaveCase { false, 82.41 }, OctaveCase { false, 196.0 }, OctaveCase { false, 440.0 },
                                             OctaveCase { false, 1046.5 }, OctaveCase { true, 440.0 }, OctaveCase { true, 146.83 }));

TEST (OctaverLevels, SubHalfWithoutDryIsTheOctaveAtUnityGain)
{
    auto pedal = octaver (false, 1);
    pedal->setParameter ("dry", 0.0f);
    pedal->setParameter ("sub", 0.5f);
    auto buffer = toneBuffer (1, 440.0, (int) rate);
    run (*pedal, buffer);

    // A sine of amplitude 0.5 has an RMS of 0.354, so the target is about -9.0 dB.
    const int window = (int) (0.5 * rate);
    // Within 1.5 dB of the input's level (as written the overlap-add made it about 3 times).
    EXPECT_NEAR (rmsDb (buffer.getReadPointer (0) + buffer.getNumSamples() - window, window), 20.0 * std::log10 (0.5 / std::sqrt (2.0)), 1.5);
}

TEST (OctaverLevels, SubLevelDoesNotDependOnWhenTheNoteStarts)
{
    // 128 onsets spread over one hop of the vocoder (every second sample): the octave comes out
    // at the input's level for each (unlocked bins gave +0.9 dB or -31.9 dB by the onset).
    const int length = 12000, window = 4096;
    const std::pair<const char*, std::vector<float>> notes[] = { { "sine 440 Hz", sine (440.0, rate, length) },
                                                                { "sine 196 Hz", sine (196.0, rate, length) },
                                                                { "sawtooth 220 Hz", sawtooth (220.0, rate, length) },
                                                                { "vibrato 330 Hz", vibratoTone (330.0, rate, length) } };

    for (const auto& [what, note] : notes)
    {
        for (int onset = 0; onset < 2 * 128; onset += 2)
        {
            auto pedal = octaver (false, 1);
            pedal->setParameter ("dry", 0.0f);
            pedal->setParameter ("sub", 0.5f);
            // The buffer grows with the onset, so the note always ends at the last sample and the
            // measured tail covers the same part of the note for each onset.
            juce::AudioBuffer<float> buffer (1, length + onset);
            buffer.clear();
            buffer.copyFrom (0, onset, note.data(), length);
            run (*pedal, buffer);

            // The output lags its input by latencySamples, so the reference window is taken that
            // much earlier in the note. This matters for notes that are not steady. It also
            // requires window plus latency to fit within length, or the pointer would fall before
            // the note's start.
            const double level = rmsDb (buffer.getReadPointer (0) + buffer.getNumSamples() - window, window)
                               - rmsDb (note.data() + length - window - PitchShifter::latencySamples, window);
            ASSERT_NEAR (level, 0.0, 1.0) << what << " starting at sample " << onset;
        }
    }
}

/** Ways an octaver can stop hearing its input for a while and come back. */
struct PauseCase
{
    const char* what;
    // Receives a pedal that has just played a tone, and a scratch buffer of two channels by 512
    // samples. It must leave the pedal enabled and ready for such blocks, since the test goes
    // straight on to process them.
    std::function<void (AudioEffect&, juce::AudioBuffer<float>&)> pause;
};

void PrintTo (const PauseCase& c, std::ostream* os) { *os << c.what; }

class OctaverPause : public ::testing::TestWithParam<PauseCase> {};

TEST_P (OctaverPause, ComingBackNeverReplaysAudioFromBeforeThePause)
{
    const auto& c = GetParam();

    for (const bool twin : { false, true })
    {
        auto pedal = octaver (twin, 2);
        // With the dry path off, whatever is heard comes from the shifter, which is where old
        // audio could linger.
        pedal->setParameter ("dry", 0.0f);
        // Half a second of tone fills the shifter's history, so there is something to replay if
        // the pause fails to clear it.
        auto buffer = toneBuffer (2, 440.0, 24000);
        run (*pedal, buffer);

        juce::AudioBuffer<float> quiet (2, 512);
        c.pause (*pedal, quiet);

        for (int block = 0; block < 8; ++block)
        {
            quiet.clear();
            juce::dsp::AudioBlock<float> quietBlock (quiet);
            // Opened after the buffer is cleared and read before the sample checks, so it counts
            // the allocations of process alone. Clearing old state must not touch the heap either.
            HeapCounter::Scope scope;
            pedal->process (quietBlock);
            ASSERT_EQ (scope.allocations(), 0u) << c.what << ", block " << block;

            // Silence in must give exact zeros out, for 8 x 512 = 4096 samples after the pause;
            // even a faint tail of the old tone fails.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (quiet.getSample (ch, i), 0.0f) << c.what << (twin ? ", twin" : "") << ": block " << block << ", sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Octaver, OctaverPause,
                          ::testing::Values (PauseCase { "bypass on and off", [] (AudioEffect& p, juce::AudioBuffer<float>& quiet)
                                                         {
                                                             p.enabled.exchange (false);
                                                             quiet.clear();
                                                             juce::dsp::AudioBlock<float> block (quiet);
                                                             // One block has to pass while the pedal is off.
                                                             // Without it the flag would be back on before
                                                             // process ever ran, and the pedal could not notice
                                                             // the pause.
                                                             p.process (block);
                                                             p.enabled.exchange (true);
                                                         } },
                                             PauseCase { "a block longer than it takes", [] (AudioEffect& p, juce::AudioBuffer<float>&)
                                                         {
                                                             // 9000 samples exceed the 8192 the pedal accepts, so
                                                             // the shifter misses this stretch of input.
                                                             juce::AudioBuffer<float> longBlock (2, 9000);
                                                             longBlock.clear();
                                                             juce::dsp::AudioBlock<float> block (longBlock);
                                                             p.process (block);
                                                         } },
                                             PauseCase { "prepared again at another rate", [] (AudioEffect& p, juce::AudioBuffer<float>&)
                                                         { p.prepare ({ 44100.0, 512, 2 }); } }));

TEST (OctaverLevels, SubZeroPassesTheDrySignalAlone)
{
    for (const bool twin : { false, true })
    {
        const int channels = twin ? 2 : 1;
        auto pedal = octaver (twin, channels);
        // The dry level stays at its default, so an exact match shows that it is unity and that
        // the dry path adds no delay.
        pedal->setParameter ("sub", 0.0f);
        auto buffer = toneBuffer (channels, 330.0, 8000);
        const auto original = buffer;
        run (*pedal, buffer);

        EXPECT_TRUE (sameAudio (buffer, original)) << pedal->getName();
    }
}

TEST (OctaverLevels, ALevelThatIsNoNumberChangesNothing)
{
    for (const bool twin : { false, true })
    {
        for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            const int channels = twin ? 2 : 1;
            auto pedal = octaver (twin, channels);
            // Sub is first set to zero so that a rejected value has a known level to fall back on.
            // If the bad sub got through, the octave would be heard or the output would turn into
            // NaN; a bad dry would alter the level.
            pedal->setParameter ("sub", 0.0f);
            pedal->setParameter ("sub", bad);
            pedal->setParameter ("dry", bad);
            auto buffer = toneBuffer (channels, 330.0, 8000);
            const auto original = buffer;
            run (*pedal, buffer);

            EXPECT_TRUE (sameAudio (buffer, original)) << pedal->getName() << " after " << bad;
        }
    }
}

TEST (OctaverLevels, TwinLeavesChannelsBeyondTheSecondUnshiftedAtDryPlusSub)
{
    auto pedal = octaver (true, 4);
    pedal->setParameter ("dry", 0.5f);
    // Channels three and four should therefore carry 0.5 + 0.6 = 1.1 times their input, sample for
    // sample, with no delay.
    pedal->setParameter ("sub", 0.3f); // sub level 0.6
    auto buffer = toneBuffer (4, 440.0, 4096);
    const auto original = buffer;
    run (*pedal, buffer);

    for (int ch = 2; ch < 4; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_FLOAT_EQ (buffer.getSample (ch, i), 1.1f * original.getSample (ch, i)) << "channel " << ch << ", sample " << i;
}

//==============================================================================
struct GateCase
{
    const char* what;
    bool twin;
    int channels, numSamples;
    // Zero stands for a pedal prepared with an unusable rate; the other cases use the normal one.
    double prepareRate;
};

void PrintTo (const GateCase& c, std::ostream* os) { *os << c.what; }

class OctaverGates : public ::testing::TestWithParam<GateCase> {};

TEST_P (OctaverGates, BlocksOutsideThePedalsLimitsPassUntouched)
{
    const auto& c = GetParam();
    auto pedal = createPitchPedal ("Octaver", c.twin);
    // Prepared here rather than through octaver, which fixes the rate at 48 kHz.
    pedal->prepare ({ c.prepareRate, 512, (juce::uint32) c.channels });
    auto buffer = toneBuffer (c.channels, 440.0, c.numSamples);
    const auto original = buffer;
    juce::dsp::AudioBlock<float> block (buffer);
    // The block goes in whole. Through run, 8193 samples would arrive as pieces of at most 512 and
    // the length limit would never be reached.
    pedal->process (block);

    EXPECT_TRUE (sameAudio (buffer, original)) << c.what;
}

// Each case breaks one limit: more than four channels, more than 8192 samples, fewer than two
// channels for the twin, or a rate of zero.
INSTANTIATE_TEST_SUITE_P (Octaver, OctaverGates,
                          ::testing::Values (GateCase { "five channels", false, 5, 512, rate },
                                             GateCase { "five channels, twin", true, 5, 512, rate },
                                             GateCase { "8193 samples", false, 1, 8193, rate },
                                             GateCase { "8193 samples, twin", true, 2, 8193, rate },
                                             GateCase { "one channel, twin", true, 1, 512, rate },
                                             GateCase { "prepared at 0 Hz", false, 1, 512, 0.0 }));

// The other side of the 8193-sample cases: 8192 is still accepted, although prepare was told 512,
// so the limit is the pedal's own. Any change to the audio proves that the block was processed;
// the levels stay at their defaults.
TEST (OctaverGates, LongestBlockIsProcessed)
{
    auto pedal = octaver (false, 1);
    auto buffer = toneBuffer (1, 440.0, 8192);
    const auto original = buffer;
    juce::dsp::AudioBlock<float> block (buffer);
    pedal->process (block);

    EXPECT_FALSE (sameAudio (buffer, original));
}
} // namespace
} // namespace ktr
