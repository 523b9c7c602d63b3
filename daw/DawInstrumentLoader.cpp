/*
 * Empties a track, reads an SFZ file and gives the track the new sounds. The direct call and the
 * pool job both end in loadInstrumentIntoTrack(), which claims the loading flag and hands it back
 * whichever way loadWhileHoldingFlag() ends. The track's version travels along from the moment of
 * the request and is compared under the tracks mutex before each change to the track, so a late
 * load drops its result.
 */
#include "daw/DawInstrumentLoader.h"

#include "daw/DawEngine.h"
#include "instruments/SfzLoader.h"

namespace ktr
{
namespace
{
juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

juce::String discardMessage (int slot, const juce::String& path)
{
    return text ("⏭️ [DAW] Load descartado (faixa ") + juce::String (slot) + " mudou): " + path;
}

class LoadJob final : public juce::ThreadPoolJob
{
public:
    LoadJob (DawInstrumentLoader& l, int s, juce::String p, int v)
        : juce::ThreadPoolJob ("KTR DAW Instrument"), loader (l), slot (s), path (std::move (p)), version (v)
    {
    }

    JobStatus runJob() override
    {
        // The job's own exit request is handed down, so removeAllJobs() can end a job that is
        // still waiting for the flag.
        loader.loadInstrumentIntoTrack (slot, path, version, [this] { return shouldExit(); });
        return jobHasFinished;
    }

private:
    DawInstrumentLoader& loader;
    const int slot;
    const juce::String path;
    const int version;
};
} // namespace

DawInstrumentLoader::DawInstrumentLoader (DawEngine& owner) : engine (owner) {}

DawInstrumentLoader::~DawInstrumentLoader()
{
    shutdown();
}

bool DawInstrumentLoader::tryClaimLoadingFlag() noexcept
{
    juce::uint8 expected = 0;
    // The strong form cannot fail by chance, so false means the flag is really held. Acquire pairs
    // with the release store in releaseLoadingFlag().
    return loadingFlag.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void DawInstrumentLoader::shutdown()
{
    // Set before the pool is emptied: it reaches loads waiting on a caller's own thread, which the
    // pool cannot signal, and turns away new asynchronous requests.
    exiting.store (true);

    // A job may still be inside the SFZ reader, which cannot be interrupted: keep asking until
    // the pool holds no job at all, however long that takes.
    while (! pool.removeAllJobs (true, 15000))
    {
    }
}

bool DawInstrumentLoader::loadTrackInstrument (int slot, const juce::String& path)
{
    auto* track = engine.getTracks().get (slot);

    if (track == nullptr)
    {
        engine.setLastLoadLog (text ("❌ ERRO: slot inválido (") + juce::String (slot) + ").");
        return false;
    }

    return loadInstrumentIntoTrack (slot, path, track->version.load());
}

void DawInstrumentLoader::loadTrackInstrumentAsync (int slot, const juce::String& path)
{
    auto* track = engine.getTracks().get (slot);

    if (track == nullptr || exiting.load())
        return;

    // The version is read now, not when the job runs, so a track reset while the job is queued no
    // longer matches. The pool deletes the job when it is done.
    pool.addJob (new LoadJob (*this, slot, path, track->version.load()), true);
}

bool DawInstrumentLoader::waitForLoadingFlag (const ShouldExit& shouldExit)
{
    struct Waiting
    {
        std::atomic<int>& count;
        explicit Waiting (std::atomic<int>& c) : count (c) { ++count; }
        ~Waiting() { --count; }
    } waiting { waitingLoads };

    for (int waitedMs = 0;; waitedMs += retryMs)
    {
        if (tryClaimLoadingFlag())
            return true;

        if (exiting.load() || (shouldExit && shouldExit()))
            return false;

        juce::Thread::sleep (retryMs);

        // Tested after the sleep, with the count from before it: the flag is tried at 0, 50, ...
        // 60000 ms, and the load gives up after the 1201st sleep.
        if (waitedMs >= maxWaitMs)
        {
            engine.setLastLoadLog (text ("❌ ERRO: timeout à espera de outro carregamento."));
            return false;
        }
    }
}

bool DawInstrumentLoader::loadInstrumentIntoTrack (int slot, const juce::String& path, int version,
                                                   const ShouldExit& shouldExit)
{
    auto* track = engine.getTracks().get (slot);

    if (track == nullptr || ! track->active.load())
    {
        engine.setLastLoadLog (text ("❌ ERRO: slot inválido ou faixa inativa (") + juce::String (slot) + ").");
        return false;
    }

    if (! waitForLoadingFlag (shouldExit))
        return false;

    // The flag goes back whatever way the load ends.
    struct Release
    {
        DawInstrumentLoader& owner;
        ~Release() { owner.releaseLoadingFlag(); }
    } release { *this };

    try
    {
        return loadWhileHoldingFlag (slot, path, version);
    }
    catch (...)
    {
        engine.setLastLoadLog (text ("❌ ERRO: falha inesperada ao carregar: ") + path);
        return false;
    }
}

bool DawInstrumentLoader::loadWhileHoldingFlag (int slot, const juce::String& path, int version)
{
    auto& tracks = engine.getTracks();
    auto& track = tracks[slot];
    const auto stillValid = [&] { return track.active.load() && track.version.load() == version; };

    engine.setLastLoadLog (text ("⏳ [DAW] A carregar: ") + path);

    {
        const std::lock_guard<std::mutex> hold (tracks.getTracksMutex());

        if (! stillValid())
        {
            engine.setLastLoadLog (discardMessage (slot, path));
            return false;
        }

        // The old instrument goes before the new file is even looked for, so a load that fails
        // later leaves the track empty.
        track.allNotesOffEveryChannel (false);
        track.clearSounds();
    }

    const auto rootText = engine.getRootPath();
    // juce::File expects an absolute path, so any other root text becomes an empty File.
    const auto root = juce::File::isAbsolutePath (rootText) ? juce::File (rootText) : juce::File();
    auto file = engine.resolveMediaPath (path);

    if (! file.existsAsFile())
    {
        const auto shown = file != juce::File() ? file.getFullPathName() : path;
        engine.setLastLoadLog (text ("❌ ERRO: Ficheiro não encontrado: ") + shown + " (rootPath: " + rootText + ")");
        return false;
    }

    auto result = SfzLoader::load (file, root, engine.getFormatManager());
    bool installed = false;

    if (! result.sounds.isEmpty())
    {
        const std::lock_guard<std::mutex> hold (tracks.getTracksMutex());

        // Checked again because the mutex was free during the read. Test and install share one
        // lock, so the next holder of the mutex finds either none or all of the new sounds.
        if (stillValid())
        {
            for (auto* sound : result.sounds)
                track.addSound (sound);

            installed = true;
        }
    }

    // Tested before installed, which is false in this case too: an SFZ without samples must be
    // reported as such, not as a changed track.
    if (result.sounds.isEmpty())
    {
        engine.setLastLoadLog (text ("❌ ERRO: O SFZ foi lido, mas 0 amostras carregadas.") + "\n" + result.message);
        return false;
    }

    if (! installed)
    {
        engine.setLastLoadLog (discardMessage (slot, path));
        return false;
    }

    engine.setLastLoadLog (text ("✅ SUCESSO: ") + juce::String (result.sounds.size()) + " amostras prontas no slot "
                           + juce::String (slot) + ": " + path + "\n" + result.message);
    engine.bumpRevision();
    return true;
}
} // namespace ktr
