#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** The page bridge script's text, as the program injects it into every HTML page. */
juce::String getBridgeScriptText();
} // namespace ktr
