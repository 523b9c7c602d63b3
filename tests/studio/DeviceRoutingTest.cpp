/*
 * Sets up a FakeDriver, hands it to a StudioRig, opens or re-routes the audio device and then
 * reads back what the engine made of it. The driver is configured before the rig is built from it,
 * so the first open already meets the altered behaviour. Outcomes are read from the status text,
 * from whether a device is open, from command replies and from the engine's callback count, which
 * shows whether the device really calls the engine. One test also holds an offline render open
 * across a re-route.
 */
#include "tests/studio/StudioTestRig.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

// Opening and re-routing the device on a fake driver: the status texts the page reads, the
// fallbacks, what a device start prepares, the hardware information and the device lists.

namespace ktr
{
namespace
{
using test::FakeDriver;
using test::StudioRig;

// The literals below hold characters outside ASCII, which juce::String does not accept from a
// plain char pointer; fromUTF8 decodes the bytes.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

const juce::String readyStatus = utf8 ("✅ KTR Engine Ready (Desktop — saida estereo, entradas via Studio I/O).");
// A prefix: the failure rows append the reason, so "device busy" from the driver must appear word
// for word at the end.
const juce::String desktopFailure = utf8 ("❌ Desktop: falha ao abrir a saida de audio: ");

// Starts from a default driver, lets the callback alter the fields that matter and returns it by
// value, so a table row can describe its driver in one expression.
FakeDriver driverWith (std::function<void (FakeDriver&)> change)
{
    FakeDriver driver;
    change (driver);
    return driver;
}

//==============================================================================
struct OpenCase
{
    const char* what;
    FakeDriver driver;
    juce::String expectedStatus;
    bool deviceOpen;
};

class DesktopOpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P (DesktopOpenTest, RecordsTheOutcome)
{
    const auto& c = GetParam();
    StudioRig rig (c.driver);
    rig.engine->openDesktopAudio();

    EXPECT_EQ (rig.engine->getStatus(), c.expectedStatus) << c.what;
    EXPECT_EQ (rig.device() != nullptr, c.deviceOpen) << c.what;
}

// With both device lists empty the expected reason lists the device types, here Fake.
INSTANTIATE_TEST_SUITE_P (Device, DesktopOpenTest, ::testing::Values (
    OpenCase { "a working device", {}, readyStatus, true },
    OpenCase { "a driver that fails to open names its error",
               driverWith ([] (FakeDriver& d) { d.openError = "device busy"; }), desktopFailure + "device busy", false },
    OpenCase { "no device at all is a failure with a reason, not a silent success",
               driverWith ([] (FakeDriver& d) { d.inputDevices.clear(); d.outputDevices.clear(); }),
               desktopFailure + utf8 ("nenhum dispositivo de áudio disponível (tipos: Fake)"), false }));

TEST (DesktopOpen, BecomesTheDevicesCallbackAndPreparesForItsBlocks)
{
    // The rate and block size set here must come back unchanged from the engine and its prepare
    // spec.
    StudioRig rig (driverWith ([] (FakeDriver& d) { d.sampleRate = 44100.0; d.blockSize = 256; }));

    EXPECT_EQ (rig.engine->getSampleRate(), 0.0) << "nothing mirrored before a device starts";
    EXPECT_EQ (rig.engine->getBufferSize(), 0);
    EXPECT_EQ (rig.engine->getPrepareSpec().sampleRate, 0.0);

    rig.engine->openDesktopAudio();
    ASSERT_NE (rig.device(), nullptr);

    EXPECT_EQ (rig.engine->getSampleRate(), 44100.0);
    EXPECT_EQ (rig.engine->getBufferSize(), 256);
    const auto spec = rig.engine->getPrepareSpec();
    EXPECT_EQ (spec.sampleRate, 44100.0);
    EXPECT_EQ (spec.maximumBlockSize, 256u);
    EXPECT_EQ (spec.numChannels, 2u);

    const auto before = rig.engine->getCallbackCount();
    rig.renderThroughDevice ({}, 256);
    EXPECT_TRUE (rig.rendered);
    EXPECT_EQ (rig.engine->getCallbackCount(), before + 1) << "the device calls the engine once per block";
}

TEST (DesktopOpen, AFailedOpenLeavesNoHardware)
{
    StudioRig rig (driverWith ([] (FakeDriver& d) { d.inputDevices.clear(); d.outputDevices.clear(); }));
    rig.engine->openDesktopAudio();

    // Without a device the reply keeps its shape: default names and zeros, and the device list is
    // an empty array rather than a void value.
    const auto info = rig.command ("getHardwareInfo");
    EXPECT_EQ (info["inputName"], juce::var ("System Default"));
    EXPECT_EQ (info["outputName"], juce::var ("System Default"));
    EXPECT_EQ (info["bitDepth"], juce::var (0));
    EXPECT_EQ (info["numInputs"], juce::var (0));
    EXPECT_EQ (info["numOutputs"], juce::var (0));
    EXPECT_EQ (rig.command ("getAvailableDevices"), juce::var (juce::Array<juce::var>()));
}

//==============================================================================
struct RouteCase
{
    const char* what;
    FakeDriver driver;
    juce::String input, output;
    juce::String expectedStatus;
    int expectedInputs; // -1: no device open afterwards
};

class RoutingTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P (RoutingTest, ReportsWhatOpened)
{
    const auto& c = GetParam();
    StudioRig rig (c.driver);
    // Routing starts from an engine that has already tried its plain desktop open. For drivers
    // that refuse every open, that first attempt has failed too, and setAudioRouting has to cope
    // with having no device.
    rig.engine->openDesktopAudio();

    rig.command ("setAudioRouting", { c.input, c.output });
    ASSERT_TRUE (rig.lastHandled);

    EXPECT_EQ (rig.engine->getStatus(), c.expectedStatus) << c.what;

    // Output-only and no device both answer 0 inputs, so the device pointer is what tells them
    // apart.
    if (c.expectedInputs < 0)
    {
        EXPECT_EQ (rig.device(), nullptr) << c.what;
        EXPECT_EQ (rig.command ("getNumInputChannels"), juce::var (0));
    }
    else
    {
        ASSERT_NE (rig.device(), nullptr) << c.what;
        EXPECT_TRUE (rig.device()->isPlaying()) << c.what;
        EXPECT_EQ (rig.command ("getNumInputChannels"), juce::var (c.expectedInputs)) << c.what;
    }
}

// A failed input open gives a status in two halves joined by " | ": first the reason, then what
// the fallback achieved. Inputs that never turn active recover with the driver's default input;
// inputs that are refused, or whose name is unknown, end in output only. An unknown output name
// under input None is no error at all and gives the ordinary output-only status. With a limit of
// two inputs, the attempts at 4 and 3 fail and the one at 2 succeeds.
INSTANTIATE_TEST_SUITE_P (Device, RoutingTest, ::testing::Values (
    RouteCase { "input None: output only", {}, "None", "Fake Out", utf8 ("✅ Saída-only ativa (playback)."), 0 },
    RouteCase { "an empty input: output only", {}, "", "Fake Out", utf8 ("✅ Saída-only ativa (playback)."), 0 },
    RouteCase { "four inputs open at once", {}, "Fake In", "Fake Out",
                utf8 ("✅ Audio Discrete Mode Active — 4 entrada(s) real(is) detectada(s)."), 4 },
    RouteCase { "an interface with two inputs reports two",
                driverWith ([] (FakeDriver& d) { d.physicalInputs = 2; }), "Fake In", "Fake Out",
                utf8 ("✅ Audio Discrete Mode Active — 2 entrada(s) real(is) detectada(s)."), 2 },
    RouteCase { "a driver that refuses more than two opens at the third try",
                driverWith ([] (FakeDriver& d) { d.physicalInputs = 2; d.maxOpenInputs = 2; }), "Fake In", "Fake Out",
                utf8 ("✅ Audio Discrete Mode Active — 2 entrada(s) real(is) detectada(s)."), 2 },
    RouteCase { "System Default names open the type's defaults", {}, "System Default", "System Default",
                utf8 ("✅ Audio Discrete Mode Active — 4 entrada(s) real(is) detectada(s)."), 4 },
    RouteCase { "inputs that never become active: recovered with the driver's default input",
                driverWith ([] (FakeDriver& d) { d.inputsNeverActive = true; }), "Fake In", "Fake Out",
                utf8 ("❌ Erro ao abrir entradas: hardware não confirmou canais ativos"
                      " | recuperado com entrada default do driver."), 0 },
    RouteCase { "inputs refused: output only again",
                driverWith ([] (FakeDriver& d) { d.inputOpenError = "sem microfone"; }), "Fake In", "Fake Out",
                utf8 ("❌ Erro ao abrir entradas: sem microfone"
                      " | saída-only reativada (entradas exigem permissão de microfone)."), 0 },
    RouteCase { "nothing opens at all",
                driverWith ([] (FakeDriver& d) { d.openError = "ocupado"; }), "Fake In", "Fake Out",
                utf8 ("❌ Erro ao abrir entradas: ocupado | FALHA ao reabrir saída-only: ocupado"), -1 },
    RouteCase { "an unknown input name falls back to output only",
                {}, "Ghost In", "Fake Out",
                utf8 ("❌ Erro ao abrir entradas: No such device: Ghost In"
                      " | saída-only reativada (entradas exigem permissão de microfone)."), 0 },
    RouteCase { "an unknown output name falls back to the default output",
                {}, "None", "Ghost Out", utf8 ("✅ Saída-only ativa (playback)."), 0 },
    RouteCase { "output only on a driver without devices names the reason",
                driverWith ([] (FakeDriver& d) { d.inputDevices.clear(); d.outputDevices.clear(); }), "None", "",
                utf8 ("❌ Falha ao abrir saída: nenhum dispositivo de áudio disponível (tipos: Fake)"), -1 },
    RouteCase { "inputs on a driver without devices: every fallback fails with a reason",
                driverWith ([] (FakeDriver& d) { d.inputDevices.clear(); d.outputDevices.clear(); }), "System Default", "",
                utf8 ("❌ Erro ao abrir entradas: nenhum dispositivo de áudio disponível (tipos: Fake)"
                      " | FALHA ao reabrir saída-only: nenhum dispositivo de áudio disponível (tipos: Fake)"), -1 }));

TEST (Routing, TriesFourThreeTwoOneInputsInOrder)
{
    StudioRig rig (driverWith ([] (FakeDriver& d) { d.physicalInputs = 1; d.maxOpenInputs = 1; }));
    // Emptied so that the log holds just the attempts of the routing call below.
    rig.state->openLog.clear();

    rig.engine->setAudioRouting ("Fake In", "Fake Out");

    // With one input allowed, the requests for 4, 3 and 2 are refused and the one for 1 opens. Two
    // outputs are requested in every attempt, and the exact list also proves that no fifth open
    // follows.
    EXPECT_EQ (rig.state->openLog, juce::StringArray ({ "in=4 out=2", "in=3 out=2", "in=2 out=2", "in=1 out=2" }));
    EXPECT_EQ (rig.engine->getStatus(), utf8 ("✅ Audio Discrete Mode Active — 1 entrada(s) real(is) detectada(s)."));
}

TEST (Routing, TheEngineStaysTheDevicesOnlyCallbackOnce)
{
    StudioRig rig;
    rig.engine->openDesktopAudio();

    // Switches from inputs to output-only and back, so the callback has to survive both
    // directions.
    for (const auto* input : { "Fake In", "None", "Fake In" })
    {
        rig.engine->setAudioRouting (input, "Fake Out");
        const auto before = rig.engine->getCallbackCount();
        rig.renderThroughDevice (test::rampInputs (4, 64), 64);
        ASSERT_TRUE (rig.rendered) << input;
        // A rise of 0 would mean that re-routing lost the callback, and 2 that the engine was
        // attached twice.
        EXPECT_EQ (rig.engine->getCallbackCount(), before + 1) << "after routing to " << input;
    }
}

// While another thread renders the engine itself (the live-pads export), re-routing must not
// put the engine back on the device: it would be rendered by two threads at once.
TEST (Routing, NeverReattachesWhileTheEngineIsRenderedOffline)
{
    StudioRig rig;
    rig.engine->openDesktopAudio();

    // From here until endOfflineRender the engine is off the device, although the device itself
    // may be reopened.
    ASSERT_TRUE (rig.engine->beginOfflineRender());
    EXPECT_FALSE (rig.engine->beginOfflineRender()) << "one offline render at a time";

    rig.engine->setAudioRouting ("None", "Fake Out");
    // The re-route still opens a device; it just runs without calling the engine, so the count
    // below stays put.
    ASSERT_NE (rig.device(), nullptr);

    auto before = rig.engine->getCallbackCount();
    rig.renderThroughDevice ({}, 64);
    EXPECT_EQ (rig.engine->getCallbackCount(), before) << "the device must not call the engine during the render";

    // Ending the render puts the engine back by itself, on the device opened in the meantime; no
    // further routing call is needed.
    rig.engine->endOfflineRender();
    before = rig.engine->getCallbackCount();
    rig.renderThroughDevice ({}, 64);
    EXPECT_EQ (rig.engine->getCallbackCount(), before + 1) << "back on the device once the render ends";
}

//==============================================================================
TEST (HardwareInfo, DescribesTheOpenDevice)
{
    StudioRig rig (driverWith ([] (FakeDriver& d) { d.sampleRate = 96000.0; d.blockSize = 64; d.bitDepth = 32; }));
    rig.engine->setAudioRouting ("Fake In", "Fake Out");

    const auto info = rig.command ("getHardwareInfo");
    ASSERT_TRUE (rig.lastHandled);
    ASSERT_NE (info.getDynamicObject(), nullptr);

    // Compared as an ordered list, so adding, dropping or reordering a property of the reply fails
    // the test.
    juce::StringArray keys;
    for (auto& property : info.getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    EXPECT_EQ (keys, juce::StringArray ({ "inputName", "outputName", "sampleRate", "bufferSize", "bitDepth",
                                          "numInputs", "numOutputs", "inputs", "outputs" }));
    EXPECT_EQ (info["inputName"], juce::var ("Fake In"));
    EXPECT_EQ (info["outputName"], juce::var ("Fake Out"));
    EXPECT_EQ (static_cast<double> (info["sampleRate"]), 96000.0);
    EXPECT_EQ (info["bufferSize"], juce::var (64));
    EXPECT_EQ (info["bitDepth"], juce::var (32));
    EXPECT_EQ (info["numInputs"], juce::var (4));
    EXPECT_EQ (info["numOutputs"], juce::var (1));
    // The reply carries both counts twice; the short keys must agree with the long ones.
    EXPECT_EQ (info["inputs"], info["numInputs"]);
    EXPECT_EQ (info["outputs"], info["numOutputs"]);
}

struct OutputPairsCase
{
    int activeOutputs;
    int expected;
};

class OutputPairsTest : public ::testing::TestWithParam<OutputPairsCase> {};

TEST_P (OutputPairsTest, CountsOutputPairsAtLeastOne)
{
    const auto& c = GetParam();
    StudioRig rig (driverWith ([&] (FakeDriver& d) { d.physicalOutputs = c.activeOutputs; d.allOutputsActive = true; }));
    rig.engine->openDesktopAudio();
    EXPECT_EQ (rig.command ("getNumOutputChannels"), juce::var (c.expected)) << c.activeOutputs << " active outputs";
}

// Whole pairs of active outputs, never below one: 6 gives 3, 3 gives 1 because the odd output is
// dropped, and 1 would give 0 but is raised to 1.
INSTANTIATE_TEST_SUITE_P (HardwareInfo, OutputPairsTest, ::testing::Values (
    OutputPairsCase { 1, 1 }, OutputPairsCase { 2, 1 }, OutputPairsCase { 3, 1 }, OutputPairsCase { 6, 3 }));

TEST (DeviceLists, LeaveOutTelephonyFmAndSystemDefault)
{
    StudioRig rig (driverWith ([] (FakeDriver& d)
    {
        // The unwanted words appear in different places and letter cases, as in "Telephony Out"
        // and "HDA telephony", so the filter has to search the whole name without regard to case.
        // The names that remain keep their order.
        d.outputDevices = { "Fake Out", "Telephony Out", "FM Radio", "System Default Out", "Speakers" };
        d.inputDevices = { "Fake In", "HDA telephony", "Line fm", "Mic" };
    }));
    rig.engine->openDesktopAudio();

    const juce::Array<juce::var> outputs { "Fake Out", "Speakers" };
    const juce::Array<juce::var> inputs { "Fake In", "Mic" };

    // No argument and false both mean outputs; true asks for inputs.
    EXPECT_EQ (rig.command ("getAvailableDevices"), juce::var (outputs));
    EXPECT_EQ (rig.command ("getAvailableDevices", { false }), juce::var (outputs));
    EXPECT_EQ (rig.command ("getAvailableDevices", { true }), juce::var (inputs));
    EXPECT_EQ (rig.command ("getAvailableInputDevices"), juce::var (inputs));
    EXPECT_EQ (rig.command ("getAvailableInputDevices", { false }), juce::var (inputs)) << "its parameters are ignored";
}
} // namespace
} // namespace ktr
