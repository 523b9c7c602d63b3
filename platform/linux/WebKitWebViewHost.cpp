#include "platform/WebViewHost.h"

#include "platform/PageRuntime.h"
#include "platform/linux/GlibMainContextPump.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>

namespace ktr
{
namespace
{
/** GTK once per process, on the message thread, kept to X11 (the view is embedded in JUCE's
    X11 window) and without touching the process locale, which stays "C" for JUCE and the
    engines' number formatting. False when there is no display. */
bool initialiseGtkOnce()
{
    static const bool ready = []
    {
        gdk_set_allowed_backends ("x11");
        gtk_disable_setlocale();

        if (gtk_init_check (nullptr, nullptr) == FALSE)
            return false;

        // A GtkPlug exists only on X11 (GDK_BACKEND could have asked for another back end).
        auto* display = gdk_display_get_default();
        return display != nullptr && GDK_IS_X11_DISPLAY (display);
    }();

    return ready;
}

void logWebView (const juce::String& text)
{
    juce::Logger::writeToLog ("[KTR_WebView] " + text);
}

/** An address without its query and fragment, for the log: queries may carry tokens. */
juce::String withoutQuery (const juce::String& address)
{
    return address.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
}

/** What GLib callbacks and native-call completions reach. The host owns it; completions hold
    it weakly (they may be called after the host is gone), and once the host is destroyed its
    view is null, so a late callback does nothing. Touched only on the message thread. */
struct PageState : public std::enable_shared_from_this<PageState>
{
    WebKitWebView* view = nullptr;
    int loadGeneration = 0; ///< grows when a new document is committed
    WebViewHost::ResourceProvider provider;
    std::map<juce::String, WebViewHost::NativeFunction> functions;

    bool holdsRootPage() const
    {
        if (view == nullptr)
            return false;

        const auto* address = webkit_web_view_get_uri (view);
        return address != nullptr && page::isUnderResourceRoot (juce::String::fromUTF8 (address));
    }

    void evaluate (const juce::String& script) const
    {
        if (view != nullptr)
            webkit_web_view_evaluate_javascript (view, script.toRawUTF8(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
    }

    void deliverEvent (const juce::String& eventId, const juce::var& payload) const
    {
        evaluate (page::buildEventDelivery (eventId, payload));
    }

    void complete (int generation, const juce::var& resultId, const juce::var& result) const
    {
        if (generation == loadGeneration && holdsRootPage())
            deliverEvent ("__juce__complete", page::makeCompletionPayload (resultId, result));
    }

    /** The completion of one call: answers at most once, from any thread, and only the page
        that made the call. */
    WebViewHost::Completion makeCompletion (const juce::var& resultId)
    {
        auto answered = std::make_shared<std::atomic<bool>> (false);
        std::weak_ptr<PageState> weak = weak_from_this();
        const auto generation = loadGeneration;

        return [weak, generation, resultId, answered] (juce::var result)
        {
            if (answered->exchange (true))
                return;

            auto deliver = [weak, generation, resultId, result = std::move (result)]
            {
                if (auto state = weak.lock())
                    state->complete (generation, resultId, result);
            };

            if (juce::MessageManager::existsAndIsCurrentThread())
                deliver();
            else
                juce::MessageManager::callAsync (std::move (deliver));
        };
    }

    void handleMessage (const juce::String& text)
    {
        const auto event = page::parsePageEvent (text);

        if (! event.has_value())
            return;

        const auto invocation = page::parseInvocation (*event);

        if (! invocation.has_value())
            return;

        auto done = makeCompletion (invocation->resultId);
        const auto found = functions.find (invocation->name);

        // A name the host never registered is answered at once, so the page's call never hangs.
        if (found == functions.end() || ! found->second)
        {
            done (juce::var());
            return;
        }

        auto function = found->second; // the call may register or remove functions
        function (invocation->params, std::move (done));
    }
};

/** Which view a resource request belongs to: the URI scheme is registered once per context. */
std::map<WebKitWebView*, std::weak_ptr<PageState>>& viewRegistry()
{
    static std::map<WebKitWebView*, std::weak_ptr<PageState>> registry;
    return registry;
}

void finishRequest (WebKitURISchemeRequest* request, std::optional<WebViewHost::Resource> resource)
{
    GInputStream* stream = nullptr;
    gint64 length = 0;

    if (resource.has_value() && resource->data.getSize() > 0)
    {
        // The stream reads the answer's own bytes (no copy) and frees them when it is done.
        auto* owned = new juce::MemoryBlock (std::move (resource->data));
        length = (gint64) owned->getSize();
        auto* bytes = g_bytes_new_with_free_func (owned->getData(), owned->getSize(),
                                                  [] (gpointer block) { delete static_cast<juce::MemoryBlock*> (block); },
                                                  owned);
        stream = g_memory_input_stream_new_from_bytes (bytes);
        g_bytes_unref (bytes);
    }
    else
    {
        stream = g_memory_input_stream_new();
    }

    auto* response = webkit_uri_scheme_response_new (stream, length);

    // Every answer is built anew (the page's HTML carries a fresh bootstrap): nothing is cached.
    auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append (headers, "Cache-Control", "no-store");

    if (resource.has_value())
    {
        const auto mimeType = resource->mimeType.isNotEmpty() ? resource->mimeType : juce::String ("application/octet-stream");
        webkit_uri_scheme_response_set_status (response, 200, "OK");
        webkit_uri_scheme_response_set_content_type (response, mimeType.toRawUTF8());
        soup_message_headers_append (headers, "Content-Type", mimeType.toRawUTF8());
    }
    else
    {
        webkit_uri_scheme_response_set_status (response, 404, "Not Found");
        webkit_uri_scheme_response_set_content_type (response, "text/plain");
    }

    webkit_uri_scheme_response_set_http_headers (response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);
}

void onResourceRequest (WebKitURISchemeRequest* request, gpointer)
{
    const auto address = juce::String::fromUTF8 (webkit_uri_scheme_request_get_uri (request));
    std::optional<WebViewHost::Resource> resource;

    if (auto* view = webkit_uri_scheme_request_get_web_view (request))
    {
        const auto found = viewRegistry().find (view);

        if (found != viewRegistry().end())
            if (auto state = found->second.lock())
                if (state->provider && page::isUnderResourceRoot (address))
                    resource = state->provider (page::requestPathOf (address));
    }

    finishRequest (request, std::move (resource));
}

/** One context per data folder, for the life of the process: it owns the network process and
    the storage in that folder, and the resource root's scheme. */
WebKitWebContext* contextFor (const juce::File& dataFolder)
{
    static std::map<juce::String, WebKitWebContext*> contexts;
    const auto key = dataFolder.getFullPathName();

    if (auto found = contexts.find (key); found != contexts.end())
        return found->second;

    const auto dataPath = dataFolder.getChildFile ("data").getFullPathName();
    const auto cachePath = dataFolder.getChildFile ("cache").getFullPathName();
    auto* manager = webkit_website_data_manager_new ("base-data-directory", dataPath.toRawUTF8(),
                                                     "base-cache-directory", cachePath.toRawUTF8(),
                                                     nullptr);
    auto* context = webkit_web_context_new_with_website_data_manager (manager);
    g_object_unref (manager);

    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme (context, page::scheme, onResourceRequest, nullptr, nullptr);

    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, page::scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, page::scheme);

    contexts[key] = context;
    return context;
}

bool isInternalAddress (const juce::String& address)
{
    return address == "about:blank" || address == "about:srcdoc";
}

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;

    auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const auto address = juce::String::fromUTF8 (webkit_uri_request_get_uri (webkit_navigation_action_get_request (action)));

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
        && (page::isUnderResourceRoot (address) || isInternalAddress (address)))
    {
        webkit_policy_decision_use (decision);
        return TRUE;
    }

    logWebView (juce::String::fromUTF8 ("⚠️ endereco fora da interface recusado: ") + withoutQuery (address));
    webkit_policy_decision_ignore (decision);
    return TRUE;
}

void onLoadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer user)
{
    if (event == WEBKIT_LOAD_COMMITTED)
        ++static_cast<PageState*> (user)->loadGeneration;
}

void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer user)
{
    auto* state = static_cast<PageState*> (user);

    // Native messages are taken only from pages of the resource root.
    if (! state->holdsRootPage())
        return;

    auto* value = webkit_javascript_result_get_js_value (message);

    if (value == nullptr || ! jsc_value_is_string (value))
        return;

    auto* text = jsc_value_to_string (value);
    const auto messageText = juce::String::fromUTF8 (text);
    g_free (text);

    // Keeps the state alive through a call that destroys the host.
    auto keepAlive = state->shared_from_this();
    state->handleMessage (messageText);
}

/** The WebKitGTK back end: a WebKitWebView in a GtkPlug, embedded into the JUCE window through
    juce::XEmbedComponent; GLib's main context runs on the message thread (GlibMainContextPump).
    The page is served under the custom scheme of the resource root, and the runtime script and
    the script message channel carry the native calls and events.

    Threads: message thread only, like GTK itself; completions hop there on their own. */
class WebKitWebViewHost final : public WebViewHost,
                                private juce::Timer
{
public:
    explicit WebKitWebViewHost (const WebViewSettings& settings)
        : pump (GlibMainContextPump::acquire())
    {
        setOpaque (true);

        contentManager = webkit_user_content_manager_new();
        g_signal_connect (contentManager, (juce::String ("script-message-received::") + page::messageChannel).toRawUTF8(),
                          G_CALLBACK (onScriptMessage), state.get());
        webkit_user_content_manager_register_script_message_handler (contentManager, page::messageChannel);

        view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                              "web-context", contextFor (settings.dataFolder),
                                              "user-content-manager", contentManager,
                                              nullptr));
        state->view = view;
        viewRegistry()[view] = state;

        auto* viewSettings = webkit_web_view_get_settings (view);
        webkit_settings_set_javascript_can_open_windows_automatically (viewSettings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls (viewSettings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls (viewSettings, FALSE);
        webkit_settings_set_enable_developer_extras (viewSettings, FALSE);
        webkit_settings_set_enable_write_console_messages_to_stdout (
            viewSettings, juce::SystemStats::getEnvironmentVariable ("KTR_WEB_CONSOLE", {}) == "1");

        GdkRGBA background { 0x0d / 255.0, 0x0d / 255.0, 0x14 / 255.0, 1.0 };
        webkit_web_view_set_background_color (view, &background);

        g_signal_connect (view, "decide-policy", G_CALLBACK (onDecidePolicy), state.get());
        g_signal_connect (view, "load-changed", G_CALLBACK (onLoadChanged), state.get());
        g_signal_connect (view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), this);

        rebuildRuntime();

        plug = gtk_plug_new (0);
        gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
        gtk_widget_realize (plug);

        embed = std::make_unique<juce::XEmbedComponent> ((unsigned long) gtk_plug_get_id (GTK_PLUG (plug)), true, false);
        addAndMakeVisible (*embed);
        gtk_widget_show_all (plug);

        startTimer (visibilityCheckMs);
    }

    ~WebKitWebViewHost() override
    {
        stopTimer();

        viewRegistry().erase (view);
        state->view = nullptr;
        g_signal_handlers_disconnect_by_data (contentManager, state.get());
        g_signal_handlers_disconnect_by_data (view, state.get());
        g_signal_handlers_disconnect_by_data (view, this);
        webkit_user_content_manager_unregister_script_message_handler (contentManager, page::messageChannel);

        // JUCE's embedding component may still have a resize of the client queued as a posted
        // message: while the message loop runs it is deleted behind those, once the client is
        // gone. When the loop is ending, those messages never run and it goes at once.
        embed->removeClient();
        removeChildComponent (embed.get());

        if (juce::MessageManager::getInstance()->hasStopMessageBeenSent())
            embed = nullptr;
        else
            juce::MessageManager::callAsync ([retired = std::shared_ptr<juce::XEmbedComponent> (embed.release())] {});

        gtk_widget_destroy (plug); // and with it the view
        g_object_unref (contentManager);
    }

    void setResourceProvider (ResourceProvider provider) override
    {
        state->provider = std::move (provider);
    }

    void registerNativeFunction (const juce::String& name, NativeFunction function) override
    {
        if (state->functions.count (name) == 0)
            functionNames.add (name);

        state->functions[name] = std::move (function);
        rebuildRuntime();
    }

    void emitEventIfBrowserIsVisible (const juce::String& eventId, const juce::var& payload) override
    {
        if (isShowing() && ! blankWhileHidden && state->holdsRootPage())
            state->deliverEvent (eventId, payload);
    }

    void goToResourceRoot() override
    {
        wantedAddress = page::resourceRoot;
        pendingLoad = true;
        updateVisibility();

        if (showing && pendingLoad)
            loadWantedAddress();
    }

    void resized() override
    {
        embed->setBounds (getLocalBounds());
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff0d0d14));
    }

    void visibilityChanged() override { updateVisibility(); }
    void parentHierarchyChanged() override { updateVisibility(); }

private:
    static constexpr int visibilityCheckMs = 200;

    void timerCallback() override { updateVisibility(); }

    /** Blanks the page while the view is not showing and brings it back when it shows again. */
    void updateVisibility()
    {
        const auto nowShowing = isShowing();

        if (nowShowing == showing)
            return;

        showing = nowShowing;

        if (showing)
        {
            if (pendingLoad)
                loadWantedAddress();

            return;
        }

        if (state->holdsRootPage())
        {
            wantedAddress = juce::String::fromUTF8 (webkit_web_view_get_uri (view));
            pendingLoad = true;
        }

        if (pendingLoad)
        {
            blankWhileHidden = true;
            webkit_web_view_load_uri (view, "about:blank");
        }
    }

    void loadWantedAddress()
    {
        pendingLoad = false;
        blankWhileHidden = false;

        if (wantedAddress.isNotEmpty())
            webkit_web_view_load_uri (view, wantedAddress.toRawUTF8());
    }

    void rebuildRuntime()
    {
        webkit_user_content_manager_remove_all_scripts (contentManager);
        auto* script = webkit_user_script_new (page::buildRuntimeScript (functionNames).toRawUTF8(),
                                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               nullptr, nullptr);
        webkit_user_content_manager_add_script (contentManager, script);
        webkit_user_script_unref (script);
    }

    /** A crashed page process leaves an empty view: the page is loaded again, a few times. */
    static void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer user)
    {
        auto* host = static_cast<WebKitWebViewHost*> (user);
        logWebView (juce::String::fromUTF8 ("❌ o processo da pagina terminou"));

        if (++host->crashes <= maxReloadsAfterCrash && host->showing && ! host->pendingLoad)
            webkit_web_view_load_uri (host->view, host->wantedAddress.toRawUTF8());
    }

    static constexpr int maxReloadsAfterCrash = 3;

    std::shared_ptr<GlibMainContextPump> pump;
    std::shared_ptr<PageState> state = std::make_shared<PageState>();
    juce::StringArray functionNames;

    WebKitUserContentManager* contentManager = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* plug = nullptr;
    std::unique_ptr<juce::XEmbedComponent> embed;

    juce::String wantedAddress;
    bool pendingLoad = false;
    bool showing = false;
    bool blankWhileHidden = false;
    int crashes = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebKitWebViewHost)
};
} // namespace

std::unique_ptr<WebViewHost> createWebViewHost (const WebViewSettings& settings)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! initialiseGtkOnce())
    {
        logWebView (juce::String::fromUTF8 ("❌ sem display para a interface (GTK nao iniciou)"));
        return nullptr;
    }

    return std::make_unique<WebKitWebViewHost> (settings);
}
} // namespace ktr
