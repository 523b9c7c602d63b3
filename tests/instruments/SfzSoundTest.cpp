// SFZ text as other players write it, heard through the loader and the sampler: each case loads a
// small instrument over generated samples of distinct constant levels, plays notes, and checks
// which samples sound, and how loud, at given moments. Also the seamless loop at its wrap and the
// controller memory of new and reused voices.
#include "instruments/SfzLoader.h"
#include "tests/instruments/SamplerTestSupport.h"

#include <gtest/gtest.h>

namespace ktr::test
{
namespace
{
constexpr double rate = 44100.0;
constexpr float centreGain = 0.70710678f; // equal-power pan at the centre

// Rounds to the nearest frame and serves sample lengths, event positions and listening points
// alike, so equal times land on the same frame: at (0.1) is 4410.
int at (double seconds) { return (int) std::lround (seconds * rate); }

struct NoteEvent
{
    double seconds;
    int note;
    int velocity;     // 0 = note-off
    // The default keeps an event with three values a note. From 0 upwards this field decides, and
    // note and velocity are not read.
    int pedal = -1;   // 0..127: a sustain pedal value instead of a note
};

constexpr int pedalDown = 127, pedalUp = 0;

struct Heard
{
    double seconds;
    float level; // left output / centre gain: the sum of the sample levels that sound
};

struct SoundCase
{
    const char* name;
    const char* sfz;
    std::vector<NoteEvent> events;
    std::vector<Heard> heard;
    // The case that refers to ../samples/up.wav sets this to sub/i.sfz, so that the step up from
    // the instrument's own folder leads to where writeSamples put the file.
    const char* sfzName = "i.sfz";
};

/** The samples every case can use, each at its own level so the sum tells which ones sound. */
void writeSamples (const TempFolder& folder)
{
    const auto write = [&] (const char* name, float level, double seconds)
    { ASSERT_TRUE (writeWithJuce (folder.file (name), constant (1, at (seconds), level), rate)); };

    // a.wav, b.wav, the piano and up.wav have levels that are different powers of two, so a sum
    // names its parts while each plays once at full velocity: 0.75 is a.wav plus b.wav. short.wav
    // shares 0.5 with a.wav, so a case that plays both could not tell them apart.
    write ("a.wav", 0.5f, 1.0);
    write ("b.wav", 0.25f, 1.0);
    write ("My Piano C4.wav", 0.125f, 1.0);
    // With only 4410 frames it has ended long before 0.5 s unless its region loops, which is how
    // the loop modes are told apart.
    write ("short.wav", 0.5f, 0.1);
    write ("samples/up.wav", 0.0625f, 1.0);
}

class SfzSound : public ::testing::TestWithParam<SoundCase>
{
};

TEST_P (SfzSound, PlaysWhatTheTextSays)
{
    const auto& c = GetParam();
    TempFolder folder;
    writeSamples (folder);

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    const auto result = SfzLoader::load (folder.text (c.sfzName, juce::String::fromUTF8 (c.sfz)), {}, formats);
    // Without any sound, every expected silence would pass, so an empty result ends the test here
    // and shows the loader's message.
    ASSERT_FALSE (result.sounds.isEmpty()) << result.message;

    Instrument instrument;

    for (auto* sound : result.sounds)
        instrument.synth.addSound (sound);

    juce::MidiBuffer midi;

    // A pedal value takes precedence over the note fields and goes out as controller 64, the
    // sustain pedal; velocity 0 becomes a real note-off. MidiBuffer keeps events at one position
    // in the order they were added, so a pedal listed before a note at 0.0 is already down when
    // that note starts.
    for (const auto& e : c.events)
        midi.addEvent (e.pedal >= 0 ? juce::MidiMessage::controllerEvent (1, 64, e.pedal)
                       : e.velocity > 0 ? juce::MidiMessage::noteOn (1, e.note, (juce::uint8) e.velocity)
                                        : juce::MidiMessage::noteOff (1, e.note),
                       at (e.seconds));

    // Rendered in blocks, as a device would.
    juce::AudioBuffer<float> out (2, at (1.0));
    // The AudioBuffer constructor leaves its frames unset, and a JUCE synthesiser adds its voices
    // to what the buffer already holds.
    out.clear();

    for (int start = 0; start < out.getNumSamples(); start += 512)
    {
        juce::MidiBuffer block;
        // The negative offset makes positions relative to the block. An event at 0.1 s is frame
        // 4410, falls in the block that starts at 4096 and arrives there at position 314.
        block.addEvents (midi, start, 512, -start);
        // The view writes straight into the memory of out. 44100 frames make 86 full blocks and a
        // last one of 68, which jmin shortens so that nothing is written past the end.
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, juce::jmin (512, out.getNumSamples() - start));
        instrument.synth.renderNextBlock (view, block, 0, view.getNumSamples());
    }

    // EXPECT carries on after a failure, so one run reports every moment that is off. Moments must
    // lie before 1.0 s, where out ends. The tolerance is far below the quietest sample level,
    // 0.0625, so a missing or extra sample at full velocity cannot hide in it.
    for (const auto& h : c.heard)
        EXPECT_NEAR (out.getSample (0, at (h.seconds)) / centreGain, h.level, 0.005f) << "at " << h.seconds << " s\n" << result.message;
}

// Notes and moments are chosen so that a misread text changes the sum. In the first case a lost
// key=36 would let note 37 sound too and give 1.0 at 0.3 s instead of 0.5. A volume of -60 dB is a
// factor of 0.001, so that opcode leaking out of a comment or a curve block would all but silence
// the region, and pan=100 would empty the left channel. Velocity scales the level in a straight
// line: 50 on a.wav gives 0.5 * 50 / 127, about 0.197.
const SoundCase syntaxCases[] = {
    { "AnOpcodeGluedToItsHeader", "<region>key=36 sample=a.wav ampeg_attack=0",
      { { 0.0, 36, 127 }, { 0.2, 37, 127 } }, { { 0.1, 0.5f }, { 0.3, 0.5f } } },
    { "TabsBetweenOpcodes", "<region>\tsample=a.wav\tkey=40\tampeg_attack=0", { { 0.0, 40, 127 } }, { { 0.1, 0.5f } } },
    { "SeveralHeadersOnOneLine",
      "<group> lovel=1 hivel=64 <region> sample=a.wav ampeg_attack=0 <group> lovel=65 hivel=127 <region> sample=b.wav ampeg_attack=0",
      { { 0.0, 60, 50 }, { 0.2, 60, 0 }, { 0.5, 62, 100 } }, { { 0.1, 0.5f * 50 / 127 }, { 0.65, 0.25f * 100 / 127 } } },
    { "ALineCommentAfterOpcodes", "<region> sample=a.wav ampeg_attack=0 // volume=-60 key=10", { { 0.0, 60, 127 } }, { { 0.1, 0.5f } } },
    { "ABlockCommentAcrossLinesHidesARegion",
      "<region> sample=a.wav ampeg_attack=0\n/* a second layer\n<region> sample=b.wav ampeg_attack=0\n*/",
      { { 0.0, 60, 127 } }, { { 0.1, 0.5f } } },
    { "ABlockCommentAroundAHeader", "/*<group> volume=-60*/<region> sample=a.wav /* key=1 */ ampeg_attack=0",
      { { 0.0, 60, 127 } }, { { 0.1, 0.5f } } },
    { "AGroupSampleReachesItsRegions", "<group> sample=b.wav ampeg_attack=0\n<region> key=60\n<region> key=62",
      { { 0.0, 60, 127 }, { 0.0, 62, 127 } }, { { 0.1, 0.5f } } },
    { "AMasterSampleReachesItsRegions", "<master> sample=b.wav\n<group> ampeg_attack=0\n<region> key=60", { { 0.0, 60, 127 } }, { { 0.1, 0.25f } } },
    { "AGlobalSampleReachesItsRegions", "<global> sample=a.wav ampeg_attack=0\n<region> key=60", { { 0.0, 60, 127 } }, { { 0.1, 0.5f } } },
    { "AForeignBlockReachesNoRegion", "<group> ampeg_attack=0\n<curve> curve_index=1 volume=-60\n<region> sample=a.wav\n<effect> pan=100",
      { { 0.0, 60, 127 } }, { { 0.1, 0.5f } } },
    { "AnUnquotedSampleNameWithBlanks", "<region> sample=My Piano C4.wav lokey=60 hikey=60 ampeg_attack=0", { { 0.0, 60, 127 } }, { { 0.1, 0.125f } } },
    { "AParentFolderInTheSamplePath", "<region> sample=../samples/up.wav ampeg_attack=0", { { 0.0, 60, 127 } }, { { 0.1, 0.0625f } }, "sub/i.sfz" },
};
// The returned name ends the test's full name, as in
// Syntax/SfzSound.PlaysWhatTheTextSays/TabsBetweenOpcodes. GoogleTest therefore needs it unique
// within the table and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Syntax, SfzSound, ::testing::ValuesIn (syntaxCases), [] (const auto& info) { return std::string (info.param.name); });

// Envelope stages are expected to be straight lines: an attack of 0.1 s reads 0.25 at 0.05 s, the
// hold lasts until 0.3 s, and the decay is halfway down at 0.35 s. With the pedal down,
// trigger=release waits, so a.wav alone gives 0.5 at 0.2 s, while release_key has already started
// and gives 0.75. The default release leaves half the level 0.2 s after the note-off. A choke with
// off_mode=normal still has 0.25 of a.wav at 0.2 s, which b.wav raises to 0.5.
const SoundCase playingCases[] = {
    { "HoldComesAfterTheAttack", "<region> sample=a.wav ampeg_attack=0.1 ampeg_hold=0.2 ampeg_decay=0.1 ampeg_sustain=0",
      { { 0.0, 60, 127 } }, { { 0.05, 0.25f }, { 0.15, 0.5f }, { 0.29, 0.5f }, { 0.35, 0.25f }, { 0.45, 0.0f } } },
    { "ANegativeHikeyNeverPlaysFromKeys", "<region> sample=a.wav hikey=-1 ampeg_attack=0\n<region> sample=b.wav key=61 ampeg_attack=0",
      { { 0.0, 0, 127 }, { 0.0, 60, 127 }, { 0.0, 127, 127 }, { 0.2, 61, 127 } }, { { 0.1, 0.0f }, { 0.3, 0.25f } } },
    { "LokeyAboveHikeyPlaysNothing", "<region> sample=a.wav lokey=62 hikey=60 ampeg_attack=0\n<region> sample=b.wav key=70 ampeg_attack=0",
      { { 0.0, 60, 127 }, { 0.0, 61, 127 }, { 0.0, 62, 127 }, { 0.2, 70, 127 } }, { { 0.1, 0.0f }, { 0.3, 0.25f } } },
    { "AReleaseTriggerPlaysAtNoteOffWithTheNoteOnVelocity",
      "<region> sample=a.wav ampeg_attack=0 ampeg_release=0.01\n<region> sample=b.wav trigger=release ampeg_attack=0",
      { { 0.0, 60, 64 }, { 0.1, 60, 0 } }, { { 0.05, 0.5f * 64 / 127 }, { 0.2, 0.25f * 64 / 127 } } },
    { "AReleaseTriggerWaitsForTheSustainPedal",
      "<region> sample=a.wav ampeg_attack=0 ampeg_release=0.01\n<region> sample=b.wav trigger=release ampeg_attack=0",
      { { 0.0, 0, 0, pedalDown }, { 0.0, 60, 127 }, { 0.1, 60, 0 }, { 0.3, 0, 0, pedalUp } }, { { 0.2, 0.5f }, { 0.4, 0.25f } } },
    { "AReleaseKeyTriggerIgnoresTheSustainPedal",
      "<region> sample=a.wav ampeg_attack=0 ampeg_release=0.01\n<region> sample=b.wav trigger=release_key ampeg_attack=0",
      { { 0.0, 0, 0, pedalDown }, { 0.0, 60, 127 }, { 0.1, 60, 0 }, { 0.3, 0, 0, pedalUp } }, { { 0.2, 0.75f }, { 0.4, 0.25f } } },
    { "AReleaseKeyTriggerIsSilentAtNoteOn", "<region> sample=b.wav trigger=release_key ampeg_attack=0\n<region> sample=a.wav key=70",
      { { 0.0, 60, 127 } }, { { 0.1, 0.0f } } },
    { "RegionsSharingASampleKeepTheirLoopModes",
      "<region> sample=short.wav lokey=60 hikey=60 ampeg_attack=0\n<region> sample=short.wav lokey=62 hikey=62 ampeg_attack=0 loop_mode=loop_continuous",
      { { 0.0, 60, 127 }, { 0.0, 62, 127 } }, { { 0.05, 1.0f }, { 0.5, 0.5f } } },
    { "AnEmptyGlobalKeepsTheDefaultRelease", "<global>\n<region> sample=a.wav ampeg_attack=0",
      { { 0.0, 60, 127 }, { 0.1, 60, 0 } }, { { 0.3, 0.25f } } },
    { "AChokedOneShotFadesFast",
      "<region> sample=a.wav key=46 group=2 off_by=1 loop_mode=one_shot ampeg_attack=0\n<region> sample=b.wav key=42 group=1 ampeg_attack=0",
      { { 0.0, 46, 127 }, { 0.1, 42, 127 } }, { { 0.05, 0.5f }, { 0.12, 0.25f } } },
    { "AChokeInNormalOffModeUsesTheRelease",
      "<region> sample=a.wav key=46 group=2 off_by=1 off_mode=normal ampeg_release=0.2 ampeg_attack=0\n<region> sample=b.wav key=42 group=1 ampeg_attack=0",
      { { 0.0, 46, 127 }, { 0.1, 42, 127 } }, { { 0.2, 0.5f }, { 0.35, 0.25f } } },
};
INSTANTIATE_TEST_SUITE_P (Playing, SfzSound, ::testing::ValuesIn (playingCases), [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct LoopCase
{
    const char* name;
    int frames, loopStart, loopEnd; // the sine has a period of 25 frames
    int note;                       // 60 plays at the stored rate
};

class SfzSeamlessLoop : public ::testing::TestWithParam<LoopCase>
{
};

TEST_P (SfzSeamlessLoop, NoStepAtTheWrapIsLargerThanTheSinesStep)
{
    const auto& c = GetParam();
    // A whole number of frames per period lets a loop of whole periods join without a jump in the
    // material itself, so a step that is too large comes from the playback.
    constexpr double period = 25.0, peak = 0.5;
    TempFolder folder;
    ASSERT_TRUE (writeWithJuce (folder.file ("loop.wav"), sine (1, c.frames, rate / period, rate, (float) peak), rate));

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    const auto sfz = juce::String ("<region> sample=loop.wav ampeg_attack=0 loop_mode=loop_continuous loop_start=")
                     + juce::String (c.loopStart) + " loop_end=" + juce::String (c.loopEnd);
    const auto result = SfzLoader::load (folder.text ("loop.sfz", sfz), {}, formats);
    ASSERT_EQ (result.sounds.size(), 1) << result.message;

    Instrument instrument;
    instrument.synth.addSound (result.sounds[0]);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, c.note, (juce::uint8) 127), 0);
    // Long enough to pass the wrap many times: at the stored rate the 100-frame sample goes round
    // 14 times in 1400 frames.
    const auto out = instrument.render (midi, 4 * c.frames + 1000);

    // The largest step between two output samples of the sine at this speed, and a little for
    // the 16-bit frames and the interpolation.
    const auto speed = std::pow (2.0, (c.note - 60) / 12.0);
    // Two points of a sine that lie d frames apart differ by at most 2 * peak * sin (pi * d /
    // period), and d is the speed here. At note 60 that is about 0.0886 after the pan gain; note
    // 63 runs at 1.189 and may step further. A wrap that skipped one frame could step by up to
    // 0.176.
    const auto step = centreGain * peak * 2.0 * std::sin (juce::MathConstants<double>::pi * speed / period) + 4.0 / 32768.0;

    // Starting at the second sample leaves the onset from silence out of the check. ASSERT stops
    // at the first step that is too large instead of reporting one failure for each wrap.
    for (int i = 1; i < out.getNumSamples(); ++i)
        ASSERT_LE (std::abs (out.getSample (0, i) - out.getSample (0, i - 1)), step) << "sample " << i;
}

// The loop end is the last frame played, so 0 to 99, 100 to 199 and 50 to 149 each hold 100
// frames, four whole periods. The last case writes loop_end=0 and expects the loop to run to the
// end of the sample.
INSTANTIATE_TEST_SUITE_P (Sfz, SfzSeamlessLoop,
                          ::testing::Values (LoopCase { "TheWholeSample", 100, 0, 99, 60 },
                                             LoopCase { "InsideTheSample", 400, 100, 199, 60 },
                                             LoopCase { "AtAnotherSpeed", 400, 50, 149, 63 },
                                             LoopCase { "WithoutALoopEndTheWholeSampleLoops", 100, 0, 0, 58 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
constexpr int holdNote = -1, releaseNote = -2;

// The two note markers sit in the controller field. Being negative, they cannot clash with a
// controller number, which runs from 0 to 127, and their value is not read.
struct ControllerStep
{
    int channel, controller, value; // or holdNote / releaseNote: note 60 on that channel, 0.1 s later
};

struct MemoryCase
{
    const char* name;
    std::vector<ControllerStep> before;
    int noteChannel;
    // The cases use controller 74 for brightness and 71 for resonance. A note whose channel
    // received neither is expected to start with 127 and 0.
    float brightness, resonance; // what the new note starts with
};

class SfzControllerMemory : public ::testing::TestWithParam<MemoryCase>
{
};

TEST_P (SfzControllerMemory, ANewNoteStartsWithItsChannelsControllers)
{
    const auto& c = GetParam();
    Instrument instrument (1); // one voice, so every note reuses it
    auto region = plainRegion();
    instrument.synth.addSound (makeSound (sampleData (sine (1, at (1.0), 5000.0, rate)), region).get());

    for (const auto& step : c.before)
    {
        // The markers have to be tested first, because whatever remains is passed on as a
        // controller number.
        if (step.controller == holdNote)
            instrument.send (juce::MidiMessage::noteOn (step.channel, 60, (juce::uint8) 127), at (0.1));
        else if (step.controller == releaseNote)
            instrument.send (juce::MidiMessage::noteOff (step.channel, 60), at (0.1));
        else
            instrument.synth.handleController (step.channel, step.controller, step.value);
    }

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (c.noteChannel, 60, (juce::uint8) 127), 0);
    const auto out = instrument.render (midi, 512);

    auto* voice = dynamic_cast<KTRVoice*> (instrument.synth.getVoice (0));
    // A voice without a sound is idle, and its values would say nothing about the new note.
    ASSERT_NE (voice->getSound(), nullptr);
    EXPECT_EQ (voice->getBrightness(), c.brightness);
    EXPECT_EQ (voice->getResonance(), c.resonance);

    // From the note's first block on: brightness 0 is a 150 Hz low-pass, far below the 5 kHz tone.
    const auto level = rms (out, 0, 0, 512);
    // A sine with a peak of 0.5 has an RMS of 0.5 / sqrt (2), which the pan gain brings to 0.25. A
    // closed filter must therefore stay below 0.0125, and an open one between 0.2375 and 0.2625.
    const auto open = 0.5 * centreGain / std::sqrt (2.0);

    // With the filter open and resonance set, neither branch applies, and only the two values
    // above are checked.
    if (c.brightness == 0.0f)
        EXPECT_LT (level, 0.05 * open);
    else if (c.resonance == 0.0f)
        EXPECT_NEAR (level, open, 0.05 * open);
}

// In the third case the held note on channel 2 hears both controllers, yet the next note in the
// same voice, on channel 1, must start open. In the fourth, channel 3 gets its controllers while
// it has no note, and a note on channel 1 in between must not wipe them. A step on channel 0
// counts for all channels, here shown on channel 7.
INSTANTIATE_TEST_SUITE_P (
    Sfz, SfzControllerMemory,
    ::testing::Values (MemoryCase { "AControllerBeforeTheNoteFiltersItAtOnce", { { 1, 74, 0 } }, 1, 0.0f, 0.0f },
                       MemoryCase { "AnotherChannelsControllerDoesNotReachIt", { { 2, 74, 0 }, { 2, 71, 90 } }, 1, 127.0f, 0.0f },
                       MemoryCase { "AReusedVoiceForgetsWhatItsLastNoteHeard",
                                    { { 2, holdNote, 0 }, { 2, 74, 0 }, { 2, 71, 90 }, { 2, releaseNote, 0 } }, 1, 127.0f, 0.0f },
                       MemoryCase { "BothControllersAreKept",
                                    { { 3, 74, 0 }, { 3, 71, 90 }, { 1, holdNote, 0 }, { 1, releaseNote, 0 } }, 3, 0.0f, 90.0f },
                       MemoryCase { "ChannelZeroReachesEveryChannel", { { 0, 74, 0 } }, 7, 0.0f, 0.0f },
                       MemoryCase { "TheLatestValueCounts", { { 1, 74, 0 }, { 1, 74, 127 } }, 1, 127.0f, 0.0f }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace ktr::test
