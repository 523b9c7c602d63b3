#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** Values on their way into the page, written as texts that the page's JSON.parse and
    JavaScript parser always accept.

    juce::JSON::toString writes some values as text that is not JSON (an undefined value as
    "undefined", a BEL character as "\a", a method or binary block as a bare word), and one such
    value would make the page drop the whole message: a native-call answer would then never
    arrive. These writers keep JUCE's layout for everything else. */

/** The value as compact JSON: void, undefined, methods and binary data become null, and non-
    finite numbers too; strings escape every control character as \uXXXX (or the short JSON
    forms) and U+2028/U+2029 as well. */
juce::String toPageJson (const juce::var& value);

/** The text as a double-quoted JavaScript string literal (the same escaping as toPageJson). */
juce::String quoteForJavascript (const juce::String& text);
} // namespace ktr
