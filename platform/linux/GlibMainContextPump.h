#pragma once

#include <memory>

namespace ktr
{
/** Runs GLib's default main context (GTK's and WebKitGTK's work) on JUCE's message thread,
    without ever blocking it.

    Every file descriptor GLib waits on is watched by JUCE's own event loop, so work that
    arrives from the web process (native calls, resource requests, rendering) is dispatched as
    soon as JUCE's loop sees it; a short JUCE timer covers GLib's own timeouts. Each pump
    dispatches what is ready, a bounded number of rounds, and returns.

    One pump runs per process while at least one holder keeps it (acquire() gives the running
    one or starts it). Threads: message thread only. */
class GlibMainContextPump
{
public:
    static std::shared_ptr<GlibMainContextPump> acquire();

    virtual ~GlibMainContextPump() = default;

    /** Dispatches whatever GLib has ready now. */
    virtual void pumpNow() = 0;
};
} // namespace ktr
