#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** Path texts from the page (native paths, "file://" addresses with or without a slash before
    a drive letter, escaped characters) turned into files. Stateless; any thread. */
namespace DawMediaPaths
{
/** The target of a file about to be written: "file://" dropped, URL-decoded ("+" a blank),
    doubled slashes collapsed, a slash before a drive letter dropped; a relative text is taken
    under the process's current folder. The file's parent folder is created (a failure is
    ignored). */
juce::File urlToPath (const juce::String& text);

/** The file a reader should open. The text is tried as given first (a name may really hold
    "+" or "%"), then URL-decoded; a relative text is taken under `root` (with no root it names
    nothing). When the file is missing, the path is walked down from its deepest existing
    folder and each missing name matched by findMatchingChild's five passes. Returns an
    existing file, or the cleaned path (which does not exist; File() for a relative text
    without root). Callers test existsAsFile() and report their own messages. */
juce::File resolveMediaPath (const juce::String& text, const juce::File& root);

/** The name key of the walk: trimmed, lower-cased, only a-z and 0-9. */
juce::String normaliseNameKey (const juce::String& name);

/** The child of folder whose name matches in the first pass any child passes. */
juce::File findChildByName (const juce::File& folder, const juce::String& name);
} // namespace DawMediaPaths
} // namespace ktr
