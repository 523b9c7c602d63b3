#pragma once

#include "studio/commands/CommandParams.h"

namespace ktr
{
class DawEngine;

/** The DAW dispatcher: answers one page command by name (exact, case-sensitive). `handled` is
    set true when the name is a DAW command whose domain has landed, false (with a void answer)
    otherwise. Reentrant: the message thread and the router's workers may run it at once; the
    engine's collaborators guard what they touch. */
juce::var handleDawCommand (DawEngine& engine, const juce::String& name, const CommandParams& params, bool& handled);

/** The names the dispatcher knows, in no particular order. */
juce::StringArray dawCommandNames();
} // namespace ktr
