#include "instruments/SfzRegion.h"

#include <charconv>

namespace ktr
{
void SfzRegion::resetToDefaults()
{
    const auto keptLoopStart = loop_start;
    const auto keptLoopEnd = loop_end;
    const auto keptCutoff = cutoff;

    *this = SfzRegion();
    ampeg_release = 0.1;

    loop_start = keptLoopStart;
    loop_end = keptLoopEnd;
    cutoff = keptCutoff;
}

juce::String SfzRegion::groupingKey() const
{
    juce::StringArray parts;
    parts.add (sample);
    parts.add (juce::String (pitch_keycenter));
    parts.add (juce::String (lovel));
    parts.add (juce::String (hivel));
    parts.add (formatSixSignificantDigits (ampeg_attack));
    parts.add (formatSixSignificantDigits (ampeg_release));
    parts.add (juce::String (tune));
    parts.add (formatSixSignificantDigits (volume));
    parts.add (formatSixSignificantDigits (pan));
    parts.add (juce::String (seq_position));
    parts.add (juce::String (sw_last));
    return parts.joinIntoString ("|");
}

juce::String formatSixSignificantDigits (double value)
{
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::general, 6);
    return juce::String (text, (size_t) (result.ptr - text));
}
} // namespace ktr
