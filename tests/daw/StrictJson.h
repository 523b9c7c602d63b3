#pragma once

#include <cctype>
#include <string>

namespace ktr::test
{
/** True when the text is one JSON value by the standard's grammar and nothing else: no NaN,
    no infinity, no raw control characters in strings, no trailing commas. */
class StrictJson
{
public:
    static bool isValid (const std::string& text)
    {
        StrictJson p { text };
        p.blanks();
        if (! p.value())
            return false;
        p.blanks();
        return p.at == text.size();
    }

private:
    explicit StrictJson (const std::string& t) : s (t) {}

    bool value()
    {
        if (at >= s.size())
            return false;
        switch (s[at])
        {
            case '{': return object();
            case '[': return array();
            case '"': return string();
            case 't': return word ("true");
            case 'f': return word ("false");
            case 'n': return word ("null");
            default: return number();
        }
    }

    bool object()
    {
        ++at;
        blanks();
        if (peek ('}'))
            return ++at, true;
        for (;;)
        {
            blanks();
            if (! string())
                return false;
            blanks();
            if (! peek (':'))
                return false;
            ++at;
            blanks();
            if (! value())
                return false;
            blanks();
            if (peek ('}'))
                return ++at, true;
            if (! peek (','))
                return false;
            ++at;
        }
    }

    bool array()
    {
        ++at;
        blanks();
        if (peek (']'))
            return ++at, true;
        for (;;)
        {
            blanks();
            if (! value())
                return false;
            blanks();
            if (peek (']'))
                return ++at, true;
            if (! peek (','))
                return false;
            ++at;
        }
    }

    bool string()
    {
        if (! peek ('"'))
            return false;
        for (++at; at < s.size(); ++at)
        {
            const auto c = (unsigned char) s[at];
            if (c == '"')
                return ++at, true;
            if (c < 0x20)
                return false;
            if (c == '\\')
            {
                if (++at >= s.size())
                    return false;
                const auto e = s[at];
                if (e == 'u')
                {
                    for (int i = 0; i < 4; ++i)
                        if (++at >= s.size() || ! std::isxdigit ((unsigned char) s[at]))
                            return false;
                }
                else if (std::string ("\"\\/bfnrt").find (e) == std::string::npos)
                    return false;
            }
        }
        return false;
    }

    bool number()
    {
        const auto start = at;
        if (peek ('-'))
            ++at;
        if (peek ('0'))
            ++at;
        else if (! digits())
            return false;
        if (peek ('.'))
        {
            ++at;
            if (! digits())
                return false;
        }
        if (peek ('e') || peek ('E'))
        {
            ++at;
            if (peek ('+') || peek ('-'))
                ++at;
            if (! digits())
                return false;
        }
        return at > start;
    }

    bool digits()
    {
        const auto start = at;
        while (at < s.size() && std::isdigit ((unsigned char) s[at]))
            ++at;
        return at > start;
    }

    bool word (const char* w)
    {
        const std::string x (w);
        if (s.compare (at, x.size(), x) != 0)
            return false;
        at += x.size();
        return true;
    }

    bool peek (char c) const { return at < s.size() && s[at] == c; }
    void blanks() { while (at < s.size() && std::string (" \t\r\n").find (s[at]) != std::string::npos) ++at; }

    const std::string& s;
    size_t at = 0;
};
} // namespace ktr::test
