/*
 * Creates the DAW engine, ties it to the studio engine and the router, and undoes those ties in
 * shutdown. The DAW engine is given plain pointers to the studio engine and its device manager, so
 * shutdown must run before the studio engine is destroyed.
 */
#include "app/desktop/DawHostWiring.h"

#include "app/CommandRouter.h"
#include "app/HostFolders.h"
#include "daw/DawEngine.h"
#include "daw/commands/DawCommands.h"
#include "daw/export/DawOfflineRender.h"
#include "studio/StudioEngine.h"

namespace ktr
{
namespace
{
constexpr int exportCancelTimeoutMs = 5000;
}

DawHostWiring::DawHostWiring (std::shared_ptr<DawEngine> e) : engine (std::move (e)) {}

// Destruction only drops this object's share of the engine. It detaches nothing, so the owner
// calls shutdown first.
DawHostWiring::~DawHostWiring() = default;

void DawHostWiring::shutdown (CommandRouter& router)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (engine != nullptr)
    {
        // An export still rendering stops at its next block and deletes its temporary file,
        // so quitting never leaves a partial file (its target keeps the old one).
        engine->getOfflineRender().cancelAndWait (exportCancelTimeoutMs);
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

    // findAssetsRoot may return a fallback path it has not tested, hence the check here.
    if (assetsRoot.isDirectory())
        engine->setRootPath (assetsRoot.getFullPathName());

    // Captures its own copy of the pointer, which must happen before the return statement moves
    // the local one away.
    router.setDawDispatcher ([engine] (const juce::String& name, const CommandParams& params, bool& handled)
    {
        return handleDawCommand (*engine, name, params, handled);
    });

    return std::make_unique<DawHostWiring> (std::move (engine));
}
} // namespace ktr
