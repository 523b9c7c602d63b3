#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** Standard Base64 (alphabet A-Z a-z 0-9 "+" "/", "=" padding) for the page's binary files.
    Both directions stream, so a file is never held twice in memory. */

/** The whole file in Base64. complete turns false (and the text is partial) when the file could
    not be opened or reading returned fewer bytes than the file's size. */
juce::String encodeFileAsBase64 (const juce::File& file, bool& complete);

/** True when text is strict Base64: groups of four alphabet characters, "=" only as the third and
    fourth character of a group or as the fourth alone; anything else (blanks and line breaks
    included) and an incomplete last group are invalid. The empty text is valid. */
bool isStrictBase64 (const juce::String& text);

/** Decodes strict Base64 text into out, in chunks. False, with nothing written, for a text that
    isStrictBase64 refuses, and false when out fails to take the bytes. */
bool decodeBase64Into (const juce::String& text, juce::OutputStream& out);
} // namespace ktr
