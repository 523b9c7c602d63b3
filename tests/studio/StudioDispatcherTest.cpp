#include "tests/studio/StudioTestRig.h"

#include "studio/ExternalAddress.h"
#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

// The studio dispatcher as the router reaches it: exact names, the engine's own commands (root
// path, logs, external addresses) and what it answers for names it does not know.

namespace ktr
{
namespace
{
using test::StudioRig;

// JUCE's plain char constructor expects ASCII, so text with accents or symbols has to be decoded
// as UTF-8 here.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

class UnknownNameTest : public ::testing::TestWithParam<const char*> {};

TEST_P (UnknownNameTest, IsUnhandledAndChangesNothing)
{
    StudioRig rig;
    const auto statusBefore = rig.engine->getStatus();

    const auto result = rig.command (GetParam(), { 1, 2, 3 });

    // A void result alone proves nothing, since setRootPath is handled and returns void too; the
    // handled flag makes the difference.
    EXPECT_FALSE (rig.lastHandled) << GetParam();
    EXPECT_TRUE (result.isVoid()) << GetParam();
    EXPECT_EQ (rig.engine->getStatus(), statusBefore);
}

// No name generator is given, because spaces and empty text cannot form test names. GoogleTest
// numbers the cases instead, so inserting one in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P (Dispatcher, UnknownNameTest, ::testing::Values (
    "PLAY", "play ", "", "getenginelog", "getEngineLog ", " setRootPath", "dawPlay", "ktr_fs_read"));

TEST (Dispatcher, KnowsItsNamesExactly)
{
    StudioRig rig;

    // Sent without parameters, as only the lookup of the name is checked here.
    for (auto name : { "setRootPath", "getEngineLog", "getMidiLog", "getNumInputChannels", "getNumOutputChannels",
                       "getAvailableDevices", "getAvailableInputDevices", "getHardwareInfo" })
    {
        rig.command (name);
        EXPECT_TRUE (rig.lastHandled) << name;
    }
}

//==============================================================================
struct RootPathCase
{
    const char* sent;
    const char* stored;
};

class RootPathTest : public ::testing::TestWithParam<RootPathCase> {};

TEST_P (RootPathTest, StoresTheDecodedPath)
{
    StudioRig rig;
    const auto result = rig.command ("setRootPath", { utf8 (GetParam().sent) });

    EXPECT_TRUE (rig.lastHandled);
    EXPECT_TRUE (result.isVoid());
    EXPECT_EQ (rig.engine->getRootPath(), utf8 (GetParam().stored)) << GetParam().sent;
}

INSTANTIATE_TEST_SUITE_P (Dispatcher, RootPathTest, ::testing::Values (
    RootPathCase { "file:///C:/Music/assets", "C:/Music/assets" },
    RootPathCase { "FILE:///D:/x", "D:/x" },
    RootPathCase { "C:/My%20Sounds", "C:/My Sounds" },
    RootPathCase { "C:/a+b", "C:/a b" },
    RootPathCase { "file:///home/ana/M%C3%BAsica/assets", "/home/ana/Música/assets" },
    RootPathCase { "/srv/assets", "/srv/assets" },
    RootPathCase { "file://", "" },
    RootPathCase { "/C", "/C" }));

TEST (Dispatcher, RootPathWithoutParameterBecomesEmpty)
{
    StudioRig rig;
    // Starts from a path that is not empty, so the empty result shows that the command overwrote
    // it.
    rig.engine->setRootPath ("/srv/assets");
    rig.command ("setRootPath");
    EXPECT_EQ (rig.engine->getRootPath(), juce::String());
}

//==============================================================================
TEST (EngineLog, BeforeAnyDeviceShowsZeros)
{
    StudioRig rig;
    const auto log = rig.command ("getEngineLog");

    // The log opens with the engine's status text and a blank line, then the live figures, with
    // the peak to five decimals.
    EXPECT_EQ (log, juce::var (utf8 ("Motor a aguardar inicialização...\n\n"
                                     "--- DIAGNÓSTICO EM TEMPO REAL ---\n"
                                     "Ciclos de Áudio: 0\n"
                                     "Sample Rate Real: 0 Hz\n"
                                     "Buffer Size: 0 samples\n"
                                     "Sinal de Entrada (Pico): 0.00000\n")));
}

TEST (EngineLog, ShowsTheDeviceTheBlocksAndTheLoudestInput)
{
    StudioRig rig (test::FakeDriver {});
    rig.engine->setAudioRouting ("Fake In", "Fake Out");
    rig.engine->setLiveInputEnabled (true);
    rig.engine->setStatus ({});

    // The peak is taken across channels, so the second one decides. An equally loud second block
    // does not renew it: it falls to 0.625 * 0.95 = 0.59375, which floats hold exactly.
    std::vector<std::vector<float>> inputs { std::vector<float> (128, 0.25f), std::vector<float> (128, 0.625f),
                                             std::vector<float> (128, 0.0f), std::vector<float> (128, 0.0f) };
    rig.renderThroughDevice (inputs, 128);
    rig.renderThroughDevice (inputs, 128); // 0.625, then 0.625 x 0.95
    // Clears whatever status is set by now, so the expected log can start with just the two line
    // breaks.
    rig.engine->setStatus ({});

    EXPECT_EQ (rig.command ("getEngineLog"), juce::var (utf8 ("\n\n"
                                                              "--- DIAGNÓSTICO EM TEMPO REAL ---\n"
                                                              "Ciclos de Áudio: 2\n"
                                                              "Sample Rate Real: 48000 Hz\n"
                                                              "Buffer Size: 128 samples\n"
                                                              "Sinal de Entrada (Pico): 0.59375\n")));
}

TEST (EngineLog, MidiLogStartsWaitingForAController)
{
    StudioRig rig;
    rig.engine->setMidiLog (utf8 ("🎛️ IN [Pad]: CC 7 : 127"));
    EXPECT_EQ (rig.command ("getMidiLog"), juce::var (utf8 ("🎛️ IN [Pad]: CC 7 : 127")));
}

//==============================================================================
// "ktr_open_external": the address reaches the desktop's opener as one argument, never
// through a shell, and only when it is an http, https or mailto address.
struct AddressCase
{
    const char* sent;
    const char* opened; // empty: refused
};

class ExternalAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P (ExternalAddressTest, OpensOnlyWebAndMailAddresses)
{
    const auto& c = GetParam();
    StudioRig rig;
    juce::StringArray launched;
    // Returns true to report a successful launch, and records the address exactly as the engine
    // hands it over.
    rig.engine->setExternalLauncher ([&] (const juce::String& address) { launched.add (address); return true; });
    rig.engine->setStatus ("before");

    const auto result = rig.command ("ktr_open_external", { utf8 (c.sent) });
    // A refused address still counts as handled with a void result; only the status tells the
    // refusal.
    EXPECT_TRUE (rig.lastHandled);
    EXPECT_TRUE (result.isVoid());

    if (juce::String (c.opened).isEmpty())
    {
        EXPECT_TRUE (launched.isEmpty()) << c.sent;
        EXPECT_EQ (rig.engine->getStatus(),
                   utf8 ("❌ Endereço externo recusado: só se abrem endereços http, https ou mailto.")) << c.sent;
    }
    else
    {
        // Comparing the whole array also proves that the launcher ran just once.
        EXPECT_EQ (launched, juce::StringArray (utf8 (c.opened))) << c.sent;
        EXPECT_EQ (rig.engine->getStatus(), juce::String ("before")) << c.sent;
    }
}

// Outer spaces are trimmed and a bare mail address gains "mailto:". Letter case and existing
// escapes stay as sent, while a raw accented letter is escaped as UTF-8. "$(id)" passes unchanged
// because no shell reads it, but an inner space, a backtick or a line break is refused, as is a
// scheme with nothing after it.
INSTANTIATE_TEST_SUITE_P (Dispatcher, ExternalAddressTest, ::testing::Values (
    AddressCase { "https://example.com/help?page=1#top", "https://example.com/help?page=1#top" },
    AddressCase { "http://example.com", "http://example.com" },
    AddressCase { "HTTPS://Example.com/A", "HTTPS://Example.com/A" },
    AddressCase { "  https://example.com/  ", "https://example.com/" },
    AddressCase { "mailto:ana@example.com?subject=Ol%C3%A1", "mailto:ana@example.com?subject=Ol%C3%A1" },
    AddressCase { "ana@example.com", "mailto:ana@example.com" },
    AddressCase { "https://example.com/música", "https://example.com/m%C3%BAsica" },
    AddressCase { "https://example.com/$(id)", "https://example.com/$(id)" },
    AddressCase { "https://example.com/$(touch /tmp/owned)", "" },
    AddressCase { "https://example.com/`id`", "" },
    AddressCase { "https://example.com/a b", "" },
    AddressCase { "https://example.com/\"; rm -rf ~; \"", "" },
    AddressCase { "https://example.com/\nsecond", "" },
    AddressCase { "/usr/bin/xterm", "" },
    AddressCase { "file:///etc/passwd", "" },
    AddressCase { "javascript:alert(1)", "" },
    AddressCase { "ftp://example.com/x", "" },
    AddressCase { "https://", "" },
    AddressCase { "mailto:", "" },
    AddressCase { "-h", "" },
    AddressCase { "", "" }));

// A leading dash could be read as an option by the program that opens the address. The third text
// begins with a space, so the dash must also be caught after trimming, even with a valid address
// behind it.
TEST (ExternalAddress, CheckedAddressesNeverStartWithAnOption)
{
    for (auto text : { "--help", "-x https://example.com", " -e https://example.com" })
        EXPECT_EQ (checkExternalAddress (text), juce::String()) << text;
}
} // namespace
} // namespace ktr
