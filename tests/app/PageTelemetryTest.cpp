/*
 * Drives PageTelemetry tick by tick and checks which events it emits, in what order and on which
 * tick. The rig's readers are lambdas over its own fields, so a test changes a field, calls tick()
 * and then looks through the recorded events. A tick can give a level event, a DAW status and a
 * hardware description, and the last two follow their own repeat rules. The last test uses real
 * engines in place of the rig.
 */
#include "app/PageTelemetry.h"
#include "daw/DawEngine.h"
#include "studio/StudioEngine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ktr;

namespace
{
struct Event
{
    int tick;
    juce::String id;
    juce::var payload;
};

/** Fake engines and a fake web view: every reader answers what the test set, and every
    emitted event is recorded with the tick it went out on. */
struct TelemetryRig
{
    // The lambdas capture this, so the rig must stay where it was built; a copy would go on
    // reading the fields of the first object.
    explicit TelemetryRig (bool withDaw = true)
        : telemetry (makeReaders (withDaw),
                     PageTelemetry::Emitter { [this] { return webViewPresent; },
                                              [this] (const juce::String& id, const juce::var& p) { events.push_back ({ tickNumber, id, p }); } })
    {
    }

    PageTelemetry::Readers makeReaders (bool withDaw)
    {
        PageTelemetry::Readers r;
        r.studioPresent = [this] { return studioPresent; };
        r.inputPeak = [this] { return peak; };
        r.currentDevice = [this] { return device; };
        r.hardware = [this] { return hardware; };
        r.devices = [this] (bool inputs)
        {
            deviceListOrder.add (inputs ? "in" : "out");
            return inputs ? juce::StringArray { "Mic A", "Mic B" } : juce::StringArray { "Out A" };
        };
        // Without a DAW engine the dawStatus reader stays unset, which is a different case from an
        // engine that answers an empty text.
        if (withDaw)
            r.dawStatus = [this] { return dawStatus; };
        return r;
    }

    void tick()
    {
        // Counted up before the call, so the events of the first tick carry number 1.
        ++tickNumber;
        telemetry.tick();
    }

    std::vector<int> ticksOf (const juce::String& id) const
    {
        std::vector<int> ticks;
        for (const auto& e : events)
            if (e.id == id)
                ticks.push_back (e.tick);
        return ticks;
    }

    bool studioPresent = true, webViewPresent = true;
    float peak = 0.0f;
    std::optional<PageTelemetry::CurrentDevice> device;
    PageTelemetry::Hardware hardware { "Mic A", "Out A", 48000.0, 256, 24, 2, 2 };
    juce::String dawStatus { "{\"st\":0}" };
    juce::StringArray deviceListOrder;
    std::vector<Event> events;
    int tickNumber = 0;
    // Keep this member last: it is then built after the fields its readers use and destroyed
    // before them.
    PageTelemetry telemetry;
};
} // namespace

// The peaks 1, 0, 0, 0, 0.3, 0.9 give the levels 1, 0.8, 0.64, 0.512, 0.4096, 0.9: a tick takes
// the larger of the new peak and four fifths of the level before.
TEST (PageTelemetry, LevelDecaysByFourFifthsPerTickUntilALargerPeak)
{
    TelemetryRig rig;
    rig.peak = 1.0f;
    rig.tick();
    rig.peak = 0.0f;
    for (int i = 0; i < 3; ++i)
        rig.tick();
    rig.peak = 0.3f; // below 0.512 * 0.8 = 0.4096: still decaying
    rig.tick();
    rig.peak = 0.9f;
    rig.tick();

    std::vector<double> levels;
    for (const auto& e : rig.events)
        if (e.id == "ktr_telemetry")
            levels.push_back ((double) e.payload["level"]);

    // The products are formed in float and widened afterwards, because the vectors are compared
    // for exact equality and 0.8f as a double is not 0.8.
    const auto f = [] (float v) { return (double) v; };
    const std::vector<double> expected { 1.0, f (0.8f), f (0.8f * 0.8f), f (0.8f * 0.8f * 0.8f),
                                         f (0.8f * 0.8f * 0.8f * 0.8f), f (0.9f) };
    EXPECT_EQ (levels, expected);
}

TEST (PageTelemetry, DawStatusGoesOutWhenChangedAndEveryTenthUnchangedTick)
{
    TelemetryRig rig;

    for (int t = 1; t <= 45; ++t)
    {
        // Set before the tick, so tick 13 is the first to see the new text and the count of
        // unchanged ticks starts again from there.
        if (t == 13)
            rig.dawStatus = "{\"st\":1}";
        rig.tick();
    }

    // Tick 1 sends the first text; the unchanged one repeats on 11; the change on 13 goes out
    // at once and then on 23, 33, 43.
    EXPECT_EQ (rig.ticksOf ("ktr_daw_status"), (std::vector<int> { 1, 11, 13, 23, 33, 43 }));

    for (const auto& e : rig.events)
        if (e.id == "ktr_daw_status")
        {
            // The payload is the status text itself, not an object parsed from it.
            EXPECT_TRUE (e.payload.isString());
            EXPECT_EQ (e.payload.toString(), e.tick < 13 ? "{\"st\":0}" : "{\"st\":1}");
        }
}

TEST (PageTelemetry, UnchangedStatusAfterTheLastChangeOnTicksTenTwentyThirty)
{
    TelemetryRig rig;
    rig.tick(); // the first status is sent at once: this tick is the last change
    rig.events.clear();
    // This restarts the rig's numbering and leaves the count inside telemetry alone, so the tenth
    // unchanged tick is recorded as 10 here.
    rig.tickNumber = 0;

    for (int t = 1; t <= 30; ++t)
        rig.tick();

    EXPECT_EQ (rig.ticksOf ("ktr_daw_status"), (std::vector<int> { 10, 20, 30 }));
}

// The later sends fall on multiples of 15 of the hardware counter, not 15 ticks after the sixth:
// 15, 30 and 45, with nothing on 46.
TEST (PageTelemetry, HardwareOnTheFirstSixTicksThenEveryFifteenth)
{
    TelemetryRig rig;
    for (int t = 1; t <= 46; ++t)
        rig.tick();

    EXPECT_EQ (rig.ticksOf ("ktr_hardware"), (std::vector<int> { 1, 2, 3, 4, 5, 6, 15, 30, 45 }));
    EXPECT_EQ (rig.telemetry.getHardwareTick(), 46);

    const auto& hw = rig.events[2].payload; // tick 1: telemetry, status, hardware
    ASSERT_EQ (rig.events[2].id, "ktr_hardware");
    EXPECT_EQ (juce::JSON::toString (hw, true),
               "{\"inputName\": \"Mic A\", \"outputName\": \"Out A\", \"sampleRate\": 48000.0, \"bufferSize\": 256, "
               "\"bitDepth\": 24, \"numInputs\": 2, \"numOutputs\": 2, \"inputDevices\": [\"Mic A\", \"Mic B\"], "
               "\"outputDevices\": [\"Out A\"]}");
    // The devices reader logs its argument, which shows that inputs are listed before outputs.
    EXPECT_EQ (rig.deviceListOrder[0], "in");
    EXPECT_EQ (rig.deviceListOrder[1], "out");
}

TEST (PageTelemetry, EventsOfOneTickKeepTheirOrder)
{
    TelemetryRig rig;
    rig.tick();
    ASSERT_EQ (rig.events.size(), 3u);
    EXPECT_EQ (rig.events[0].id, "ktr_telemetry");
    EXPECT_EQ (rig.events[1].id, "ktr_daw_status");
    EXPECT_EQ (rig.events[2].id, "ktr_hardware");
}

TEST (PageTelemetry, TelemetryNamesTheCurrentDeviceOnlyWhenThereIsOne)
{
    TelemetryRig rig;
    rig.telemetry.setArmed (true);
    rig.tick();
    EXPECT_EQ (juce::JSON::toString (rig.events[0].payload, true),
               "{\"level\": 0.0, \"armed\": true, \"instrument\": \"\"}");

    // The first tick gave three events, so the second one starts at index 3. Without a device its
    // three properties are left out of the payload, not sent as empty values.
    rig.device = PageTelemetry::CurrentDevice { "JACK", 48000.0, 256 };
    rig.tick();
    ASSERT_EQ (rig.events[3].id, "ktr_telemetry");
    EXPECT_EQ (juce::JSON::toString (rig.events[3].payload, true),
               "{\"level\": 0.0, \"armed\": true, \"instrument\": \"\", \"device\": \"JACK\", \"sampleRate\": 48000.0, "
               "\"bufferSize\": 256}");
}

// The peak is 1, so a tick that got as far as the smoothing would raise the level; zero after 20
// ticks shows that neither the level nor the hardware counter moved.
TEST (PageTelemetry, AbsentStudioEngineOrWebViewEmitsNothingAndMovesNoCounter)
{
    struct Case { bool studio, webView; };
    for (const auto c : { Case { false, true }, Case { true, false }, Case { false, false } })
    {
        TelemetryRig rig;
        rig.studioPresent = c.studio;
        rig.webViewPresent = c.webView;
        rig.peak = 1.0f;
        for (int t = 0; t < 20; ++t)
            rig.tick();

        EXPECT_TRUE (rig.events.empty()) << c.studio << c.webView;
        EXPECT_EQ (rig.telemetry.getHardwareTick(), 0) << c.studio << c.webView;
        EXPECT_EQ (rig.telemetry.getSmoothedLevel(), 0.0f) << c.studio << c.webView;

        // Once both are there, hardware starts at its first tick and the status goes out at once.
        rig.studioPresent = rig.webViewPresent = true;
        rig.tickNumber = 0;
        rig.tick();
        EXPECT_EQ (rig.ticksOf ("ktr_hardware"), (std::vector<int> { 1 }));
        EXPECT_EQ (rig.ticksOf ("ktr_daw_status"), (std::vector<int> { 1 }));
    }
}

TEST (PageTelemetry, NoDawEngineNoStatusEvent)
{
    // With a DAW engine, 25 ticks of unchanged status would have sent it on 1, 11 and 21.
    TelemetryRig rig (false);
    for (int t = 0; t < 25; ++t)
        rig.tick();

    EXPECT_TRUE (rig.ticksOf ("ktr_daw_status").empty());
    EXPECT_EQ (rig.ticksOf ("ktr_telemetry").size(), 25u);
}

TEST (PageTelemetry, ReadersOfRealEnginesWithoutADevice)
{
    StudioEngine studio;
    DawEngine daw;
    DawEngine* dawPointer = &daw;
    std::vector<Event> events;

    // The engines are handed over as getters, so clearing dawPointer later is seen by the next
    // tick. These events need no tick number and carry 0.
    PageTelemetry telemetry (PageTelemetry::readersOf ([&] { return &studio; }, [&] { return dawPointer; }),
                             PageTelemetry::Emitter { [] { return true; },
                                                      [&] (const juce::String& id, const juce::var& p) { events.push_back ({ 0, id, p }); } });
    telemetry.tick();

    ASSERT_EQ (events.size(), 3u);
    EXPECT_FALSE (events[0].payload.hasProperty ("device"));
    EXPECT_EQ (events[1].payload.toString(), daw.getDawStatus());
    EXPECT_EQ ((int) events[2].payload["bitDepth"], 0);

    dawPointer = nullptr; // the DAW engine is gone: no status, the rest goes on
    // Twelve ticks reach past the tenth unchanged one, on which a status would have been repeated
    // had the engine stayed.
    for (int t = 0; t < 12; ++t)
        telemetry.tick();
    // Indexes 0 to 2 belong to the tick made while the DAW engine was present.
    for (size_t i = 3; i < events.size(); ++i)
        EXPECT_NE (events[i].id, "ktr_daw_status");
}
