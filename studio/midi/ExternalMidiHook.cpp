/*
 * Hands incoming MIDI to one replaceable listener, using a count of running calls so that
 * detaching can wait them out.
 */
#include "studio/midi/ExternalMidiHook.h"

#include <thread>

namespace ktr
{
namespace
{
/** Calls of any hook running on this thread (a listener that clears from inside its call). */
thread_local int callsOnThisThread = 0;
} // namespace

void ExternalMidiHook::set (Callback newCallback, void* newUserData)
{
    if (newCallback == nullptr)
    {
        clear();
        return;
    }

    if (callback.load() != nullptr && (callback.load() != newCallback || userData.load() != newUserData))
        clear();

    // Stored before the callback, so a call that sees the new callback also finds its data.
    userData.store (newUserData);
    callback.store (newCallback);
}

void ExternalMidiHook::clear()
{
    callback.store (nullptr);

    // A clear made inside the listener sees 1 > 1 and goes on.
    while (inFlight.load() > callsOnThisThread)
        std::this_thread::yield();

    userData.store (nullptr);
}

bool ExternalMidiHook::call (const juce::MidiMessage& message)
{
    // Counted before the callback is read: a clear that sees no call knows later ones read null.
    inFlight.fetch_add (1);
    ++callsOnThisThread;

    bool consumed = false;
    auto* function = callback.load();
    auto* data = userData.load();

    if (function != nullptr && data != nullptr)
        consumed = function (data, message);

    --callsOnThisThread;
    inFlight.fetch_sub (1);
    return consumed;
}
} // namespace ktr
