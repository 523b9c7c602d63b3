#include "app/BackgroundWork.h"

namespace ktr
{
BackgroundWork::BackgroundWork()
    : alive (std::make_shared<std::atomic<bool>> (true)),
      gate (std::make_shared<Gate>())
{
}

BackgroundWork::~BackgroundWork()
{
    markShuttingDown();
    drainAndWait();
}

BackgroundWork::Ticket BackgroundWork::enterStudioWork()
{
    {
        const std::lock_guard<std::mutex> hold (gate->lock);
        ++gate->count;
    }

    auto g = gate;
    return Ticket (std::shared_ptr<void> (nullptr, [g] (void*)
    {
        const std::lock_guard<std::mutex> hold (g->lock);

        if (--g->count == 0)
            g->idle.notify_all();
    }));
}

int BackgroundWork::activeStudioWork() const
{
    const std::lock_guard<std::mutex> hold (gate->lock);
    return gate->count;
}

void BackgroundWork::markShuttingDown()
{
    alive->exchange (false);
}

void BackgroundWork::drainAndWait (int poolTimeoutMs)
{
    jobPool.removeAllJobs (true, poolTimeoutMs);

    std::unique_lock<std::mutex> hold (gate->lock);
    gate->idle.wait (hold, [this] { return gate->count == 0; });
}
} // namespace ktr
