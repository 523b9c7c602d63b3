/*
 * Drives the engine's audio callback by hand and judges the outcome by block level, lock misses,
 * heap allocations or exact samples. A StereoBlock keeps the latest output; tests that run a
 * second thread take a reference level first, then render in watchBlocks until that thread clears
 * its flag. Notes and parameter edits wait in queues until a block, or for notes
 * deliverQueuedLiveMidi, takes them, so the order of sends, renders and checks matters. The offset
 * tests replace the live MIDI clock with a settable one, which makes arrival times exact.
 */
#include "tests/studio/InstrumentFolder.h"
#include "tests/studio/MidiTestSupport.h"
#include "tests/studio/StudioTestRig.h"
#include "tests/studio/ToneSound.h"

#include "tests/support/HeapCounter.h"
#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// What other threads do never costs the audio thread a block: an instrument swapped in while
// every channel plays, and live notes from other threads placed at their sample offsets.

namespace ktr
{
namespace
{
using test::HeapCounter;
using test::InstrumentFolder;
using test::StudioRig;

constexpr double rate = 48000.0;
constexpr int blockSize = 128;

// Global because fakeClock is a plain function with no object to hold the time, and atomic because
// more than one thread may read it. The value survives from one case to the next, so renderArrival
// sets it before each step.
std::atomic<double> fakeSeconds { 1.0 };
double fakeClock() { return fakeSeconds.load(); }

struct StereoBlock
{
    std::vector<float> left = std::vector<float> ((size_t) blockSize), right = std::vector<float> ((size_t) blockSize);

    void render (StudioEngine& engine)
    {
        float* outputs[] = { left.data(), right.data() };
        engine.audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, blockSize, {});
    }

    // Reads the left channel only. A sine gives its amplitude divided by the square root of two
    // when the block spans whole half-periods; otherwise the value swings with the phase at which
    // the block starts, so the limits compared with it must leave room.
    float rms() const
    {
        double sum = 0.0;
        for (auto s : left)
            sum += (double) s * s;
        return (float) std::sqrt (sum / blockSize);
    }
};

/** What the audio thread saw while another thread worked. */
struct Watched
{
    int blocks = 0;
    int lowBlocks = 0; ///< blocks whose level fell below the floor
    std::size_t allocations = 0;
};

/** Renders blocks (as the device thread would) while `busy` holds, one every `paceMicroseconds`. */
template <typename Render>
Watched watchBlocks (const std::atomic<bool>& busy, const StereoBlock& block, Render&& render, float floor, int paceMicroseconds)
{
    Watched watched;

    // The flag is read before each block, so no block at all is rendered if the work has already
    // ended; callers check the block count for that reason. The other thread must clear the flag,
    // or this loop does not end.
    while (busy.load())
    {
        // Covers the render alone: it opens anew after each sleep and is read before the level is
        // computed. Other threads allocate meanwhile, so the zero that callers expect relies on a
        // count kept per thread.
        HeapCounter::Scope scope;
        render();
        watched.allocations += scope.allocations();
        // The level comes from `block`, so `render` has to write into that same object.
        watched.lowBlocks += block.rms() < floor ? 1 : 0;
        ++watched.blocks;
        std::this_thread::sleep_for (std::chrono::microseconds (paceMicroseconds));
    }

    return watched;
}

/** The same tone held on the given channels (all unmuted), started together so the mix is one
    steady sine, quiet enough that it never clips. */
void holdTones (StudioEngine& engine, int firstChannel, int lastChannel, int note = 69)
{
    // Sixty seconds long, so a held note does not run out while a test watches it. All channels
    // share this one sound.
    const auto tone = test::makeToneSound (rate, 440.0, 60.0, 69, 0.04f);

    for (int c = firstChannel; c <= lastChannel; ++c)
    {
        // Added without taking the engine mutex, so call this before another thread starts using
        // the engine.
        engine.getChannelSynth (c).addSound (tone);
        engine.setChannelMute (c, false);
        engine.noteOn (c, note, 100.0f);
    }

    // Hands the queued notes to the synthesisers now, so all channels start on the first sample of
    // the next block and stay in phase.
    engine.deliverQueuedLiveMidi();
}

//==============================================================================
TEST (InstrumentSwap, EveryBlockKeepsTheOtherChannelsWhileALoadSwapsSounds)
{
    InstrumentFolder folder;
    const auto big = folder.addBigInstrument ("big", 3000);

    StudioRig rig;
    rig.engine->openDesktopAudio();
    rig.engine->setRootPath (folder.root.getFullPathName());
    holdTones (*rig.engine, 1, 15);
    rig.engine->setChannelMute (0, true); // the loaded channel: what plays is only the other 15
    test::passStartupBlocks (*rig.engine);

    StereoBlock block;
    block.render (*rig.engine);
    // At 440 Hz a block of 128 samples holds about 2.35 half-periods, so the level moves some six
    // percent either way with the phase. The floor of half this value tolerates that, yet still
    // catches a block that drops out.
    const auto steady = block.rms();
    ASSERT_GT (steady, 0.01f);

    std::atomic<bool> loading { true };
    std::thread loader ([&]
    {
        // Loads the same instrument three times in a row to lengthen the time under watch; the
        // flag falls only after the last one.
        for (int i = 0; i < 3; ++i)
            rig.engine->loadSFZSync (0, big.getFullPathName());
        loading.store (false);
    });

    // Misses from the setup blocks may already be counted, so only the difference is checked.
    const auto missesBefore = rig.engine->getEngineLockMisses();

    // A few times faster than a device, so the held tones outlast the loads.
    const auto watched = watchBlocks (loading, block, [&] { block.render (*rig.engine); }, 0.5f * steady, 500);
    loader.join();

    // Without this, loads that ended before the first few blocks would let the zero counts below
    // pass with almost nothing watched.
    EXPECT_GT (watched.blocks, 3);
    EXPECT_EQ (watched.lowBlocks, 0) << "of " << watched.blocks << " blocks";
    EXPECT_EQ (rig.engine->getEngineLockMisses() - missesBefore, 0);
    EXPECT_EQ (watched.allocations, 0u) << "the audio thread neither builds nor frees a sound list";
    // 3000 and not 9000: each load replaces the channel's sounds instead of adding to them.
    EXPECT_EQ (rig.engine->getChannelSynth (0).getNumSounds(), 3000);
}

// Neither opens the device nor renders a block, so the load and the clear must both complete
// without an audio thread to take over the new list.
TEST (InstrumentSwap, ALoadWithoutARunningDeviceStillInstalls)
{
    InstrumentFolder folder;
    const auto file = folder.addInstrument ("one", 60);

    StudioRig rig;
    rig.engine->loadSFZSync (5, file.getFullPathName());
    EXPECT_EQ (rig.engine->getChannelSynth (5).getNumSounds(), 1);

    rig.engine->clearChannelSounds (5);
    EXPECT_EQ (rig.engine->getChannelSynth (5).getNumSounds(), 0);
}

//==============================================================================
struct EditCase
{
    // Used twice: in failure messages and, through caseLabel, as the name of the test case.
    const char* what;
    bool inputStage; ///< a MIDI-learnt knob on a monitored input's chain; else page edits of a channel chain
};

class EditsNeverRunDry : public ::testing::TestWithParam<EditCase> {};

// Boosts a steady signal well above its dry level, then edits the booster from another thread. A
// block in which the effect stage was skipped would come out at the dry level and be counted as
// low.
TEST_P (EditsNeverRunDry, AThousandParameterEditsPerSecondLeaveNoDryStage)
{
    const auto& c = GetParam();
    const auto input = test::rampInputs (1, blockSize);
    const float* inputs[] = { input[0].data() };

    StudioRig rig;
    rig.engine->openDesktopAudio();
    test::passStartupBlocks (*rig.engine);

    if (c.inputStage)
    {
        rig.engine->setLiveInputEnabled (true);
        rig.engine->setChannelMute (0, false);
        rig.engine->setInputGain (0, 0.2f);
        // Binds controller 20 to the level of the first pedal on input 0. The pedal itself is
        // added further down, so the mapping goes by position.
        rig.command ("mapMidiCC", { 20, "param", 0, 0, "level" });
    }
    else
    {
        // Note 73 turns the 440 Hz tone into about 554 Hz, of which a block holds 1.48 periods.
        // That is nearly three half-periods, so the measured level hardly depends on the phase.
        holdTones (*rig.engine, 4, 4, 73);
    }

    StereoBlock block;
    // StereoBlock::render passes no inputs, and the monitored case needs them, so this calls the
    // engine directly with the same output buffers.
    const auto render = [&]
    {
        float* outputs[] = { block.left.data(), block.right.data() };
        rig.engine->audioDeviceIOCallbackWithContext (inputs, 1, outputs, 2, blockSize, {});
    };

    render();
    const auto dry = block.rms();
    // A silent dry signal would put the floor at zero, and then no block could count as low.
    ASSERT_GT (dry, 0.005f);

    // A booster at level >= 0.8 multiplies by at least 5.
    rig.command (c.inputStage ? "addEffect" : "addSynthEffect", { c.inputStage ? 0 : 4, "Booster" });
    rig.command (c.inputStage ? "setEffectParameter" : "setSynthEffectParameter", { c.inputStage ? 0 : 4, 0, "level", 1.0 });
    render();
    // Three times dry lies between a skipped stage, at one times, and the boosted signal, at five
    // times or more. The watch below uses the same limit.
    ASSERT_GT (block.rms(), 3.0f * dry);

    std::atomic<bool> editing { true };
    std::thread editor ([&]
    {
        for (int i = 0; i < 1000; ++i)
        {
            // Values run from 102 to 127. The lowest is 102 / 127 = 0.803, so the level stays at
            // or above 0.8 and the boost stays above the floor.
            if (c.inputStage)
                rig.engine->handleIncomingMidiMessage (nullptr, juce::MidiMessage::controllerEvent (1, 20, 102 + i % 26));
            else
                rig.command ("setSynthEffectParameter", { 4, 0, "level", i % 2 == 0 ? 0.8 : 1.0 });

            // Repeats the state already in force, as does the gain below: the sound must not
            // change, but both still contend with the audio thread.
            rig.command (c.inputStage ? "setEffectBypass" : "setSynthEffectBypass", { c.inputStage ? 0 : 4, 0, false });
            rig.engine->setInputGain (0, 0.2f);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        editing.store (false);
    });

    const auto missesBefore = rig.engine->getChains().getFxLockMisses();
    // A pace of 100 microseconds fits several blocks between two rounds of edits, which are at
    // least a millisecond apart.
    const auto watched = watchBlocks (editing, block, render, 3.0f * dry, 100);
    editor.join();

    EXPECT_GT (watched.blocks, 100);
    EXPECT_EQ (watched.lowBlocks, 0) << c.what << ", of " << watched.blocks << " blocks";
    EXPECT_EQ (rig.engine->getChains().getFxLockMisses() - missesBefore, 0) << c.what;
    EXPECT_EQ (watched.allocations, 0u) << "queued edits are applied without allocating";
}

INSTANTIATE_TEST_SUITE_P (AudioThread, EditsNeverRunDry, ::testing::Values (
    EditCase { "page edits of a channel chain", false },
    EditCase { "a MIDI learnt knob on an input chain", true }),
    [] (const auto& info) { return test::caseLabel (info.param.what); });

TEST (EditsNeverRunDry, QueuedEditsArriveInOrderAndABypassStillResets)
{
    StudioRig rig;
    rig.engine->openDesktopAudio();
    test::passStartupBlocks (*rig.engine);
    holdTones (*rig.engine, 4, 4, 73);

    StereoBlock block;
    block.render (*rig.engine);
    const auto dry = block.rms();

    rig.command ("addSynthEffect", { 4, "Booster" });

    // Without any block in between, the last of many values is the one that plays.
    for (int i = 0; i <= 2000; ++i)
        rig.command ("setSynthEffectParameter", { 4, 0, "level", i == 2000 ? 0.2 : 1.0 });

    // All values but the last were 1.0, so a lost or overtaken final edit would show as a gain of
    // at least five instead of two.
    block.render (*rig.engine);
    EXPECT_NEAR (block.rms() / dry, 2.0f, 0.05f) << "level 0.2 doubles";

    // The bypass flag is in force at once; toggled twice by a learnt button, it ends enabled.
    rig.command ("setSynthEffectBypass", { 4, 0, true });
    // Read before any block is rendered, which shows that the flag does not wait for the audio
    // thread.
    EXPECT_FALSE (rig.engine->getChains().describe (StudioChains::Kind::synth, 4)[0].enabled);
    block.render (*rig.engine);
    EXPECT_NEAR (block.rms() / dry, 1.0f, 0.05f);

    rig.command ("setSynthEffectBypass", { 4, 0, false });
    block.render (*rig.engine);
    // The level of 0.2 outlives the bypass and its reset, so the gain is two again.
    EXPECT_NEAR (block.rms() / dry, 2.0f, 0.05f);
}

class QueuedEditsOfEveryPedal : public ::testing::TestWithParam<const char*> {};

TEST_P (QueuedEditsOfEveryPedal, AreAppliedOnTheAudioThreadWithoutAllocating)
{
    StudioRig rig;
    rig.engine->openDesktopAudio();
    test::passStartupBlocks (*rig.engine);
    holdTones (*rig.engine, 4, 4, 73);
    rig.command ("addSynthEffect", { 4, GetParam() });
    // One entry shows that the effect name was accepted; on an empty chain the allocation checks
    // would prove nothing.
    ASSERT_EQ (rig.engine->getChains().describe (StudioChains::Kind::synth, 4).size(), 1u);

    StereoBlock block;
    for (int i = 0; i < 4; ++i)
        block.render (*rig.engine);

    // Every parameter name any pedal reads, twice, then the bypass and its reset.
    const char* names[] = { "amount", "attack", "depth", "dry", "feedback", "freq", "gain", "high", "humanize",
                            "key", "level", "low", "mid", "mix", "mode", "rate", "res", "speed", "sub",
                            "sustain", "sweep", "threshold", "time", "tone", "wave" };

    for (auto value : { 0.3, 0.7 })
    {
        for (auto* name : names)
            rig.command ("setSynthEffectParameter", { 4, 0, name, value });

        // The commands run on this same thread and may allocate, so the scope opens only after all
        // 25 edits are queued. The single block then has to apply them.
        HeapCounter::Scope scope;
        block.render (*rig.engine);
        EXPECT_EQ (scope.allocations(), 0u) << GetParam() << " at " << value;
    }

    rig.command ("setSynthEffectBypass", { 4, 0, true });
    HeapCounter::Scope scope;
    block.render (*rig.engine);
    EXPECT_EQ (scope.allocations(), 0u) << GetParam() << " bypassed";
}

// No name generator is given, so the cases are numbered, and the failure messages carry the pedal
// name instead.
INSTANTIATE_TEST_SUITE_P (AudioThread, QueuedEditsOfEveryPedal,
                          ::testing::Values ("Booster", "AmpSim", "Overdrive", "Distortion", "Fuzz", "WahWah", "Tremolo",
                                             "Phaser", "Flanger", "Chorus", "Delay", "Reverb", "NoiseGate", "Compressor",
                                             "EQ", "Octaver", "VoiceCorrection", "DeEsser"));

//==============================================================================
TEST (LiveMidiQueue, WithNoBlockToDrainItNothingIsDroppedAndTheOrderHolds)
{
    // No block runs: once the queue is full, the sender delivers what waits itself.
    test::MidiRig rig;
    rig.engine->setActiveMidiChannel (3);
    const auto sends = 3 * (int) LiveEventQueue::capacity;

    // Each round queues two events, six times the capacity in all. One lost or overtaken note-off
    // could leave 60 held at the end.
    for (int i = 0; i < sends; ++i)
    {
        rig.inject (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        rig.inject (juce::MidiMessage::noteOff (1, 60));
    }

    rig.inject (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100));
    rig.command ("noteOn", { 3, 64, 100 });
    rig.command ("noteOff", { 3, 64 });

    // Note 62 came in as a device message and 64 as page commands. Only 62 was left without a
    // release, so a lost event on either path would change this list.
    EXPECT_EQ (rig.heldNotes (3), std::vector<int> { 62 });
}

TEST (LiveMidiQueue, ABurstReachesTheSynthesiserOverBlocksWithoutAllocating)
{
    // Far more events than one block takes: they arrive in order over the next blocks, and the
    // event buffers sized at device start never grow on the audio thread.
    StudioRig rig;
    rig.engine->openDesktopAudio();
    rig.engine->getChannelSynth (4).addSound (test::makeToneSound());
    test::passStartupBlocks (*rig.engine);

    for (int i = 0; i < 1280; ++i)
        rig.command ("sendCC", { 4, 7, i % 128 });
    rig.command ("sendCC", { 4, 7, 127 });

    StereoBlock block;
    std::size_t allocations = 0;
    // Address of the buffer's storage before the burst; an unchanged address afterwards means that
    // it did not have to grow.
    const auto* storage = rig.engine->getChannelEvents (4).data.begin();

    // The division rounds down, so one more block takes the remainder. With a limit of 100, for
    // example, 12 + 1 blocks have room for 1300 events.
    for (int b = 0; b < 1281 / LiveEventQueue::maxEventsPerBlock + 1; ++b)
    {
        HeapCounter::Scope scope;
        block.render (*rig.engine);
        allocations += scope.allocations();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (rig.engine->getChannelEvents (4).data.begin(), storage) << "the event buffer was not reallocated";
    EXPECT_FLOAT_EQ (rig.engine->getChannelSynth (4).getVolume(), 1.0f) << "the last value sent is the one that holds";
}

//==============================================================================
enum class Source { page, device };

struct OffsetCase
{
    const char* what;
    Source source;
    int blocksApart;   ///< block starts this many block lengths apart (2: a stalled device)
    int arrivalSample; ///< arrival, in samples after the previous block's start
    // The arrival divided by blocksApart: 192 samples into a gap of two blocks gives 192 / 2 = 96.
    int expectedOffset;
};

class LiveNoteOffset : public ::testing::TestWithParam<OffsetCase> {};

/** Renders a tone note on channel 4 that arrives from another thread at the case's time. */
StereoBlock renderArrival (const OffsetCase& c)
{
    StudioRig rig;
    rig.engine->openDesktopAudio();
    rig.engine->setLiveMidiClock (&fakeClock);
    rig.engine->getChannelSynth (4).addSound (test::makeToneSound (rate, 440.0, 2.0, 69, 0.5f));
    rig.engine->setChannelMute (4, false);
    rig.engine->setActiveMidiChannel (4);
    test::passStartupBlocks (*rig.engine);

    StereoBlock block;
    fakeSeconds.store (10.0);
    block.render (*rig.engine); // the previous block starts now

    // Sample 64, for example, is 64 / 48000 s, or 1.33 ms after the previous block's start.
    fakeSeconds.store (10.0 + c.arrivalSample / rate);
    std::thread other ([&]
    {
        if (c.source == Source::page)
            rig.command ("noteOn", { 4, 81, 100 });
        else
            rig.engine->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 81, (juce::uint8) 100));
    });
    // The note must be queued before the clock moves on, or it would carry the time of the next
    // block.
    other.join();

    // The note sounds in the block after its arrival, at the same distance from the block's start.
    // This delays it by one block but keeps the spacing between notes.
    fakeSeconds.store (10.0 + c.blocksApart * blockSize / rate);
    block.render (*rig.engine);
    return block;
}

TEST_P (LiveNoteOffset, ANoteFromAnotherThreadLandsAtItsSampleOffset)
{
    const auto& c = GetParam();

    // The same note put into the synthesiser before the block: it starts at sample 0.
    StereoBlock reference;
    {
        StudioRig rig;
        rig.engine->openDesktopAudio();
        rig.engine->getChannelSynth (4).addSound (test::makeToneSound (rate, 440.0, 2.0, 69, 0.5f));
        rig.engine->setChannelMute (4, false);
        test::passStartupBlocks (*rig.engine);
        rig.engine->noteOn (4, 81, 100.0f);
        rig.engine->deliverQueuedLiveMidi();
        reference.render (*rig.engine);
    }
    // Two silent blocks would also match sample for sample, so the reference must be heard.
    ASSERT_GT (reference.rms(), 0.05f);

    const auto block = renderArrival (c);

    for (int n = 0; n < blockSize; ++n)
    {
        // With an offset of 96, samples 0 to 95 must be zero and sample 96 must equal the
        // reference's sample 0. The comparison is exact because both renders play the same tone,
        // note and velocity.
        const auto expected = n < c.expectedOffset ? 0.0f : reference.left[(size_t) (n - c.expectedOffset)];
        ASSERT_EQ (block.left[(size_t) n], expected) << c.what << ", sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P (AudioThread, LiveNoteOffset, ::testing::Values (
    OffsetCase { "page note at the start of the previous block", Source::page, 1, 0, 0 },
    OffsetCase { "page note one sample in", Source::page, 1, 1, 1 },
    OffsetCase { "page note mid block", Source::page, 1, 64, 64 },
    OffsetCase { "page note on the last sample", Source::page, 1, 127, 127 },
    OffsetCase { "device note mid block", Source::device, 1, 37, 37 },
    OffsetCase { "device note on the last sample", Source::device, 1, 127, 127 },
    OffsetCase { "a stalled device squeezes two block lengths into one", Source::device, 2, 192, 96 },
    OffsetCase { "a stalled device keeps the first sample of the gap", Source::page, 2, 0, 0 }),
    [] (const auto& info) { return test::caseLabel (info.param.what); });
} // namespace
} // namespace ktr
