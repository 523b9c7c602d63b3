#pragma once

// Lets GoogleTest print JUCE values in failure messages.
#include <juce_core/juce_core.h>

#include <cctype>
#include <ostream>
#include <string>

namespace juce
{
inline void PrintTo (const String& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo (const var& v, std::ostream* os)
{
    *os << (v.isVoid() ? std::string ("<void>") : JSON::toString (v, true).toStdString());
}
inline void PrintTo (const StringArray& a, std::ostream* os)
{
    *os << '[' << a.joinIntoString ("\", \"").quoted().toStdString() << ']';
}
inline void PrintTo (const Array<var>& a, std::ostream* os) { PrintTo (var (a), os); }
} // namespace juce

namespace ktr::test
{
/** A table case's label for a test name: letters, digits and "./-" as they are, anything else as
    "_" and its hex code, so names stay stable and plain. */
inline std::string caseLabel (const char* text)
{
    std::string label;

    for (const auto* p = text; *p != 0; ++p)
    {
        const auto c = static_cast<unsigned char> (*p);

        if (std::isalnum (c) || c == '.' || c == '/' || c == '-')
            label += static_cast<char> (c);
        else
            label += "_" + juce::String::toHexString ((int) c).paddedLeft ('0', 2).toStdString();
    }

    return label.empty() ? std::string ("empty") : label;
}
} // namespace ktr::test
