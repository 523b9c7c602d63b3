#include "app/desktop/MainComponent.h"

#include "app/web/UserFolders.h"

namespace ktr
{
MainComponent::MainComponent (HostFolders hostFolders)
    : folders (std::move (hostFolders)),
      router (work, &dialogs, [this] { return folders.findAssetsRoot(); })
{
    NativeHooks hooks;
    hooks.onArmed = [this]
    {
        if (telemetry != nullptr)
            telemetry->setArmed (true);
    };

    studioEngine = std::make_unique<StudioEngine>();
    studioWiring = installStudioEngine (*studioEngine, router, hooks, folders);
    dawWiring = installDawEngine (*studioEngine, router, folders);

    nativeFunctions = makeNativeFunctions (router, std::move (hooks));

    webRoot = folders.findWebRoot();
    buildWebView();

    telemetry = std::make_unique<PageTelemetry> (
        PageTelemetry::readersOf ([this] { return studioEngine.get(); },
                                  [this] { return dawWiring != nullptr ? dawWiring->getEngine().get() : nullptr; }),
        PageTelemetry::Emitter { [this] { return webView != nullptr; },
                                 [this] (const juce::String& id, const juce::var& payload) { emitEventIfBrowserIsVisible (id, payload); } });
    startTimer (33);
    setSize (1180, 860);
}

MainComponent::~MainComponent()
{
    work.markShuttingDown();
    stopTimer();

    // A live-pads export would hold the drain below for as long as it renders: it stops at its
    // next block and removes its partial file.
    studioEngine->closeExports();
    work.drainAndWait (20000);
    webView = nullptr;

    // The DAW engine leaves the studio engine and the device before the studio engine goes; a
    // worker that still holds it may destroy it later without touching either.
    if (dawWiring != nullptr)
        dawWiring->shutdown (router);
    dawWiring = nullptr;

    // Nothing may reach the studio engine once it is gone: the router forgets it first.
    studioWiring = nullptr;
    router.setStudioDispatcher ({});
    router.setEngineLoadJob ({});
    studioEngine = nullptr;
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
}

void MainComponent::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
}

void MainComponent::buildWebView()
{
    webView = nullptr;
    webView = createWebViewHost ({ getWebViewDataDirectory() });

    if (webView == nullptr)
        return;

    webView->setResourceProvider ([this] (const juce::String& path) -> std::optional<WebViewHost::Resource>
    {
        auto resource = provideResource (path);

        if (! resource.has_value())
            return std::nullopt;

        return WebViewHost::Resource { std::move (resource->data), std::move (resource->mimeType) };
    });

    for (const auto& function : nativeFunctions)
        webView->registerNativeFunction (function.name, function.handler);

    addAndMakeVisible (*webView);
    resized();
    webView->goToResourceRoot();
}

std::optional<WebResource> MainComponent::provideResource (const juce::String& requestPath) const
{
    const WebResourceProvider provider (webRoot, folders.executableFolder, [this]
    {
        return buildPageInjection (folders.findAssetsRoot(), getUserDataDirectory());
    });

    return provider (requestPath);
}

void MainComponent::emitEventIfBrowserIsVisible (const juce::String& eventId, const juce::var& payload)
{
    if (webView != nullptr)
        webView->emitEventIfBrowserIsVisible (eventId, payload);
}

void MainComponent::timerCallback()
{
    if (telemetry != nullptr)
        telemetry->tick();
}
} // namespace ktr
