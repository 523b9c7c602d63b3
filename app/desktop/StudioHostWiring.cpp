/*
 * Connects one studio engine to the host in a single call on the message thread. The device is
 * opened first and its status text kept, then the assets root is set, then the router and the
 * hooks receive lambdas that forward to the engine. These lambdas capture the engine by reference,
 * so none may run after the engine is gone. The returned object owns nothing but an optional
 * reporter, which polls the engine on a timer and goes through the same command function as the
 * router.
 */
#include "app/desktop/StudioHostWiring.h"

#include "app/CommandRouter.h"
#include "app/HostFolders.h"
#include "app/NativeFunctions.h"
#include "studio/StudioEngine.h"
#include "studio/commands/EngineLoadJob.h"
#include "studio/commands/StudioCommands.h"

#include <juce_events/juce_events.h>

namespace ktr
{
class StudioHostWiring::Report final : private juce::Timer
{
public:
    Report (StudioEngine& e, juce::File target, juce::String statusAtOpen)
        : engine (e), file (std::move (target)), openStatus (std::move (statusAtOpen))
    {
        // Writing once before the timer starts means a reader need not wait the first 250 ms for a
        // snapshot.
        write();
        startTimer (250);
    }

    // The timer is stopped here because its callback uses members that are destroyed before the
    // Timer base class is.
    ~Report() override { stopTimer(); }

private:
    void timerCallback() override { write(); }

    void write()
    {
        // The command function needs this flag as an output argument; its value is not looked at
        // here.
        bool handled = false;
        const auto hardware = handleStudioCommand (engine, "getHardwareInfo", {}, handled);
        const auto log = handleStudioCommand (engine, "getEngineLog", {}, handled);

        // With no device open this is null, and both device properties below become empty strings.
        auto* device = engine.getDeviceManager().getCurrentAudioDevice();

        auto* snapshot = new juce::DynamicObject();
        snapshot->setProperty ("openStatus", openStatus);
        snapshot->setProperty ("status", engine.getStatus());
        snapshot->setProperty ("engineLog", log);
        snapshot->setProperty ("hardware", hardware);
        snapshot->setProperty ("deviceType", device != nullptr ? device->getTypeName() : juce::String());
        snapshot->setProperty ("deviceName", device != nullptr ? device->getName() : juce::String());
        snapshot->setProperty ("callbacks", engine.getCallbackCount());

        // The var takes a counted reference to the raw DynamicObject and so frees it. JUCE writes
        // the text to a temporary file and then swaps it in, which keeps a polling reader from
        // seeing half a snapshot.
        file.replaceWithText (juce::JSON::toString (juce::var (snapshot)), false, false, "\n");
    }

    StudioEngine& engine;
    const juce::File file;
    const juce::String openStatus;
};

StudioHostWiring::StudioHostWiring() = default;
StudioHostWiring::~StudioHostWiring() = default;

std::unique_ptr<StudioHostWiring> installStudioEngine (StudioEngine& engine, CommandRouter& router,
                                                       NativeHooks& hooks, const HostFolders& folders)
{
    JUCE_ASSERT_MESSAGE_THREAD

    engine.openDesktopAudio();
    const auto statusAtOpen = engine.getStatus();

    const auto assetsRoot = folders.findAssetsRoot();

    if (assetsRoot.isDirectory())
        engine.setRootPath (assetsRoot.getFullPathName());

    router.setStudioDispatcher ([&engine] (const juce::String& name, const CommandParams& params, bool& handled)
    {
        return handleStudioCommand (engine, name, params, handled);
    });

    router.setEngineLoadJob ([&engine] (const juce::String& name, const CommandParams& params,
                                        const std::function<bool()>& shouldExit)
    {
        return runEngineLoadJob (engine, name, params, shouldExit);
    });

    hooks.armStudio = [&engine] { engine.armLiveInput(); };
    hooks.noteOn = [&engine] (int note, float velocity127) { engine.noteOn (0, note, velocity127); };
    hooks.noteOff = [&engine] (int note) { engine.noteOff (0, note); };

    auto wiring = std::make_unique<StudioHostWiring>();
    const auto reportPath = juce::SystemStats::getEnvironmentVariable ("KTR_STUDIO_REPORT", {});

    // An unset variable or a relative path leaves the report null, so no timer runs.
    if (juce::File::isAbsolutePath (reportPath))
        wiring->report = std::make_unique<StudioHostWiring::Report> (engine, juce::File (reportPath), statusAtOpen);

    return wiring;
}
} // namespace ktr
