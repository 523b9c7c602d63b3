#include "studio/commands/CommandParams.h"

#include <cmath>
#include <limits>

namespace ktr
{
namespace
{
bool hasIndex (const CommandParams& params, int index) { return index >= 0 && index < params.size(); }

constexpr auto intMin = std::numeric_limits<int>::min();
constexpr auto intMax = std::numeric_limits<int>::max();

int clampToInt (juce::int64 value)
{
    return static_cast<int> (juce::jlimit<juce::int64> (intMin, intMax, value));
}

/** What juce::var::toInt reads from a text (blanks, an optional minus, decimal digits), but
    saturating at the int range where the framework's parser wraps around. */
int parseIntSaturating (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';

    if (negative)
        ++p;

    juce::int64 magnitude = 0;
    const juce::int64 limit = negative ? -static_cast<juce::int64> (intMin) : intMax;

    for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
        magnitude = juce::jmin (limit, magnitude * 10 + static_cast<juce::int64> (c - '0'));

    return static_cast<int> (negative ? -magnitude : magnitude);
}
} // namespace

int intParam (const CommandParams& params, int index, int defaultValue)
{
    if (! hasIndex (params, index))
        return defaultValue;

    const auto& value = params.getReference (index);

    if (value.isInt64())
        return clampToInt (static_cast<juce::int64> (value));

    if (value.isDouble())
    {
        const auto number = static_cast<double> (value);

        if (std::isnan (number))
            return 0;

        // Truncation toward zero as the framework's cast does, but never outside the int range.
        return static_cast<int> (juce::jlimit (static_cast<double> (intMin), static_cast<double> (intMax), number));
    }

    if (value.isString())
        return parseIntSaturating (value.toString());

    return static_cast<int> (value);
}

float floatParam (const CommandParams& params, int index, float defaultValue)
{
    return hasIndex (params, index) ? static_cast<float> (static_cast<double> (params.getReference (index)))
                                    : defaultValue;
}

double doubleParam (const CommandParams& params, int index, double defaultValue)
{
    return hasIndex (params, index) ? static_cast<double> (params.getReference (index)) : defaultValue;
}

bool boolParam (const CommandParams& params, int index, bool defaultValue)
{
    return hasIndex (params, index) ? static_cast<bool> (params.getReference (index)) : defaultValue;
}

juce::String stringParam (const CommandParams& params, int index)
{
    return hasIndex (params, index) ? params.getReference (index).toString() : juce::String();
}
} // namespace ktr
