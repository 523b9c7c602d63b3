/*
 * Turns a region into one text key, so regions can be compared as strings. groupingKey() appends
 * its values in a fixed order, and formatSixSignificantDigits() gives the floating-point ones
 * their text.
 */
#include "instruments/SfzRegion.h"

#include <charconv>

namespace ktr
{
juce::String SfzRegion::groupingKey() const
{
    juce::StringArray parts;
    // Float fields widen to double here, and six digits hide the widening: 0.1f still gives "0.1".
    const auto number = [&parts] (double value) { parts.add (formatSixSignificantDigits (value)); };
    const auto integer = [&parts] (int value) { parts.add (juce::String (value)); };

    parts.add (sample);
    integer (pitch_keycenter);
    integer (lovel);
    integer (hivel);
    number (ampeg_attack);
    number (ampeg_release);
    integer (tune);
    number (volume);
    number (pan);
    integer (seq_position);
    integer (sw_last);
    // The rest of the sound: regions that share a sample but differ here stay apart.
    integer (transpose);
    number (lorand);
    number (hirand);
    integer (seq_length);
    number (ampeg_hold);
    number (ampeg_decay);
    number (ampeg_sustain);
    number (amp_veltrack);
    integer (group);
    integer (off_by);
    parts.add (loop_mode);
    integer (loop_start);
    integer (loop_end);
    number (cutoff);
    parts.add (trigger);
    parts.add (off_mode);
    // The separator keeps neighbouring values distinct: 1 then 23 gives "1|23", 12 then 3 gives
    // "12|3".
    return parts.joinIntoString ("|");
}

juce::String formatSixSignificantDigits (double value)
{
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::general, 6);
    // to_chars writes no terminator, so the length comes from result.ptr.
    return juce::String (text, (size_t) (result.ptr - text));
}
} // namespace ktr
