#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** Pieces of the hand-built JSON texts the DAW sends to the page (compact, keys in a fixed
    order, numbers in fixed notation). Every number goes through these so that a NaN or an
    infinity never reaches the page as "nan" or "inf", which its parser refuses. */
namespace json
{
/** The value with exactly `decimals` digits after the point; a non-finite value writes 0. */
juce::String fixed (double value, int decimals);

/** The truncated integer of a double: a non-finite value is 0, the rest is limited to the
    range of int (so a cast can never be undefined). */
int truncToInt (double value) noexcept;

/** Appends text as a JSON string literal with its quotes: backslash and the control
    characters U+0000 to U+001F are escaped, so the literal stays valid whatever the text
    holds (MIDI track names carry line breaks). */
void appendString (juce::String& out, const juce::String& text);
} // namespace json
} // namespace ktr
