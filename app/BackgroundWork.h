#pragma once

#include "studio/WorkInFlight.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace ktr
{
/** The host's background machinery: the one-thread job pool, the shared alive flag, and a count
    of the work that uses the studio engine without owning it.

    Threads: created, used and shut down on the message thread. The alive flag is read from any
    thread. Tickets are taken on the message thread (before the work is handed over, so shutdown
    can never miss one) and released on whichever thread the work ends.

    Shutdown order (called by the main component's destructor):
      1. markShuttingDown()  - the alive flag turns false; queued pool jobs skip their work and
                               pending pool and cloud results are dropped;
      2. (the caller stops its timer)
      3. drainAndWait()      - the pool drops its queued jobs, asks a running one to stop and
                               waits up to 20000 ms for it; then waits, without a limit, until
                               every ticket is back, so no pool job or studio export worker can
                               outlive the studio engine that is destroyed next. */
class BackgroundWork
{
public:
    BackgroundWork();
    ~BackgroundWork();

    using AliveFlag = std::shared_ptr<std::atomic<bool>>;

    AliveFlag aliveFlag() const { return alive; }
    bool isAlive() const { return alive->load(); }

    juce::ThreadPool& pool() { return jobPool; }

    /** Held by a piece of work for as long as it may touch the studio engine. */
    using Ticket = WorkInFlight::Ticket;

    Ticket enterStudioWork();
    int activeStudioWork() const;

    void markShuttingDown();
    void drainAndWait (int poolTimeoutMs = 20000);

private:
    AliveFlag alive;
    juce::ThreadPool jobPool { 1 };

    WorkInFlight studioWork;
};
} // namespace ktr
