/*
 * Builds the scripts that connect the page to native code and reads the messages that come back.
 * buildRuntimeScript() installs window.__JUCE__, whose emitEvent posts a JSON text with an eventId
 * and a payload. parsePageEvent() reads that text, and parseInvocation() then picks out native
 * function calls. In the other direction, buildEventDelivery() produces a script that hands a
 * payload to the page's listeners, and makeCompletionPayload() shapes the answer to a call. The
 * address helpers decide what belongs to the resource root.
 */
#include "platform/PageRuntime.h"

#include "platform/PageJson.h"

namespace ktr::page
{
namespace
{
// Drops the last character unconditionally, so resourceRoot has to end with its slash.
juce::String rootWithoutSlash()
{
    return juce::String (resourceRoot).dropLastCharacters (1);
}

// Kept small and dependency-free: it runs before anything of the page, in every page under the
// resource root. Listener errors are reported on the console and never stop the others.
const char* const runtimeTemplate = R"js((function () {
  'use strict';
  if (String(location.href).indexOf(@ROOT@) !== 0) return;
  if (window.__JUCE__ && window.__JUCE__.backend) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers ? handlers[@CHANNEL@] : undefined;
  var listeners = new Map();
  var nextToken = 0;
  var backend = {
    addEventListener: function (eventId, fn) {
      if (typeof fn !== 'function') return undefined;
      var key = String(eventId);
      if (!listeners.has(key)) listeners.set(key, new Map());
      var token = nextToken++;
      listeners.get(key).set(token, fn);
      return [key, token];
    },
    removeEventListener: function (tokenOrEventId, fn) {
      if (Array.isArray(tokenOrEventId)) {
        var byToken = listeners.get(String(tokenOrEventId[0]));
        if (byToken) byToken.delete(tokenOrEventId[1]);
        return;
      }
      var forEvent = listeners.get(String(tokenOrEventId));
      if (!forEvent) return;
      forEvent.forEach(function (listener, token) { if (listener === fn) forEvent.delete(token); });
    },
    emitEvent: function (eventId, payload) {
      if (!channel) return;
      channel.postMessage(JSON.stringify({ eventId: String(eventId),
                                           payload: payload === undefined ? null : payload }));
    },
    emitByBackend: function (eventId, payloadJson) {
      var forEvent = listeners.get(String(eventId));
      if (!forEvent || forEvent.size === 0) return;
      var payload;
      try { payload = JSON.parse(payloadJson); } catch (e) { console.error(e); return; }
      Array.from(forEvent.values()).forEach(function (listener) {
        try { listener(payload); } catch (e) { console.error(e); }
      });
    }
  };
  window.__JUCE__ = {
    backend: backend,
    initialisationData: { __juce__functions: @FUNCTIONS@ }
  };
})();
)js";
} // namespace

// The slash at the end of the root keeps out a longer host name that merely begins the same way.
// The root without its slash is accepted only as the whole address.
bool isUnderResourceRoot (const juce::String& address)
{
    return address.startsWith (resourceRoot) || address == rootWithoutSlash();
}

// Gives an empty text for an address outside the root, and otherwise a path starting with "/". The
// root followed by "a.html#top" gives "/a.html"; a query stays in the path.
juce::String requestPathOf (const juce::String& address)
{
    if (! isUnderResourceRoot (address))
        return {};

    // Cutting by the length without the slash leaves that slash as the first character of the
    // path.
    auto path = address.substring (rootWithoutSlash().length());

    if (const auto fragment = path.indexOfChar ('#'); fragment >= 0)
        path = path.substring (0, fragment);

    return path.isEmpty() ? juce::String ("/") : path;
}

juce::String buildRuntimeScript (const juce::StringArray& nativeFunctionNames)
{
    juce::Array<juce::var> names;

    for (const auto& name : nativeFunctionNames)
        names.add (name);

    // The quoted texts bring their own quotes, so the template's placeholders stand bare. The
    // function names go in last, so a placeholder-like text inside a name is not replaced.
    return juce::String (runtimeTemplate)
        .replace ("@ROOT@", quoteForJavascript (resourceRoot))
        .replace ("@CHANNEL@", quoteForJavascript (messageChannel))
        .replace ("@FUNCTIONS@", toPageJson (names));
}

juce::String buildEventDelivery (const juce::String& eventId, const juce::var& payload)
{
    // The payload is encoded twice: once as JSON, then as a string literal that emitByBackend
    // passes to JSON.parse. An object {"a":1} travels as "{\"a\":1}". The leading test makes the
    // script do nothing in a page where the runtime was not installed.
    return "window.__JUCE__&&window.__JUCE__.backend.emitByBackend(" + quoteForJavascript (eventId) + ","
         + quoteForJavascript (toPageJson (payload)) + ");";
}

std::optional<PageEvent> parsePageEvent (const juce::String& messageText)
{
    juce::var message;

    if (juce::JSON::parse (messageText, message).failed())
        return std::nullopt;

    auto* object = message.getDynamicObject();

    if (object == nullptr || ! object->getProperty ("eventId").isString())
        return std::nullopt;

    // A missing payload arrives as a void value and does not reject the event.
    return PageEvent { object->getProperty ("eventId").toString(), object->getProperty ("payload") };
}

// An empty result means the event is not a well-formed native call; the name must be a string,
// while resultId and params may be absent.
std::optional<Invocation> parseInvocation (const PageEvent& event)
{
    if (event.eventId != "__juce__invoke")
        return std::nullopt;

    auto* object = event.payload.getDynamicObject();

    if (object == nullptr || ! object->getProperty ("name").isString())
        return std::nullopt;

    Invocation invocation;
    invocation.name = object->getProperty ("name").toString();
    // Kept as the var the page sent, so the promiseId in the answer can match it without a
    // conversion.
    invocation.resultId = object->getProperty ("resultId");

    if (auto* params = object->getProperty ("params").getArray())
        invocation.params = *params;

    return invocation;
}

juce::var makeCompletionPayload (const juce::var& resultId, const juce::var& result)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("promiseId", resultId);
    object->setProperty ("result", result);
    // The returned var takes a counted reference to the new object, which is what later frees it.
    return juce::var (object);
}
} // namespace ktr::page
