/*
 * Sends device messages and page commands into a rig with a real engine and checks which notes
 * sound, how loud they are, and what the engine reports. Device notes go to the active channel,
 * pass through that channel's drum map and follow the live-MIDI switch, while page notes name
 * their own channel. Each incoming message can also leave a numeric code, which is reset when
 * read, and a line in the log. Most tests build a fresh rig, because the active channel, the map,
 * the code and the log all last between messages.
 */
#include "studio/midi/MidiEventText.h"
#include "tests/studio/MidiTestSupport.h"

#include <gtest/gtest.h>

namespace ktr
{
namespace
{
using juce::MidiMessage;

// Device messages arrive on MIDI channel 1, counted from 1, while engine channels count from 0.
// The channel in the message must not matter: with active channel 9 the note sounds on 9 and
// nowhere else.
TEST (MidiInput, DeviceNotesPlayTheActiveChannelOnly)
{
    for (int active : { 0, 3, 9, 15 })
    {
        test::MidiRig rig;
        rig.command ("setActiveMidiChannel", { active });
        rig.inject (MidiMessage::noteOn (1, 60, (juce::uint8) 100));

        EXPECT_EQ (rig.channelsWithNotes(), std::vector<int> { active });
        EXPECT_EQ (rig.heldNotes (active), std::vector<int> { 60 });

        rig.inject (MidiMessage::noteOff (1, 60));
        EXPECT_TRUE (rig.channelsWithNotes().empty());

        // A note-on with velocity 0 is a note-off too.
        rig.inject (MidiMessage::noteOn (1, 62, (juce::uint8) 90));
        rig.inject (MidiMessage::noteOn (1, 62, (juce::uint8) 0));
        EXPECT_TRUE (rig.channelsWithNotes().empty()) << active;
    }
}

// A bad value is dropped and not clamped, so 16 leaves channel 9 in place and does not become 15.
TEST (MidiInput, ActiveChannelOutsideTheRangeIsIgnored)
{
    test::MidiRig rig;
    EXPECT_EQ (rig.engine->getActiveMidiChannel(), 9); // the drum channel until told otherwise

    for (int bad : { -1, 16, 1000 })
        rig.command ("setActiveMidiChannel", { bad });

    EXPECT_EQ (rig.engine->getActiveMidiChannel(), 9);
}

TEST (MidiInput, LiveMidiOffStillReportsButPlaysNothing)
{
    test::MidiRig rig;
    rig.command ("setActiveMidiChannel", { 2 });
    rig.command ("setLiveMidiToSynths", { false });

    rig.inject (MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    EXPECT_TRUE (rig.channelsWithNotes().empty());
    // A note is reported as 1000 plus its number, so 64 gives 1064 even though it was not played.
    EXPECT_EQ ((int) rig.command ("getLastReceivedCC"), 1064);

    // The page's own notes still play.
    rig.command ("noteOn", { 5, 70, 100 });
    EXPECT_EQ (rig.heldNotes (5), std::vector<int> { 70 });
}

//==============================================================================
struct DrumMapCase
{
    // The value sent with controller 119, which picks the map.
    int selector;
    int deviceNote;
    int playedNote;
};

class DrumMapThroughTheEngine : public ::testing::TestWithParam<DrumMapCase> {};

TEST_P (DrumMapThroughTheEngine, SendCc119ChoosesTheMapOfTheActiveChannel)
{
    test::MidiRig rig;
    rig.command ("setActiveMidiChannel", { 0 });
    rig.command ("sendCC", { 0, 119, GetParam().selector });

    // The selector itself never reaches the synthesiser as a note.
    EXPECT_TRUE (rig.channelsWithNotes().empty());

    // With selector 1, device note 36 is held as 27, and the code read below is still 1036. The
    // held note is looked up by its mapped number.
    rig.inject (MidiMessage::noteOn (1, GetParam().deviceNote, (juce::uint8) 100));
    EXPECT_EQ (rig.heldNotes (0), std::vector<int> { GetParam().playedNote });

    // The code the page learns from is the device's note, not the played one.
    EXPECT_EQ ((int) rig.command ("getLastReceivedCC"), 1000 + GetParam().deviceNote);
}

// Maps 1 and 2 are also tried with a note they leave alone, 52 and 36. Selectors 0 and 4 leave
// their notes unchanged.
INSTANTIATE_TEST_SUITE_P (MidiInput, DrumMapThroughTheEngine,
                          ::testing::Values (DrumMapCase { 0, 36, 36 }, DrumMapCase { 1, 36, 27 }, DrumMapCase { 1, 51, 68 },
                                             DrumMapCase { 1, 52, 52 }, DrumMapCase { 2, 40, 64 }, DrumMapCase { 2, 51, 56 },
                                             DrumMapCase { 2, 36, 36 }, DrumMapCase { 3, 47, 45 }, DrumMapCase { 3, 50, 48 },
                                             DrumMapCase { 4, 47, 47 }));

TEST (MidiInput, DrumMapTableEdges)
{
    EXPECT_EQ (remapDrumNote (1, 128), 128); // above the note range: unchanged
    EXPECT_EQ (remapDrumNote (-1, 36), 36);

    // Map 3 moves exactly two notes, 47 to 45 and 50 to 48, and the loop proves that the other 126
    // stay put.
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ (remapDrumNote (3, note), note == 47 ? 45 : note == 50 ? 48 : note) << note;
}

//==============================================================================
class VelocityGain : public ::testing::TestWithParam<int> {};

TEST_P (VelocityGain, DeviceAndPageNotesScaleLevelByVelocity)
{
    // A device note at velocity v and a page note at v sound the same, and twice the velocity
    // is about twice the level (gain = velocity / 127).
    const auto rmsOf = [] (bool fromDevice, int velocity)
    {
        test::MidiRig rig;
        rig.command ("setActiveMidiChannel", { 6 });
        test::passStartupBlocks (*rig.engine);

        // The device note follows the active channel and the page note names channel 6 itself, so
        // both end up on the same channel and instrument.
        if (fromDevice)
            rig.inject (MidiMessage::noteOn (1, 69, (juce::uint8) velocity));
        else
            rig.command ("noteOn", { 6, 69, velocity });

        rig.engine->deliverQueuedLiveMidi(); // both from the first sample (arrival times differ)

        double sum = 0.0;
        for (int block = 0; block < 8; ++block)
        {
            const auto out = rig.renderThroughDevice ({}, 128);
            for (auto sample : out[0])
                sum += (double) sample * sample;
        }
        return std::sqrt (sum / (8.0 * 128.0));
    };

    const auto v = GetParam();
    const auto device = rmsOf (true, v);
    EXPECT_NEAR (device, rmsOf (false, v), 1e-6);
    EXPECT_GT (device, 0.0);
    EXPECT_NEAR (rmsOf (true, v * 2) / device, 2.0, 0.1);
}

// The test also plays twice each value, so these give 20, 40 and 60. A value above 63 would double
// past the MIDI limit of 127.
INSTANTIATE_TEST_SUITE_P (MidiInput, VelocityGain, ::testing::Values (10, 20, 30));

TEST (MidiInput, MidiVolumeScalesTheSynthBus)
{
    const auto peakAt = [] (float volume)
    {
        test::MidiRig rig;
        rig.command ("setActiveMidiChannel", { 6 });
        rig.command ("setMidiVolume", { volume });
        test::passStartupBlocks (*rig.engine);
        rig.inject (MidiMessage::noteOn (1, 69, (juce::uint8) 40));
        rig.engine->deliverQueuedLiveMidi();

        float peak = 0.0f;
        for (int block = 0; block < 8; ++block)
        {
            const auto out = rig.renderThroughDevice ({}, 128);
            for (auto sample : out[0])
                peak = std::max (peak, std::abs (sample));
        }
        return peak;
    };

    const auto full = peakAt (1.0f);
    // Checked first because the last line divides by a value taken from this peak.
    EXPECT_GT (full, 0.0f);
    EXPECT_EQ (peakAt (0.0f), 0.0f);
    // The volume is expected to act before a tanh curve on the output, so atanh undoes the curve
    // before the levels are compared. If the full peak were 0.4, half volume would give about
    // 0.209 and not 0.2, and the plain ratio of 0.522 would miss the tolerance.
    EXPECT_NEAR (std::atanh (peakAt (0.5f)) / std::atanh (full), 0.5, 0.01);
}

//==============================================================================
struct EventCase
{
    std::vector<juce::uint8> bytes;
    int expectedCode; // -1: the code is left unchanged
    const char* expectedDescription;
};

class EventDescription : public ::testing::TestWithParam<EventCase> {};

TEST_P (EventDescription, SetsTheCodeAndTheLogLine)
{
    test::MidiRig rig;
    rig.command ("getLastReceivedCC"); // clears the construction-time code

    const auto& bytes = GetParam().bytes;
    rig.inject (MidiMessage (bytes.data(), (int) bytes.size()));

    // The first read returns the code and resets it to -1, which the second read confirms. Each
    // read is a command of its own, so the order matters.
    EXPECT_EQ ((int) rig.command ("getLastReceivedCC"), GetParam().expectedCode);
    EXPECT_EQ ((int) rig.command ("getLastReceivedCC"), -1); // read once
    EXPECT_EQ (rig.engine->getMidiLog(),
               juce::String::fromUTF8 ("🎛️ IN [Android Bridge]: ") + juce::String::fromUTF8 (GetParam().expectedDescription));
}

// The code tells the kinds of message apart by range: a controller gives its own number, a program
// 9000 plus its number, a pitch bend 10000 plus its value. The bend bytes 0x00 and 0x40 are low
// and high seven bits, so 64 * 128 = 8192 and the code is 18192. MMC commands give 2000 plus the
// command, and the real-time start, stop and continue share codes 2002, 2001 and 2003 with them.
// The two seven-byte SysEx rows differ only in the last data byte, where 0x00 means a released
// button and leaves no code.
INSTANTIATE_TEST_SUITE_P (
    MidiInput, EventDescription,
    ::testing::Values (
        EventCase { { 0xB0, 7, 100 }, 7, "CC 7 : 100" },
        EventCase { { 0xE0, 0x00, 0x40 }, 18192, "Pitch Bend: 8192" },
        EventCase { { 0xC0, 5 }, 9005, "Program: 5" },
        EventCase { { 0xA0, 60, 33 }, -1, "Aftertouch: 33" },
        EventCase { { 0xD0, 44 }, -1, "Aftertouch: 44" },
        // The standard six-byte MMC message: stop, play, deferred play.
        EventCase { { 0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7 }, 2001, "Transporte (MMC): Comando 1" },
        EventCase { { 0xF0, 0x7F, 0x00, 0x06, 0x02, 0xF7 }, 2002, "Transporte (MMC): Comando 2" },
        EventCase { { 0xF0, 0x7F, 0x7F, 0x06, 0x03, 0xF7 }, 2003, "Transporte (MMC): Comando 3" },
        EventCase { { 0xF0, 0x01, 0x02, 0x03, 0x04, 0x00, 0xF7 }, -1, "SysEx (Soltar Botao - Ignorado)" },
        EventCase { { 0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7 }, 3030, "SysEx Hardware -> ID: 3030" },
        EventCase { { 0xF0, 0x10, 0x20, 0xF7 }, 3080, "SysEx Hardware -> ID: 3080" },
        EventCase { { 0xFA }, 2002, "Transporte (RT): START" },
        EventCase { { 0xFC }, 2001, "Transporte (RT): STOP" },
        EventCase { { 0xFB }, 2003, "Transporte (RT): CONTINUE" },
        EventCase { { 0xF2, 0x00, 0x00 }, -1, "Relógio MIDI / Outros" }));

// Devices can send these two all the time, so logging them would push out the line the user needs
// to see.
TEST (MidiInput, ClockAndActiveSensingLeaveTheLog)
{
    test::MidiRig rig;
    rig.engine->setMidiLog ("kept");
    rig.inject (MidiMessage (0xF8));
    rig.inject (MidiMessage (0xFE));
    EXPECT_EQ (rig.engine->getMidiLog(), "kept");
}

// The expected texts hold only where no controller can be found, so the test is skipped on a
// machine that has the ALSA sequencer device. The first log line is already there after
// construction, before any scan command.
TEST (MidiDevices, WithoutASequencerTheScanSaysSo)
{
    if (juce::File ("/dev/snd/seq").exists())
        GTEST_SKIP() << "this machine has a MIDI sequencer";

    test::StudioRig rig;
    EXPECT_EQ (rig.engine->getMidiLog(),
               juce::String::fromUTF8 ("❌ [ERRO] Nenhum controlador detetado (Ligue o cabo ou emparelhe o Bluetooth)."));
    EXPECT_EQ ((int) rig.command ("getLastReceivedCC"), -1);

    rig.command ("scanMidi");
    EXPECT_TRUE (rig.lastHandled);
    EXPECT_EQ (rig.engine->getNumOpenMidiInputs(), 0);

    rig.command ("forceDisconnectMidi");
    EXPECT_EQ (rig.engine->getMidiLog(), juce::String::fromUTF8 ("♻️ [RESET] A desligar todos os controladores MIDI..."));

    rig.command ("openBluetoothMidi"); // granted at once, no dialog
    EXPECT_TRUE (rig.lastHandled);
}
} // namespace
} // namespace ktr
