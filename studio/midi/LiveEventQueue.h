#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace ktr
{
/** One short MIDI message for a synth channel, stamped with the time it arrived. */
struct LiveEvent
{
    int channel = 0;             ///< synth channel 0..15
    std::uint8_t bytes[3] {};
    int numBytes = 0;
    double arrivalSeconds = 0.0; ///< on the queue's clock
};

/** The road of live notes, controllers and pitch bends from the page and the MIDI input threads
    to the synthesisers: a bounded lock-free queue (many producers; one consumer at a time) and
    the timing that places each event inside the block that takes it.

    Threads: push() from any thread, never blocking. drainBlock() on the audio thread, drainNow()
    on another thread; the owner makes sure that only one of them runs at a time (the studio
    engine calls both with its engine mutex held). Neither allocates.

    Placement: as a MIDI collector does, an event lands in the block after the one during
    which it arrived, at its arrival time measured from the start of the previous block, so live
    MIDI has one block of constant latency instead of a jitter of up to one block. When blocks
    come further apart than their length (a device that stalled), the events of the gap are
    squeezed into the block in order. */
class LiveEventQueue
{
public:
    static constexpr std::size_t capacity = 4096; // a power of two

    /** Events one block takes at most (far above what MIDI can carry in a block), so the event
        buffers sized at device start never have to grow on the audio thread; the rest waits
        for the next block. */
    static constexpr int maxEventsPerBlock = 128;
    using Clock = double (*)();

    LiveEventQueue()
    {
        for (std::size_t i = 0; i < capacity; ++i)
            cells[i].sequence.store (i, std::memory_order_relaxed);
    }

    /** The seconds clock that stamps arrivals and block starts (tests put in their own). */
    void setClock (Clock newClock) noexcept { clock.store (newClock != nullptr ? newClock : &systemSeconds); }
    double now() const noexcept { return clock.load (std::memory_order_relaxed)(); }

    /** Queues an event stamped with the current time. False when the queue is full. */
    bool push (int channel, const std::uint8_t* data, int numBytes) noexcept
    {
        LiveEvent event;
        event.channel = channel;
        event.numBytes = juce::jlimit (0, 3, numBytes);
        std::copy (data, data + event.numBytes, event.bytes);
        event.arrivalSeconds = now();
        return pushEvent (event);
    }

    /** Audio thread: hands the queued events (up to maxEventsPerBlock) to deliver (event,
        sampleOffset), offsets in 0..numSamples-1, in arrival order. */
    template <typename Deliver>
    void drainBlock (int numSamples, double sampleRate, Deliver&& deliver) noexcept
    {
        const auto blockStart = now();
        const auto previousStart = lastBlockStart;
        lastBlockStart = blockStart;

        if (numSamples <= 0)
            return;

        const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
        const auto elapsed = previousStart > 0.0 ? blockStart - previousStart : (double) numSamples / rate;
        const auto elapsedSamples = juce::jmax (1.0, std::round (elapsed * rate));
        const auto since = blockStart - elapsed;

        LiveEvent event;

        for (int taken = 0; taken < maxEventsPerBlock && pop (event); ++taken)
        {
            const auto samplesIn = (event.arrivalSeconds - since) * rate;
            const auto offset = elapsedSamples <= numSamples ? samplesIn + (numSamples - elapsedSamples)
                                                             : samplesIn * numSamples / elapsedSamples;
            deliver (event, juce::jlimit (0, numSamples - 1, (int) std::lround (offset)));
        }
    }

    /** Another thread (the owner's lock held): hands every queued event to deliver (event). */
    template <typename Deliver>
    void drainNow (Deliver&& deliver) noexcept
    {
        LiveEvent event;

        while (pop (event))
            deliver (event);
    }

    static double systemSeconds() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

private:
    // A bounded queue of cells with sequence numbers: a producer claims a cell by moving the
    // write position, fills it and publishes it through its sequence; a consumer likewise. A
    // full or empty queue answers at once.
    struct Cell
    {
        std::atomic<std::size_t> sequence { 0 };
        LiveEvent event;
    };

    static constexpr std::size_t mask = capacity - 1;

    bool pushEvent (const LiveEvent& event) noexcept
    {
        auto position = writePosition.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& cell = cells[position & mask];
            const auto sequence = cell.sequence.load (std::memory_order_acquire);
            const auto difference = (std::intptr_t) sequence - (std::intptr_t) position;

            if (difference == 0)
            {
                if (writePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    cell.event = event;
                    cell.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = writePosition.load (std::memory_order_relaxed);
            }
        }
    }

    bool pop (LiveEvent& event) noexcept
    {
        auto position = readPosition.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& cell = cells[position & mask];
            const auto sequence = cell.sequence.load (std::memory_order_acquire);
            const auto difference = (std::intptr_t) sequence - (std::intptr_t) (position + 1);

            if (difference == 0)
            {
                if (readPosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    event = cell.event;
                    cell.sequence.store (position + capacity, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = readPosition.load (std::memory_order_relaxed);
            }
        }
    }

    std::array<Cell, capacity> cells;
    alignas (64) std::atomic<std::size_t> writePosition { 0 };
    alignas (64) std::atomic<std::size_t> readPosition { 0 };
    std::atomic<Clock> clock { &systemSeconds };
    double lastBlockStart = 0.0; // audio thread

    JUCE_DECLARE_NON_COPYABLE (LiveEventQueue)
};
} // namespace ktr
