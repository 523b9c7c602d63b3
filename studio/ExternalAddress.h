#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** Checks an address from the page before the desktop's opener sees it.

    Only http and https addresses with a host, and mailto addresses, are accepted; a bare
    "name@host" text becomes a mailto address (as the framework's browser launcher does).
    Characters outside ASCII are percent-encoded as UTF-8; any other character that cannot
    stand in an address (blanks, controls, quotes, backslashes, angle brackets, braces, ...)
    refuses the text. Returns the address to open, or an empty text when refused. */
juce::String checkExternalAddress (const juce::String& pageText);

/** Starts the desktop's opener ("xdg-open", looked up in PATH, or the program named) with the address as its single argument: no shell
    is involved, so nothing in the text is ever run as a command. Returns false when the opener
    could not be started. The child is reaped on a small thread that touches nothing else. */
bool launchExternalAddress (const juce::String& checkedAddress, const char* opener = "xdg-open");
} // namespace ktr
