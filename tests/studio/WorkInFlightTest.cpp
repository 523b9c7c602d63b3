#include "studio/WorkInFlight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Tickets of detached work: a ticket says truthfully whether it still holds its place, and the
// owner's count and wait follow every way a ticket can end (release, move, destruction).

namespace ktr
{
namespace
{
TEST (WorkInFlightTicket, HeldFromEnterUntilGivenBack)
{
    WorkInFlight work;
    WorkInFlight::Ticket none;
    EXPECT_FALSE (none.isHeld());

    auto ticket = work.enter();
    EXPECT_TRUE (ticket.isHeld());
    EXPECT_EQ (work.count(), 1);

    ticket.release();
    EXPECT_FALSE (ticket.isHeld());
    EXPECT_EQ (work.count(), 0);

    ticket.release(); // a second release gives nothing back twice
    EXPECT_EQ (work.count(), 0);
}

TEST (WorkInFlightTicket, MoveHandsTheHoldOver)
{
    WorkInFlight work;
    auto first = work.enter();
    auto second = std::move (first);

    EXPECT_FALSE (first.isHeld()); // NOLINT: a moved-from ticket is empty by contract
    EXPECT_TRUE (second.isHeld());
    EXPECT_EQ (work.count(), 1);

    WorkInFlight::Ticket third;
    third = std::move (second);
    EXPECT_TRUE (third.isHeld());
    EXPECT_EQ (work.count(), 1);

    {
        const auto dropped = std::move (third);
        EXPECT_TRUE (dropped.isHeld());
    }
    EXPECT_EQ (work.count(), 0);
}

TEST (WorkInFlightTicket, WaitReturnsOnlyAfterTheLastTicketFromAnotherThread)
{
    WorkInFlight work;
    auto ticket = work.enter();
    std::atomic<bool> released { false };

    std::thread worker ([&, t = std::move (ticket)]() mutable
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        released = true;
        t.release();
    });

    work.waitUntilIdle();
    EXPECT_TRUE (released.load());
    worker.join();
}

TEST (WorkInFlightTicket, OutlivesItsOwner)
{
    WorkInFlight::Ticket survivor;
    {
        WorkInFlight work;
        survivor = work.enter();
    }

    EXPECT_TRUE (survivor.isHeld());
    survivor.release(); // the shared counter is still there
    EXPECT_FALSE (survivor.isHeld());
}
} // namespace
} // namespace ktr
