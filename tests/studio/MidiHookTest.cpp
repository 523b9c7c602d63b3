/*
 * Registers listeners on the engine's external MIDI hook, a callback with a user-data pointer, and
 * sends messages in as a device would. A listener runs before the synthesisers and can keep a note
 * from them. The tests cover which messages reach it and what holds when it is removed or
 * replaced, including removal during a flood of messages from another thread and from inside its
 * own call.
 */
#include "tests/studio/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace ktr
{
namespace
{
using juce::MidiMessage;

struct HookCase
{
    const char* name;
    MidiMessage message;
    bool reachesHook;
};

class HookOrder : public ::testing::TestWithParam<HookCase> {};

TEST_P (HookOrder, TheHookSeesPlayableMessagesBeforeTheSynthAndKeepsWhatItTakes)
{
    for (bool consume : { false, true })
    {
        test::MidiRig rig;
        test::RecordingHook hook;
        hook.rig = &rig;
        hook.consume = consume;
        // The device message comes in on its own channel and is played on the active one, so
        // channel 4 is where a note would show up.
        rig.command ("setActiveMidiChannel", { 4 });
        rig.engine->setExternalMidiHook (&test::RecordingHook::callback, &hook);

        rig.inject (GetParam().message);

        EXPECT_EQ (hook.seen.load(), GetParam().reachesHook ? 1 : 0);
        EXPECT_FALSE (hook.lastChannelHadNotes); // it ran before anything played

        if (GetParam().message.isNoteOn())
            EXPECT_EQ (rig.heldNotes (4).empty(), consume);

        // The hook is destroyed before the rig, so the engine must let go of its pointer first.
        rig.engine->setExternalMidiHook (nullptr, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P (
    MidiHook, HookOrder,
    ::testing::Values (HookCase { "noteOn", MidiMessage::noteOn (1, 60, (juce::uint8) 100), true },
                       HookCase { "noteOff", MidiMessage::noteOff (1, 60), true },
                       HookCase { "controller", MidiMessage::controllerEvent (1, 1, 64), true },
                       HookCase { "pitchWheel", MidiMessage::pitchWheel (1, 9000), true },
                       HookCase { "programChange", MidiMessage::programChange (1, 3), false },
                       HookCase { "start", MidiMessage::midiStart(), false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (MidiHook, ANoteKeptFromTheSynthsStillReachesTheHook)
{
    test::MidiRig rig;
    test::RecordingHook hook;
    rig.engine->setExternalMidiHook (&test::RecordingHook::callback, &hook);
    rig.command ("setLiveMidiToSynths", { false });

    rig.inject (MidiMessage::noteOn (1, 50, (juce::uint8) 100));
    EXPECT_EQ (hook.seen.load(), 1);
    EXPECT_TRUE (rig.channelsWithNotes().empty());
    rig.engine->setExternalMidiHook (nullptr, nullptr);
}

TEST (MidiHook, ClearingWhileNotesFloodReturnsAndNoCallFollows)
{
    test::MidiRig rig;
    test::RecordingHook hook;
    rig.engine->setExternalMidiHook (&test::RecordingHook::callback, &hook);

    std::atomic<bool> cleared { false };
    std::atomic<int> callsAfterClear { 0 };
    std::thread feeder ([&]
    {
        for (int i = 0; i < 20000; ++i)
        {
            // The hook is called only through this thread, so seen can grow between the two loads
            // only by the message sent here. The cleared flag is read before sending, so a message
            // that overlaps the clearing is not counted as late.
            const auto before = hook.seen.load();
            const auto wasCleared = cleared.load();
            rig.engine->handleIncomingMidiMessage (nullptr, MidiMessage::controllerEvent (1, 5, i % 128));

            if (wasCleared && hook.seen.load() != before)
                callsAfterClear.fetch_add (1);
        }
    });

    // Clearing has to happen while messages are flowing, so wait until some have arrived.
    while (hook.seen.load() < 100)
        std::this_thread::yield();

    rig.engine->setExternalMidiHook (nullptr, nullptr);
    cleared.store (true);
    EXPECT_EQ (rig.engine->getNumOpenMidiInputs(), 0);
    feeder.join();

    EXPECT_EQ (callsAfterClear.load(), 0);
}

// Removes itself during its own call. An engine that waits for running calls to finish would wait
// here for the call it is in.
struct SelfClearingHook
{
    static bool callback (void* userData, const juce::MidiMessage&)
    {
        auto& self = *static_cast<SelfClearingHook*> (userData);
        ++self.calls;
        self.engine->setExternalMidiHook (nullptr, nullptr); // must not wait for itself
        return true;
    }

    StudioEngine* engine = nullptr;
    int calls = 0;
};

// A wait inside the callback would show up as a hang at the first message, not as a failed check.
TEST (MidiHook, AListenerThatClearsItselfDoesNotHangAndIsNotCalledAgain)
{
    test::MidiRig rig;
    SelfClearingHook hook;
    hook.engine = rig.engine.get();
    rig.engine->setExternalMidiHook (&SelfClearingHook::callback, &hook);

    rig.inject (MidiMessage::controllerEvent (1, 5, 1));
    rig.inject (MidiMessage::controllerEvent (1, 5, 2));
    EXPECT_EQ (hook.calls, 1);
}

// Both registrations use the same callback, so only the user data tells them apart. One call each
// shows that the second message went to b and not to a.
TEST (MidiHook, ReplacingAListenerNeverMixesItsCallbackWithTheOtherData)
{
    test::MidiRig rig;
    test::RecordingHook a, b;
    rig.engine->setExternalMidiHook (&test::RecordingHook::callback, &a);
    rig.inject (MidiMessage::controllerEvent (1, 5, 1));
    rig.engine->setExternalMidiHook (&test::RecordingHook::callback, &b);
    rig.inject (MidiMessage::controllerEvent (1, 5, 1));

    EXPECT_EQ (a.seen.load(), 1);
    EXPECT_EQ (b.seen.load(), 1);
    rig.engine->setExternalMidiHook (nullptr, nullptr);
}
} // namespace
} // namespace ktr
