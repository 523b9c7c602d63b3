#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** The per-user data folder: "Kestrune" inside the user's application-data folder (on Linux
    ~/.config, as JUCE resolves it). When the platform gives no application-data folder the
    user's home folder takes its place. Created, with any missing parents, whenever it is asked
    for and is not an existing folder; a failure to create it is ignored (the folder is still
    returned). Offered to the page as its documents folder and used by the file-system commands. */
juce::File getUserDataDirectory();

/** The "cache" folder inside a per-user data folder, created when it is not an existing folder
    (failures ignored). */
juce::File getUserCacheDirectory (const juce::File& userDataDirectory);

/** The embedded web view's own data folder (its storage and caches): "Kestrune/WebView" inside
    the user's cache folder ($XDG_CACHE_HOME when it is an absolute path, else ~/.cache). It is
    private to the user, unlike the shared temporary folder. Not created here: the web view
    creates what it needs. */
juce::File getWebViewDataDirectory();
} // namespace ktr
