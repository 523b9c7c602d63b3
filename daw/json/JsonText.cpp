#include "daw/json/JsonText.h"

#include <charconv>
#include <iterator>
#include <cmath>
#include <limits>

namespace ktr::json
{
juce::String fixed (double value, int decimals)
{
    // Not juce::String (double, decimals): it formats into a 48-character buffer, so a value of
    // 1e43 or more comes out cut (as "8888...824.", which no JSON parser reads). Fixed notation,
    // correctly rounded, in the classic locale, as that gives for every smaller value.
    char text[std::numeric_limits<double>::max_exponent10 + 64];
    const auto result = std::to_chars (std::begin (text), std::end (text), std::isfinite (value) ? value : 0.0,
                                       std::chars_format::fixed, juce::jlimit (0, 17, decimals));
    return result.ec == std::errc() ? juce::String (text, (size_t) (result.ptr - text)) : juce::String ("0");
}

int truncToInt (double value) noexcept
{
    if (! std::isfinite (value))
        return 0;

    constexpr auto lo = (double) std::numeric_limits<int>::min();
    constexpr auto hi = (double) std::numeric_limits<int>::max();
    return (int) juce::jlimit (lo, hi, value);
}

void appendString (juce::String& out, const juce::String& text)
{
    static constexpr char hex[] = "0123456789abcdef";

    out << '"';

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        switch (c)
        {
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            default:
                if (c < 0x20)
                {
                    const char escaped[] = { '\\', 'u', '0', '0', hex[(c >> 4) & 0xf], hex[c & 0xf], 0 };
                    out << escaped;
                }
                else
                {
                    out += c;
                }
        }
    }

    out << '"';
}
} // namespace ktr::json
