#pragma once

#include "app/BackgroundWork.h"
#include "app/CommandRouter.h"
#include "app/HostFolders.h"
#include "app/NativeFunctions.h"
#include "app/PageTelemetry.h"
#include "app/desktop/DawHostWiring.h"
#include "app/desktop/NativeFileDialogs.h"
#include "app/desktop/StudioHostWiring.h"
#include "app/web/WebResourceProvider.h"
#include "platform/WebViewHost.h"
#include "studio/StudioEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ktr
{
/** The main window's only content: owner of the engines, the web view, the job pool and the
    state the telemetry timer keeps.

    Threads: everything here runs on the message thread. Other threads see only the alive flag
    (inside BackgroundWork) and what the router hands them.

    Destruction order: the alive flag turns false, the timer stops, the job pool is emptied and
    every piece of work that uses the studio engine is waited for, the web view goes, then the
    DAW engine is detached and released, then the studio engine is destroyed. */
class MainComponent final : public juce::Component,
                            private juce::Timer
{
public:
    explicit MainComponent (HostFolders folders);
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    CommandRouter& getRouter() { return router; }
    const std::vector<NativeFunction>& getNativeFunctions() const { return nativeFunctions; }
    const juce::String& getWebRoot() const { return webRoot; }

    /** The answer to one request of the page under the resource root (the web view's resource
        provider): files from the web root with the bootstrap and bridge scripts injected into
        HTML pages, or the missing-interface page when there is no web root. */
    std::optional<WebResource> provideResource (const juce::String& requestPath) const;

    /** Sends an event to the page, the payload as its JSON value; dropped while the web view is
        absent or not showing. */
    void emitEventIfBrowserIsVisible (const juce::String& eventId, const juce::var& payload);

    static constexpr juce::uint32 backgroundColour = 0xff0d0d14;

private:
    void timerCallback() override;
    void buildWebView();

    HostFolders folders;
    BackgroundWork work;
    NativeFileDialogs dialogs;
    CommandRouter router;
    std::unique_ptr<StudioEngine> studioEngine;
    std::unique_ptr<StudioHostWiring> studioWiring;
    std::unique_ptr<DawHostWiring> dawWiring; ///< holds the host's share of the DAW engine
    std::vector<NativeFunction> nativeFunctions;

    juce::String webRoot;
    std::unique_ptr<WebViewHost> webView; ///< absent when the platform has none (no display)

    std::unique_ptr<PageTelemetry> telemetry; ///< the timer's page events and their state

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
} // namespace ktr
