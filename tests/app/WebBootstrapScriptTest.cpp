#include "app/PagePaths.h"
#include "app/web/BootstrapScript.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace
{
using ktr::test::caseLabel;

/** What a JavaScript engine reads from the body of a single-quoted literal written with the
    escapes escapeForJsString uses; a raw apostrophe, line break or "</" fails the read. */
std::optional<juce::String> readSingleQuotedLiteral (const juce::String& body)
{
    juce::String value;

    for (int i = 0; i < body.length(); ++i)
    {
        const auto c = body[i];

        if (c == '\'' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029)
            return std::nullopt;

        if (c == '<' && body[i + 1] == '/')
            return std::nullopt;

        if (c != '\\')
        {
            value += juce::String::charToString (c);
            continue;
        }

        const auto next = body[++i];

        if (next == 'n') value += "\n";
        else if (next == 'r') value += "\r";
        else if (next == 'x') { value += juce::String::charToString ((juce::juce_wchar) body.substring (i + 1, i + 3).getHexValue32()); i += 2; }
        else if (next == 'u') { value += juce::String::charToString ((juce::juce_wchar) body.substring (i + 1, i + 5).getHexValue32()); i += 4; }
        else value += juce::String::charToString (next);
    }

    return value;
}

struct EscapeCase
{
    const char* text;
    const char* escaped;
};

void PrintTo (const EscapeCase& c, std::ostream* os) { *os << caseLabel (c.text); }

class EscapeForJsString : public ::testing::TestWithParam<EscapeCase> {};

TEST_P (EscapeForJsString, WritesALiteralThatReadsBackAsTheText)
{
    const auto text = juce::String::fromUTF8 (GetParam().text);
    const auto escaped = ktr::escapeForJsString (text);

    EXPECT_EQ (escaped, juce::String::fromUTF8 (GetParam().escaped));
    EXPECT_EQ (readSingleQuotedLiteral (escaped), std::optional<juce::String> (text));
}

INSTANTIATE_TEST_SUITE_P (Table, EscapeForJsString, ::testing::Values (
    EscapeCase { "/home/ana/KTR", "/home/ana/KTR" },
    EscapeCase { "/home/o'brien", "/home/o\\'brien" },
    EscapeCase { "C:\\Users\\Ana", "C:\\\\Users\\\\Ana" },
    // backslashes are doubled before apostrophes get theirs, so an escaped quote stays escaped
    EscapeCase { "a\\'b", "a\\\\\\'b" },
    EscapeCase { "''", "\\'\\'" },
    EscapeCase { "\\", "\\\\" },
    EscapeCase { "", "" },
    // blanks, double quotes and non-ASCII letters stay as they are
    EscapeCase { "/m\xc3\xbasica/My \"Take\"", "/m\xc3\xbasica/My \"Take\"" },
    // a folder name can end neither the literal nor the script element
    EscapeCase { "/a\nb\rc", "/a\\nb\\rc" },
    EscapeCase { "/x</script><script>alert(1)", "/x\\x3C/script>\\x3Cscript>alert(1)" },
    EscapeCase { "/x<!--", "/x\\x3C!--" },
    EscapeCase { "/a\xe2\x80\xa8" "b", "/a\\u2028b" }));

struct UrlCase
{
    const char* nativePath;
    const char* address;
};

void PrintTo (const UrlCase& c, std::ostream* os) { *os << caseLabel (c.nativePath); }

class ToFileUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P (ToFileUrl, GivesAnAddressThatLeadsBackToThePath)
{
    const auto path = juce::String::fromUTF8 (GetParam().nativePath);
    const auto address = ktr::toFileUrl (path);

    EXPECT_EQ (address, juce::String::fromUTF8 (GetParam().address));
    EXPECT_EQ (ktr::uriToNativePath (address), path.startsWithChar ('/') ? path : "/" + path);
}

INSTANTIATE_TEST_SUITE_P (Table, ToFileUrl, ::testing::Values (
    UrlCase { "/home/ana/.config/Kestrune", "file:///home/ana/.config/Kestrune" },
    UrlCase { "/home/o'brien/My Music", "file:///home/o'brien/My Music" },
    UrlCase { "/m\xc3\xbasica/can\xc3\xa7\xc3\xa3o", "file:///m\xc3\xbasica/can\xc3\xa7\xc3\xa3o" },
    UrlCase { "relative/folder", "file:///relative/folder" },
    UrlCase { "", "file:///" },
    // what the way back would change is escaped: a "+" must not turn into a blank ...
    UrlCase { "/home/c++/proj", "file:///home/c%2B%2B/proj" },
    // ... an escape-like name must not be decoded ...
    UrlCase { "/tmp/100%41", "file:///tmp/100%2541" },
    // ... and on Linux a backslash is part of a name, not a separator
    UrlCase { "/tmp/a\\b", "file:///tmp/a%5Cb" }));

/** Temporary folders for the per-user data and the assets. */
struct BootstrapFolders : public ::testing::Test
{
    juce::File sandbox = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ktr-boot-" + juce::Uuid().toString());

    void TearDown() override { sandbox.deleteRecursively(); }
};

TEST_F (BootstrapFolders, TheScriptDefinesTheThreeGlobalsInItsExactShape)
{
    const auto assets = sandbox.getChildFile ("assets");
    const auto user = sandbox.getChildFile ("user").getChildFile ("Kestrune");
    const auto s = sandbox.getFullPathName();

    EXPECT_EQ (ktr::buildBootstrapScript (assets, user),
               "<script>"
               "globalThis.__ktrInstrumentsRoot='" + s + "/assets/KTR_Instruments_OGG';"
               "globalThis.__ktrMidiLoopsRoot='" + s + "/assets/Samples-MIDI';"
               "globalThis.__ktrPaths={"
               "documentDirectory:'file://" + s + "/user/Kestrune/',"
               "cacheDirectory:'file://" + s + "/user/Kestrune/cache/',"
               "bundleDirectory:'file://" + s + "/assets/'"
               "};</script>\n");
}

TEST_F (BootstrapFolders, ApostrophesAndBackslashesInFolderNamesAreEscapedInEveryValue)
{
    const auto assets = sandbox.getChildFile ("it's\\assets");
    const auto user = sandbox.getChildFile ("o'brien\\home").getChildFile ("Kestrune");
    const auto s = sandbox.getFullPathName();

    const auto script = ktr::buildBootstrapScript (assets, user);

    // native roots: the backslash doubled, the apostrophe escaped
    EXPECT_TRUE (script.contains ("__ktrInstrumentsRoot='" + s + "/it\\'s\\\\assets/KTR_Instruments_OGG';")) << script;
    EXPECT_TRUE (script.contains ("__ktrMidiLoopsRoot='" + s + "/it\\'s\\\\assets/Samples-MIDI';")) << script;
    // addresses: the apostrophe escaped in all three
    EXPECT_TRUE (script.contains ("documentDirectory:'file://" + s + "/o\\'brien%5Chome/Kestrune/',")) << script;
    EXPECT_TRUE (script.contains ("cacheDirectory:'file://" + s + "/o\\'brien%5Chome/Kestrune/cache/',")) << script;
    EXPECT_TRUE (script.contains ("bundleDirectory:'file://" + s + "/it\\'s%5Cassets/'")) << script;

    // and what the page reads back is the native path itself
    const auto start = script.indexOf ("__ktrInstrumentsRoot='") + 22;
    const auto end = script.indexOf (start, "';");
    EXPECT_EQ (readSingleQuotedLiteral (script.substring (start, end)),
               std::optional<juce::String> (assets.getChildFile ("KTR_Instruments_OGG").getFullPathName()));
}

TEST_F (BootstrapFolders, FoldersDeletedMeanwhileAreCreatedAgainOnTheNextBuild)
{
    const auto assets = sandbox.getChildFile ("assets");
    const auto user = sandbox.getChildFile ("deep").getChildFile ("user").getChildFile ("Kestrune");

    for (int load = 0; load < 2; ++load)
    {
        ktr::buildBootstrapScript (assets, user);
        EXPECT_TRUE (user.isDirectory()) << "load " << load;
        EXPECT_TRUE (user.getChildFile ("cache").isDirectory()) << "load " << load;

        sandbox.getChildFile ("deep").deleteRecursively();
    }

    // the cache folder alone is re-created as well
    ktr::buildBootstrapScript (assets, user);
    user.getChildFile ("cache").deleteRecursively();
    ktr::buildBootstrapScript (assets, user);
    EXPECT_TRUE (user.getChildFile ("cache").isDirectory());
}

TEST_F (BootstrapFolders, AFolderThatCannotBeCreatedIsStillNamed)
{
    // a plain file where the per-user folder's parent should be
    sandbox.createDirectory();
    sandbox.getChildFile ("blocked").replaceWithText ("x");
    const auto user = sandbox.getChildFile ("blocked").getChildFile ("Kestrune");

    const auto script = ktr::buildBootstrapScript (sandbox.getChildFile ("assets"), user);

    EXPECT_FALSE (user.isDirectory());
    EXPECT_TRUE (script.contains ("documentDirectory:'file://" + user.getFullPathName() + "/',"));
}
} // namespace
