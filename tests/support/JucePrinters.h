#pragma once

// Lets GoogleTest print JUCE values in failure messages.
#include <juce_core/juce_core.h>

#include <ostream>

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
