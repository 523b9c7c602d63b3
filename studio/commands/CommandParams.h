#pragma once

#include <juce_core/juce_core.h>

// Positional readers for the parameters of a page command. Shared by the file-system, DAW and
// studio dispatchers and by the host's engine-load job.
//
// A present entry converts whatever its kind (the text "12" read as an int gives 12, a void
// entry gives 0, false or ""); the default applies to an index at or past the end.
// A non-finite number counts as missing for every number and bool reader: a NaN or an
// infinity, as a number or as a text that reads as one ("nan", "inf", "-inf", "1e999"), gives
// the default, and so does a number that floatParam cannot narrow to a finite float. No
// engine value is ever set to NaN or infinity from the page.
// intParam saturates at the int range: a finite number or a text beyond it gives INT_MIN or
// INT_MAX (the framework's own conversion is undefined or wraps around there).
// stringParam gives the empty text for a NaN (the framework's text of a NaN is undefined).

namespace ktr
{
using CommandParams = juce::Array<juce::var>;

int intParam (const CommandParams& params, int index, int defaultValue);
float floatParam (const CommandParams& params, int index, float defaultValue);
double doubleParam (const CommandParams& params, int index, double defaultValue);
bool boolParam (const CommandParams& params, int index, bool defaultValue);
juce::String stringParam (const CommandParams& params, int index);

/** The dispatcher convention: answers a command by name, setting handled false (and answering
    void) when the name is none of its own. */
using CommandDispatcher = std::function<juce::var (const juce::String& name,
                                                   const CommandParams& params,
                                                   bool& handled)>;
} // namespace ktr
