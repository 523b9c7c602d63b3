#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace ktr
{
class DawEngine;

/** Loads SFZ instruments into DAW tracks, one load at a time in the whole engine.

    Threads: loadTrackInstrument() runs on the caller's thread (the router's worker for
    "dawLoadTrackInstrument"); loadTrackInstrumentAsync() queues a job on the loader's own
    one-thread pool. Both meet at the loading flag (compare-and-swap acquire, store release);
    a waiting load retries every 50 ms for about a minute, and gives up at once when asked to
    exit (its pool job is being removed, or the engine is shutting down).

    A load records the track's version when it is asked for and installs nothing when the
    track was reset meanwhile (removed, re-added, cleared, imported over). The tracks mutex is
    held twice, briefly: to empty the track, and to install the sounds; never while reading.

    shutdown() (the engine's destructor) asks every load to exit and returns only once no load
    job runs any more: a job never outlives the engine. */
class DawInstrumentLoader
{
public:
    using ShouldExit = std::function<bool()>;

    explicit DawInstrumentLoader (DawEngine& owner);
    ~DawInstrumentLoader();

    /** "dawLoadTrackInstrument": the load on this thread; false for a bad slot (with a message). */
    bool loadTrackInstrument (int slot, const juce::String& path);

    /** "dawLoadTrackInstrumentAsync": queues the load; a bad slot does nothing. */
    void loadTrackInstrumentAsync (int slot, const juce::String& path);

    /** The load itself; true when the instrument was installed. */
    bool loadInstrumentIntoTrack (int slot, const juce::String& path, int version, const ShouldExit& shouldExit = {});

    bool isLoading() const noexcept { return loadingFlag.load() != 0; }

    /** Claims the loading flag without waiting (what a running load holds); false when taken. */
    bool tryClaimLoadingFlag() noexcept;
    void releaseLoadingFlag() noexcept { loadingFlag.store (0, std::memory_order_release); }

    /** Loads waiting for the loading flag right now (past their slot check). */
    int getNumWaitingLoads() const noexcept { return waitingLoads.load(); }

    /** Jobs queued or running on the loader's pool. */
    int getNumJobs() const { return pool.getNumJobs(); }

    /** Asks every load to exit and waits until no job runs (idempotent). */
    void shutdown();

    static constexpr int retryMs = 50;
    static constexpr int maxWaitMs = 60000;

private:
    bool waitForLoadingFlag (const ShouldExit& shouldExit);
    bool loadWhileHoldingFlag (int slot, const juce::String& path, int version);

    DawEngine& engine;
    std::atomic<juce::uint8> loadingFlag { 0 };
    std::atomic<bool> exiting { false };
    std::atomic<int> waitingLoads { 0 };
    juce::ThreadPool pool { 1 };

    JUCE_DECLARE_NON_COPYABLE (DawInstrumentLoader)
};
} // namespace ktr
