/*
 * Feeds hand-written parameter lists to the int, float, double, bool and string readers and
 * compares the answers with expected values. No engine is involved; a case is a list, a position
 * where it matters, and the fallback handed to the reader. The number and bool readers share one
 * idea of a missing entry, which covers a position past the end and a value that is not finite.
 * The string reader takes no fallback and has its own answers for such values.
 */
#include "studio/commands/CommandParams.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The positional readers every dispatcher uses: a present entry converts whatever its kind, the
// default applies only past the end, and nothing the page sends can make a reader misbehave.

namespace ktr
{
namespace
{
constexpr auto intMax = std::numeric_limits<int>::max();
constexpr auto intMin = std::numeric_limits<int>::min();
const auto nan = std::numeric_limits<double>::quiet_NaN();
const auto inf = std::numeric_limits<double>::infinity();

struct IntCase
{
    const char* what;
    CommandParams params;
    int index;
    // Often 7 in the table, so that a result of 0 from a converted entry can be told from the
    // fallback: a void entry gives 0, an absent one gives 7.
    int defaultValue;
    int expected;
};

class IntParamTest : public ::testing::TestWithParam<IntCase> {};

TEST_P (IntParamTest, ReadsOrDefaults)
{
    const auto& c = GetParam();
    EXPECT_EQ (intParam (c.params, c.index, c.defaultValue), c.expected) << c.what;
}

// Out-of-range integers stop at the nearest int limit, so 5000000000 gives 2147483647. Texts are
// read up to the first character that does not fit: " -5x" gives -5 and "1e5" gives 1. A text that
// overflows even a double is treated differently from one that merely exceeds int: "1e999" gives
// the fallback, while "99999999999" saturates.
INSTANTIATE_TEST_SUITE_P (Readers, IntParamTest, ::testing::Values (
    IntCase { "missing: the default", {}, 0, 7, 7 },
    IntCase { "past the end: the default", { 1, 2 }, 2, -3, -3 },
    IntCase { "an int", { 42 }, 0, 7, 42 },
    IntCase { "a later index", { 1, 2, 3 }, 2, 0, 3 },
    IntCase { "a text of digits", { "12" }, 0, 7, 12 },
    IntCase { "a text with blanks and a sign", { " -5x" }, 0, 7, -5 },
    IntCase { "a text that is no number", { "abc" }, 0, 7, 0 },
    IntCase { "void present: zero, not the default", { juce::var() }, 0, 7, 0 },
    IntCase { "true", { true }, 0, 7, 1 },
    IntCase { "a double truncates toward zero", { 3.9 }, 0, 0, 3 },
    IntCase { "a negative double truncates toward zero", { -3.9 }, 0, 0, -3 },
    IntCase { "a double above the int range saturates", { 1.0e12 }, 0, 0, intMax },
    IntCase { "a double below the int range saturates", { -1.0e12 }, 0, 0, intMin },
    IntCase { "infinity counts as missing", { inf }, 0, 7, 7 },
    IntCase { "minus infinity counts as missing", { -inf }, 0, 7, 7 },
    IntCase { "NaN counts as missing", { nan }, 0, 7, 7 },
    IntCase { "the text nan counts as missing", { "nan" }, 0, 7, 7 },
    IntCase { "the text -inf counts as missing", { "-inf" }, 0, 7, 7 },
    IntCase { "a text beyond the double range counts as missing", { "1e999" }, 0, 7, 7 },
    IntCase { "a finite text with an exponent reads its digits", { "1e5" }, 0, 7, 1 },
    IntCase { "an int64 beyond the range saturates", { juce::var (static_cast<juce::int64> (5000000000LL)) }, 0, 0, intMax },
    IntCase { "a negative int64 beyond the range saturates", { juce::var (static_cast<juce::int64> (-5000000000LL)) }, 0, 0, intMin },
    IntCase { "an int64 inside the range", { juce::var (static_cast<juce::int64> (-77)) }, 0, 0, -77 },
    IntCase { "a text beyond the range saturates", { "99999999999" }, 0, 0, intMax },
    IntCase { "a text below the range saturates", { "-99999999999" }, 0, 0, intMin },
    IntCase { "a text at the int edge", { "-2147483648" }, 0, 0, intMin },
    IntCase { "a text of many digits", { "123456789012345678901234567890" }, 0, 0, intMax }));

struct FloatCase
{
    const char* what;
    CommandParams params;
    float defaultValue;
    float expected;
};

class FloatParamTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P (FloatParamTest, ReadsOrDefaults)
{
    const auto& c = GetParam();
    EXPECT_EQ (floatParam (c.params, 0, c.defaultValue), c.expected) << c.what;
    // The same rows test the double reader. Exact comparison is possible because the table's
    // numbers, such as 0.25 and 2.5, have no rounding error in either type.
    EXPECT_EQ (doubleParam (c.params, 0, c.defaultValue), static_cast<double> (c.params.isEmpty() ? c.defaultValue : c.expected))
        << c.what;
}

// "loud" and a void entry give 0 although the fallback is 1: an entry that is present but holds no
// number does not count as missing.
INSTANTIATE_TEST_SUITE_P (Readers, FloatParamTest, ::testing::Values (
    FloatCase { "missing: the default", {}, 100.0f, 100.0f },
    FloatCase { "a double", { 0.25 }, 1.0f, 0.25f },
    FloatCase { "an int", { 3 }, 1.0f, 3.0f },
    FloatCase { "a text", { "2.5" }, 1.0f, 2.5f },
    FloatCase { "a text that is no number", { "loud" }, 1.0f, 0.0f },
    FloatCase { "void present: zero", { juce::var() }, 1.0f, 0.0f },
    FloatCase { "true", { true }, 0.0f, 1.0f }));

// Every way the page can spell a non-finite number, read by the float, double, int and bool
// readers: each gives the default, as if the entry were missing, and the entries after it
// still read normally.
struct NonFiniteCase
{
    const char* what;
    juce::var value;
};

inline void PrintTo (const NonFiniteCase& c, std::ostream* os) { *os << c.what; }

class NonFiniteParamTest : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P (NonFiniteParamTest, CountsAsMissing)
{
    const auto& c = GetParam();
    // The ordinary 0.5 after the bad value shows that the bad one keeps its place: position 1 must
    // still read 0.5.
    const CommandParams params { c.value, 0.5 };

    EXPECT_EQ (floatParam (params, 0, 0.75f), 0.75f) << c.what;
    EXPECT_EQ (doubleParam (params, 0, 0.75), 0.75) << c.what;
    EXPECT_EQ (intParam (params, 0, 9), 9) << c.what;
    // Asked with both fallbacks, since a reader that turned the value into a fixed true or false
    // would pass one of the two lines by chance.
    EXPECT_TRUE (boolParam (params, 0, true)) << c.what;
    EXPECT_FALSE (boolParam (params, 0, false)) << c.what;
    EXPECT_EQ (floatParam (params, 1, 0.75f), 0.5f) << c.what;
}

INSTANTIATE_TEST_SUITE_P (Readers, NonFiniteParamTest, ::testing::Values (
    NonFiniteCase { "NaN", nan },
    NonFiniteCase { "infinity", inf },
    NonFiniteCase { "minus infinity", -inf },
    NonFiniteCase { "the text nan", "nan" },
    NonFiniteCase { "the text NaN with blanks", "  NaN " },
    NonFiniteCase { "the text inf", "inf" },
    NonFiniteCase { "the text -inf", "-inf" },
    NonFiniteCase { "the text +Infinity", "+Infinity" },
    NonFiniteCase { "a text beyond the double range", "1e999" },
    NonFiniteCase { "a text beyond the double range, negative", "-1e999" }));

TEST (FloatParam, ADoubleBeyondTheFloatRangeCountsAsMissing)
{
    // These values are finite as doubles but lie beyond the largest float, about 3.4e38. The float
    // reader gives its fallback, while the double reader returns the number.
    for (const auto& value : { juce::var (1.0e300), juce::var (-1.0e300), juce::var ("4e38") })
    {
        EXPECT_EQ (floatParam ({ value }, 0, 0.25f), 0.25f) << value.toString();
        EXPECT_EQ (doubleParam ({ value }, 0, 0.25), static_cast<double> (value)) << value.toString();
    }

    EXPECT_EQ (floatParam ({ 3.0e38 }, 0, 0.25f), 3.0e38f); // the float range itself still reads
}

TEST (DoubleParam, KeepsFullPrecision)
{
    EXPECT_EQ (doubleParam ({ 0.1 }, 0, 0.0), 0.1);
    // 0.1 has no exact binary form, and its float rounding differs from its double rounding; this
    // line shows that the value used above can reveal a detour through float.
    EXPECT_NE (static_cast<double> (floatParam ({ 0.1 }, 0, 0.0f)), 0.1);
}

struct BoolCase
{
    const char* what;
    CommandParams params;
    // In the rows with an entry present the fallback is the opposite of the expected result, so a
    // reader that returned it by mistake would fail.
    bool defaultValue;
    bool expected;
};

class BoolParamTest : public ::testing::TestWithParam<BoolCase> {};

TEST_P (BoolParamTest, ReadsOrDefaults)
{
    const auto& c = GetParam();
    EXPECT_EQ (boolParam (c.params, 0, c.defaultValue), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P (Readers, BoolParamTest, ::testing::Values (
    BoolCase { "missing: the default true", {}, true, true },
    BoolCase { "missing: the default false", {}, false, false },
    BoolCase { "false", { false }, true, false },
    BoolCase { "zero", { 0 }, true, false },
    BoolCase { "a non-zero number", { 5 }, false, true },
    BoolCase { "the text true", { "true" }, false, true },
    BoolCase { "the text 0", { "0" }, true, false },
    BoolCase { "void present: false, not the default", { juce::var() }, true, false }));

struct StringCase
{
    const char* what;
    CommandParams params;
    int index;
    juce::String expected;
};

inline void PrintTo (const StringCase& c, std::ostream* os) { *os << c.what; }

class StringParamTest : public ::testing::TestWithParam<StringCase> {};

TEST_P (StringParamTest, ReadsOrEmpty)
{
    const auto& c = GetParam();
    EXPECT_EQ (stringParam (c.params, c.index), c.expected) << c.what;
}

// Numbers come out as their text, so infinity gives "inf" and is not dropped as it is by the
// number readers. NaN is the exception and gives the empty text, as a void entry does.
INSTANTIATE_TEST_SUITE_P (Readers, StringParamTest, ::testing::Values (
    StringCase { "missing: empty", {}, 0, {} },
    StringCase { "past the end: empty", { "a" }, 1, {} },
    StringCase { "a text", { "file:///tmp/x" }, 0, "file:///tmp/x" },
    StringCase { "a number as text", { 12 }, 0, "12" },
    StringCase { "void present: empty", { juce::var() }, 0, {} },
    StringCase { "NaN: empty", { nan }, 0, {} },
    StringCase { "infinity: its text", { inf }, 0, "inf" },
    StringCase { "a huge number: its text", { 1.0e300 }, 0, "1.0e300" }));
} // namespace
} // namespace ktr
