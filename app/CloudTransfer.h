#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** The page's cloud transfers: a local file sent as the body of an HTTP request, or the body of
    an HTTP response stored in a local file. The page supplies the address, the bearer token and
    the method with every call; nothing of them is kept or logged.

    Only https addresses are taken, and http to this machine's loopback addresses, so the token
    never crosses a network in the clear; a token or method with a control character (which
    would add header lines or rewrite the request) is refused. Both refusals happen before any
    connection. Only a 2xx status counts as success.

    Blocking; runs on the router's detached transfer threads (never on the message thread).
    Stateless, so several transfers may run at once. */
struct TransferOutcome
{
    bool ok = false;
    juce::String error; ///< the message for the page when ok is false
};

/** Sends the whole file (read into memory) with "Authorization: Bearer <token>" and
    "Content-Type: application/octet-stream"; an empty method leaves the default (POST). */
TransferOutcome uploadFile (const juce::String& address, const juce::File& source,
                            const juce::String& token, const juce::String& method);

/** Streams the response body into a temporary file beside target (its folder created when
    missing), which replaces target only after a 2xx status, a body that ended without error
    and with the announced length, and a clean flush to the disk. Otherwise target stays as it
    was. */
TransferOutcome downloadFile (const juce::String& address, const juce::File& target, const juce::String& token);

/** https with a host, or http to "localhost", 127.x.x.x or [::1]; no control characters. */
bool isAllowedTransferAddress (const juce::String& address);
} // namespace ktr
