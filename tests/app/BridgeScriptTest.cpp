#include "app/web/BridgeScript.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

namespace
{
juce::File bridgeSource() { return juce::File (juce::String (KTR_SOURCE_DIR) + "/app/web/bridge.js"); }

TEST (BridgeScriptText, IsTheScriptFileWrappedInItsOwnElement)
{
    const auto source = bridgeSource();
    ASSERT_TRUE (source.existsAsFile()) << source.getFullPathName();

    // A stale embedding (the build did not follow an edit of the .js file) shows up here.
    EXPECT_EQ (ktr::getBridgeScriptText(), "\n<script>\n" + source.loadFileAsString() + "\n</script>\n");
}

TEST (BridgeScriptText, CannotEndItsScriptElementEarly)
{
    // The HTML parser ends a script element at the first "</script" whatever the JavaScript
    // around it means, and "<!--" switches it into an escaped state: either would cut the bridge.
    const auto text = ktr::getBridgeScriptText();

    EXPECT_EQ (text.indexOfIgnoreCase ("</script"), text.lastIndexOfIgnoreCase ("</script"));
    EXPECT_EQ (text.indexOfIgnoreCase ("<script"), text.lastIndexOfIgnoreCase ("<script"));
    EXPECT_FALSE (text.contains ("<!--"));
}
} // namespace
