#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <thread>

namespace ktr
{
/** When the studio's audio block runs, so that a thread about to hold the engine mutex for a
    moment (a loop swap) takes it in the gap after a block rather than just as the next block
    makes its single try.

    The audio thread marks the start and the end of every block (two stores and a clock read,
    no waiting). Other threads call waitForGap() before they lock: it returns at once while the
    next block is still at least a quarter of a period away, sleeps past the coming block
    otherwise, and gives up waiting (returns) after a few periods or when no block ran lately
    (no device, a stopped callback, a test driving the engine by hand), so the caller's own work
    is delayed by a block at most and never blocked. A short hold started in the gap then ends
    long before the next block begins; a hold that a preemption stretches can still meet it,
    so the engine mutex stays a try-lock on the audio thread. */
class BlockWindow
{
public:
    /** Audio thread, before the engine mutex is tried. */
    void blockStarted (int numSamples, double sampleRate) noexcept
    {
        if (numSamples > 0 && sampleRate > 0.0)
            periodTicks.store ((juce::int64) ((double) numSamples / sampleRate * (double) ticksPerSecond()), std::memory_order_relaxed);

        inBlock.store (true, std::memory_order_relaxed);
        lastStart.store (juce::Time::getHighResolutionTicks(), std::memory_order_release);
    }

    /** Audio thread, once the engine mutex is released. */
    void blockEnded() noexcept { inBlock.store (false, std::memory_order_release); }

    /** Any thread but the audio thread, right before a short hold of the engine mutex. */
    void waitForGap() const
    {
        constexpr int maxWaits = 4;

        for (int wait = 0; wait < maxWaits; ++wait)
        {
            const auto start = lastStart.load (std::memory_order_acquire);
            const auto period = periodTicks.load (std::memory_order_relaxed);
            const auto now = juce::Time::getHighResolutionTicks();

            if (start == 0 || period <= 0 || now - start > 4 * period)
                return; // no block lately: nothing to keep clear of

            const bool running = inBlock.load (std::memory_order_acquire);

            if (! running && now - start < period * 3 / 4)
                return; // in the gap, the next block a quarter of a period away at least

            // Past the next block's start (or, in a block, past its expected end).
            const auto until = running ? now + period / 8 : start + period + period / 8;
            std::this_thread::sleep_for (std::chrono::microseconds (juce::jmax ((juce::int64) 1, (until - now) * 1000000 / ticksPerSecond())));
        }
    }

private:
    static juce::int64 ticksPerSecond() noexcept { return juce::Time::getHighResolutionTicksPerSecond(); }

    std::atomic<juce::int64> lastStart { 0 };
    std::atomic<juce::int64> periodTicks { 0 };
    std::atomic<bool> inBlock { false };
};
} // namespace ktr
