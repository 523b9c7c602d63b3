#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace ktr
{
/** The page side of the native bridge, shared by every web view back end, and the addresses
    under which the page is served.

    The page is served under one resource root, a fixed address whose requests all go to the
    resource provider. The runtime, injected at document start in pages under that root (and
    nowhere else), defines window.__JUCE__:
      - backend.addEventListener (eventId, fn) -> token; removeEventListener (token), or
        removeEventListener (eventId, fn);
      - backend.emitEvent (eventId, payload): sends the event to the native side;
      - backend.emitByBackend (eventId, payloadJson): what the native side evaluates to deliver
        an event; the JSON text is parsed once and every listener of the event gets the value;
      - initialisationData.__juce__functions: the names of the native functions.
    A native call is the event "__juce__invoke" with { name, params, resultId }; its answer is the
    event "__juce__complete" with { promiseId, result } (a void result arrives as null). */
namespace page
{
/** Scheme and authority of the resource root; the root itself is "kestrune://app/". */
constexpr const char* scheme = "kestrune";
constexpr const char* resourceRoot = "kestrune://app/";

/** Name of the script message channel the runtime posts its events through. */
constexpr const char* messageChannel = "ktrBackend";

/** True when the address lies under the resource root (its scheme and authority exactly,
    any path). Nothing else may be navigated to, nor send native messages. */
bool isUnderResourceRoot (const juce::String& address);

/** The request path of an address under the resource root: the path from its "/" on, with the
    query kept and the fragment dropped ("kestrune://app/a.js?v=1#x" -> "/a.js?v=1"). Empty for
    an address outside the root. */
juce::String requestPathOf (const juce::String& address);

/** The runtime script for a page offering these native functions. */
juce::String buildRuntimeScript (const juce::StringArray& nativeFunctionNames);

/** The script that delivers one event to the page's listeners. */
juce::String buildEventDelivery (const juce::String& eventId, const juce::var& payload);

/** A native call as the page sent it. */
struct Invocation
{
    juce::String name;
    juce::Array<juce::var> params;
    juce::var resultId;
};

/** One message of the runtime: { eventId, payload }. */
struct PageEvent
{
    juce::String eventId;
    juce::var payload;
};

/** Parses a message text of the runtime; none for anything malformed. */
std::optional<PageEvent> parsePageEvent (const juce::String& messageText);

/** The native call in an "__juce__invoke" event; none when the event is another one or has no
    name text. Params that are not an array count as none. */
std::optional<Invocation> parseInvocation (const PageEvent& event);

/** The payload of "__juce__complete" for one answer. */
juce::var makeCompletionPayload (const juce::var& resultId, const juce::var& result);
} // namespace page
} // namespace ktr
