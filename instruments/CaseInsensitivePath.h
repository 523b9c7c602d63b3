#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace ktr
{
/** Finds files whose path was written on a system that ignores the case of file names (SFZ
    libraries made on Windows or macOS): each folder and file name along the path is matched
    exactly when it exists as written, else case-insensitively. Each folder's listing is read
    once per finder, so keep one finder for one job (one instrument load) and then drop it.

    Not thread-safe: one finder belongs to one thread.
*/
class CaseInsensitivePath
{
public:
    /** The existing file or folder at relativePath under base ("/" or "\" separate names, "."
        and ".." are resolved, an absolute path starts at the root), or File() when some name
        along the way matches nothing even ignoring case. Among several names that differ only
        in case, the exact one wins, then the first in code-point order. */
    juce::File find (const juce::File& base, const juce::String& relativePath);

private:
    const std::map<juce::String, juce::String>& listingOf (const juce::File& folder);

    std::map<juce::String, std::map<juce::String, juce::String>> listings; // folder -> lower-case name -> name
};

/** True for an existing regular file (not a folder, device or pipe): the only kind of file a
    text or sample reader may open without risking an endless read. */
bool isRegularFile (const juce::File& file);
} // namespace ktr
