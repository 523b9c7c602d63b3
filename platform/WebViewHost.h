#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace ktr
{
/** An embedded web view, reduced to the four operations the host uses: answering resource
    requests under the resource root, registering native functions with completions, delivering
    events to the page, and navigating to the resource root. Any back end that offers them can
    stand behind this interface (the Linux one is WebKitGTK).

    What every back end guarantees:
      - the view never navigates away from the resource root: any other address is refused
        (opening outside addresses is a command's job, not the view's); and native messages are
        accepted only from pages under the root;
      - resource requests and native calls reach the host on the message thread;
      - a completion answers its call at most once. It may be called late and from any thread:
        the answer is delivered on the message thread, in the order the completions were called,
        and is dropped when the view has been destroyed or the page that made the call has been
        replaced by another load since;
      - while the view is not showing (hidden, or its window minimised) the page is replaced by a
        blank one, and it loads again from the resource root (the address it was at) when the
        view shows again; events are delivered only while the view is showing.

    Threads: every member is called on the message thread. */
class WebViewHost : public juce::Component
{
public:
    struct Resource
    {
        juce::MemoryBlock data;
        juce::String mimeType;
    };

    /** Called for every request under the resource root with its path (a leading "/" and a
        query part may be present); none answers "not found". */
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;

    using Completion = std::function<void (juce::var result)>;
    using NativeFunction = std::function<void (const juce::Array<juce::var>& args, Completion done)>;

    ~WebViewHost() override = default;

    /** Answers the page's requests under the resource root from now on. */
    virtual void setResourceProvider (ResourceProvider provider) = 0;

    /** Makes a function callable from the page by name. Pages loaded from now on list it in
        window.__JUCE__.initialisationData; register every function before navigating. */
    virtual void registerNativeFunction (const juce::String& name, NativeFunction function) = 0;

    /** Delivers an event to the page's listeners of eventId, the payload as its JSON value;
        dropped while the view is not showing or holds no page of the resource root. */
    virtual void emitEventIfBrowserIsVisible (const juce::String& eventId, const juce::var& payload) = 0;

    /** Loads the resource root's page (its index); while the view is not showing, the load
        happens when it shows. */
    virtual void goToResourceRoot() = 0;
};

/** Settings of the back end, fixed when the view is made. */
struct WebViewSettings
{
    /** The view's own storage and caches; private to the user (never the shared temp folder). */
    juce::File dataFolder;
};

/** The platform's web view, or none when it cannot run here (for example without a display).
    Call on the message thread. */
std::unique_ptr<WebViewHost> createWebViewHost (const WebViewSettings& settings);
} // namespace ktr
