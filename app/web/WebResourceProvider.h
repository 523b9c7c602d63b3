#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace ktr
{
/** One answer to a request of the page: the bytes and their MIME type. */
struct WebResource
{
    juce::MemoryBlock data;
    juce::String mimeType;
};

/** Answers the page's file requests from the web root (the resource provider of the web view).

    Threads: message thread only (the web view calls it there); it keeps no state, so every
    request reads its file again and every HTML response gets a freshly built injection. */
class WebResourceProvider
{
public:
    /** buildInjection gives the text put into every HTML page (the bootstrap script followed by
        the bridge script); it is called once per HTML response. */
    WebResourceProvider (juce::String webRoot, juce::File executableFolder,
                         std::function<juce::String()> buildInjection);

    /** The answer for a request path ("/", "/app.js?v=3", "settings"), or none for "not found".

        Without an existing web root every path gets the missing-interface page. Otherwise one
        leading "/" and everything from the first "?" go (percent escapes are not decoded), an
        empty path becomes "index.html", and the file is taken relative to the web root. A path
        without any "." that names no file, or names a folder, falls back to "index.html". A path
        that leads outside the web root ("..", an absolute path, "~") is never served. HTML files
        get the injection right after their first "<head>" (any letter case), or in front of
        everything without one; other files are served as their bytes with the MIME type of
        their extension, or not at all when they cannot be read whole. */
    std::optional<WebResource> operator() (const juce::String& requestPath) const;

private:
    juce::String webRoot;
    juce::File executableFolder;
    std::function<juce::String()> buildInjection;
};

/** The page with the injection right after its first "<head>" (searched ignoring letter case),
    or the injection in front of the whole page when it has none. */
juce::String injectIntoPage (const juce::String& page, const juce::String& injection);

/** What every HTML page gets: the bootstrap script for these folders, then the bridge script
    (getBridgeScriptText(), which comes already wrapped in its own script element). */
juce::String buildPageInjection (const juce::File& assetsRoot, const juce::File& userDataDirectory);
} // namespace ktr
