#include "app/desktop/MainComponent.h"

namespace ktr
{
MainComponent::MainComponent (HostFolders hostFolders)
    : folders (std::move (hostFolders)),
      router (work, &dialogs, [this] { return folders.findAssetsRoot(); })
{
    NativeHooks hooks;
    hooks.onArmed = [this] { armed = true; };
    nativeFunctions = makeNativeFunctions (router, std::move (hooks));

    webRoot = folders.findWebRoot();
    buildWebView();
    startTimer (33);
    setSize (1180, 860);
}

MainComponent::~MainComponent()
{
    work.markShuttingDown();
    stopTimer();
    work.drainAndWait (20000);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
}

void MainComponent::resized()
{
}

void MainComponent::buildWebView()
{
}

void MainComponent::timerCallback()
{
}
} // namespace ktr
