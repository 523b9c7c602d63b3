/*
 * Checks how ktr::HostFolders picks the web root and the assets folder, using a temporary install
 * tree on disk. The fixture makes the tree and clears KTR_WEB_ROOT; a test then adds or removes
 * folders, asks a newly built HostFolders and compares the path it answers. The environment
 * variable belongs to the whole process, so it is cleared before and after a test to keep one
 * result from leaking into the next.
 */
#include "app/HostFolders.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
struct FakeInstall : public ::testing::Test
{
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ktr-install-" + juce::Uuid().toString());
    juce::File exeFolder = root.getChildFile ("bin");
    juce::File outside = root.getChildFile ("outside-web");
    juce::File fallback = root.getChildFile ("fallback-web");

    void SetUp() override
    {
        exeFolder.createDirectory();
        outside.createDirectory();
        fallback.createDirectory();
        ::unsetenv ("KTR_WEB_ROOT");
    }

    void TearDown() override
    {
        ::unsetenv ("KTR_WEB_ROOT");
        root.deleteRecursively();
    }

    ktr::HostFolders folders (juce::String webFallback)
    {
        return { exeFolder, "/build/time/assets", webFallback };
    }
};

TEST_F (FakeInstall, WebRootIsTheFirstExistingOfUsrDistEnvironmentAndFallback)
{
    struct Case { bool usr, dist; const char* env; bool fallbackExists; const char* expected; };
    const Case cases[] = {
        { true,  true,  "outside", true,  "bin/usr" },
        { false, true,  "outside", true,  "bin/dist" },
        { false, false, "outside", true,  "outside-web" },
        { false, false, "",        true,  "fallback-web" },
        { false, false, "file",    true,  "fallback-web" },  // names a file, not a folder
        { false, false, "missing", true,  "fallback-web" },
        { false, false, nullptr,   false, "" },
    };

    auto aFile = root.getChildFile ("plain.txt");
    aFile.replaceWithText ("x");

    for (const auto& c : cases)
    {
        // The rows share one tree, so a usr or dist folder left by the row before would still win
        // here.
        exeFolder.getChildFile ("usr").deleteRecursively();
        exeFolder.getChildFile ("dist").deleteRecursively();
        if (c.usr) exeFolder.getChildFile ("usr").createDirectory();
        if (c.dist) exeFolder.getChildFile ("dist").createDirectory();

        // A null pointer and "" both become an empty juce::String, so the null case is told apart
        // by the pointer before env is compared.
        const juce::String env (c.env);
        if (c.env == nullptr) ::unsetenv ("KTR_WEB_ROOT");
        else if (env == "outside") ::setenv ("KTR_WEB_ROOT", outside.getFullPathName().toRawUTF8(), 1);
        else if (env == "file") ::setenv ("KTR_WEB_ROOT", aFile.getFullPathName().toRawUTF8(), 1);
        else if (env == "missing") ::setenv ("KTR_WEB_ROOT", root.getChildFile ("nope").getFullPathName().toRawUTF8(), 1);
        else ::setenv ("KTR_WEB_ROOT", "", 1);

        // The path "gone" is not created, so the last row has no candidate left and expects an
        // empty answer.
        const auto webRoot = folders (c.fallbackExists ? fallback.getFullPathName() : root.getChildFile ("gone").getFullPathName()).findWebRoot();
        const juce::String expected (c.expected);
        EXPECT_EQ (webRoot, expected.isEmpty() ? juce::String() : root.getChildFile (expected).getFullPathName())
            << "usr=" << c.usr << " dist=" << c.dist << " env=" << env;
    }
}

TEST_F (FakeInstall, AssetsRootIsTheAssetsFolderBesideTheExecutableOrTheFallback)
{
    // The fallback comes back although the test made no such folder; once bin/assets exists, it
    // wins.
    EXPECT_EQ (folders ({}).findAssetsRoot(), juce::File ("/build/time/assets"));

    exeFolder.getChildFile ("assets").createDirectory();
    EXPECT_EQ (folders ({}).findAssetsRoot(), exeFolder.getChildFile ("assets"));

    // With neither an assets folder nor a fallback, the answer is the empty juce::File.
    ktr::HostFolders noFallback { root.getChildFile ("elsewhere"), {}, {} };
    EXPECT_EQ (noFallback.findAssetsRoot(), juce::File());
}
} // namespace
