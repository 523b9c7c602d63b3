#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** The MIME type the page's files are served with, from a fixed table.

    extension is a file extension with its dot, as juce::File::getFileExtension() gives it
    (".png"); it is compared after lower-casing. An extension outside the table, or none, gives
    "application/octet-stream". Text types carry "; charset=utf-8". */
juce::String mimeTypeForExtension (const juce::String& extension);
} // namespace ktr
