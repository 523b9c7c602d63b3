/*
 * Checks JSON by recursive descent, building no tree and reporting only yes or no. The methods
 * share one cursor, pos, and move it past what they match; objects and arrays call back into
 * value() for their contents. The first false travels straight up to isValid(), so the cursor
 * needn't be restored after a failure.
 */
#pragma once

#include <cctype>
#include <string>

namespace ktr::test
{
/** A validator that accepts exactly the JSON grammar of RFC 8259 (no raw control characters
    in strings, only the standard escapes, no "nan", no trailing commas), as the page's parser
    does; juce::JSON is lenient and would hide what breaks the page. */
class StrictJson
{
public:
    static bool isValid (const std::string& text)
    {
        StrictJson p { text };
        p.skipBlanks();
        if (! p.value())
            return false;
        p.skipBlanks();
        // Text left after the first value is an error: "[1] x" stops at 4 of 5 characters.
        return p.pos == text.size();
    }

private:
    explicit StrictJson (const std::string& t) : s (t) {}

    bool value()
    {
        if (pos >= s.size())
            return false;

        switch (s[pos])
        {
            case '{': return object();
            case '[': return array();
            case '"': return string();
            case 't': return word ("true");
            case 'f': return word ("false");
            case 'n': return word ("null");
            // Anything else must be a number, so stray letters fail there for want of a digit.
            default:  return number();
        }
    }

    bool object()
    {
        ++pos;
        skipBlanks();
        // The empty object is settled here because the loop demands a member. After a comma it
        // demands another, so {"a":1,} fails at the brace.
        if (eat ('}'))
            return true;

        for (;;)
        {
            skipBlanks();
            if (! string())
                return false;
            skipBlanks();
            if (! eat (':'))
                return false;
            skipBlanks();
            if (! value())
                return false;
            skipBlanks();
            if (eat ('}'))
                return true;
            if (! eat (','))
                return false;
        }
    }

    bool array()
    {
        ++pos;
        skipBlanks();
        if (eat (']'))
            return true;

        for (;;)
        {
            skipBlanks();
            // Also rejects [1,], since no value can start with the closing bracket.
            if (! value())
                return false;
            skipBlanks();
            if (eat (']'))
                return true;
            if (! eat (','))
                return false;
        }
    }

    bool string()
    {
        if (! eat ('"'))
            return false;

        while (pos < s.size())
        {
            // Unsigned, or UTF-8 bytes from 0x80 up could turn negative and be taken for control
            // characters.
            const auto c = (unsigned char) s[pos++];

            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            if (pos >= s.size())
                return false;

            const auto e = s[pos++];
            if (e == 'u')
            {
                for (int i = 0; i < 4; ++i)
                    if (pos >= s.size() || ! std::isxdigit ((unsigned char) s[pos++]))
                        return false;
            }
            else if (std::string ("\"\\/bfnrt").find (e) == std::string::npos)
            {
                return false;
            }
        }

        // The text ended before the closing quote.
        return false;
    }

    bool number()
    {
        eat ('-');
        // A leading zero stands alone: in 012 the number ends after 0 and the caller trips over
        // the 1.
        if (eat ('0'))
        {
        }
        else if (! digits())
        {
            return false;
        }

        if (eat ('.') && ! digits())
            return false;

        if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E'))
        {
            ++pos;
            // At most one sign: minus is tried only when there was no plus.
            if (! eat ('+'))
                eat ('-');
            if (! digits())
                return false;
        }

        return true;
    }

    bool digits()
    {
        const auto start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
            ++pos;
        return pos > start;
    }

    bool word (const char* w)
    {
        const std::string text (w);
        // Near the end compare() takes just what is left, so a cut-off "tru" differs and fails.
        if (s.compare (pos, text.size(), text) != 0)
            return false;
        pos += text.size();
        return true;
    }

    // Leaves the cursor alone on a mismatch or at the end, so callers can use it for optional
    // characters.
    bool eat (char c)
    {
        if (pos < s.size() && s[pos] == c)
        {
            ++pos;
            return true;
        }
        return false;
    }

    void skipBlanks()
    {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
            ++pos;
    }

    // A reference, not a copy; isValid()'s argument outlives the parser.
    const std::string& s;
    size_t pos = 0;
};
} // namespace ktr::test
