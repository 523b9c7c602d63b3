/*
 * Chooses where each page command runs and brings its answer back through the completion. Dialog
 * names are tested first, then the lists for DAW, studio export, engine load and cloud work, and
 * last the synchronous chain; an engine's list counts only while that engine is plugged in,
 * otherwise the name falls through to the chain. Workers and pool jobs carry their own copies of
 * the parameters and the dispatcher or job, so once started they do not need the router. Studio
 * exports and engine loads also hold a ticket, which makes shutdown wait for them.
 */
#include "app/CommandRouter.h"

#include "app/FsCommands.h"
#include "app/PagePaths.h"

#include <juce_events/juce_events.h>

#include <thread>

namespace ktr
{
namespace
{
using SharedParams = std::shared_ptr<const CommandParams>;

/** Posts a result to the message thread. When the message loop is gone the result is dropped
    with the message, on whichever thread that happens. */
void deliver (Completion done, juce::var result)
{
    // The message owns both values, so the posting thread may end before it runs.
    juce::MessageManager::callAsync ([done = std::move (done), result = std::move (result)]() mutable
    {
        done (std::move (result));
    });
}

/** The same, but only while the host is alive at delivery time (pool jobs, cloud transfers). */
void deliverWhileAlive (OnceCompletion done, juce::var result, BackgroundWork::AliveFlag alive)
{
    // The flag is read when the message runs, so a shutdown that begins after posting still drops
    // the result. Sharing ownership of the flag keeps that read valid even after BackgroundWork is
    // gone.
    juce::MessageManager::callAsync ([done = std::move (done), result = std::move (result),
                                      alive = std::move (alive)]() mutable
    {
        if (alive->load())
            done (std::move (result));
    });
}

// Nobody can join the thread, so body must own or share whatever it uses. threadName is kept as a
// bare pointer and has to outlive the call, as the string literals passed here do.
void launchDetached (const char* threadName, std::function<void()> body)
{
    std::thread ([threadName, body = std::move (body)]
    {
        juce::Thread::setCurrentThreadName (threadName);
        body();
    }).detach();
}

// Runs one engine load on the pool thread. The ticket is a member from construction on, so a job
// still waiting in the queue already counts as studio work.
class EngineLoadPoolJob final : public juce::ThreadPoolJob
{
public:
    EngineLoadPoolJob (juce::String commandName, SharedParams p, OnceCompletion completion,
                       BackgroundWork::AliveFlag aliveFlag, CommandRouter::EngineLoadJob loadJob,
                       BackgroundWork::Ticket studioTicket)
        : juce::ThreadPoolJob ("KTR Engine Load"), name (std::move (commandName)), params (std::move (p)),
          done (std::move (completion)), alive (std::move (aliveFlag)), job (std::move (loadJob)),
          ticket (std::move (studioTicket))
    {
    }

    JobStatus runJob() override
    {
        juce::var result;

        // A job that starts after shutdown was marked skips the load but still gives back its
        // ticket below.
        if (alive->load() && job)
            result = job (name, *params, [this] { return shouldExit(); });

        deliverWhileAlive (done, std::move (result), alive);
        // If the pool's timed wait runs out, this ticket is what still holds shutdown back, so it
        // is released only after the load has returned.
        ticket.release();
        return jobHasFinished;
    }

private:
    juce::String name;
    SharedParams params;
    OnceCompletion done;
    BackgroundWork::AliveFlag alive;
    CommandRouter::EngineLoadJob job;
    BackgroundWork::Ticket ticket;
};
} // namespace

// Only the file-system dispatcher has a default; the engine functions stay empty until their
// setters are called. dialogs may be null, and the dialog commands then answer with empty values.
CommandRouter::CommandRouter (BackgroundWork& w, FileDialogs* d, std::function<juce::File()> assetsRoot)
    : work (w), dialogs (d), findAssetsRoot (std::move (assetsRoot)),
      fsDispatcher ([] (const juce::String& name, const CommandParams& params, const juce::File& bundleRoot, bool& handled)
                    { return handleFsCommand (name, params, bundleRoot, handled); })
{
}

juce::var CommandRouter::unhandledAnswer()
{
    // The var takes a counted reference to the object, so nothing here has to delete it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("__unhandled", true);
    return juce::var (object);
}

// The size test keeps a real result that carries this property among others from passing as the
// marker.
bool CommandRouter::isUnhandledAnswer (const juce::var& value)
{
    auto* object = value.getDynamicObject();
    return object != nullptr && object->getProperties().size() == 1
        && static_cast<bool> (object->getProperty ("__unhandled"));
}

// Each call to a listed command gets its own thread, so several may be inside the DAW dispatcher
// at once, next to calls from the message thread.
const juce::StringArray& CommandRouter::heavyDawCommands()
{
    static const juce::StringArray names { "dawLoadTrackInstrument", "dawExportWav", "dawExportMp3",
                                           "dawImportMidiProject", "dawGetClipNotes", "dawGetTrackClips",
                                           "dawGetAllTrackClips", "getClipWaveformJson" };
    return names;
}

const juce::StringArray& CommandRouter::studioExportCommands()
{
    static const juce::StringArray names { "encodeWavToMp3", "exportLivePadsWav", "exportLivePadsMp3" };
    return names;
}

// These share the single pool thread, so they run one after another. loadSFZSync is queued like
// the rest, whatever its name suggests.
const juce::StringArray& CommandRouter::engineLoadCommands()
{
    static const juce::StringArray names { "loadSFZ", "loadSFZSync", "loadPadAudioFile", "getPadAudioWaveform" };
    return names;
}

const juce::StringArray& CommandRouter::cloudTransferCommands()
{
    static const juce::StringArray names { "ktr_fs_upload", "ktr_fs_download" };
    return names;
}

// done is called before this returns for empty args and for the synchronous chain; the worker and
// pool paths call it later from a posted message.
void CommandRouter::route (const juce::Array<juce::var>& args, Completion done)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (args.isEmpty())
    {
        done (juce::var());
        return;
    }

    const auto name = args.getReference (0).toString();
    CommandParams params;

    // A missing second argument, or one that is not an array, leaves params empty instead of
    // failing the call.
    if (args.size() >= 2)
        if (auto* array = args.getReference (1).getArray())
            params = *array;

    if (name == "ktr_pick_audio")
        return pickAudio (std::move (done));

    if (name == "ktr_save_file")
        return saveFile (params, std::move (done));

    if (dawDispatcher && heavyDawCommands().contains (name))
        return runDawWorker (name, params, std::move (done));

    if (studioDispatcher && studioExportCommands().contains (name))
        return runStudioExportWorker (name, params, std::move (done));

    if (engineLoadJob && engineLoadCommands().contains (name))
        return addEngineLoadToPool (name, params, std::move (done));

    if (cloudTransferCommands().contains (name))
        return runCloudTransferWorker (name, params, std::move (done));

    // This holds the message thread until the command ends, so a slow command belongs in one of
    // the lists above.
    done (runSynchronousChain (name, params));
}

juce::var CommandRouter::runSynchronousChain (const juce::String& name, const CommandParams& params)
{
    bool handled = false;

    if (fsDispatcher)
    {
        auto result = fsDispatcher (name, params, findAssetsRoot ? findAssetsRoot() : juce::File(), handled);

        if (handled)
            return result;
    }

    for (auto* dispatcher : { &dawDispatcher, &studioDispatcher })
    {
        if (! *dispatcher)
            continue;

        // Reset for each dispatcher, so a flag left by the previous one cannot count; a result
        // that comes back with it false is thrown away.
        handled = false;
        auto result = (*dispatcher) (name, params, handled);

        if (handled)
            return result;
    }

    return unhandledAnswer();
}

void CommandRouter::pickAudio (Completion done)
{
    OnceCompletion once (std::move (done));

    if (dialogs == nullptr)
    {
        once (juce::var (juce::Array<juce::var>()));
        return;
    }

    dialogs->pickAudioFiles (once);
}

void CommandRouter::saveFile (const CommandParams& params, Completion done)
{
    const auto sourcePath = uriToNativePath (stringParam (params, 0));
    // The default name applies only when the second parameter is absent; an empty one is passed on
    // as it is.
    auto suggested = params.size() > 1 ? stringParam (params, 1) : juce::String ("KTR_Export.wav");
    OnceCompletion once (std::move (done));

    // The dialog opens after this call has returned, as the page expects.
    juce::MessageManager::callAsync ([this, alive = std::weak_ptr<int> (lifetime), sourcePath, suggested, once]
    {
        // The lifetime test must come first: dialogs is a member and cannot be read once the
        // router is gone.
        if (alive.expired() || dialogs == nullptr)
        {
            once (juce::String());
            return;
        }

        // The callback captures copies and not the router, so it stays usable if the router goes
        // while the dialog is open.
        dialogs->chooseSaveTarget (suggested, [sourcePath, once] (juce::File target)
        {
            // The absolute path test comes before the juce::File below is built, since that
            // constructor expects a full path. A refused source or an empty target answers with
            // the empty text.
            if (target == juce::File() || sourcePath.isEmpty() || ! juce::File::isAbsolutePath (sourcePath))
            {
                once (juce::String());
                return;
            }

            once (copyExportToTarget (juce::File (sourcePath), target));
        });
    });
}

void CommandRouter::runDawWorker (const juce::String& name, const CommandParams& params, Completion done)
{
    // The caller's params may be gone before the thread reads them, so the worker shares a copy.
    auto shared = std::make_shared<const CommandParams> (params);

    launchDetached ("KTR DAW Worker", [name, shared, dispatcher = dawDispatcher, done = std::move (done)]() mutable
    {
        bool handled = false;
        auto result = dispatcher (name, *shared, handled);
        // A heavy name the DAW engine does not know yet is answered like any unknown name.
        deliver (std::move (done), handled ? std::move (result) : unhandledAnswer());
    });
}

void CommandRouter::runStudioExportWorker (const juce::String& name, const CommandParams& params, Completion done)
{
    auto converted = params;

    // Only the first two parameters are turned into native paths, fewer if the list is shorter.
    // Calls made directly through runSynchronousChain do not get this conversion.
    for (int i = 0; i < juce::jmin (2, converted.size()); ++i)
        converted.set (i, uriToNativePath (converted.getReference (i).toString()));

    auto shared = std::make_shared<const CommandParams> (std::move (converted));
    // std::function needs copyable captures; the shared pointer meets that and leaves one ticket
    // for all copies.
    auto ticket = std::make_shared<BackgroundWork::Ticket> (work.enterStudioWork());

    launchDetached ("KTR Studio Export", [name, shared, ticket, dispatcher = studioDispatcher,
                                          done = std::move (done)]() mutable
    {
        bool handled = false;
        auto result = dispatcher (name, *shared, handled);
        deliver (std::move (done), std::move (result));
        // Released after the dispatcher has returned, because shutdown may destroy the engine once
        // the count reaches zero.
        ticket->release();
    });
}

void CommandRouter::addEngineLoadToPool (const juce::String& name, const CommandParams& params, Completion done)
{
    // The final true hands ownership to the pool, which deletes the job once it has finished or
    // been dropped.
    work.pool().addJob (new EngineLoadPoolJob (name, std::make_shared<const CommandParams> (params),
                                               OnceCompletion (std::move (done)), work.aliveFlag(),
                                               engineLoadJob, work.enterStudioWork()),
                        true);
}

void CommandRouter::runCloudTransferWorker (const juce::String& name, const CommandParams& params, Completion done)
{
    auto shared = std::make_shared<const CommandParams> (params);
    // Looked up before the thread starts, since findAssetsRoot belongs to the router and the
    // worker must not reach back into it.
    const auto bundleRoot = findAssetsRoot ? findAssetsRoot() : juce::File();

    launchDetached ("KTR Cloud Transfer", [name, shared, bundleRoot, dispatcher = fsDispatcher,
                                           alive = work.aliveFlag(), once = OnceCompletion (std::move (done))]
    {
        bool handled = false;
        auto result = dispatcher ? dispatcher (name, *shared, bundleRoot, handled) : juce::var();
        // No ticket is held, so shutdown does not wait for a transfer; the shared flag decides
        // whether its late result is still delivered.
        deliverWhileAlive (once, std::move (result), alive);
    });
}
} // namespace ktr
