#include "app/FsCommands.h"

namespace ktr
{
juce::var handleFsCommand (const juce::String& name, const CommandParams& params,
                           const juce::File& bundleRoot, bool& handled)
{
    juce::ignoreUnused (name, params, bundleRoot);
    handled = false;
    return {};
}
} // namespace ktr
