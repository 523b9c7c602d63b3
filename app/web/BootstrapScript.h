#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** A native path as the "file://" address the page is given.

    The address is "file://" followed by the path with a "/" in front when it has none. Where the
    backslash is the platform's separator (Windows) it becomes "/", so a drive path reads
    "file:///C:/...". Only the characters that the way back (uriToNativePath) would otherwise
    change are escaped: "%" as "%25", "+" as "%2B" and, where the backslash is an ordinary
    character of a name (Linux), "\" as "%5C". Every other character, blanks and apostrophes
    included, stays as it is, so uriToNativePath (toFileUrl (p)) == p for every native path p. */
juce::String toFileUrl (const juce::String& nativePath);

/** A text made safe inside a single-quoted script literal within an HTML script element.

    Every backslash is doubled first, then every apostrophe gets a backslash in front. Line
    breaks (LF, CR, U+2028, U+2029) become their escapes and "<" becomes "\x3C", so that no
    folder name can end the literal or the script element early. The value the script reads
    back is always the original text. */
juce::String escapeForJsString (const juce::String& text);

/** The script that tells the page where its folders are, put in front of the bridge script in
    every HTML page served. It defines the page globals "__ktrInstrumentsRoot" and
    "__ktrMidiLoopsRoot" (native paths) and "__ktrPaths" (documentDirectory, cacheDirectory,
    bundleDirectory: "file://" addresses ending in "/").

    The per-user data folder and its "cache" folder are created first when they are not
    existing folders (failures ignored), so a page reloaded after they were deleted sees them
    again. Built anew for every HTML response. */
juce::String buildBootstrapScript (const juce::File& assetsRoot, const juce::File& userDataDirectory);
} // namespace ktr
