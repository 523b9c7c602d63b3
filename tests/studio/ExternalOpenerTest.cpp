#include "studio/ExternalAddress.h"

#include "tests/support/JucePrinters.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

// The desktop's opener gets the address as a single argument with no shell in between: what
// would be a command substitution in a shell reaches the opener as plain text.

namespace ktr
{
namespace
{
TEST (ExternalOpener, PassesTheAddressAsOneArgumentWithoutAShell)
{
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());

    const auto record = folder.getChildFile ("argv.txt");
    const auto marker = folder.getChildFile ("ran");
    const auto opener = folder.getChildFile ("fake-opener");

    // Writes each argument on its own line; the address below would create `marker` if any
    // shell expanded it.
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                                         + record.getFullPathName() + ".tmp\"\nmv \"" + record.getFullPathName()
                                         + ".tmp\" \"" + record.getFullPathName() + "\"\n",
                                         false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));

    const auto address = checkExternalAddress ("https://example.com/$(touch$IFS" + marker.getFullPathName() + ")");
    ASSERT_TRUE (address.isNotEmpty());

    ASSERT_TRUE (launchExternalAddress (address, opener.getFullPathName().toRawUTF8()));
    ASSERT_TRUE (test::pumpUntil ([&] { return record.existsAsFile(); }, 20000)) << "the opener never ran";

    EXPECT_EQ (record.loadFileAsString(), address + "\n");
    EXPECT_FALSE (marker.exists());

    folder.deleteRecursively();
}

TEST (ExternalOpener, ReportsAnOpenerThatCannotStart)
{
    EXPECT_FALSE (launchExternalAddress ("https://example.com", "/nonexistent/kestrune-opener"));
    EXPECT_FALSE (launchExternalAddress ({}, "/bin/true"));
}
} // namespace
} // namespace ktr
