/*
 * Commands go into a whole engine through DawRig, render moves time on, and the tests read the
 * transport back between the two. The order matters: a seek or a loop wrap is only pending until
 * the next rendered block applies it, so each check sits on a chosen side of a render call.
 * Expected positions are worked out from sample counts and mostly compared for exact equality.
 * Where no tempo is set, the sums count on the rig starting at 120 BPM, which is 24000 samples per
 * beat at 48 kHz.
 */
#include "tests/daw/DawTestRig.h"

#include <gtest/gtest.h>

// Transport, seeks and the loop, block by block at 48 kHz on every block size from 64 to 1024.

namespace ktr
{
namespace
{
using test::DawRig;

// The parameter is the block size in samples, used both to build the rig and as the length of each
// render call.
class TransportAtBlockSize : public ::testing::TestWithParam<int>
{
};

TEST_P (TransportAtBlockSize, SeekSecondsAppliesOnTheNextBlockInBeatsOfTheCurrentTempo)
{
    const int n = GetParam();
    DawRig rig (48000.0, n);
    // The tempo has to be set before the seek, because the seconds become beats as the command is
    // handled: 2 s x 90 / 60 = 3 beats.
    rig.command ("dawSetBPM", { 90.0 });
    rig.command ("dawSeekSeconds", { 2.0 });

    auto& transport = rig.engine->getTransport();
    EXPECT_EQ (transport.getSeekTarget(), 3.0);
    EXPECT_TRUE (transport.isSeekPending());
    EXPECT_EQ (transport.getPositionBeats(), 0.0) << "a seek never moves the position itself";

    // Rendered while still stopped, so the block applies the seek and adds no length of its own to
    // the position.
    rig.render (n);
    EXPECT_FALSE (transport.isSeekPending());
    EXPECT_EQ (transport.getPositionBeats(), 3.0);
    EXPECT_EQ (transport.getPositionSamples(), 96000) << "3 beats at 90 BPM are 2 s";

    rig.command ("dawPlay");
    rig.render (n);
    // At 90 BPM a beat is 48000 x 60 / 90 = 32000 samples.
    EXPECT_EQ (transport.getPositionBeats(), 3.0 + n / 32000.0);
    EXPECT_EQ (transport.getPositionSamples(), 96000 + n);
}

TEST_P (TransportAtBlockSize, BeatsComeFromWholeSampleCountsWithoutDrift)
{
    const int n = GetParam();
    DawRig rig (48000.0, n);
    rig.command ("dawPlay");

    auto& transport = rig.engine->getTransport();
    // An integer count kept apart from the transport, so the expected beat is rounded once, in the
    // division, however many blocks have passed.
    juce::int64 rolled = 0;

    // Every block end lands exactly on rolled / 24000 beats, so beat 2 is sample 48000 and not
    // one sample before it.
    for (int b = 0; b < 2000; ++b)
    {
        rig.render (n);
        rolled += n;
        // Exact on purpose: a position built by adding n / 24000 per block could gather rounding
        // error and miss this value.
        ASSERT_EQ (transport.getPositionBeats(), (double) rolled / 24000.0) << "block " << b;
        ASSERT_EQ (transport.getPositionSamples(), rolled);
    }
}

TEST_P (TransportAtBlockSize, TempoChangeCountsOnFromWhereTheTransportStood)
{
    const int n = GetParam();
    DawRig rig (48000.0, n);
    rig.command ("dawPlay");

    for (int b = 0; b < 10; ++b)
        rig.render (n);

    // The beats rolled at 120 BPM must survive the change. With n = 128 they are 1280 / 24000, and
    // ten blocks at 60 BPM add 1280 / 48000; reading all the samples at the new tempo would halve
    // the first part.
    const auto before = rig.engine->getTransport().getPositionBeats();
    rig.command ("dawSetBPM", { 60.0 });

    for (int b = 0; b < 10; ++b)
        rig.render (n);

    EXPECT_EQ (rig.engine->getTransport().getPositionBeats(), before + 10.0 * n / 48000.0);
}

TEST_P (TransportAtBlockSize, FourBeatLoopWrapsAfterExactlyItsLengthInSamples)
{
    const int n = GetParam();
    DawRig rig (48000.0, n);
    rig.command ("dawSetLoopRegion", { 0.0, 4.0 });
    rig.command ("dawSetLoopEnabled", { true });
    rig.command ("dawPlay");

    auto& transport = rig.engine->getTransport();

    // The wrap is seen after the block that reaches beat 4 and applied at the start of the
    // next one, so a lap is the whole blocks up to beat 4: 96000 samples when n divides it.
    const juce::int64 lap = (96000 + n - 1) / n * n;
    juce::int64 rendered = 0;
    std::vector<juce::int64> wrapsAt;

    while (wrapsAt.size() < 3)
    {
        // Read before rendering, since the render call applies the pending seek and clears the
        // flag.
        const bool wrapsNow = transport.isSeekPending();
        rig.render (n);

        if (wrapsNow)
        {
            // Here rendered does not yet include this block, so the stored value is the sample at
            // which the new lap starts.
            wrapsAt.push_back (rendered);
            ASSERT_EQ (transport.getPositionBeats(), (double) n / 24000.0) << "the wrapping block starts at beat 0";
        }
        else
        {
            // Outside a wrap the position counts from the start of the current lap, or from 0
            // before the first wrap.
            ASSERT_EQ (transport.getPositionBeats(), (double) (rendered + n - (wrapsAt.empty() ? 0 : wrapsAt.back())) / 24000.0);
        }

        rendered += n;
        // Ends the loop if wraps stop coming; the third is due at 3 x lap, so a correct run stays
        // below this bound.
        ASSERT_LT (rendered, 4 * lap) << "no wrap";
    }

    // With n = 1024 a lap is 94 blocks, 96256 samples. The 256 samples past beat 4 are dropped,
    // not carried into the next lap, so the laps stay equally long.
    EXPECT_EQ (wrapsAt, (std::vector<juce::int64> { lap, 2 * lap, 3 * lap }));

    if (96000 % n == 0)
        EXPECT_EQ (lap, 96000);

    if (n == 128)
        EXPECT_EQ (lap / n, 750) << "blocks per lap";
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, TransportAtBlockSize, ::testing::ValuesIn (test::blockSizes()));

// An end of 0 has to mean no loop, otherwise a rolling transport would be past the end from its
// first block. The run covers 384000 samples, or 16 beats.
TEST (Transport, LoopEndZeroNeverWraps)
{
    DawRig rig;
    rig.command ("dawSetLoopRegion", { 0.0, 0.0 });
    rig.command ("dawSetLoopEnabled", { true });
    rig.command ("dawPlay");

    for (int b = 0; b < 3000; ++b)
    {
        rig.render (128);
        ASSERT_FALSE (rig.engine->getTransport().isSeekPending()) << b;
    }

    EXPECT_EQ (rig.engine->getTransport().getPositionBeats(), 3000.0 * 128 / 24000.0);
}

// Only the end decides when to wrap and only the start decides where to, so this region jumps
// forward: beat 2 is reached after 375 blocks of 128 and the next block starts at beat 6.
TEST (Transport, LoopStartAboveEndStillWrapsToTheStart)
{
    DawRig rig;
    rig.command ("dawSetLoopRegion", { 6.0, 2.0 });
    rig.command ("dawSetLoopEnabled", { true });
    rig.command ("dawPlay");

    auto& transport = rig.engine->getTransport();

    while (! transport.isSeekPending())
        rig.render (128);

    EXPECT_GE (transport.getPositionBeats(), 2.0);
    rig.render (128);
    EXPECT_EQ (transport.getPositionBeats(), 6.0 + 128.0 / 24000.0);
}

// A region alone must not wrap while the loop has not been enabled. 400 blocks of 128 reach about
// beat 2.13, well past the end at beat 1.
TEST (Transport, LoopOffOrStoppedNeverWraps)
{
    DawRig rig;
    rig.command ("dawSetLoopRegion", { 0.0, 1.0 });
    rig.command ("dawPlay");

    for (int b = 0; b < 400; ++b)
        rig.render (128);

    EXPECT_FALSE (rig.engine->getTransport().isSeekPending());
    EXPECT_GT (rig.engine->getTransport().getPositionBeats(), 1.0);
}

TEST (Transport, StoppedAndPausedKeepThePosition)
{
    struct Case { const char* command; int state; };
    const Case cases[] = { { "dawStop", 0 }, { "dawPause", 2 } };

    for (const auto& c : cases)
    {
        DawRig rig;
        rig.command ("dawPlay");
        for (int b = 0; b < 10; ++b)
            rig.render (256);

        rig.command (c.command);
        // Taken after the command and before any further block, so movement in the ten blocks that
        // follow would show.
        const auto at = rig.engine->getTransport().getPositionBeats();
        for (int b = 0; b < 10; ++b)
            rig.render (256);

        EXPECT_EQ (rig.engine->getTransport().getState(), c.state) << c.command;
        EXPECT_EQ (rig.engine->getTransport().getPositionBeats(), at) << c.command;

        // Resuming goes on from the held position after dawStop as well as after dawPause; neither
        // rewinds.
        rig.command ("dawResume");
        rig.render (256);
        EXPECT_DOUBLE_EQ (rig.engine->getTransport().getPositionBeats(), at + 256.0 / 24000.0) << c.command;
    }
}

TEST (Transport, CommandRulesForTempoSignatureAndRegion)
{
    DawRig rig;
    auto& t = rig.engine->getTransport();

    struct BpmCase { double asked, stored; };
    // Tempo is clamped to 20 to 300 BPM, not refused: 10 is stored as 20 and 301 as 300.
    for (const auto& c : { BpmCase { 10.0, 20.0 }, BpmCase { 301.0, 300.0 }, BpmCase { 97.5, 97.5 } })
    {
        rig.command ("dawSetBPM", { c.asked });
        EXPECT_EQ (t.getBpm(), c.stored) << c.asked;
    }

    struct SignatureCase { int numerator, denominator, storedNumerator, storedDenominator; };
    // The rows depend on their order, as a refused part keeps what the row before left. Numerator
    // and denominator are judged apart: 7/3 stores the 7 and keeps the 8, then 0/4 keeps the 7 and
    // stores the 4.
    const SignatureCase signatures[] = {
        { 6, 8, 6, 8 }, { 7, 3, 7, 8 }, { 0, 4, 7, 4 }, { 33, 16, 7, 16 }, { 32, 1, 32, 1 }, { 2, 2, 2, 2 },
    };

    for (const auto& c : signatures)
    {
        rig.command ("dawSetTimeSignature", { c.numerator, c.denominator });
        EXPECT_EQ (t.getNumerator(), c.storedNumerator) << c.numerator << "/" << c.denominator;
        EXPECT_EQ (t.getDenominator(), c.storedDenominator) << c.numerator << "/" << c.denominator;
    }

    rig.command ("dawSetLoopRegion", { -2.0, -1.0 });
    EXPECT_EQ (t.getLoopStart(), 0.0);
    EXPECT_EQ (t.getLoopEnd(), 0.0);

    // The target is read without rendering, so the clamp to 0 takes place in the command itself.
    rig.command ("dawSeekBeats", { -5.0 });
    EXPECT_EQ (t.getSeekTarget(), 0.0);
}

TEST (Transport, NonFiniteValuesAreRefusedWithAMessageAndTheOldValueKept)
{
    const juce::var nan (std::numeric_limits<double>::quiet_NaN());
    const juce::var inf (std::numeric_limits<double>::infinity());
    const juce::var ninf (-std::numeric_limits<double>::infinity());

    struct Case { const char* command; CommandParams params; };
    const Case cases[] = {
        { "dawSetBPM", { nan } }, { "dawSetBPM", { inf } }, { "dawSetBPM", { "nan" } }, { "dawSetBPM", { "inf" } },
        { "dawSetBPM", { "-Infinity" } },
        { "dawSeekBeats", { nan } }, { "dawSeekBeats", { inf } }, { "dawSeekBeats", { "inf" } },
        { "dawSeekSeconds", { ninf } }, { "dawSeekSeconds", { "nan" } },
        { "dawSetLoopRegion", { nan, 8.0 } }, { "dawSetLoopRegion", { 1.0, inf } }, { "dawSetLoopRegion", { 1.0, "nan" } },
    };

    for (const auto& c : cases)
    {
        // A new rig for each case, given values unlike those being sent, so a partly applied
        // command cannot hide behind an earlier one.
        DawRig rig;
        rig.command ("dawSetBPM", { 100.0 });
        rig.command ("dawSetLoopRegion", { 2.0, 6.0 });
        rig.command ("dawPlay");
        rig.render (128);
        rig.command (c.command, c.params);

        const auto label = juce::String (c.command) + " " + juce::JSON::toString (juce::var (c.params), true);
        // A refused command still counts as handled; the refusal shows only in the log text.
        EXPECT_TRUE (rig.lastHandled) << label;
        EXPECT_EQ (rig.engine->getLastLoadLog(), juce::String::fromUTF8 ("⚠️ ") + c.command
                                                   + juce::String::fromUTF8 (": valor não finito recusado; o valor anterior mantém-se."))
            << label;

        auto& t = rig.engine->getTransport();
        EXPECT_EQ (t.getBpm(), 100.0) << label;
        // A region is taken whole or not at all: { 1.0, inf } must not store its finite start, so
        // 2 stays.
        EXPECT_EQ (t.getLoopStart(), 2.0) << label;
        EXPECT_EQ (t.getLoopEnd(), 6.0) << label;
        EXPECT_FALSE (t.isSeekPending()) << label;

        // the transport still runs
        const auto before = t.getPositionBeats();
        rig.render (128);
        EXPECT_GT (t.getPositionBeats(), before) << label;
        EXPECT_TRUE (std::isfinite (t.getPositionBeats())) << label;
    }
}
} // namespace
} // namespace ktr
