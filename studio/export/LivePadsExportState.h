#pragma once

#include <atomic>

namespace ktr
{
/** What the page and the host see of the live-pads export, owned by the studio engine.

    Threads: the export worker writes progress; the message thread reads it (the page polls
    "getLivePadsExportProgress"). closed is set once, at shutdown, by whoever ends the program:
    a running export stops at its next block (its partial file removed), and no new one starts. */
struct LivePadsExportState
{
    std::atomic<float> progress { 0.0f }; ///< 0..1; 0.99 at most while rendering, 1 after success
    std::atomic<bool> closed { false };

    void close() noexcept { closed.store (true, std::memory_order_release); }
    bool isClosed() const noexcept { return closed.load (std::memory_order_acquire); }
};
} // namespace ktr
