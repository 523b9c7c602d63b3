/*
 * Loads short WAV files into one pad by command, then checks what the commands return, what the
 * pad's ClipPlayer stores and what the rig renders. Commands go in through PadRig, while playerOf
 * reads the player directly. Rendered samples gather in rig.left, which the checks index by
 * position. The reversed copy is made in a background job, so the reverse tests poll with waitFor
 * before they listen. A TempWav is declared after the rig and so destroyed before it, which is why
 * the tests that load one unload the player at their end.
 */
#include "tests/studio/PadTestRig.h"

#include "instruments/ClipPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

// Audio pads through the dispatcher: the overview, refused files, settings that are not finite,
// and reversed playback, also when the file is reloaded while its reversed copy is made.

namespace ktr
{
namespace
{
using test::PadRig;
using test::writeLevelWav;

constexpr int channel = 6;
constexpr int padIndex = 3;

// Pad players are numbered in one run, channel after channel, so this is number 6 * padsPerChannel
// + 3.
ClipPlayer& playerOf (PadRig& rig) { return rig.engine().getPadPlayer (channel * StudioEngine::padsPerChannel + padIndex); }

struct TempWav
{
    explicit TempWav (int frames = 2048, float level = 0.731f, bool ramp = false)
        : file (writeLevelWav (juce::File::createTempFile (".wav"), frames, level, ramp)) {}
    // Also runs when a failed ASSERT leaves the test early.
    ~TempWav() { file.deleteFile(); }
    juce::File file;
};

// Polls up to 500 times with 10 ms between, about 5 s in all. The closing call decides the result,
// so a condition that turns true at the very end still counts.
bool waitFor (const std::function<bool()>& done)
{
    for (int i = 0; i < 500 && ! done(); ++i)
        juce::Thread::sleep (10);
    return done();
}

TEST (PadAudioWaveform, EmptyThenOneHundredValuesWithThreeDecimals)
{
    PadRig rig;
    EXPECT_EQ (rig.command ("getPadAudioWaveform", { channel, padIndex }).toString(), "[]");
    // Channel 16 is one past the last, 15, and must give the same empty list as a pad with no
    // file.
    EXPECT_EQ (rig.command ("getPadAudioWaveform", { 16, padIndex }).toString(), "[]");

    TempWav wav;
    rig.command ("loadPadAudioFile", { channel, padIndex, wav.file.getFullPathName() });
    EXPECT_EQ (rig.engine().getStatus(), juce::String::fromUTF8 ("🎵 Áudio carregado no Pad 3"));

    const auto text = rig.command ("getPadAudioWaveform", { channel, padIndex }).toString();
    const auto parsed = juce::JSON::parse (text);
    ASSERT_TRUE (parsed.isArray()) << text;
    EXPECT_EQ (parsed.getArray()->size(), 100);
    // The level 0.731 needs all three decimals, and the comma right after it shows that no more
    // are printed.
    EXPECT_TRUE (text.startsWith ("[0.731,")) << text;
    // 2048 frames at 48 kHz last about 0.0427 s.
    EXPECT_NEAR ((double) rig.command ("getPadAudioFileSeconds", { channel, padIndex }), 2048.0 / 48000.0, 1e-9);

    playerOf (rig).unload();
}

TEST (PadAudioLoad, ARefusedFileKeepsTheOldOneAndSaysSo)
{
    PadRig rig;
    TempWav wav;
    rig.command ("loadPadAudioFile", { channel, padIndex, wav.file.getFullPathName() });
    // Kept to compare after the refusal, when the length must still be that of the first file.
    const auto seconds = (double) rig.command ("getPadAudioFileSeconds", { channel, padIndex });

    const auto junk = juce::File::createTempFile (".wav");
    junk.replaceWithText ("not audio at all");
    rig.command ("loadPadAudioFile", { channel, padIndex, junk.getFullPathName() });

    EXPECT_TRUE (rig.engine().getStatus().startsWith (juce::String::fromUTF8 ("❌"))) << rig.engine().getStatus();
    EXPECT_TRUE (rig.engine().getStatus().contains ("Pad 3"));
    EXPECT_DOUBLE_EQ ((double) rig.command ("getPadAudioFileSeconds", { channel, padIndex }), seconds);
    EXPECT_EQ (playerOf (rig).getFilePath(), wav.file.getFullPathName());

    // A missing file does nothing and says nothing.
    rig.engine().setStatus ("before");
    rig.command ("loadPadAudioFile", { channel, padIndex, "/no/such/file.wav" });
    EXPECT_EQ (rig.engine().getStatus(), "before");
    EXPECT_TRUE (playerOf (rig).isLoaded());

    junk.deleteFile();
    playerOf (rig).unload();
}

//==============================================================================
struct SettingCase
{
    const char* name;
    const char* command;
    std::vector<juce::var> values; ///< after channel and pad
};

inline void PrintTo (const SettingCase& c, std::ostream* os) { *os << c.name; }

class PadAudioSettings : public ::testing::TestWithParam<SettingCase> {};

TEST_P (PadAudioSettings, ValuesThatAreNotFiniteKeepTheOutputFinite)
{
    const auto& c = GetParam();
    PadRig rig;
    TempWav wav (2048, 0.3f);
    rig.command ("loadPadAudioFile", { channel, padIndex, wav.file.getFullPathName() });
    // The pad is started before the setting arrives, so the value has to be handled during
    // playback and not just at the next start.
    rig.command ("previewPadAudio", { channel, padIndex });
    rig.renderBlocks (4);

    CommandParams params { channel, padIndex };
    for (const auto& v : c.values)
        params.add (v);
    rig.command (c.command, params);
    rig.renderBlocks (30);

    for (size_t i = 0; i < rig.left.size(); ++i)
        ASSERT_TRUE (std::isfinite (rig.left[i])) << i;

    const auto& player = playerOf (rig);
    // The stored values are checked too, since a bad one could be kept without showing in the
    // samples rendered so far.
    EXPECT_TRUE (std::isfinite (player.fadeIn.load()) && std::isfinite (player.fadeOut.load()));
    EXPECT_TRUE (std::isfinite (player.pan.load()));
    // Comparisons with NaN are false, so this check and the next fail on a NaN as well as on a
    // value that is too small.
    EXPECT_GE (player.trimStart.load(), 0.0);
    EXPECT_GE (player.trimLength.load(), 0.02);
    playerOf (rig).unload();
}

constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
constexpr auto inf = std::numeric_limits<double>::infinity();

// Gain and speed are judged by the output alone, as the test body reads neither from the player.
// The infinite fades have opposite signs, so each end gets a different extreme.
INSTANTIATE_TEST_SUITE_P (
    Values, PadAudioSettings,
    ::testing::Values (SettingCase { "TrimNaN", "setPadAudioTrim", { nan, nan } },
                       SettingCase { "TrimInfinite", "setPadAudioTrim", { inf, inf } },
                       SettingCase { "TrimMinusInfinite", "setPadAudioTrim", { -inf, -inf } },
                       SettingCase { "FadesNaN", "setPadAudioFades", { nan, nan } },
                       SettingCase { "FadesInfinite", "setPadAudioFades", { inf, -inf } },
                       SettingCase { "PanNaN", "setPadAudioPan", { nan } },
                       SettingCase { "PanInfinite", "setPadAudioPan", { -inf } },
                       SettingCase { "GainNaN", "setPadAudioGain", { nan } },
                       SettingCase { "GainInfinite", "setPadAudioGain", { inf } },
                       SettingCase { "SpeedNaN", "setPadAudioStretch", { nan } },
                       SettingCase { "SpeedInfinite", "setPadAudioStretch", { inf } },
                       SettingCase { "SpeedMinusInfinite", "setPadAudioStretch", { -inf } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PadAudioSettingsStored, TrimAndFadeRules)
{
    PadRig rig;
    // No file is loaded, so the player must hold settings without one. The start of -3.0 is raised
    // to 0, and the length of 0.0 to the minimum of 0.02.
    rig.command ("setPadAudioTrim", { channel, padIndex, -3.0, 0.0 });
    EXPECT_DOUBLE_EQ (playerOf (rig).trimStart.load(), 0.0);
    EXPECT_DOUBLE_EQ (playerOf (rig).trimLength.load(), 0.02);
    // The fade of 0.8 is cut to the maximum of 0.5, and -1.0 is raised to 0.
    rig.command ("setPadAudioFades", { channel, padIndex, 0.8, -1.0 });
    EXPECT_DOUBLE_EQ (playerOf (rig).fadeIn.load(), 0.5);
    EXPECT_DOUBLE_EQ (playerOf (rig).fadeOut.load(), 0.0);
    rig.command ("setPadAudioPan", { channel, padIndex, 3.0 });
    EXPECT_FLOAT_EQ (playerOf (rig).pan.load(), 1.0f);
}

//==============================================================================
/** Over the first pass of a ramp played from the top: true when it falls. */
bool playsDescending (PadRig& rig)
{
    // rig.left grows with each render, so its present size is the index where this playback
    // begins.
    const auto from = rig.left.size();
    rig.command ("previewPadAudio", { channel, padIndex });
    // The blocks must add up to more than 1800 samples, or the reads below would run past the end
    // of rig.left.
    rig.renderBlocks (6);
    const auto early = std::abs (rig.left[from + 400]), late = std::abs (rig.left[from + 1800]);
    // In a linear ramp of 2048 frames played backwards, samples 400 and 1800 stand at about 0.80
    // and 0.12 of the peak, a ratio above 6; forwards they stand at 0.20 and 0.88. Silence at
    // either point gives false.
    return early > 0.0f && late > 0.0f && early > late * 2.0f;
}

TEST (PadAudioReverse, ARampPlaysDescendingReversed)
{
    PadRig rig;
    TempWav ramp (2048, 0.6f, true);
    // With the flag set first, loading the file has to be enough to get the reversed copy made, as
    // no later command asks for it.
    rig.command ("setPadAudioReverse", { channel, padIndex, true }); // unloaded: only the flag
    rig.command ("loadPadAudioFile", { channel, padIndex, ramp.file.getFullPathName() });
    ASSERT_TRUE (waitFor ([&] { return playerOf (rig).isReverseReady(); }));
    EXPECT_TRUE (playsDescending (rig));

    rig.command ("setPadAudioReverse", { channel, padIndex, false });
    // The stop and the block after it end the reversed playback before the second measurement
    // starts.
    rig.command ("stopPadChannel", { channel });
    rig.render();
    EXPECT_FALSE (playsDescending (rig));
    playerOf (rig).unload();
}

TEST (PadAudioReverse, AReloadDuringTheReverseJobStillPlaysReversed)
{
    // Which job state the reload meets depends on thread timing, so four fresh rigs give the race
    // several chances.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        PadRig rig;
        TempWav first (2048, 0.6f, true), second (2048, 0.5f, true);
        rig.command ("setPadAudioReverse", { channel, padIndex, true });
        rig.command ("loadPadAudioFile", { channel, padIndex, first.file.getFullPathName() });
        // The job for the first file is queued or running; the reload finds it busy or not.
        rig.command ("loadPadAudioFile", { channel, padIndex, second.file.getFullPathName() });

        // Ready alone could still stand for the first file's copy, so the wait also asks that no
        // reverse job is busy.
        ASSERT_TRUE (waitFor ([&] { return playerOf (rig).isReverseReady() && ! playerOf (rig).isReversePrepBusy(); })) << attempt;
        rig.engine().getJobPool().waitForJobToFinish (nullptr, 0);
        // Both files are ramps, so the direction of playback could not tell which one is loaded;
        // the path can.
        EXPECT_EQ (playerOf (rig).getFilePath(), second.file.getFullPathName());
        EXPECT_TRUE (playsDescending (rig)) << attempt;
        playerOf (rig).unload();
    }
}
} // namespace
} // namespace ktr
