/*
 * Resolves a page request to a file below the web root and returns its bytes with a MIME type. The
 * request path is cleaned, resolved and checked against the root before the disk is read; only
 * then does the fallback to the index page apply. HTML takes a separate route, as text with the
 * injection added, while other files are passed on as raw bytes.
 */
#include "app/web/WebResourceProvider.h"

#include "app/web/BootstrapScript.h"
#include "app/web/BridgeScript.h"
#include "app/web/MimeTypes.h"
#include "app/web/MissingInterfacePage.h"

namespace ktr
{
namespace
{
WebResource htmlResource (const juce::String& text)
{
    WebResource resource;
    // The byte count leaves out the terminating zero, so the page does not end in a stray null
    // byte.
    resource.data.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    resource.mimeType = mimeTypeForExtension (".html");
    return resource;
}

juce::String cleanRequestPath (const juce::String& requestPath)
{
    // Just one slash is dropped: "/app.js?v=3" gives "app.js" and "/?x=1" gives "index.html", but
    // "//etc" leaves "/etc", which the inside check has to catch.
    auto path = requestPath.startsWithChar ('/') ? requestPath.substring (1) : requestPath;

    if (const auto query = path.indexOfChar ('?'); query >= 0)
        path = path.substring (0, query);

    return path.isEmpty() ? juce::String ("index.html") : path;
}

bool isInside (const juce::File& file, const juce::File& root)
{
    return file == root || file.isAChildOf (root);
}
} // namespace

WebResourceProvider::WebResourceProvider (juce::String root, juce::File exeFolder,
                                          std::function<juce::String()> injection)
    : webRoot (std::move (root)), executableFolder (std::move (exeFolder)), buildInjection (std::move (injection))
{
}

std::optional<WebResource> WebResourceProvider::operator() (const juce::String& requestPath) const
{
    // JUCE's File expects an absolute path, so anything else becomes the empty File and leads to
    // the missing-interface page.
    const juce::File root (juce::File::isAbsolutePath (webRoot) ? juce::File (webRoot) : juce::File());

    if (root == juce::File() || ! root.isDirectory())
        return htmlResource (buildMissingInterfacePage (executableFolder));

    const auto path = cleanRequestPath (requestPath);
    auto file = root.getChildFile (path);

    // getChildFile() follows ".." and takes an absolute or "~" path as it is: such a request
    // would read any file of the user, so it is answered as not found.
    if (! isInside (file, root))
        return std::nullopt;

    // This serves client-side routes: "settings" gets the index page, while a missing "logo.png"
    // stays not found instead of receiving HTML.
    if ((! file.existsAsFile()) && ! path.containsChar ('.'))
        file = root.getChildFile ("index.html");

    if (! file.existsAsFile())
        return std::nullopt;

    const auto extension = file.getFileExtension();

    if (extension.equalsIgnoreCase (".html") || extension.equalsIgnoreCase (".htm"))
    {
        // Calling an empty std::function would throw, so an absent builder counts as no injection.
        const auto injection = buildInjection ? buildInjection() : juce::String();
        return htmlResource (injectIntoPage (file.loadFileAsString(), injection));
    }

    WebResource resource;

    if (! file.loadFileAsData (resource.data))
        return std::nullopt;

    resource.mimeType = mimeTypeForExtension (extension);
    return resource;
}

juce::String injectIntoPage (const juce::String& page, const juce::String& injection)
{
    const auto head = page.indexOfIgnoreCase ("<head>");

    if (head < 0)
        return injection + page;

    // 6 is the length of "<head>": in "<html><head>" the tag is found at 6, so the injection goes
    // in at 12.
    const auto afterHead = head + 6;
    return page.substring (0, afterHead) + injection + page.substring (afterHead);
}

juce::String buildPageInjection (const juce::File& assetsRoot, const juce::File& userDataDirectory)
{
    // The bootstrap comes first so that its globals are already defined when the bridge script
    // runs.
    return buildBootstrapScript (assetsRoot, userDataDirectory) + getBridgeScriptText();
}
} // namespace ktr
