#include "studio/loading/SoundSetInstaller.h"

#include <thread>

namespace ktr
{
SoundSetInstaller::~SoundSetInstaller()
{
    delete incoming.exchange (nullptr);
    delete outgoing.exchange (nullptr);
}

void SoundSetInstaller::clear (Context context)
{
    const std::lock_guard<std::mutex> hold (publishLock);
    auto old = install (context, std::make_unique<Sounds>());

    // The removed sounds are freed here, or retired while a voice still plays them.
    context.synth.retireSounds (*old);
}

int SoundSetInstaller::append (Context context, const juce::ReferenceCountedArray<KTRSound>& added)
{
    if (added.isEmpty())
        return 0;

    const std::lock_guard<std::mutex> hold (publishLock);

    // Only this object changes the list, and it holds publishLock: the list read here is the
    // one the audio thread renders (which only reads it meanwhile).
    auto sounds = std::make_unique<Sounds>();
    sounds->ensureStorageAllocated (context.synth.getNumSounds() + added.size());

    for (int i = 0; i < context.synth.getNumSounds(); ++i)
        sounds->add (context.synth.getSound (i));

    for (auto* sound : added)
        sounds->add (sound);

    // Every sound of the old list is in the new one too: dropping it frees nothing.
    install (context, std::move (sounds));
    return added.size();
}

std::unique_ptr<SoundSetInstaller::Sounds> SoundSetInstaller::install (Context context, std::unique_ptr<Sounds> sounds)
{
    using Clock = std::chrono::steady_clock;
    const auto msSince = [] (Clock::time_point t) { return std::chrono::duration<double, std::milli> (Clock::now() - t).count(); };

    incoming.store (sounds.release(), std::memory_order_release);

    const auto start = Clock::now();
    auto lastBlockSeen = start;
    auto lastCount = context.blocksRendered.load (std::memory_order_relaxed);

    std::unique_ptr<Sounds> old;

    while (old == nullptr)
    {
        if (auto* returned = outgoing.exchange (nullptr, std::memory_order_acq_rel))
        {
            old.reset (returned);
            break;
        }

        if (const auto count = context.blocksRendered.load (std::memory_order_relaxed); count != lastCount)
        {
            lastCount = count;
            lastBlockSeen = Clock::now();
        }

        if (msSince (lastBlockSeen) >= idleDeviceMs || msSince (start) >= longestWaitMs)
        {
            // Take the offer back; when it is already gone the audio thread is installing it
            // and hands the old list back at once.
            if (auto* offered = incoming.exchange (nullptr, std::memory_order_acq_rel))
            {
                {
                    const std::lock_guard<std::mutex> engineHold (context.engineMutex);
                    context.synth.swapSounds (*offered);
                }
                old.reset (offered);
                break;
            }

            while ((old = std::unique_ptr<Sounds> (outgoing.exchange (nullptr, std::memory_order_acq_rel))) == nullptr)
                std::this_thread::yield();

            break;
        }

        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    return old;
}
} // namespace ktr
