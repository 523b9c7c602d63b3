#include "studio/commands/CommandParams.h"

#include <cmath>
#include <limits>
#include <optional>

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

/** True for an entry that stands for NaN or an infinity: such a double, or a text the
    framework reads as one. */
bool isNonFiniteNumber (const juce::var& value)
{
    if (value.isDouble())
        return ! std::isfinite (static_cast<double> (value));

    if (value.isString())
        return ! std::isfinite (value.toString().getDoubleValue());

    return false;
}

/** The entry at index as a finite double, or nothing when it is missing or non-finite. */
std::optional<double> finiteNumberAt (const CommandParams& params, int index)
{
    if (! hasIndex (params, index) || isNonFiniteNumber (params.getReference (index)))
        return std::nullopt;

    return static_cast<double> (params.getReference (index));
}
} // namespace

int intParam (const CommandParams& params, int index, int defaultValue)
{
    if (! hasIndex (params, index) || isNonFiniteNumber (params.getReference (index)))
        return defaultValue;

    const auto& value = params.getReference (index);

    if (value.isInt64())
        return clampToInt (static_cast<juce::int64> (value));

    // Truncation toward zero as the framework's cast does, but never outside the int range.
    if (value.isDouble())
        return static_cast<int> (juce::jlimit (static_cast<double> (intMin), static_cast<double> (intMax),
                                               static_cast<double> (value)));

    if (value.isString())
        return parseIntSaturating (value.toString());

    return static_cast<int> (value);
}

float floatParam (const CommandParams& params, int index, float defaultValue)
{
    const auto number = finiteNumberAt (params, index);
    constexpr auto floatMax = static_cast<double> (std::numeric_limits<float>::max());

    // Narrowing a double beyond the float range is undefined; it would be an infinity at best.
    if (! number.has_value() || std::abs (*number) > floatMax)
        return defaultValue;

    return static_cast<float> (*number);
}

double doubleParam (const CommandParams& params, int index, double defaultValue)
{
    return finiteNumberAt (params, index).value_or (defaultValue);
}

bool boolParam (const CommandParams& params, int index, bool defaultValue)
{
    if (! hasIndex (params, index) || isNonFiniteNumber (params.getReference (index)))
        return defaultValue;

    return static_cast<bool> (params.getReference (index));
}

juce::String stringParam (const CommandParams& params, int index)
{
    if (! hasIndex (params, index))
        return {};

    const auto& value = params.getReference (index);

    // The framework writes a NaN through an int conversion that is undefined for it.
    if (value.isDouble() && std::isnan (static_cast<double> (value)))
        return {};

    return value.toString();
}
} // namespace ktr
