#pragma once

#include "app/BackgroundWork.h"
#include "app/Completion.h"
#include "app/FileDialogs.h"
#include "studio/commands/CommandParams.h"

namespace ktr
{
/** The router behind the native function "ktr_call".

    It opens the two file dialogs itself, hands heavy commands to detached worker threads or to
    the host's one-thread job pool, and runs every other command at once through the
    synchronous chain: the file-system dispatcher, then the DAW dispatcher, then the studio
    dispatcher. A name that none of them knows is answered {"__unhandled": true}.

    The engines plug in through setters (empty = engine absent), so the router itself never
    changes when an engine arrives:
      - setDawDispatcher:    the DAW engine's dispatcher; its function object holds shared
                             ownership of the DAW engine, so every heavy-command worker that
                             copies it keeps the engine alive;
      - setStudioDispatcher: the studio engine's dispatcher; workers that use it hold a
                             BackgroundWork ticket, since they do not own the engine;
      - setEngineLoadJob:    the engine-load job run on the pool thread.

    Threads: route() and every completion run on the message thread. Worker and job results
    cross back only as posted messages. */
class CommandRouter
{
public:
    /** An engine load, run on the pool thread; shouldExit turns true when the pool asks the job
        to stop (shutdown). The returned value is delivered to the page. */
    using EngineLoadJob = std::function<juce::var (const juce::String& name,
                                                   const CommandParams& params,
                                                   const std::function<bool()>& shouldExit)>;

    /** The file-system dispatcher, which also carries the cloud transfers. */
    using FsDispatcher = std::function<juce::var (const juce::String& name,
                                                  const CommandParams& params,
                                                  const juce::File& bundleRoot,
                                                  bool& handled)>;

    CommandRouter (BackgroundWork& work, FileDialogs* dialogs, std::function<juce::File()> findAssetsRoot);

    void setFsDispatcher (FsDispatcher dispatcher) { fsDispatcher = std::move (dispatcher); }
    void setDawDispatcher (CommandDispatcher dispatcher) { dawDispatcher = std::move (dispatcher); }
    void setStudioDispatcher (CommandDispatcher dispatcher) { studioDispatcher = std::move (dispatcher); }
    void setEngineLoadJob (EngineLoadJob job) { engineLoadJob = std::move (job); }

    /** The handler of "ktr_call": args are [name, params]. */
    void route (const juce::Array<juce::var>& args, Completion done);

    /** The synchronous chain alone (step 9 of the router). */
    juce::var runSynchronousChain (const juce::String& name, const CommandParams& params);

    static juce::var unhandledAnswer();
    static bool isUnhandledAnswer (const juce::var& value);

    static const juce::StringArray& heavyDawCommands();
    static const juce::StringArray& studioExportCommands();
    static const juce::StringArray& engineLoadCommands();
    static const juce::StringArray& cloudTransferCommands();

private:
    void pickAudio (Completion done);
    void saveFile (const CommandParams& params, Completion done);
    void runDawWorker (const juce::String& name, const CommandParams& params, Completion done);
    void runStudioExportWorker (const juce::String& name, const CommandParams& params, Completion done);
    void addEngineLoadToPool (const juce::String& name, const CommandParams& params, Completion done);
    void runCloudTransferWorker (const juce::String& name, const CommandParams& params, Completion done);

    BackgroundWork& work;
    FileDialogs* dialogs;
    std::function<juce::File()> findAssetsRoot;

    FsDispatcher fsDispatcher;
    CommandDispatcher dawDispatcher;
    CommandDispatcher studioDispatcher;
    EngineLoadJob engineLoadJob;

    // Posted messages check this before touching the router, which may be gone by then.
    std::shared_ptr<int> lifetime = std::make_shared<int> (0);

    JUCE_DECLARE_NON_COPYABLE (CommandRouter)
};
} // namespace ktr
