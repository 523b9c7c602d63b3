#include "platform/linux/GlibMainContextPump.h"

#include <juce_events/juce_events.h>

#include <glib.h>

#include <map>
#include <vector>

namespace ktr
{
namespace
{
class Pump final : public GlibMainContextPump,
                   public std::enable_shared_from_this<Pump>,
                   private juce::Timer
{
public:
    ~Pump() override
    {
        stopTimer();

        for (const auto& watched : watchedEvents)
            juce::LinuxEventLoop::unregisterFdCallback (watched.first);
    }

    void pumpNow() override
    {
        JUCE_ASSERT_MESSAGE_THREAD

        // A native call may run a nested JUCE loop (a modal dialog); GLib is not entered twice.
        if (pumping)
            return;

        // A callback dispatched below may release the last holder of this pump.
        const auto keepAlive = shared_from_this();
        const juce::ScopedValueSetter<bool> guard (pumping, true);
        auto* context = g_main_context_default();

        if (! g_main_context_acquire (context))
        {
            startTimer (idleIntervalMs);
            return;
        }

        gint timeoutMs = -1;
        gint count = 0;

        for (int round = 0; round < maxRoundsPerPump; ++round)
        {
            gint priority = 0;
            g_main_context_prepare (context, &priority);

            while ((count = g_main_context_query (context, priority, &timeoutMs, fds.data(), (gint) fds.size()))
                   > (gint) fds.size())
                fds.resize ((size_t) count);

            for (gint i = 0; i < count; ++i)
                fds[(size_t) i].revents = 0;

            if (count > 0)
                g_poll (fds.data(), (guint) count, 0);

            if (! g_main_context_check (context, priority, fds.data(), count))
                break;

            g_main_context_dispatch (context);
            timeoutMs = 0;
        }

        g_main_context_release (context);

        watch (count);
        startTimer (timeoutMs < 0 ? idleIntervalMs : juce::jlimit (1, idleIntervalMs, (int) timeoutMs));
    }

private:
    static constexpr int maxRoundsPerPump = 64;
    static constexpr int idleIntervalMs = 50;

    void timerCallback() override { pumpNow(); }

    /** Makes JUCE's loop watch exactly the descriptors of the last query. */
    void watch (gint count)
    {
        std::map<int, short> wanted;

        for (gint i = 0; i < count; ++i)
            if (fds[(size_t) i].events != 0)
                wanted[fds[(size_t) i].fd] |= (short) fds[(size_t) i].events;

        for (auto it = watchedEvents.begin(); it != watchedEvents.end();)
        {
            const auto found = wanted.find (it->first);

            if (found != wanted.end() && found->second == it->second)
            {
                ++it;
                continue;
            }

            juce::LinuxEventLoop::unregisterFdCallback (it->first);
            it = watchedEvents.erase (it);
        }

        for (const auto& [fd, events] : wanted)
        {
            if (watchedEvents.count (fd) != 0)
                continue;

            std::weak_ptr<Pump> weak = weak_from_this();
            juce::LinuxEventLoop::registerFdCallback (fd, [weak] (int)
            {
                if (auto pump = weak.lock())
                    pump->pumpNow();
            }, events);
            watchedEvents[fd] = events;
        }
    }

    std::vector<GPollFD> fds = std::vector<GPollFD> (16);
    std::map<int, short> watchedEvents;
    bool pumping = false;
};
} // namespace

std::shared_ptr<GlibMainContextPump> GlibMainContextPump::acquire()
{
    JUCE_ASSERT_MESSAGE_THREAD

    static std::weak_ptr<Pump> running;

    if (auto pump = running.lock())
        return pump;

    auto pump = std::make_shared<Pump>();
    running = pump;
    pump->pumpNow();
    return pump;
}
} // namespace ktr
