/*
 * Checks which folders are chosen for user data, cache and web view data, and that asking for the
 * first two creates them. The fixture points HOME at a temporary folder and clears XDG_CACHE_HOME
 * before each test, then puts both back. The environment belongs to the whole process, so these
 * tests must not run on threads beside code that reads it.
 */
#include "app/web/UserFolders.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
/** A home folder of its own for the test, and the environment put back afterwards. */
struct FakeHome : public ::testing::Test
{
    juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ktr-home-" + juce::Uuid().toString());
    // Read while the fixture is constructed, which comes before SetUp overwrites the variable.
    juce::String savedHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    juce::String savedCache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    // An unset variable and one set to an empty text both give an empty savedCache. This flag
    // tells them apart, so TearDown knows whether to set or to unset.
    bool hadCache = std::getenv ("XDG_CACHE_HOME") != nullptr;

    void SetUp() override
    {
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CACHE_HOME");
    }

    void TearDown() override
    {
        ::setenv ("HOME", savedHome.toRawUTF8(), 1);

        if (hadCache)
            ::setenv ("XDG_CACHE_HOME", savedCache.toRawUTF8(), 1);
        else
            ::unsetenv ("XDG_CACHE_HOME");

        home.deleteRecursively();
    }
};

TEST_F (FakeHome, TheDataFolderIsKestruneInTheApplicationDataFolderAndIsCreatedWhenAskedFor)
{
    const auto expected = home.getChildFile (".config").getChildFile ("Kestrune");

    // The second round starts with .config gone, so a path remembered from the first round without
    // a look at the disk would fail here.
    for (int ask = 0; ask < 2; ++ask)
    {
        EXPECT_EQ (ktr::getUserDataDirectory(), expected);
        EXPECT_TRUE (expected.isDirectory()) << "ask " << ask;

        // deleted while the program runs: the next request makes it again, parents included
        home.getChildFile (".config").deleteRecursively();
    }
}

TEST_F (FakeHome, TheCacheFolderIsCreatedInsideTheDataFolder)
{
    const auto data = ktr::getUserDataDirectory();
    const auto cache = ktr::getUserCacheDirectory (data);

    EXPECT_EQ (cache, data.getChildFile ("cache"));
    EXPECT_TRUE (cache.isDirectory());
}

TEST_F (FakeHome, TheWebViewKeepsItsDataInTheUsersCacheFolderNeverTheSharedTemporaryOne)
{
    struct Case { const char* xdgCache; juce::String expected; };
    // Only an absolute XDG_CACHE_HOME is followed. A relative path or one starting with "~" is
    // ignored like an unset variable, and the .cache folder under HOME is used instead.
    const Case cases[] = {
        { nullptr, home.getFullPathName() + "/.cache/Kestrune/WebView" },
        { "", home.getFullPathName() + "/.cache/Kestrune/WebView" },
        { "relative/cache", home.getFullPathName() + "/.cache/Kestrune/WebView" },
        { "~/elsewhere", home.getFullPathName() + "/.cache/Kestrune/WebView" },
        { "/var/cache/ana", "/var/cache/ana/Kestrune/WebView" },
    };

    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);

    for (const auto& c : cases)
    {
        if (c.xdgCache == nullptr)
            ::unsetenv ("XDG_CACHE_HOME");
        else
            ::setenv ("XDG_CACHE_HOME", c.xdgCache, 1);

        const auto folder = ktr::getWebViewDataDirectory();
        EXPECT_EQ (folder.getFullPathName(), c.expected) << "XDG_CACHE_HOME=" << (c.xdgCache ? c.xdgCache : "(unset)");
        // The fake home itself lies in the temporary folder, so being inside temp is only wrong
        // for a folder that is not also inside home.
        EXPECT_FALSE (folder.isAChildOf (temp) && ! folder.isAChildOf (home));
    }
}
} // namespace
