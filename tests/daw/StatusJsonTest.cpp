/*
 * Pins down the JSON text in which the engine reports its transport and tracks, by exact
 * characters where format and field order matter and by parsed value where only the number does.
 * Tests of the whole status build a fresh DawRig, change it through commands or by storing into a
 * track's fields, then read the text. StrictJson judges that text because the JUCE parser used to
 * decode it is lenient. The position arithmetic and the number formatting are also called
 * directly, with inputs hard to reach through a rig.
 */
#include "daw/json/DawStatusJson.h"
#include "daw/json/JsonText.h"
#include "tests/daw/DawTestRig.h"
#include "tests/daw/StrictJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ktr;
using namespace ktr::test;

namespace
{
juce::String status (DawRig& rig) { return rig.engine->getDawStatus(); }

// An EXPECT, not an ASSERT: invalid text is reported but still parsed, so the caller's field
// checks run as well.
juce::var parsed (const juce::String& text)
{
    EXPECT_TRUE (StrictJson::isValid (text.toStdString())) << text;
    return juce::JSON::parse (text);
}

// Compared as a whole, so a reordered key, an added field or another count of decimals fails.
const char* const freshOneTrack =
    "{\"st\":0,\"beats\":0.0000,\"bar\":1,\"beat\":1,\"tick\":0,\"sec\":0.000,\"mm\":0,\"ss\":0,\"ms\":0,"
    "\"cpu\":0.000,\"bpm\":120.00,\"tsn\":4,\"tsd\":4,\"sr\":48000,\"cb\":0,\"pv\":0,\"pvPos\":0.000,"
    "\"pvLen\":0.000,\"pvLoop\":0,\"rev\":2,\"inCh\":0,\"in0\":0.000,\"in1\":0.000,\"mem\":-1,\"memAv\":-1,"
    "\"smp\":0,\"tr\":[{\"i\":0,\"ty\":0,\"nm\":\"Track 1\",\"vol\":0.90,\"pan\":0.00,\"mu\":0,\"so\":0,"
    "\"inst\":0,\"cl\":0,\"lvl\":0.000,\"cap\":0,\"hw\":-1,\"mon\":0,\"rec\":0}]}";
} // namespace

// The empty name comes back as "Track 1", and cb is 0 because no block is rendered. The golden
// text is validated too, so a slip in the literal itself shows.
TEST (DawStatusJson, FreshEngineWithOneTrackIsTheGoldenText)
{
    DawRig rig;
    rig.command ("dawAddMidiTrack", { "" });
    EXPECT_EQ (status (rig), freshOneTrack);
    EXPECT_TRUE (StrictJson::isValid (freshOneTrack));
}

// rev is 1 before any command and 2 in the golden text, after one track was added. Removing slot 0
// doesn't renumber the rest: the audio track becomes element 0 of the array but still reports i as
// 1.
TEST (DawStatusJson, NoActiveTrackEndsWithAnEmptyArray)
{
    DawRig rig;
    const auto text = status (rig);
    EXPECT_TRUE (text.endsWith (",\"smp\":0,\"tr\":[]}")) << text;
    EXPECT_TRUE (text.contains (",\"rev\":1,")) << text;

    rig.command ("dawAddMidiTrack", { "a" });
    rig.command ("dawAddAudioTrack", { "b" });
    rig.command ("dawRemoveTrack", { 0 });
    const auto tracks = parsed (status (rig))["tr"];
    ASSERT_EQ (tracks.size(), 1);
    EXPECT_EQ ((int) tracks[0]["i"], 1);
    EXPECT_EQ ((int) tracks[0]["ty"], 1);
}

TEST (DawStatusJson, PositionFieldsAfterSeeks)
{
    // A seconds value of -1 selects the seek by beats. The beats value counts quarter notes, while
    // beat counts units of the denominator: at 5.5 in 6/8 a bar is 6 * 0.5 = 3 quarters, leaving
    // 2.5, or 5 whole eighths, so bar 2, beat 6, tick 0. At 2.999 in 3/4 the tick is 0.999 * 960 =
    // 959.04, cut to 959, and the time at 120 bpm is 1.4995 s, cut to 499 ms.
    struct Case { int n, d; double beats, seconds; int bar, beat, tick, mm, ss, ms; const char* beatsText; };
    const Case cases[] = {
        { 4, 4, 0.0, -1, 1, 1, 0, 0, 0, 0, "0.0000" },
        { 4, 4, 5.5, -1, 2, 2, 480, 0, 2, 750, "5.5000" },
        { 6, 8, 5.5, -1, 2, 6, 0, 0, 2, 750, "5.5000" },
        { 3, 4, 2.999, -1, 1, 3, 959, 0, 1, 499, "2.9990" },
        { 3, 4, 3.0, -1, 2, 1, 0, 0, 1, 500, "3.0000" },
        { 4, 4, -1, 75.25, 38, 3, 480, 1, 15, 250, "150.5000" },
        { 7, 16, 1.75, -1, 2, 1, 0, 0, 0, 875, "1.7500" },
    };

    for (const auto& c : cases)
    {
        // A new rig per row restarts the callback count, so the single render below makes cb
        // exactly 1.
        DawRig rig;
        rig.command ("dawSetTimeSignature", { c.n, c.d });
        if (c.seconds >= 0)
            rig.command ("dawSeekSeconds", { c.seconds });
        else
            rig.command ("dawSeekBeats", { c.beats });
        rig.render (64); // applies the seek; stopped, so the position stays

        const auto text = status (rig);
        const auto v = parsed (text);
        const auto where = juce::String (c.n) + "/" + juce::String (c.d) + " at " + juce::String (c.beats) + " " + text;
        // Checked in the raw text, since parsing would lose the trailing zeros.
        EXPECT_TRUE (text.contains (juce::String ("\"beats\":") + c.beatsText + ",")) << where;
        EXPECT_EQ ((int) v["bar"], c.bar) << where;
        EXPECT_EQ ((int) v["beat"], c.beat) << where;
        EXPECT_EQ ((int) v["tick"], c.tick) << where;
        EXPECT_EQ ((int) v["mm"], c.mm) << where;
        EXPECT_EQ ((int) v["ss"], c.ss) << where;
        EXPECT_EQ ((int) v["ms"], c.ms) << where;
        EXPECT_EQ ((int) v["tsn"], c.n) << where;
        EXPECT_EQ ((int) v["tsd"], c.d) << where;
        EXPECT_EQ ((int) v["cb"], 1) << where;
    }
}

TEST (DawStatusJson, BeatNeverLeavesOneToTheNumerator)
{
    // Every signature, positions up to a few ulps around each bar line and beat line.
    for (const int d : { 1, 2, 4, 8, 16 })
    {
        for (int n = 1; n <= 32; ++n)
        {
            // Length of one beat in quarter notes, 0.5 for d = 8. k * u lands on the beat lines of
            // three bars, and on a bar line when k is a multiple of n.
            const auto u = 4.0 / d;
            for (int k = 0; k <= 3 * n; ++k)
            {
                auto p = k * u;
                // Step 0 is the line itself, the next three are the closest doubles below it,
                // where rounding could push the beat to n + 1.
                for (int step = 0; step < 4; ++step, p = std::nextafter (p, -1.0))
                {
                    if (p < 0.0)
                        continue;
                    const auto f = dawPositionFields (p, n, d, 0.0, 48000.0);
                    ASSERT_GE (f.beat, 1) << n << "/" << d << " at " << p;
                    ASSERT_LE (f.beat, n) << n << "/" << d << " at " << p;
                    ASSERT_GE (f.tick, 0) << n << "/" << d << " at " << p;
                    ASSERT_LT (f.tick, (int) (u * 960.0) + 1) << n << "/" << d << " at " << p;
                    ASSERT_GE (f.bar, 1) << n << "/" << d << " at " << p;
                }
            }
        }
    }
}

TEST (DawStatusJson, NonFiniteAndHugeInputsGiveSafeFields)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();

    // Beats feed bar, beat and tick; samples over rate feed the clock fields. A non-finite
    // operand, or a rate of zero or less, gives the start position. The last row is ordinary
    // input, 3612000 / 48000 = 75.25 s, or 1:15.250.
    struct Case { double beats, samples, rate; int bar, beat, tick, mm, ss, ms; };
    const Case cases[] = {
        { nan, 0.0, 48000.0, 1, 1, 0, 0, 0, 0 },
        { inf, 0.0, 48000.0, 1, 1, 0, 0, 0, 0 },
        { -inf, 0.0, 48000.0, 1, 1, 0, 0, 0, 0 },
        { 0.0, nan, 48000.0, 1, 1, 0, 0, 0, 0 },
        { 0.0, inf, 48000.0, 1, 1, 0, 0, 0, 0 },
        { 0.0, 96000.0, 0.0, 1, 1, 0, 0, 0, 0 },
        { 0.0, 96000.0, -48000.0, 1, 1, 0, 0, 0, 0 },
        { 0.0, 96000.0, nan, 1, 1, 0, 0, 0, 0 },
        { 0.0, 3612000.0, 48000.0, 1, 1, 0, 1, 15, 250 },
    };

    for (const auto& c : cases)
    {
        const auto f = dawPositionFields (c.beats, 4, 4, c.samples, c.rate);
        EXPECT_EQ (f.bar, c.bar) << c.beats << " " << c.samples << " " << c.rate;
        EXPECT_EQ (f.beat, c.beat) << c.beats << " " << c.samples << " " << c.rate;
        EXPECT_EQ (f.tick, c.tick) << c.beats << " " << c.samples << " " << c.rate;
        EXPECT_EQ (f.minutes, c.mm) << c.beats << " " << c.samples << " " << c.rate;
        EXPECT_EQ (f.wholeSeconds, c.ss) << c.beats << " " << c.samples << " " << c.rate;
        EXPECT_EQ (f.milliseconds, c.ms) << c.beats << " " << c.samples << " " << c.rate;
        EXPECT_TRUE (std::isfinite (f.seconds));
    }

    // Far beyond any int: limited, never undefined (the sanitizer build checks the casts).
    const auto huge = dawPositionFields (1.0e300, 4, 4, 1.0e300, 1.0);
    // Only the range is checked: doubles near 1e300 lie much further apart than a bar, so the
    // exact beat has no meaning.
    EXPECT_GE (huge.beat, 1);
    EXPECT_LE (huge.beat, 4);
    EXPECT_GE (huge.tick, 0);
}

TEST (DawStatusJson, NonFiniteValuesAreWrittenAsZero)
{
    DawRig rig;
    const auto slot = (int) rig.command ("dawAddMidiTrack", { "x" });
    auto& track = rig.engine->getTracks()[slot];
    // Stored directly and read with no block rendered in between, so the formatter meets these
    // very values. Written as nan or inf they would make the whole text invalid JSON.
    track.volume.store (std::numeric_limits<float>::quiet_NaN());
    track.pan.store (-std::numeric_limits<float>::infinity());
    track.peak.store (std::numeric_limits<float>::infinity());

    const auto text = status (rig);
    EXPECT_TRUE (StrictJson::isValid (text.toStdString())) << text;
    EXPECT_TRUE (text.contains ("\"vol\":0.00,\"pan\":0.00,")) << text;
    EXPECT_TRUE (text.contains ("\"lvl\":0.000,")) << text;

    // Rounding follows the binary value: 0.00005 is stored slightly above its decimal form and
    // goes up to 0.0001, while 2.5 is an exact tie and goes to the even 2. The two huge values
    // need 52 and 104 characters.
    struct Case { double value; int decimals; const char* text; };
    const Case cases[] = {
        { std::numeric_limits<double>::quiet_NaN(), 3, "0.000" },
        { std::numeric_limits<double>::infinity(), 2, "0.00" },
        { -std::numeric_limits<double>::infinity(), 4, "0.0000" },
        { 1.23456, 3, "1.235" },
        { -0.5, 2, "-0.50" },
        { 0.00005, 4, "0.0001" },
        { 2.5, 0, "2" },
        // Past 1e43 a 48-character buffer would cut the text (JUCE's number form does).
        { 8.8888888888888885e46, 4, "88888888888888884898693424808901266654650957824.0000" },
        { -1.0e100, 1, "-10000000000000000159028911097599180468360808563945281389781327557747838772170381060813469985856815104.0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (json::fixed (c.value, c.decimals), c.text) << c.value;
}

TEST (DawStatusJson, TrackNamesStayValidJson)
{
    // A double quote is written as an apostrophe, so such a name doesn't round-trip. Backslashes
    // and control characters below 0x20 are escaped; 0x7f and UTF-8 bytes pass unchanged.
    struct Case { const char* name; const char* written; const char* decoded; };
    const Case cases[] = {
        { "\"Bass\"", "\"nm\":\"'Bass'\"", "'Bass'" },
        { "C:\\loops\\kick", "\"nm\":\"C:\\\\loops\\\\kick\"", "C:\\loops\\kick" },
        { "Piano\nRight hand\r\n", "\"nm\":\"Piano\\nRight hand\\r\\n\"", "Piano\nRight hand\r\n" },
        { "tab\there", "\"nm\":\"tab\\there\"", "tab\there" },
        { "bell\x01\x1f\x7f", "\"nm\":\"bell\\u0001\\u001f\x7f\"", "bell\x01\x1f\x7f" },
        { "Voz \xc3\xa9 \xf0\x9f\x8e\xb8", "\"nm\":\"Voz \xc3\xa9 \xf0\x9f\x8e\xb8\"", "Voz \xc3\xa9 \xf0\x9f\x8e\xb8" },
        { "a\\\"b", "\"nm\":\"a\\\\'b\"", "a\\'b" },
    };

    for (const auto& c : cases)
    {
        DawRig rig;
        const auto slot = (int) rig.command ("dawAddMidiTrack", { "x" });
        {
            // The name is a string, not an atomic, so it is changed under the names mutex. The
            // inner scope releases it before the status is read.
            const std::lock_guard<std::mutex> hold (rig.engine->getTracks().getNamesMutex());
            rig.engine->getTracks()[slot].name = juce::String::fromUTF8 (c.name);
        }

        const auto text = status (rig);
        EXPECT_TRUE (StrictJson::isValid (text.toStdString())) << text;
        EXPECT_TRUE (text.contains (juce::String::fromUTF8 (c.written))) << text;
        EXPECT_EQ (juce::JSON::parse (text)["tr"][0]["nm"].toString(), juce::String::fromUTF8 (c.decoded)) << text;
    }
}

TEST (DawStatusJson, TrackFieldsFollowTheMixerAndMemoryIsAlwaysMinusOne)
{
    DawRig rig;
    const auto slot = rig.addToneTrack();
    rig.command ("dawSetTrackVolume", { slot, 0.5 });
    rig.command ("dawSetTrackPan", { slot, -0.25 });
    rig.command ("dawSetTrackMute", { slot, true });
    rig.command ("dawSetTrackSolo", { slot, true });
    rig.command ("dawSetTrackInput", { slot, 1 });
    rig.command ("dawSetTrackMonitoring", { slot, true });
    rig.engine->getTracks()[slot].captureArmed.store (true);

    const auto text = status (rig);
    // Matched as one run, which fixes the field order up to the brace closing the track. cap is 1
    // while rec stays 0: arming alone doesn't count as recording.
    EXPECT_TRUE (text.contains ("\"vol\":0.50,\"pan\":-0.25,\"mu\":1,\"so\":1,\"inst\":1,\"cl\":0,\"lvl\":0.000,"
                                "\"cap\":1,\"hw\":1,\"mon\":1,\"rec\":0}")) << text;
    EXPECT_TRUE (text.contains (",\"mem\":-1,\"memAv\":-1,")) << text;
}

TEST (DawStatusJson, SampleRateAndCallbacksFollowTheDevice)
{
    // Differs from the default rig's 48000, so a fixed rate in the text would fail. cb counts
    // blocks, not frames: two renders of 256 give 2.
    DawRig rig (44100.0, 256);
    rig.render (256);
    rig.render (256);
    const auto text = status (rig);
    EXPECT_TRUE (text.contains (",\"sr\":44100,\"cb\":2,")) << text;
    EXPECT_TRUE (StrictJson::isValid (text.toStdString())) << text;
}
