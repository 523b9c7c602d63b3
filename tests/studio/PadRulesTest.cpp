/*
 * Checks how a pad's stored settings turn into the notes, timing and channel gain the engine
 * produces, and which values it accepts at all. Most tests set values through page commands, then
 * either render blocks and inspect the recorded events or read the pad's record and the scene
 * state directly. Some call the engine itself, because the command layer replaces non-finite
 * numbers with defaults before the engine sees them. The timing sums rest on the rig's scale: 128
 * blocks make 1.0 of pad time, so a 2.0 loop takes 256 blocks.
 */
#include "tests/studio/PadTestRig.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>

// What the sequencer sends for a pad's notes (transposition, velocity scaling), and how the
// page's pad and scene values are stored: clamped, rounded, or refused when they would break
// the clock.

namespace ktr
{
namespace
{
using test::LoopNote;
using test::makeLoop;
using test::PadRig;

// Zero-based address of the pad used by most tests here. It is separate from the MIDI channel
// inside a loop's notes, which counts from 1.
constexpr int channel = 6;
constexpr int pad = 11;

struct NoteCase
{
    const char* name;
    // The note as it is stored in the loop, with its channel counted from 1 as JUCE does.
    int note, velocity, midiChannel;
    int octave, semitone;
    float volume;
    // What should be sent for the note-on; the same note number is expected on the note-off.
    int expectedNote, expectedVelocity;
};

inline void PrintTo (const NoteCase& c, std::ostream* os) { *os << c.name; }

class PadNoteRules : public ::testing::TestWithParam<NoteCase> {};

// Plays a loop of one note with the case's settings and looks at the first two events sent. The
// note carries a release velocity of 33, a value unlike the other velocities, so it can be
// recognised in the note-off.
TEST_P (PadNoteRules, TransposesAndScalesTheNoteOn)
{
    const auto& c = GetParam();
    PadRig rig;
    rig.load (channel, pad, makeLoop (2.0, { { 0.0, 0.5, c.note, c.velocity, c.midiChannel, 33 } }));
    rig.command ("setPadOctave", { channel, pad, c.octave });
    rig.command ("setPadSemitone", { channel, pad, c.semitone });
    rig.command ("setPadVolume", { channel, pad, c.volume });
    rig.command ("playPad", { channel, pad });
    // The note-off is at 0.5, which is 64 blocks in; 70 blocks include it and stay well inside the
    // first pass.
    rig.renderBlocks (70);

    ASSERT_GE (rig.events.size(), 2u);
    const auto& on = rig.events[0];
    // The status byte holds the channel from 0, hence the minus one: channel 10 gives 0x99.
    EXPECT_EQ (on.status, 0x90 + c.midiChannel - 1);
    EXPECT_EQ (on.data1, c.expectedNote);
    EXPECT_EQ (on.data2, c.expectedVelocity);

    // The note-off is transposed alike and keeps its release velocity whatever the volume.
    const auto& off = rig.events[1];
    EXPECT_EQ (off.status, 0x80 + c.midiChannel - 1);
    EXPECT_EQ (off.data1, c.expectedNote);
    EXPECT_EQ (off.data2, 33);
}

// Transposition adds 12 per octave plus the semitones: 60 + 12 - 2 = 70. Results are held to
// 0..127, so 120 + 12 gives 127 and 5 - 36 - 12 gives 0. Octave 9 counts as 3, giving 60 + 36 =
// 96. Channel 10 isn't transposed, as its note numbers pick drum sounds. Volume is capped at 2
// before it scales, so 40 at 9.0 gives 80, and 100 doubled stops at 127.
INSTANTIATE_TEST_SUITE_P (
    Cases, PadNoteRules,
    ::testing::Values (NoteCase { "OctaveUpTwoSemitonesDown", 60, 100, 1, 1, -2, 1.0f, 70, 100 },
                       NoteCase { "DrumChannelKeepsItsNote", 60, 100, 10, 1, -2, 1.0f, 60, 100 },
                       NoteCase { "ClampedAtTheTop", 120, 100, 3, 1, 0, 1.0f, 127, 100 },
                       NoteCase { "ClampedAtTheBottom", 5, 100, 2, -3, -12, 1.0f, 0, 100 },
                       NoteCase { "OctaveBeyondRangeIsClamped", 60, 100, 1, 9, 0, 1.0f, 96, 100 },
                       NoteCase { "HalfVolumeHalvesVelocity", 60, 100, 1, 0, 0, 0.5f, 60, 50 },
                       NoteCase { "DoubleVolumeStopsAt127", 60, 100, 1, 0, 0, 2.0f, 60, 127 },
                       NoteCase { "VolumeAboveTwoCountsAsTwo", 60, 40, 1, 0, 0, 9.0f, 60, 80 },
                       NoteCase { "QuarterVolume", 60, 100, 1, 0, 0, 0.25f, 60, 25 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct RepeatCase
{
    const char* name;
    // One number that sets two things: below 1 it is the part of the loop to play, from 1 up it is
    // a number of repeats.
    double count;
    float fraction;
    int repeats;
};

inline void PrintTo (const RepeatCase& c, std::ostream* os) { *os << c.name; }

class PadRepeatCount : public ::testing::TestWithParam<RepeatCase> {};

// Both stored values are checked each time, because setting one must bring the other back to 1.
// The 4.0 stored beforehand leaves 4 repeats, which a fraction has to reset.
TEST_P (PadRepeatCount, StoresFractionOrRepeats)
{
    const auto& c = GetParam();
    PadRig rig;
    // The engine's own rule, called directly: through the page a non-finite count never gets
    // this far (the readers give the default for it).
    rig.engine().setPadRepeatCount (channel, pad, 4.0); // something to overwrite
    rig.engine().setPadRepeatCount (channel, pad, c.count);

    EXPECT_FLOAT_EQ (rig.pads().pad (channel, pad).playFraction.load(), c.fraction);
    EXPECT_EQ (rig.pads().pad (channel, pad).repeatCount.load(), c.repeats);
}

// Fractions are held to 0.1..0.999, so 0.05, zero and negatives give 0.1, and 0.9995 stays a
// fraction instead of becoming a full pass. Repeats are rounded and capped at 16: 2.5 gives 3,
// while 40 and infinity give 16. NaN falls back to one full pass.
INSTANTIATE_TEST_SUITE_P (
    Cases, PadRepeatCount,
    ::testing::Values (RepeatCase { "Half", 0.5, 0.5f, 1 }, RepeatCase { "TinyFractionClamped", 0.05, 0.1f, 1 },
                       RepeatCase { "AlmostOne", 0.9995, 0.999f, 1 }, RepeatCase { "HalvesRoundAway", 2.5, 1.0f, 3 },
                       RepeatCase { "AtMostSixteen", 40.0, 1.0f, 16 }, RepeatCase { "Zero", 0.0, 0.1f, 1 },
                       RepeatCase { "Negative", -3.0, 0.1f, 1 },
                       RepeatCase { "NotANumber", std::numeric_limits<double>::quiet_NaN(), 1.0f, 1 },
                       RepeatCase { "Infinite", std::numeric_limits<double>::infinity(), 1.0f, 16 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PadPlayFraction, AHalfPassOfAFourLoopCutsAtTwoAndReleasesTheSecondHalf)
{
    PadRig rig;
    rig.load (channel, pad, makeLoop (4.0, { { 0.0, 1.0, 50 }, { 1.5, 3.0, 52 }, { 2.5, 3.0, 54 } }));
    rig.command ("setPadRepeatCount", { channel, pad, 0.5 });
    rig.command ("playPad", { channel, pad });
    // Two cut passes and one block more, so that the first note of the third pass is caught. That
    // makes the five note-ons 50, 52, 50, 52, 50.
    rig.renderBlocks (2 * 256 + 1);

    // Notes start at 0 and 1.5 of each pass, passes are 2.0 (256 blocks) long; note 54 lies
    // in the cut half and never starts; note 52's note-off is sent at the cut.
    const auto ons = rig.noteOns (channel);
    ASSERT_EQ (ons.size(), 5u);
    EXPECT_EQ (ons[2].data1, 50);
    EXPECT_EQ (ons[2].sample, 256 * rig.numSamples);

    // Note 52's own note-off lies at 3.0, past the cut at 2.0, so it is never reached and the note
    // would hang. The release is expected on the last sample before the new pass, ahead of the
    // note-ons at its start.
    bool releasedAtCut = false;
    for (const auto& e : rig.events)
        releasedAtCut = releasedAtCut || (e.isNoteOff() && e.data1 == 52 && e.sample == 256 * rig.numSamples - 1);
    EXPECT_TRUE (releasedAtCut);
}

//==============================================================================
// Values that would break the clock are refused; the stored value stays.
TEST (PadPageValues, ATempoThatIsNotPositiveAndFiniteIsRefused)
{
    PadRig rig;
    rig.command ("setGlobalBPM", { 120 });
    EXPECT_EQ (rig.engine().getStatus(), juce::String::fromUTF8 ("⏱️ BPM Global ajustado para: 120"));
    rig.command ("setGlobalBPM", { 127.5 });
    EXPECT_EQ (rig.engine().getStatus(), juce::String::fromUTF8 ("⏱️ BPM Global ajustado para: 127.5"));

    // Goes straight to the engine, where each bad value has to leave 127.5 in place and say so in
    // the status.
    for (const auto bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 0.0, -90.0 })
    {
        rig.engine().setGlobalBPM (bad);
        EXPECT_EQ (rig.pads().getScenes().tempo.load(), 127.5) << bad;
        EXPECT_TRUE (rig.engine().getStatus().startsWith (juce::String::fromUTF8 ("⚠️ BPM Global recusado"))) << bad;
    }

    // From the page a non-finite tempo counts as missing: the command's default, 120.
    for (const auto& bad : { juce::var (std::numeric_limits<double>::quiet_NaN()), juce::var ("inf"), juce::var ("-inf") })
    {
        // Set back to 127.5 each time round, so that the 120 read afterwards must come from this
        // bad value and not from the one before.
        rig.command ("setGlobalBPM", { 127.5 });
        rig.command ("setGlobalBPM", { bad });
        EXPECT_EQ (rig.pads().getScenes().tempo.load(), 120.0) << bad.toString();
    }

    // A negative number is finite, so it passes the command's reader and is refused by the engine.
    // The 120 expected here is what the loop above left behind, not a default.
    rig.command ("setGlobalBPM", { -90.0 });
    EXPECT_EQ (rig.pads().getScenes().tempo.load(), 120.0) << "a finite bad tempo is still refused";
}

TEST (PadPageValues, NotANumberVolumesAndFadesAreRefused)
{
    PadRig rig;
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Values away from the defaults, so that a refused NaN can be told from one that reset the
    // setting.
    rig.command ("setPadVolume", { channel, pad, 0.7 });
    rig.command ("setPadFades", { channel, pad, 0.2, 0.3 });

    rig.engine().setPadVolume (channel, pad, static_cast<float> (nan));
    rig.engine().setPadFades (channel, pad, static_cast<float> (nan), static_cast<float> (nan));

    const auto& record = rig.pads().pad (channel, pad);
    EXPECT_FLOAT_EQ (record.volume.load(), 0.7f);
    EXPECT_FLOAT_EQ (record.fadeIn.load(), 0.2f);
    EXPECT_FLOAT_EQ (record.fadeOut.load(), 0.3f);

    // From the page a NaN counts as missing: each command's defaults (volume 1, no fades).
    rig.command ("setPadVolume", { channel, pad, nan });
    // The second fade is the text "nan", which has to be read as missing in the same way as a
    // numeric NaN.
    rig.command ("setPadFades", { channel, pad, nan, "nan" });
    EXPECT_FLOAT_EQ (record.volume.load(), 1.0f);
    EXPECT_FLOAT_EQ (record.fadeIn.load(), 0.0f);
    EXPECT_FLOAT_EQ (record.fadeOut.load(), 0.0f);

    // Finite fades outside 0..1 are clamped rather than refused: 5.0 becomes 1 and -1.0 becomes 0.
    rig.command ("setPadFades", { channel, pad, 5.0, -1.0 });
    EXPECT_FLOAT_EQ (record.fadeIn.load(), 1.0f);
    EXPECT_FLOAT_EQ (record.fadeOut.load(), 0.0f);
}

struct SettingCase
{
    // Also decides which stored field the test reads back.
    const char* command;
    double value;
    int expected;
};

inline void PrintTo (const SettingCase& c, std::ostream* os) { *os << c.command << " " << c.value; }

class PadIntSettings : public ::testing::TestWithParam<SettingCase> {};

TEST_P (PadIntSettings, AreClamped)
{
    const auto& c = GetParam();
    PadRig rig;
    rig.command (c.command, { channel, pad, c.value });
    const auto& record = rig.pads().pad (channel, pad);
    // Picks the field that belongs to the command. Any name other than the first two reads the
    // fade mode, so a case for a new command needs its own branch here.
    const auto stored = juce::String (c.command) == "setPadOctave" ? record.octave.load()
                      : juce::String (c.command) == "setPadSemitone" ? record.semitone.load()
                                                                     : record.fadeMode.load();
    EXPECT_EQ (stored, c.expected);
}

// Octaves stop at 3 either way and semitones at 12. The fade mode isn't clamped to the nearest
// value: 2 becomes 0, not 1.
INSTANTIATE_TEST_SUITE_P (Cases, PadIntSettings,
                          ::testing::Values (SettingCase { "setPadOctave", 7, 3 }, SettingCase { "setPadOctave", -9, -3 },
                                             SettingCase { "setPadSemitone", 13, 12 }, SettingCase { "setPadSemitone", -40, -12 },
                                             SettingCase { "setPadFadeMode", 1, 1 }, SettingCase { "setPadFadeMode", 2, 0 }));

TEST (PadPageValues, BadChannelsAndPadsAreIgnored)
{
    PadRig rig;
    // Each pair is just outside one end of a range: channels run from 0 to 15 and pads from 0 to
    // 127.
    for (const auto& [c, p] : { std::pair { -1, 0 }, std::pair { 16, 0 }, std::pair { 0, -1 }, std::pair { 0, 128 } })
    {
        rig.command ("playPad", { c, p });
        // The command itself is known and counts as handled, even though its target doesn't exist.
        EXPECT_TRUE (rig.rig.lastHandled);
        EXPECT_FALSE (rig.command ("getPadIsPlaying", { c, p }));
        EXPECT_FALSE (rig.command ("getPadIsQueued", { c, p }));
        EXPECT_EQ ((double) rig.command ("getPadProgress", { c, p }), 0.0);
        // Nothing is checked after this; copying from a pad that doesn't exist just has to return.
        rig.command ("copyPadMidi", { c, p, 0, 0 });
    }
}

TEST (PadScenesConfig, ScenePadAndLoopListAreValidated)
{
    PadRig rig;
    rig.command ("setGlobalScenePad", { 5 });
    // 200 is outside the pad range and is refused, so the 5 set before it stays.
    rig.command ("setGlobalScenePad", { 200 });
    EXPECT_EQ (rig.command ("getGlobalScenePad"), juce::var (5));

    // The list arrives as JSON text. Entries outside the pad range are dropped one by one without
    // rejecting the rest, and 1e300 wouldn't even fit in an int, so the range has to be checked
    // before any conversion.
    rig.command ("setLoopPads", { "[3, 300, -1, 1e300]" });
    const auto& scenes = rig.pads().getScenes();
    EXPECT_TRUE (scenes.loopListActive.load());
    // All 128 flags are counted, so a bad entry that ended up on some other pad would show as a
    // second flag.
    int flagged = 0;
    for (int s = 0; s < 128; ++s)
        flagged += scenes.loopPads[(size_t) s].load() ? 1 : 0;
    EXPECT_EQ (flagged, 1);
    EXPECT_TRUE (scenes.loopPads[3].load());

    // Text that gives no usable list switches the loop list off and clears its flags. [4] is set
    // first each time, so there is something to clear.
    for (const auto* text : { "not json", "{\"a\": 1}", "[]", "" })
    {
        rig.command ("setLoopPads", { "[4]" });
        rig.command ("setLoopPads", { text });
        EXPECT_FALSE (scenes.loopListActive.load()) << text;
        EXPECT_FALSE (scenes.loopPads[4].load()) << text;
    }
}

// Progress is measured against the pass as cut. After 128 blocks the position is 1.0, which is
// half of the 2.0 pass; measured against the whole 4.0 loop it would be 0.25.
TEST (PadProgress, FollowsThePassCutByTheFraction)
{
    PadRig rig;
    rig.load (channel, pad, makeLoop (4.0, { { 0.0, 0.5, 60 } }));
    EXPECT_EQ ((double) rig.command ("getPadProgress", { channel, pad }), 0.0); // not playing

    rig.command ("setPadRepeatCount", { channel, pad, 0.5 });
    rig.command ("playPad", { channel, pad });
    rig.renderBlocks (128); // position 1.0 of a 2.0 pass
    EXPECT_DOUBLE_EQ ((double) rig.command ("getPadProgress", { channel, pad }), 0.5);

    // An empty loop has a length of zero, so dividing the position by it would give no usable
    // number; the progress expected is 0. The playing flag is set by hand to reach that state.
    rig.load (channel, pad + 1, juce::MidiMessageSequence());
    rig.pads().pad (channel, pad + 1).playing.store (true); // an empty loop that plays
    EXPECT_EQ ((double) rig.command ("getPadProgress", { channel, pad + 1 }), 0.0);
}
} // namespace
} // namespace ktr

namespace ktr
{
namespace
{
//==============================================================================
// The first playing pad's fade shapes its channel's gain (squared), by its place in the pass
// or, in fade mode 1, across all its repeats.
struct FadeCase
{
    const char* name;
    // Shares of the span the fade works on: 0.5 fades over half of it.
    float fadeIn, fadeOut;
    // `loopCount` is the number of passes already finished, which matters in fade mode 1.
    int mode, repeats, loopCount;
    int blocks;     ///< blocks rendered into the 2.0 pass (128 per unit)
    // Expected gain after squaring: halfway through a fade the factor is 0.5 and the gain 0.25.
    double gain;
};

inline void PrintTo (const FadeCase& c, std::ostream* os) { *os << c.name; }

class PadChannelFade : public ::testing::TestWithParam<FadeCase> {};

// The position comes from really rendering blocks, while the finished passes are written into the
// pad's record, so a later pass can be checked without playing the earlier ones.
TEST_P (PadChannelFade, ScalesTheChannelByTheSquaredFade)
{
    const auto& c = GetParam();
    test::PadRig rig;
    rig.load (channel, pad, test::makeLoop (2.0, { { 0.0, 0.5, 60 } }));
    rig.command ("setPadFades", { channel, pad, c.fadeIn, c.fadeOut });
    rig.command ("setPadFadeMode", { channel, pad, c.mode });
    // The repeats here are 1 or more, so this sets whole passes and leaves the play fraction at 1.
    rig.command ("setPadRepeatCount", { channel, pad, c.repeats });
    rig.command ("playPad", { channel, pad });
    rig.renderBlocks (c.blocks);
    // Written after rendering, so that the gain below is worked out from the count the case asks
    // for.
    rig.pads().pad (channel, pad).loopCount.store (c.loopCount);

    EXPECT_NEAR (rig.pads().channelFadeGain (channel), c.gain, 1e-6);
}

// Both mode 1 cases stand at 128 blocks, halfway through a pass, where mode 0 would give full
// gain. Spread over two repeats, the first pass is at 0.25, halfway up the fade-in, and the second
// at 0.75, halfway down the fade-out; each gives 0.5 squared, 0.25.
INSTANTIATE_TEST_SUITE_P (
    Cases, PadChannelFade,
    ::testing::Values (FadeCase { "NoFade", 0.0f, 0.0f, 0, 1, 0, 64, 1.0 },
                       FadeCase { "HalfwayThroughFadeIn", 0.5f, 0.0f, 0, 1, 0, 64, 0.25 },     // p 0.25 / 0.5
                       FadeCase { "PastFadeIn", 0.25f, 0.0f, 0, 1, 0, 128, 1.0 },
                       FadeCase { "InFadeOut", 0.0f, 0.5f, 0, 1, 0, 192, 0.25 },               // (1 - 0.75) / 0.5
                       FadeCase { "ModeOneSpansTheRepeats", 0.5f, 0.0f, 1, 2, 0, 128, 0.25 }, // (0.5 + 0) / 2
                       FadeCase { "ModeOneSecondPass", 0.0f, 0.5f, 1, 2, 1, 128, 0.25 }),     // (0.5 + 1) / 2 = 0.75
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace ktr
