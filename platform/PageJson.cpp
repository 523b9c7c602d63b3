/*
 * Serialises values into a memory stream as text for the page. toPageJson() walks a value
 * recursively through writeValue(), while quoteForJavascript() writes a single string. Both rely
 * on writeQuoted() for escaping, so a change there affects JSON strings, property names and script
 * literals alike.
 */
#include "platform/PageJson.h"

#include <cmath>

namespace ktr
{
namespace
{
using Output = juce::MemoryOutputStream;

void writeHexEscape (Output& out, juce::uint32 unit)
{
    out << "\\u" << juce::String::toHexString ((int) unit).paddedLeft ('0', 4);
}

void writeQuoted (Output& out, const juce::String& text)
{
    out << "\"";

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        switch (c)
        {
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;

            default:
                // JSON allows U+2028 and U+2029 unescaped, but older JavaScript engines treat them
                // as line ends, which would break a string literal.
                if (c < 0x20 || c == 0x7f || c == 0x2028 || c == 0x2029)
                    writeHexEscape (out, (juce::uint32) c);
                else
                    out.appendUTF8Char (c);
                break;
        }
    }

    out << "\"";
}

// Writes one value and calls itself for array elements and property values, all into the same
// stream. A kind that matches no branch still writes null, so the surrounding array or object
// stays well formed.
void writeValue (Output& out, const juce::var& value)
{
    if (value.isString())
    {
        writeQuoted (out, value.toString());
    }
    else if (value.isBool())
    {
        out << (static_cast<bool> (value) ? "true" : "false");
    }
    else if (value.isInt() || value.isInt64())
    {
        // Both integer widths go through int64, so a large value is not cut to 32 bits.
        out << juce::String (static_cast<juce::int64> (value));
    }
    else if (value.isDouble())
    {
        const auto number = static_cast<double> (value);

        // JUCE's own number formatting: locale-free and round-tripping.
        out << (std::isfinite (number) ? juce::JSON::toString (value, true) : juce::String ("null"));
    }
    else if (auto* array = value.getArray())
    {
        out << '[';

        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << ',';

            writeValue (out, array->getReference (i));
        }

        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << '{';
        bool first = true;

        for (const auto& property : object->getProperties())
        {
            if (! first)
                out << ',';

            first = false;
            writeQuoted (out, property.name.toString());
            out << ':';
            writeValue (out, property.value);
        }

        out << '}';
    }
    else
    {
        out << "null";
    }
}
} // namespace

juce::String toPageJson (const juce::var& value)
{
    Output out (256);
    writeValue (out, value);
    return out.toUTF8();
}

juce::String quoteForJavascript (const juce::String& text)
{
    // The extra 16 bytes leave room for the two quotes and a few escapes; the stream grows when
    // more are needed.
    Output out (text.getNumBytesAsUTF8() + 16);
    writeQuoted (out, text);
    return out.toUTF8();
}
} // namespace ktr
