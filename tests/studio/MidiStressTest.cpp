/*
 * Drives one engine with MIDI, page commands, audio blocks and hook changes all at once and
 * expects the run to end. The shared feedersRunning counter steers it: two feeders push a fixed
 * number of messages each, and the audio, page and hook loops go on until the counter reaches 0.
 * Bindings and effects are set up before the other threads start. After the joins the test reports
 * the lock misses and checks that the hook is gone.
 */
#include "tests/studio/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

// Run under ThreadSanitizer in CI (scripts/test.sh --tsan): MIDI on two threads, page commands
// on a third, the audio callback on a fourth, while the external hook is set and cleared again
// and again. Finishing is the no-deadlock check; the sanitizer is the no-race check.

namespace ktr
{
namespace
{
using juce::MidiMessage;

struct CountingListener
{
    static bool callback (void* userData, const MidiMessage& message)
    {
        auto& self = *static_cast<CountingListener*> (userData);
        self.calls.fetch_add (1);
        return message.isController() && message.getControllerNumber() == 99; // takes CC 99 only
    }

    std::atomic<int> calls { 0 };
};

TEST (MidiStress, FeedersPageAndAudioWithAHookComingAndGoing)
{
    test::MidiRig rig;
    auto& engine = *rig.engine;

    rig.command ("setActiveMidiChannel", { 0 });
    rig.command ("addEffect", { 0, "Chorus" });
    rig.command ("addSynthEffect", { 0, "Delay" });
    rig.command ("mapMidiCC", { 20, "bypass", 0, 0 });
    rig.command ("mapMidiCC", { 21, "param", 0, 0, "rate" });
    rig.command ("mapMidiCC", { 22, "volume", 1 });
    rig.command ("mapMidiCC", { 23, "mute", 2 });
    // Learnt notes share the map with controllers as 1000 + note, so this binds note 70, one of
    // the notes 60 to 71 the feeders play. CC 20 to 23 above are the four controllers that case 2
    // of the feeders sends.
    rig.command ("mapMidiCC", { 1000 + 70, "pad", 0, 0 });
    engine.setLiveInputEnabled (true);

    constexpr int messagesPerFeeder = 4000;
    // Starts at 2 instead of being counted up by the feeders: the audio thread starts before them
    // and would otherwise read 0 and leave at once.
    std::atomic<int> feedersRunning { 2 };

    const auto feed = [&] (int seed)
    {
        juce::Random random (seed);

        for (int i = 0; i < messagesPerFeeder; ++i)
        {
            const auto note = 60 + random.nextInt (12);

            switch (random.nextInt (5))
            {
                // Velocity runs from 1 to 127, since a note-on with velocity 0 means note-off in
                // MIDI.
                case 0: engine.handleIncomingMidiMessage (nullptr, MidiMessage::noteOn (1, note, (juce::uint8) (1 + random.nextInt (127)))); break;
                case 1: engine.handleIncomingMidiMessage (nullptr, MidiMessage::noteOff (1, note)); break;
                case 2: engine.handleIncomingMidiMessage (nullptr, MidiMessage::controllerEvent (1, 20 + random.nextInt (4), random.nextInt (128))); break;
                case 3: engine.handleIncomingMidiMessage (nullptr, MidiMessage::controllerEvent (1, 99, random.nextInt (128))); break;
                default: engine.handleIncomingMidiMessage (nullptr, MidiMessage::pitchWheel (1, random.nextInt (16384))); break;
            }
        }

        feedersRunning.fetch_sub (1);
    };

    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        std::vector<float> in (128), left (128), right (128);
        while (feedersRunning.load() > 0)
        {
            test::renderDirect (engine, { in.data() }, { left.data(), right.data() }, 128);
            blocks.fetch_add (1);
        }
    });

    std::thread first (feed, 1), second (feed, 2);

    std::thread page ([&]
    {
        int i = 0;
        while (feedersRunning.load() > 0)
        {
            // Page commands are message-thread work; this thread stands in for it.
            bool handled = false;
            const auto index = i++;
            handleStudioCommand (engine, "setEffectParameter", { 0, 0, "depth", (float) (index % 10) / 10.0f }, handled);
            handleStudioCommand (engine, "setSynthEffectBypass", { 0, 0, index % 2 == 0 }, handled);
            // Rebinds CC 24 to 27, which the feeders do not send, so the map changes while they
            // play and CC 20 to 23 keep their bindings.
            handleStudioCommand (engine, "mapMidiCC", { 24 + index % 4, "volume", index % 16 }, handled);
            handleStudioCommand (engine, "getLastReceivedCC", {}, handled);
            handleStudioCommand (engine, "sendCC", { 0, 7, index % 128 }, handled);

            // Swaps the whole chain on passes 0, 50, 100 and so on; the new one still has an
            // effect in slot 0 for the bypass command above.
            if (index % 50 == 0)
                handleStudioCommand (engine, "applySynthChain", { 0, R"([{"type":"Delay"},{"type":"Chorus"}])" }, handled);
        }
    });

    // The hook comes and goes on this thread (the DAW attaching and detaching).
    CountingListener listener;
    int cycles = 0;
    while (feedersRunning.load() > 0)
    {
        engine.setExternalMidiHook (&CountingListener::callback, &listener);
        std::this_thread::yield();
        // Clearing last in each pass means the loop cannot end with the engine still registered to
        // the listener, which lives on this stack.
        engine.setExternalMidiHook (nullptr, nullptr);
        ++cycles;
    }

    first.join();
    second.join();
    page.join();
    audio.join();

    const auto misses = engine.getEngineLockMisses();
    const auto fxMisses = engine.getChains().getFxLockMisses();
    RecordProperty ("blocks", blocks.load());
    RecordProperty ("engineTryLockMisses", misses);
    RecordProperty ("fxTryLockMisses", fxMisses);
    std::cout << "[ stress ] " << blocks.load() << " blocks, " << misses << " missed the engine mutex, "
              << fxMisses << " chain stages ran dry, " << cycles << " hook cycles, " << listener.calls.load()
              << " hook calls" << std::endl;

    // CC 99 is the controller the listener answers true to, so a false here cannot come from a
    // listener still attached.
    EXPECT_EQ (engine.callExternalMidiHook (MidiMessage::controllerEvent (1, 99, 1)), false); // cleared
    EXPECT_GT (cycles, 0);
}
} // namespace
} // namespace ktr
