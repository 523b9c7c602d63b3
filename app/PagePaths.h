#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** URL-unescapes a page text: every "+" becomes a blank and every "%" followed by two hex digits
    becomes that byte, the result read as UTF-8. When the decoded bytes are not valid UTF-8 the
    text is returned with only the "+" replaced, so a malformed escape can never produce a
    garbled path. */
juce::String unescapePageText (const juce::String& text);

/** Turns a path from the page into a native path: a leading "file://" (any letter case) goes,
    the rest is unescaped, and a slash in front of a drive letter ("/C:...") goes. */
juce::String uriToNativePath (const juce::String& pageText);

/** The file-system commands' reading of a page path: uriToNativePath, with every "//" folded to
    "/", made absolute. A relative path (the empty text included) is taken inside the current
    working folder; "." and ".." names are resolved by their text; trailing slashes go.
    Nothing else changes: "~" is a plain name (no home expansion) and a backslash is a legal
    name character, so the page reaches exactly the file it names. */
juce::File fileFromPathOrUrl (const juce::String& pageText);

/** "file://" followed by the file's native full path as the system writes it. */
juce::String fileToUri (const juce::File& file);
} // namespace ktr
