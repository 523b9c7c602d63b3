#include "app/web/BridgeScript.h"

namespace ktr
{
juce::String getBridgeScriptText()
{
    return {};
}
} // namespace ktr
