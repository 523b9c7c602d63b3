/*
 * The destructor repeats both shutdown steps, so remaining work is drained even when the owner
 * never called them.
 */
#include "app/BackgroundWork.h"

namespace ktr
{
BackgroundWork::BackgroundWork()
    : alive (std::make_shared<std::atomic<bool>> (true))
{
}

BackgroundWork::~BackgroundWork()
{
    markShuttingDown();
    drainAndWait();
}

BackgroundWork::Ticket BackgroundWork::enterStudioWork()
{
    return studioWork.enter();
}

int BackgroundWork::activeStudioWork() const
{
    return studioWork.count();
}

void BackgroundWork::markShuttingDown()
{
    alive->exchange (false);
}

void BackgroundWork::drainAndWait (int poolTimeoutMs)
{
    // Dropped jobs give up their tickets here, which lets the count below reach zero.
    jobPool.removeAllJobs (true, poolTimeoutMs);
    studioWork.waitUntilIdle();
}
} // namespace ktr
