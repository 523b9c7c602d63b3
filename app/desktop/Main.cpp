/*
 * Starts the desktop application and owns its single window. The window owns the content
 * component, so releasing mainWindow in shutdown() tears down the whole host. The close button
 * only requests a quit, and the window lives on until shutdown() runs.
 */
#include "app/desktop/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ktr
{
class KTRDesktopApplication final : public juce::JUCEApplication
{
public:
    KTRDesktopApplication() = default;

    const juce::String getApplicationName() override { return "Kestrune"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }

    void initialise (const juce::String&) override
    {
        auto window = std::make_unique<MainWindow> (getApplicationName());
        auto content = std::make_unique<MainComponent> (HostFolders::forRunningProgram());

        // The window takes ownership, hence release(). The true flag sizes the window to the
        // content, and the centring below reads that size back.
        window->setContentOwned (content.release(), true);
        window->setResizable (true, true);
        window->centreWithSize (window->getWidth(), window->getHeight());
        window->setVisible (true);
        window->setFullScreen (true);
        mainWindow = std::move (window);
    }

    // Done here and not left to the destructor, so that the components go while JUCE is still
    // running.
    void shutdown() override { mainWindow = nullptr; }

    class MainWindow final : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& title)
            : juce::DocumentWindow (title, juce::Colour (MainComponent::backgroundColour),
                                    juce::DocumentWindow::allButtons, true)
        {
            setUsingNativeTitleBar (true);
        }

        void closeButtonPressed() override
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};
} // namespace ktr

START_JUCE_APPLICATION (ktr::KTRDesktopApplication)
