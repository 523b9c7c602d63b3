#include "tests/studio/InstrumentFolder.h"
#include "tests/studio/PadTestRig.h"
#include "tests/studio/StudioTestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Races between the page's commands and the audio thread, run many times over (and under
// ThreadSanitizer in CI): a stop against the bar clock, the loop-pad list against the scene
// advance, two synchronous loads, and an effect added while the device restarts.

namespace ktr
{
namespace
{
using test::InstrumentFolder;
using test::makeLoop;
using test::StudioRig;

/** Renders blocks on a thread of its own, as the device would, until stopped. */
struct AudioThread
{
    AudioThread (StudioEngine& e, int numSamples, std::function<void()> afterBlock = {})
        : engine (e), left ((size_t) numSamples), right ((size_t) numSamples), onBlock (std::move (afterBlock))
    {
        thread = std::thread ([this, numSamples]
        {
            while (running.load())
            {
                float* outputs[] = { left.data(), right.data() };
                engine.audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, numSamples, {});

                if (onBlock)
                    onBlock();

                blocks.fetch_add (1);
                std::this_thread::yield();
            }
        });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running.store (false);
        if (thread.joinable())
            thread.join();
    }

    /** Returns once `count` more blocks were rendered. */
    void waitBlocks (int count) const
    {
        const auto target = blocks.load() + count;
        while (blocks.load() < target)
            std::this_thread::yield();
    }

    StudioEngine& engine;
    std::vector<float> left, right;
    std::function<void()> onBlock;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

//==============================================================================
TEST (PadStopStress, AStopAgainstTheBarClockIsNeverLost)
{
    constexpr int channel = 2;
    test::PadRig pads;

    for (int p = 0; p < 8; ++p)
        pads.load (channel, p, makeLoop (0.5, { { 0.0, 0.25, 60 + p } }));

    AudioThread audio (pads.engine(), 128);
    int survivors = 0;

    for (int round = 0; round < 400; ++round)
    {
        pads.engine().playPad (channel, round % 8);

        // Somewhere around the block that launches the queued pad.
        for (int spin = 0; spin < (round * 37) % 200; ++spin)
            std::this_thread::yield();

        pads.engine().stopPadChannel (channel);
        audio.waitBlocks (2);

        for (int p = 0; p < 8; ++p)
            survivors += pads.engine().getPadIsPlaying (channel, p) || pads.engine().getPadIsQueued (channel, p) ? 1 : 0;

        if (survivors > 0)
            break;
    }

    EXPECT_EQ (survivors, 0) << "a pad played on after stopPadChannel";
}

//==============================================================================
TEST (PadLoopSwapStress, ThePublishedLoopIsTheLoopThePadPlays)
{
    test::PadRig pads;
    auto& engine = pads.engine();
    for (int c = 0; c < 4; ++c)
    {
        pads.load (c, 1, makeLoop (1.0, { { 0.0, 0.1, 40 + c } }));
        engine.playPad (c, 1);
    }

    AudioThread audio (engine, 128);
    std::atomic<bool> stop { false };
    std::vector<std::thread> storm;

    for (int t = 0; t < 3; ++t)
        storm.emplace_back ([&, t]
        {
            for (int i = 0; ! stop.load(); ++i)
            {
                const auto c = (t + i) % 4;
                if (t == 0)
                    engine.injectDrumGrid (c, 1, R"({"Kick": [1, 0, 1, -1], "N42": [0.5, 0.5]})");
                else if (t == 1)
                    engine.reversePadMidi (c, 1);
                else
                    (void) engine.getPads().getPadGridJson (c, 1);
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            }
        });

    audio.waitBlocks (2000);
    stop.store (true);
    for (auto& thread : storm)
        thread.join();
    engine.waitForDetachedWork();
    audio.stop();

    for (int c = 0; c < 4; ++c)
    {
        const auto published = engine.getPads().copyPadLoop (c, 1);
        const std::lock_guard<std::mutex> hold (engine.getEngineMutex());
        const auto& played = engine.getPads().pad (c, 1).loop;
        ASSERT_EQ (published.getNumEvents(), played.getNumEvents()) << c;
        for (int i = 0; i < played.getNumEvents(); ++i)
            EXPECT_EQ (published.getEventPointer (i)->message.getTimeStamp(), played.getEventPointer (i)->message.getTimeStamp()) << c;
        EXPECT_DOUBLE_EQ (engine.getPads().pad (c, 1).length.load(), played.getEndTime()) << c;
    }
}

//==============================================================================
TEST (LoopPadsStress, TheSceneAdvanceNeverSeesAHalfWrittenList)
{
    // Scenes 5 and 9 hold short loops of notes 60 and 62; with the list [5, 9] every scene change
    // goes to the other one, so the scene notes alternate. A list seen half cleared or half set
    // makes the advance stay on its scene and play it twice.
    constexpr int channel = 4;
    test::PadRig pads;
    // Loops of 2.56 blocks with the note half-way: a block holds at most one scene note.
    pads.load (channel, 5, makeLoop (0.04, { { 0.02, 0.03, 60 } }));
    pads.load (channel, 9, makeLoop (0.04, { { 0.02, 0.03, 62 } }));
    pads.command ("setLoopPads", { "[5, 9]" });
    pads.command ("playAllChannels");

    std::vector<int> heard;
    heard.reserve (100000);

    int missesSeen = 0;

    AudioThread audio (pads.engine(), 375, [&]
    {
        // A block that skipped the locked steps left the previous block's events in place.
        if (const auto misses = pads.engine().getEngineLockMisses(); misses != missesSeen)
        {
            missesSeen = misses;
            return;
        }

        for (const auto metadata : pads.engine().getChannelEvents (channel))
            if (heard.size() < heard.capacity() && metadata.getMessage().isNoteOn())
                heard.push_back (metadata.getMessage().getNoteNumber());
    });

    for (int i = 0; i < 4000; ++i)
    {
        pads.command ("setLoopPads", { i % 2 == 0 ? "[5, 9]" : "[9, 5]" });
        std::this_thread::sleep_for (std::chrono::microseconds (20));
    }

    audio.stop();

    ASSERT_GT (heard.size(), 20u);
    int repeats = 0;
    for (size_t i = 1; i < heard.size(); ++i)
        repeats += heard[i] == heard[i - 1] ? 1 : 0;

    EXPECT_EQ (repeats, 0) << "of " << heard.size() << " scene starts";
}

//==============================================================================
TEST (LoaderStress, ASynchronousLoadNeverRunsBesideAnotherOne)
{
    InstrumentFolder folder;
    const auto big = folder.addBigInstrument ("big", 3000);
    const auto small = folder.addInstrument ("small", 64);

    StudioRig rig;
    rig.engine->openDesktopAudio();
    AudioThread audio (*rig.engine, 128);

    std::thread first ([&] { rig.engine->loadSFZSync (1, big.getFullPathName()); });

    while (! rig.engine->isLoaderBusy())
        std::this_thread::yield();

    // The wait for the token runs out while the big load still holds it: this load is refused
    // rather than run at the same time.
    rig.engine->setLoaderWaitLimitMs (0);
    rig.engine->loadSFZSync (2, small.getFullPathName());
    const auto status = rig.engine->getStatus();
    first.join();

    EXPECT_EQ (status, juce::String::fromUTF8 ("❌ ERRO: Motor ocupado com outro carregamento. Tenta de novo."));
    EXPECT_EQ (rig.engine->getChannelSynth (2).getNumSounds(), 0) << "the refused load changed nothing";
    EXPECT_EQ (rig.engine->getChannelSynth (1).getNumSounds(), 3000);
    EXPECT_FALSE (rig.engine->isLoaderBusy()) << "the token came back";

    // With the token free the same request loads.
    rig.engine->loadSFZSync (2, small.getFullPathName());
    EXPECT_EQ (rig.engine->getChannelSynth (2).getNumSounds(), 1);
}

//==============================================================================
/** Where a monitored impulse echoes through input 0's delay pedal (0.5 ms), in samples. */
int echoPosition (StudioRig& rig)
{
    // A new pedal glides from its first delay to the one asked for: let it land first (the
    // input chain runs only while the input delivers blocks).
    std::vector<std::vector<float>> inputs (4, std::vector<float> (128, 0.0f));
    for (int i = 0; i < 100; ++i)
        rig.renderThroughDevice (inputs, 128);

    inputs[0][0] = 0.5f;
    const auto out = rig.renderThroughDevice (inputs, 128);

    int loudest = 2;
    for (int n = 2; n < 128; ++n)
        if (std::abs (out[0][(size_t) n]) > std::abs (out[0][(size_t) loudest]))
            loudest = n;


    return loudest;
}

TEST (EffectPrepareStress, AnEffectAddedWhileTheDeviceRestartsEndsPreparedForTheNewRate)
{
    const juce::String echo (R"([{"type":"Delay","params":{"time":0.000333333,"level":1.0,"feedback":0.0}}])");

    StudioRig rig;
    rig.engine->setAudioRouting ("Fake In", "Fake Out");
    rig.engine->setLiveInputEnabled (true);
    rig.engine->setChannelMute (0, false);
    test::passStartupBlocks (*rig.engine);

    int wrong = 0;

    for (int round = 0; round < 60 && wrong == 0; ++round)
    {
        const double newRate = round % 2 == 0 ? 96000.0 : 48000.0;
        std::atomic<int> ready { 0 };
        const auto startTogether = [&ready]
        {
            ready.fetch_add (1);
            while (ready.load() < 2)
                std::this_thread::yield();
        };

        std::thread edit ([&] { startTogether(); rig.engine->applyChain (0, echo); });
        std::thread restart ([&]
        {
            startTogether();
            rig.state->driver.sampleRate = newRate;
            rig.engine->setAudioRouting ("Fake In", "Fake Out");
        });
        edit.join();
        restart.join();

        ASSERT_NE (rig.device(), nullptr);
        const auto expected = (int) std::lround (0.0005 * newRate);
        const auto position = echoPosition (rig);
        wrong += std::abs (position - expected) > 2 ? 1 : 0;
        EXPECT_NEAR (position, expected, 2) << "round " << round << " at " << newRate << " Hz";
    }

    EXPECT_EQ (wrong, 0);
}
} // namespace
} // namespace ktr
