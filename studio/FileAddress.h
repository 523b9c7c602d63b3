#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** The "file://" address under which the page is told about a file the engine wrote: "file://"
    followed by the full path with a "/" in front when it lacks one. "%" and "+" (and, on Linux, a
    backslash, which is a plain name character there) are escaped, because the host unescapes
    every address the page sends back; the address thus names the same file on its way back. */
inline juce::String fileAddressForPage (const juce::File& file)
{
    auto path = file.getFullPathName().replace ("%", "%25").replace ("+", "%2B");

   #if JUCE_WINDOWS
    path = path.replaceCharacter ('\\', '/');
   #else
    path = path.replace ("\\", "%5C");
   #endif

    if (! path.startsWithChar ('/'))
        path = "/" + path;

    return "file://" + path;
}
} // namespace ktr
