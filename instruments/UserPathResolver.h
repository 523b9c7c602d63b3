#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** Turns a path or "file://" address from the page into an existing file or folder.

    The text is tried as given first (after removing a "file://" prefix and the "/" before a
    drive letter), then URL-decoded, so a native name holding "+" or "%" is still found and an
    escaped address still works. When neither names an existing file, the path is walked down
    from its deepest existing folder, each missing name matched against the folder's entries
    by findMatchingChild(). On failure the cleaned path is returned (decoded for a "file://"
    address, as given otherwise); it does not exist, and callers test for that.

    Stateless; runs on any thread and only reads the file system. */
juce::File resolveUserPath (const juce::String& pathText);

/** The first entry of the folder (files and folders, hidden ones included, in the order the
    file system lists them) that matches the wanted name in the first of five ever looser
    passes: exact; ignoring case; trimmed and lower-cased; equal normalised names (when the
    wanted one is not empty); the entry's normalised name containing the wanted one (when that
    has at least 6 characters). An empty File when no pass matches. */
juce::File findMatchingChild (const juce::File& folder, const juce::String& wantedName);

/** The name trimmed and lower-cased, keeping only a to z and 0 to 9
    ("My Song (1).WAV" becomes "mysong1wav"). */
juce::String normaliseNameForMatch (const juce::String& name);
} // namespace ktr
