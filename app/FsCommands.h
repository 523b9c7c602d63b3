#pragma once

#include "studio/commands/CommandParams.h"

namespace ktr
{
/** The file-system dispatcher: the "ktr_fs_" commands, first in the router's synchronous chain.
    bundleRoot is the assets root, evaluated for each call. Follows the dispatcher convention:
    handled turns false, with a void answer, for a name that is none of its commands.

    Every path parameter is read with fileFromPathOrUrl (app/PagePaths.h). Every failure is an
    answer (a result object, an empty array or text), never an exception, and nothing is
    logged. Stateless: the router runs the two cloud transfers through it on worker threads
    while the other commands run on the message thread. */
juce::var handleFsCommand (const juce::String& name, const CommandParams& params,
                           const juce::File& bundleRoot, bool& handled);

/** The commands' result object: {"ok": ok}, with "error" after it only when error is not empty. */
juce::var makeFsResult (bool ok, const juce::String& error = {});
} // namespace ktr
