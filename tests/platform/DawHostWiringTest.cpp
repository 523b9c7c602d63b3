#include "app/CommandRouter.h"
#include "app/HostFolders.h"
#include "app/desktop/DawHostWiring.h"
#include "daw/DawEngine.h"
#include "daw/commands/DawCommands.h"
#include "daw/export/DawOfflineRender.h"
#include "studio/StudioEngine.h"
#include "tests/support/FakeAudioDevice.h"
#include "tests/support/MessagePump.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <thread>

// The fake device type lives in the shared test support.

// The DAW engine's place in the host: second callback on the studio engine's device, attached
// to its hook, answering through the router; and the shutdown step that leaves the studio
// engine untouched by a DAW engine a worker still holds.

namespace ktr
{
namespace
{
struct Host
{
    Host()
    {
        state = test::FakeAudioDeviceType::install (studio->getDeviceManager());
        studio->setAudioRouting ("Fake In", "Fake Out");
        folders.executableFolder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    }

    juce::var call (const juce::String& name, const CommandParams& params = {})
    {
        return router.runSynchronousChain (name, params);
    }

    BackgroundWork work;
    CommandRouter router { work, nullptr, [] { return juce::File(); } };
    std::unique_ptr<StudioEngine> studio = std::make_unique<StudioEngine>();
    std::shared_ptr<test::FakeDriverState> state;
    HostFolders folders;
};

TEST (DawHostWiring, InstallsTheEngineOnTheStudioDeviceAndRouter)
{
    Host host;
    auto wiring = installDawEngine (*host.studio, host.router, host.folders);
    auto engine = wiring->getEngine();

    ASSERT_NE (engine, nullptr);
    EXPECT_TRUE (engine->isRegistered());
    EXPECT_EQ (engine->getAttachedStudioEngine(), host.studio.get());
    EXPECT_EQ (engine->getDeviceRate(), 48000.0);
    EXPECT_EQ (host.call ("dawIsInstalled"), juce::var (true));
    EXPECT_EQ ((int) host.call ("dawAddMidiTrack", { "x" }), 0);

    // Blocks of the shared device reach both engines.
    std::vector<std::vector<float>> outs;
    ASSERT_NE (host.state->current, nullptr);
    host.state->current->render ({}, outs, 128);
    EXPECT_EQ (engine->getBlockCount(), 1);

    wiring->shutdown (host.router);
    EXPECT_TRUE (CommandRouter::isUnhandledAnswer (host.call ("dawIsInstalled")));
    EXPECT_EQ (wiring->getEngine(), nullptr);
}

TEST (DawHostWiring, AWorkerMayOutliveShutdownWithoutTouchingTheStudioEngine)
{
    Host host;
    auto wiring = installDawEngine (*host.studio, host.router, host.folders);

    // What a heavy command's worker holds while it runs.
    auto workerCopy = wiring->getEngine();
    std::weak_ptr<DawEngine> watch = workerCopy;

    wiring->shutdown (host.router);
    wiring = nullptr;

    ASSERT_FALSE (watch.expired()) << "the worker keeps the engine";
    EXPECT_FALSE (workerCopy->isRegistered());
    EXPECT_EQ (workerCopy->getAttachedStudioEngine(), nullptr);
    EXPECT_FALSE (host.studio->callExternalMidiHook (juce::MidiMessage::noteOn (1, 60, 1.0f))) << "the hook is clear";

    // The studio engine goes first; the worker then lets the engine go on its own thread.
    host.studio = nullptr;
    std::thread ([copy = std::move (workerCopy)]() mutable { copy = nullptr; }).join();
    EXPECT_TRUE (watch.expired());
}

TEST (DawHostWiring, ShutdownStopsARunningExportAndLeavesNoFile)
{
    Host host;
    auto wiring = installDawEngine (*host.studio, host.router, host.folders);
    auto workerCopy = wiring->getEngine();
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ktr_export_quit_" + juce::Uuid().toString());
    folder.createDirectory();
    const auto target = folder.getChildFile ("song.wav");
    target.replaceWithText ("the old file");

    host.call ("dawAddMidiTrack", { "long" });
    host.call ("dawAddMidiClip", { 0, "{\"start\":0,\"length\":8000,\"notes\":[]}" }); // over an hour

    juce::var answer = "not yet";
    std::thread worker ([&]
    {
        bool handled = false;
        answer = handleDawCommand (*workerCopy, "dawExportWav", { target.getFullPathName() }, handled);
    });

    while (! workerCopy->getOfflineRender().isExporting())
        std::this_thread::yield();
    juce::Thread::sleep (50);

    wiring->shutdown (host.router); // what quitting runs
    EXPECT_FALSE (workerCopy->getOfflineRender().isExporting()) << "shutdown waited for the export to stop";
    worker.join();

    EXPECT_EQ (answer.toString(), "");
    EXPECT_EQ (target.loadFileAsString(), "the old file");
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "no partial file left";
    folder.deleteRecursively();
}
} // namespace
} // namespace ktr
