/*
 * Calls the audio callback by hand and counts the heap allocations made meanwhile. The tests that
 * expect zero set up a scene on a DawRig, mostly through page commands, and open a
 * HeapCounter::Scope around the blocks that must not allocate. Commands, file writing, decoding
 * and helper threads are kept out of the counted spans, since they may allocate themselves. The
 * parameterised tests repeat for several block sizes; two plain ones check the counter itself and
 * blocks longer than the prepared size.
 */
#include "tests/daw/DawFixtures.h"
#include "tests/daw/DawTestRig.h"

#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

// The callback allocates nothing in steady state: 32 sounding tracks, the metronome, the loop
// wrapping, seeks, and blocks that find the tracks mutex busy.

namespace ktr
{
namespace
{
using test::DawRig;
using test::HeapCounter;

// Output buffers made once, before any counting starts. pointers refers to the storage of left and
// right, so the vectors must be declared first and never resized, and a copy of this object would
// still point into the original.
struct Outputs
{
    explicit Outputs (int n) : left ((size_t) n), right ((size_t) n), pointers { left.data(), right.data() } {}
    std::vector<float> left, right;
    float* pointers[2];
};

// Calls the callback with no input channels and two outputs. Each block overwrites the last one,
// and outs must have been made for at least n samples.
void renderBlocks (DawEngine& engine, Outputs& outs, int blocks, int n)
{
    for (int b = 0; b < blocks; ++b)
        engine.audioDeviceIOCallbackWithContext (nullptr, 0, outs.pointers, 2, n, {});
}

// The parameter is the block size in samples, used both to prepare the rig and to render.
class Allocations : public ::testing::TestWithParam<int>
{
};

TEST_P (Allocations, NoneWithThirtyTwoSoundingTracks)
{
    const int n = GetParam();
    DawRig rig (48000.0, n);

    for (int t = 0; t < 32; ++t)
    {
        const auto slot = rig.addToneTrack (48000.0, 20.0);
        rig.engine->getTracks()[slot].noteOn (1, 60 + t % 12, 0.8f);
        rig.engine->getTracks()[slot].noteOn (1, 72 + t % 12, 0.8f);
        // t % 3 - 1 gives -1, 0 and 1 in turn, so the tracks are spread over pans of -0.5, 0 and
        // 0.5.
        rig.command ("dawSetTrackPan", { slot, (t % 3 - 1) * 0.5 });
    }

    rig.command ("dawSetMetronomeEnabled", { true });
    rig.command ("dawSetLoopRegion", { 0.0, 1.0 });
    rig.command ("dawSetLoopEnabled", { true });
    rig.command ("dawPlay");

    // The first blocks after play are rendered uncounted, so that only the steady state is
    // measured.
    Outputs outs (n);
    renderBlocks (*rig.engine, outs, 4, n);

    HeapCounter::Scope scope;
    renderBlocks (*rig.engine, outs, 200, n); // loop wraps included
    // The seek falls inside the counted span, so neither the call nor the blocks that follow it
    // may allocate.
    rig.engine->getTransport().seekBeats (0.5);
    renderBlocks (*rig.engine, outs, 20, n);
    EXPECT_EQ (scope.allocations(), 0u);
}

TEST_P (Allocations, NoneWithClipsPlaying)
{
    const int n = GetParam();
    test::TempTree tree;
    DawRig rig (48000.0, n);
    rig.command ("dawSetBPM", { 120.0 });

    // 24 MIDI tracks playing two voices each from clips, 8 audio tracks streaming a stereo file.
    for (int t = 0; t < 24; ++t)
    {
        const auto slot = rig.addToneTrack (48000.0, 20.0);
        DawMidiClip clip;
        clip.length = 4.0;
        clip.pan = t % 2 == 0 ? 0.0f : 0.3f;
        // Notes start every quarter beat and last half a beat, so each overlaps the next: the
        // first covers 0 to 0.5 and the second 0.25 to 0.75. That keeps two voices sounding.
        for (int k = 0; k < 16; ++k)
            clip.notes.push_back ({ k * 0.25, 0.5, 60 + t % 12, 100, k % 4 == 0 ? 2.0f : 0.0f });
        rig.engine->getTracks()[slot].addMidiClip (clip);
        rig.command ("dawSetTrackOctave", { slot, t % 3 - 1 });
    }

    juce::AudioBuffer<float> stereo (2, 48000 * 3);
    for (int i = 0; i < stereo.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            stereo.setSample (c, i, 0.3f * (float) std::sin (0.01 * i + c));

    for (int t = 0; t < 8; ++t)
    {
        const auto file = tree.root.getChildFile ("clip" + juce::String (t) + ".wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (stereo, 0, stereo.getNumSamples());
        // Destroying the writer completes the WAV header and closes the file, which has to happen
        // before the clip is loaded from it.
        writer = nullptr;

        const auto slot = (int) rig.command ("dawAddAudioTrack", {});
        const auto id = (int) rig.command ("dawAddAudioClip", { slot, file.getFullPathName(), t * 0.125 });
        // Decoding runs in the background and allocates, so it has to be over before counting
        // starts.
        while (rig.engine->getNumDecodeJobs() > 0)
            juce::Thread::sleep (2);
        rig.command ("dawSetClipPan", { slot, id, t % 2 == 0 ? 0.0 : -0.4 });
        rig.command ("dawSetClipStretch", { slot, id, t % 3 == 0 ? 1.5 : 1.0 });
        // Only the last clip is reversed. Reversing starts another decode job, so it needs a wait
        // of its own.
        if (t == 7)
        {
            rig.command ("dawSetClipReverse", { slot, id, true });
            while (rig.engine->getNumDecodeJobs() > 0)
                juce::Thread::sleep (2);
        }
    }

    rig.command ("dawSetLoopRegion", { 0.0, 2.0 });
    rig.command ("dawSetLoopEnabled", { true });
    rig.command ("dawPlay");

    Outputs outs (n);
    renderBlocks (*rig.engine, outs, 8, n);

    // Each call opens its own scope, so a failure names the phase it belongs to, and commands
    // given between two calls are not counted.
    const auto expectNone = [&] (int blocks, const char* label)
    {
        HeapCounter::Scope scope;
        renderBlocks (*rig.engine, outs, blocks, n);
        EXPECT_EQ (scope.allocations(), 0u) << label;
    };

    expectNone (400, "playing, loop wraps included");
    {
        // The holder's thread is made outside the counted blocks.
        test::MutexHolder busy (rig.engine->getTracks()[3].getClipsMutex());
        expectNone (20, "a track's clips busy");
    }
    // The holder has gone out of scope, so the callback can reach that track's clips again and
    // catches up here on what it had to leave out.
    expectNone (40, "the skipped note-offs");
    rig.command ("dawStop");
    expectNone (10, "stopped");
}

TEST_P (Allocations, NoneWhileTheTracksMutexIsBusy)
{
    const int n = GetParam();
    DawRig rig (48000.0, n);
    const auto slot = rig.addToneTrack();
    rig.engine->getTracks()[slot].noteOn (1, 69, 1.0f);
    rig.command ("dawSetMetronomeEnabled", { true });
    rig.command ("dawPlay");

    Outputs outs (n);
    renderBlocks (*rig.engine, outs, 2, n);

    test::MutexHolder holder (rig.engine->getTracks().getTracksMutex());
    // Given while the mutex is held, so the counted blocks meet a fresh stop and a busy lock
    // together. The scope opens only afterwards, which leaves the holder's thread and the command
    // uncounted.
    rig.command ("dawStop");
    HeapCounter::Scope scope;
    renderBlocks (*rig.engine, outs, 100, n);
    EXPECT_EQ (scope.allocations(), 0u);
}

TEST_P (Allocations, NoneWhileATakeAndTheMasterRecord)
{
    const int n = GetParam();
    test::TempTree tree;
    DawRig rig (48000.0, n);
    rig.command ("dawSetRootPath", { tree.root.getFullPathName() });
    const auto slot = (int) rig.command ("dawAddAudioTrack", {});
    rig.command ("dawSetTrackMonitoring", { slot, true });
    rig.command ("dawStartAudioRecording", { slot, 0 });
    // Without an open writer the callback would have nothing to record, and a count of zero would
    // prove nothing.
    ASSERT_TRUE (rig.engine->getTracks()[slot].hasRecordingWriter());
    ASSERT_EQ (rig.command ("dawStartMasterRec", { tree.root.getChildFile ("m.wav").getFullPathName() }), juce::var (true));

    std::vector<float> input ((size_t) n, 0.25f);
    const float* inputs[] = { input.data() };
    Outputs outs (n);
    // Unlike renderBlocks, this passes one input channel, held at 0.25, so that the take has a
    // signal to record.
    auto blocks = [&] (int count)
    {
        for (int b = 0; b < count; ++b)
            rig.engine->audioDeviceIOCallbackWithContext (inputs, 1, outs.pointers, 2, n, {});
    };
    blocks (2);

    {
        HeapCounter::Scope scope;
        blocks (20);
        EXPECT_EQ (scope.allocations(), 0u);
    }

    test::MutexHolder holder (rig.engine->getTracks().getTracksMutex());
    HeapCounter::Scope scope;
    blocks (20); // takes written and the master fed silence without the lock
    EXPECT_EQ (scope.allocations(), 0u);
}

TEST (Allocations, TheCounterSeesJuceBuffers)
{
    // Guards the other tests: a counter that missed JUCE's allocations would let their checks for
    // zero pass. The audio buffer needs at least one allocation and the MIDI buffer's reserve
    // another, hence at least 2.
    HeapCounter::Scope scope;
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer events;
    events.ensureSize (1024);
    EXPECT_GE (scope.allocations(), 2u);
}

TEST (Allocations, ABlockLongerThanPreparedGrowsTheBuffersOnceOnly)
{
    DawRig rig (48000.0, 128);
    const auto slot = rig.addToneTrack();
    rig.engine->getTracks()[slot].noteOn (1, 69, 1.0f);
    // Sized for the longest block below, so the test's own buffers never grow while counting.
    Outputs outs (10000);

    {
        HeapCounter::Scope scope;
        renderBlocks (*rig.engine, outs, 2, 8192); // within what the device start prepared
        EXPECT_EQ (scope.allocations(), 0u);
    }

    // Left out of any scope, because this is the block that is allowed to allocate. The three
    // blocks of the same length after it must find the buffers already large enough.
    renderBlocks (*rig.engine, outs, 1, 10000); // longer than announced: grows once

    HeapCounter::Scope scope;
    renderBlocks (*rig.engine, outs, 3, 10000);
    EXPECT_EQ (scope.allocations(), 0u);
}

// Applies to the TEST_P cases only; the two plain tests above run once with sizes of their own.
INSTANTIATE_TEST_SUITE_P (BlockSizes, Allocations, ::testing::Values (64, 128, 1024));
} // namespace
} // namespace ktr
