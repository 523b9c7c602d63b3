#pragma once

#include "studio/commands/CommandParams.h"

namespace ktr
{
/** The file-system dispatcher: the "ktr_fs_" commands, first in the router's synchronous chain.
    bundleRoot is the assets root, evaluated for each call. Follows the dispatcher convention:
    handled turns false, with a void answer, for a name that is none of its commands. */
juce::var handleFsCommand (const juce::String& name, const CommandParams& params,
                           const juce::File& bundleRoot, bool& handled);
} // namespace ktr
