#include "app/PagePaths.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

namespace
{
struct PathCase
{
    const char* pageText;
    const char* nativePath;
};

class UriToNativePath : public ::testing::TestWithParam<PathCase> {};

TEST_P (UriToNativePath, FollowsThePrefixUnescapeAndDriveRules)
{
    const auto& c = GetParam();
    EXPECT_EQ (ktr::uriToNativePath (juce::String::fromUTF8 (c.pageText)), juce::String::fromUTF8 (c.nativePath));
}

INSTANTIATE_TEST_SUITE_P (Table, UriToNativePath, ::testing::Values (
    PathCase { "/home/ana/take.wav", "/home/ana/take.wav" },
    PathCase { "file:///home/ana/take.wav", "/home/ana/take.wav" },
    PathCase { "FILE:///home/ana/take.wav", "/home/ana/take.wav" },
    PathCase { "File:///home/ana/take.wav", "/home/ana/take.wav" },
    // three slashes before a drive letter: the slash in front of the drive goes
    PathCase { "file:///C:/Users/Ana/My%20Take.wav", "C:/Users/Ana/My Take.wav" },
    PathCase { "/C:/x.wav", "C:/x.wav" },
    PathCase { "/C:", "C:" },
    PathCase { "/C", "/C" },
    // "+" becomes a blank, with or without the prefix
    PathCase { "/music/a+b.wav", "/music/a b.wav" },
    PathCase { "file:///music/a+b.wav", "/music/a b.wav" },
    // escapes are read as UTF-8
    PathCase { "/m%C3%BAsica/can%C3%A7%C3%A3o.wav", "/música/canção.wav" },
    PathCase { "file://%2Ftmp%2Fx.wav", "/tmp/x.wav" },
    // malformed or truncated escapes stay as they are
    PathCase { "/a%2", "/a%2" },
    PathCase { "/a%zz.wav", "/a%zz.wav" },
    PathCase { "/100%", "/100%" },
    // bytes that do not make UTF-8 leave the text undecoded rather than garbled
    PathCase { "/a%FFb", "/a%FFb" },
    PathCase { "", "" },
    PathCase { "file://", "" }));

TEST (UnescapePageText, DecodesEveryEscapeOnce)
{
    EXPECT_EQ (ktr::unescapePageText ("%2541"), "%41");
    EXPECT_EQ (ktr::unescapePageText ("a%20b+c"), "a b c");
}
} // namespace
