#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace ktr
{
/** Counts the pieces of work that use an object from threads the object does not join
    (detached pad workers, exports), so that the object's destructor can wait until none is
    left before it takes anything apart.

    A ticket is taken before the work is handed to its thread, so waitUntilIdle() can never
    miss one that is about to start; it is given back when the work no longer touches the
    owner. Tickets hold the shared counter, so releasing one after the owner is gone is safe. */
class WorkInFlight
{
public:
    class Ticket
    {
    public:
        Ticket() = default;
        Ticket (Ticket&&) noexcept = default;
        Ticket& operator= (Ticket&&) noexcept = default;

        void release() { token.reset(); }

        // The token owns the release action but points at nothing, so it is tested by its
        // ownership, not by its pointer.
        bool isHeld() const { return token.use_count() > 0; }

    private:
        friend class WorkInFlight;
        explicit Ticket (std::shared_ptr<void> t) : token (std::move (t)) {}
        std::shared_ptr<void> token;
    };

    WorkInFlight() : gate (std::make_shared<Gate>()) {}

    Ticket enter()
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

    int count() const
    {
        const std::lock_guard<std::mutex> hold (gate->lock);
        return gate->count;
    }

    /** Blocks until every ticket has been given back. */
    void waitUntilIdle()
    {
        std::unique_lock<std::mutex> hold (gate->lock);
        gate->idle.wait (hold, [this] { return gate->count == 0; });
    }

private:
    struct Gate
    {
        mutable std::mutex lock;
        std::condition_variable idle;
        int count = 0;
    };

    std::shared_ptr<Gate> gate;
};
} // namespace ktr
