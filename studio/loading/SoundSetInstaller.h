#pragma once

#include "instruments/KTRSynthesiser.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace ktr
{
/** Puts a new sound list into one channel's synthesiser without making the audio thread wait
    or lose a block: the list is built on the calling thread, offered through an atomic slot,
    swapped in by the audio thread at the start of its next locked block (O(1), nothing freed),
    and the replaced list comes back to the calling thread, which frees it there.

    Threads: clear() and append() run on any thread but the audio thread, never while holding
    the engine mutex; they are serialised per channel and return once the new list is in place. takePending() runs on the audio thread
    while it holds the engine mutex. When no block comes to take the offer (no device running,
    or the engine mutex busy for long), the caller takes the offer back and swaps the list itself
    under the engine mutex, so a load never waits for a device.

    Every change of the synthesiser's sound list after start-up goes through this object; that
    is what lets append() read the current list under its own lock. */
class SoundSetInstaller
{
public:
    using Sounds = juce::ReferenceCountedArray<juce::SynthesiserSound>;

    struct Context
    {
        KTRSynthesiser& synth;
        std::mutex& engineMutex;
        const std::atomic<int>& blocksRendered; ///< advanced by every audio block
    };

    SoundSetInstaller() = default;
    ~SoundSetInstaller();

    /** Empties the sound list. */
    void clear (Context context);

    /** Adds sounds after the current ones; answers how many were added. */
    int append (Context context, const juce::ReferenceCountedArray<KTRSound>& added);

    /** Audio thread, engine mutex held: installs an offered list. No allocation, no freeing. */
    void takePending (KTRSynthesiser& synth) noexcept
    {
        if (incoming.load (std::memory_order_relaxed) == nullptr)
            return;

        if (auto* offered = incoming.exchange (nullptr, std::memory_order_acq_rel))
        {
            synth.swapSounds (*offered); // `offered` now holds the old list
            outgoing.store (offered, std::memory_order_release);
        }
    }

    /** How long an offer waits for the audio thread before the caller installs it itself. */
    static constexpr double idleDeviceMs = 50.0;  ///< no block rendered for this long
    static constexpr double longestWaitMs = 1000.0; ///< blocks run, but none took the offer

private:
    /** Offers `sounds` and returns the list it replaced. */
    std::unique_ptr<Sounds> install (Context context, std::unique_ptr<Sounds> sounds);

    std::mutex publishLock; // one change at a time per channel (never the audio thread)
    std::atomic<Sounds*> incoming { nullptr };
    std::atomic<Sounds*> outgoing { nullptr };

    JUCE_DECLARE_NON_COPYABLE (SoundSetInstaller)
};
} // namespace ktr
