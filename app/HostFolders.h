#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** Where the host finds its folders. The executable's folder is a parameter so that tests can
    lay out a fake installation; the application passes the running executable's parent. */
struct HostFolders
{
    juce::File executableFolder;
    juce::String assetsFallback; ///< fixed at build time; its existence is not tested
    juce::String webFallback;    ///< fixed at build time

    /** The folders of the running program, with the build-time fallbacks. */
    static HostFolders forRunningProgram();

    /** "assets" beside the executable when it is a folder, otherwise the fallback path. */
    juce::File findAssetsRoot() const;

    /** The first existing folder of: "usr" and "dist" beside the executable, the folder named
        by KTR_WEB_ROOT (when set and not empty), the build-time fallback. Empty when none. */
    juce::String findWebRoot() const;
};
} // namespace ktr
