/*
 * Works out the per-user folders from the platform's locations, creating the data and cache
 * folders on request but leaving the web view's folder alone.
 */
#include "app/web/UserFolders.h"

namespace ktr
{
namespace
{
void createWhenMissing (const juce::File& folder)
{
    // A plain file of the same name also fails this test; the creation then fails and its result
    // is dropped.
    if (! folder.isDirectory())
        folder.createDirectory();
}
} // namespace

juce::File getUserDataDirectory()
{
    auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

    if (base == juce::File())
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    auto folder = base.getChildFile ("Kestrune");
    createWhenMissing (folder);
    return folder;
}

juce::File getUserCacheDirectory (const juce::File& userDataDirectory)
{
    auto folder = userDataDirectory.getChildFile ("cache");
    createWhenMissing (folder);
    return folder;
}

juce::File getWebViewDataDirectory()
{
    const auto xdgCache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});

    // JUCE counts a leading "~" as absolute outside Windows, so that case is excluded separately
    // and falls back to ".cache" in the home folder.
    const auto cacheRoot = juce::File::isAbsolutePath (xdgCache) && ! xdgCache.startsWithChar ('~')
                             ? juce::File (xdgCache)
                             : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");

    return cacheRoot.getChildFile ("Kestrune").getChildFile ("WebView");
}
} // namespace ktr
