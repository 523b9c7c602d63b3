#include "app/desktop/DawHostWiring.h"

#include "app/CommandRouter.h"
#include "app/HostFolders.h"
#include "daw/DawEngine.h"
#include "daw/commands/DawCommands.h"
#include "studio/StudioEngine.h"

#include <juce_events/juce_events.h>

namespace ktr
{
class DawHostWiring::Report final : private juce::Timer
{
public:
    Report (DawEngine& e, juce::File target) : engine (e), file (std::move (target))
    {
        write();
        startTimer (250);
    }

    ~Report() override { stopTimer(); }

private:
    void timerCallback() override { write(); }

    void write()
    {
        auto& transport = engine.getTransport();
        auto* snapshot = new juce::DynamicObject();
        snapshot->setProperty ("registered", engine.isRegistered());
        snapshot->setProperty ("attached", engine.getAttachedStudioEngine() != nullptr);
        snapshot->setProperty ("blocks", engine.getBlockCount());
        snapshot->setProperty ("deviceRate", engine.getDeviceRate());
        snapshot->setProperty ("deviceBlockSize", engine.getDeviceBlockSize());
        snapshot->setProperty ("state", transport.getState());
        snapshot->setProperty ("bpm", transport.getBpm());
        snapshot->setProperty ("metronome", transport.isMetronomeEnabled());
        snapshot->setProperty ("positionBeats", transport.getPositionBeats());
        snapshot->setProperty ("lastLoadLog", engine.getLastLoadLog());
        file.replaceWithText (juce::JSON::toString (juce::var (snapshot)), false, false, "\n");
    }

    DawEngine& engine;
    const juce::File file;
};

DawHostWiring::DawHostWiring (std::shared_ptr<DawEngine> e) : engine (std::move (e)) {}

DawHostWiring::~DawHostWiring()
{
    report = nullptr;
}

void DawHostWiring::shutdown (CommandRouter& router)
{
    JUCE_ASSERT_MESSAGE_THREAD

    report = nullptr;

    if (engine != nullptr)
    {
        engine->detachFromStudioEngine();
        engine->detachFromAudioDeviceManager();
    }

    router.setDawDispatcher ({});
    engine = nullptr;
}

std::unique_ptr<DawHostWiring> installDawEngine (StudioEngine& studio, CommandRouter& router, const HostFolders& folders)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto engine = std::make_shared<DawEngine>();
    engine->setAudioDeviceManager (&studio.getDeviceManager());
    engine->attachToStudioEngine (&studio);

    const auto assetsRoot = folders.findAssetsRoot();

    if (assetsRoot.isDirectory())
        engine->setRootPath (assetsRoot.getFullPathName());

    router.setDawDispatcher ([engine] (const juce::String& name, const CommandParams& params, bool& handled)
    {
        return handleDawCommand (*engine, name, params, handled);
    });

    auto wiring = std::make_unique<DawHostWiring> (engine);
    const auto reportPath = juce::SystemStats::getEnvironmentVariable ("KTR_DAW_REPORT", {});

    if (juce::File::isAbsolutePath (reportPath))
        wiring->report = std::make_unique<DawHostWiring::Report> (*engine, juce::File (reportPath));

    return wiring;
}
} // namespace ktr
