#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** The self-contained page served for every request while there is no web root: it names the
    executable's folder, where the "dist" folder was expected, and how to build the bundle.

    The folder's path is written as HTML text (its "<", "&" and quotes escaped), so whatever
    the folder is called it shows as it is and never becomes markup. */
juce::String buildMissingInterfacePage (const juce::File& executableFolder);

/** Escapes a text for HTML content and attribute values: & < > " and '. */
juce::String escapeForHtml (const juce::String& text);
} // namespace ktr
