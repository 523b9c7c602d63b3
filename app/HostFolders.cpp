/*
 * Finds the assets and web folders, looking beside the executable before it falls back to paths
 * compiled in through macros. forRunningProgram fills the fields once; both finders only read them
 * and test the disk again on each call.
 */
#include "app/HostFolders.h"

#ifndef KTR_ASSETS_FALLBACK
 #define KTR_ASSETS_FALLBACK ""
#endif

#ifndef KTR_WEB_FALLBACK
 #define KTR_WEB_FALLBACK ""
#endif

namespace ktr
{
namespace
{
// A path that is not absolute becomes an empty File, because juce::File expects absolute paths.
// Callers can then treat it as no folder.
juce::File folderIfAbsolute (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}
} // namespace

HostFolders HostFolders::forRunningProgram()
{
    HostFolders folders;
    folders.executableFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    folders.assetsFallback = juce::String::fromUTF8 (KTR_ASSETS_FALLBACK);
    folders.webFallback = juce::String::fromUTF8 (KTR_WEB_FALLBACK);
    return folders;
}

juce::File HostFolders::findAssetsRoot() const
{
    auto beside = executableFolder.getChildFile ("assets");

    if (beside.isDirectory())
        return beside;

    return folderIfAbsolute (assetsFallback);
}

juce::String HostFolders::findWebRoot() const
{
    juce::Array<juce::File> candidates { executableFolder.getChildFile ("usr"),
                                         executableFolder.getChildFile ("dist") };

    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("KTR_WEB_ROOT", {});

    if (fromEnvironment.isNotEmpty())
        candidates.add (folderIfAbsolute (fromEnvironment));

    candidates.add (folderIfAbsolute (webFallback));

    // The first match wins, so an existing "usr" or "dist" hides KTR_WEB_ROOT. The empty File test
    // skips paths that folderIfAbsolute rejected.
    for (auto& folder : candidates)
        if (folder != juce::File() && folder.isDirectory())
            return folder.getFullPathName();

    return {};
}
} // namespace ktr
