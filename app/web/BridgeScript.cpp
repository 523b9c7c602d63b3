#include "app/web/BridgeScript.h"

#include <cstddef>

namespace ktr
{
namespace embedded
{
// Written at build time from app/web/bridge.js (app/web/EmbedScripts.cmake).
extern const unsigned char bridgeScriptJs[];
extern const std::size_t bridgeScriptJsSize;
} // namespace embedded

juce::String getBridgeScriptText()
{
    // Wrapped in its own script element, so the resource provider can put it straight after the
    // bootstrap script: a line break, the opening tag and a line break before the script; a line
    // break, the closing tag and a line break after it.
    static const juce::String text = "\n<script>\n"
                                     + juce::String::fromUTF8 (reinterpret_cast<const char*> (embedded::bridgeScriptJs),
                                                               static_cast<int> (embedded::bridgeScriptJsSize))
                                     + "\n</script>\n";
    return text;
}
} // namespace ktr
