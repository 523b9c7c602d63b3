#include "platform/PageJson.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <limits>

namespace
{
/** A case's label for the test name: letters, digits and "./-" as they are, anything else as
    "_" and its hex code, so names stay stable and plain. */
using ktr::test::caseLabel;

struct JsonCase
{
    const char* label;
    juce::var (*makeValue)(); ///< made when the test runs: the table is static
    const char* json;
};

void PrintTo (const JsonCase& c, std::ostream* os) { *os << caseLabel (c.label); }

juce::var objectWith (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        object->setProperty (name, value);

    return juce::var (object);
}

class ToPageJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P (ToPageJson, WritesJsonThatThePageAlwaysParses)
{
    const auto& c = GetParam();
    const auto json = ktr::toPageJson (c.makeValue());

    EXPECT_EQ (json, juce::String::fromUTF8 (c.json));

    // JUCE's own parser stands in for the page's JSON.parse here: whatever is written parses
    // (inside an array, as JUCE's parser wants an array or object at the top).
    juce::var parsed;
    EXPECT_TRUE (juce::JSON::parse ("[" + json + "]", parsed).wasOk()) << json;
}

INSTANTIATE_TEST_SUITE_P (Table, ToPageJson, ::testing::Values (
    // values JUCE's writer turns into text that is not JSON
    JsonCase { "void", [] { return juce::var(); }, "null" },
    JsonCase { "undefined", [] { return juce::var::undefined(); }, "null" },
    JsonCase { "binary", [] { return juce::var (juce::MemoryBlock ("ab", 2)); }, "null" },
    JsonCase { "nan", [] { return juce::var (std::numeric_limits<double>::quiet_NaN()); }, "null" },
    JsonCase { "infinity", [] { return juce::var (std::numeric_limits<double>::infinity()); }, "null" },
    JsonCase { "controlCharacter", [] { return juce::var (juce::String ("bell\x07")); }, "\"bell\\u0007\"" },
    // the ordinary ones
    JsonCase { "bool", [] { return juce::var (true); }, "true" },
    JsonCase { "zero", [] { return juce::var (0); }, "0" },
    JsonCase { "negative", [] { return juce::var (-17); }, "-17" },
    JsonCase { "int64", [] { return juce::var (juce::int64 (9007199254740993LL)); }, "9007199254740993" },
    JsonCase { "decimal", [] { return juce::var (0.1); }, "0.1" },
    JsonCase { "small", [] { return juce::var (-2.5e-7); }, "-2.5e-7" },
    JsonCase { "large", [] { return juce::var (1.0e21); }, "1.0e21" },
    JsonCase { "escapes", [] { return juce::var (juce::String ("tab\tquote\"slash\\nl\ncr\r")); }, "\"tab\\tquote\\\"slash\\\\nl\\ncr\\r\"" },
    JsonCase { "unicode", [] { return juce::var (juce::String::fromUTF8 ("ção 🎹")); }, "\"ção 🎹\"" },
    JsonCase { "lineSeparators", [] { return juce::var (juce::String::fromUTF8 ("a\xe2\x80\xa8" "b\x7f")); }, "\"a\\u2028b\\u007f\"" },
    JsonCase { "emptyArray", [] { return juce::var (juce::Array<juce::var> {}); }, "[]" },
    JsonCase { "array", [] { return juce::var (juce::Array<juce::var> { 1, juce::var::undefined(), "x" }); }, "[1,null,\"x\"]" },
    JsonCase { "object", [] { return objectWith ({ { "z", 1 }, { "a", juce::var() }, { "q\"", juce::Array<juce::var> { false } } }); },
               "{\"z\":1,\"a\":null,\"q\\\"\":[false]}" }));

TEST (QuoteForJavascript, GivesADoubleQuotedLiteral)
{
    EXPECT_EQ (ktr::quoteForJavascript ("{\"a\":\"b\\n\"}"), "\"{\\\"a\\\":\\\"b\\\\n\\\"}\"");
    EXPECT_EQ (ktr::quoteForJavascript (juce::String::fromUTF8 ("l\xe2\x80\xa9")), "\"l\\u2029\"");
    EXPECT_EQ (ktr::quoteForJavascript ({}), "\"\"");
}
} // namespace
