#pragma once

#include "studio/commands/CommandParams.h"

namespace ktr
{
class StudioEngine;

/** The studio dispatcher: answers one page command by name (exact, case-sensitive) with one
    call on the engine. `handled` is set true when the name is a studio command, false (with a
    void answer) otherwise. Reentrant: the message thread, export workers and the job pool may
    run it at once; the engine's operations guard what they touch. */
juce::var handleStudioCommand (StudioEngine& engine, const juce::String& name,
                               const CommandParams& params, bool& handled);

/** The names the dispatcher knows, in no particular order. */
juce::StringArray studioCommandNames();
} // namespace ktr
