/*
 * Plays clips through the DAW callback and judges their effect chains by the sound that comes out
 * and by what TapPedal records as its input. ClipRig builds a track with one clip, a test hangs
 * pedals on it by command or with addTap, and play then renders a set number of samples, so that a
 * command lands between two known blocks. The removal tests also count destroyed pedals, and the
 * last tests count heap allocations around direct calls of the callback.
 */
#include "tests/daw/DawFixtures.h"
#include "tests/daw/DawTestRig.h"
#include "tests/studio/StudioTestRig.h"

#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

// Clip effect chains heard through the DAW callback: the reverb's six-second tail and its reset,
// which chain a MIDI track's synthesiser feeds, stops, a busy FX mutex, bypass, removal, the
// device start, and no allocation on the audio thread.

namespace ktr
{
namespace
{
using test::DawRig;

// At 120 BPM, the tempo these tests count in, a beat is 24000 samples.
constexpr double rate = 48000.0;
constexpr int tailSamples = 288000; // 6 s at 48 kHz

/** A test pedal: records the largest magnitude it is given per call, then scales the block and
    adds a constant (so a chain fed silence still sounds). Counts resets and its destruction. */
struct TapPedal final : AudioEffect
{
    // A gain of 0 mutes the clip, so that anything still heard went round the chain. The counter
    // may be null.
    explicit TapPedal (float gainToUse = 1.0f, float humToAdd = 0.0f, int* destroyedCounter = nullptr)
        : gain (gainToUse), hum (humToAdd), destroyed (destroyedCounter)
    {
        inputs.reserve (1 << 16);
    }

    // The mutex is tried from a second thread because a std::mutex must not be tried by a thread
    // that already holds it. The join keeps the pedal's members alive until that thread is done.
    ~TapPedal() override
    {
        if (destroyed != nullptr)
            ++*destroyed;

        // Another thread tries the owner's FX mutex: destruction must not hold it (a free can
        // take long, and the audio thread would play the track without effects meanwhile).
        if (fxMutex != nullptr)
            std::thread ([this]
                         {
                             if (fxMutex->try_lock())
                                 fxMutex->unlock();
                             else
                                 destroyedUnderFxMutex = true;
                         })
                .join();
    }

    juce::String getName() const override { return "Tap"; }
    void prepare (const juce::dsp::ProcessSpec&) override {}
    void setParameter (const juce::String&, float) override {}
    void reset() override { ++resets; }

    // Measures the block before changing it, so inputs holds what the pedal was fed and not what
    // it made. With enabled off, the block passes through and nothing is recorded.
    void process (juce::dsp::AudioBlock<float>& block) override
    {
        if (! enabled.load())
            return;

        float largest = 0.0f;

        for (size_t c = 0; c < block.getNumChannels(); ++c)
            for (size_t i = 0; i < block.getNumSamples(); ++i)
            {
                const auto s = block.getSample ((int) c, (int) i);
                largest = std::max (largest, std::abs (s));
                block.setSample ((int) c, (int) i, s * gain + hum);
            }

        // Stays within the 65536 entries reserved by the constructor, so that recording allocates
        // nothing in the callback. With one entry per block, inputs.size() also counts the calls.
        if (inputs.size() < inputs.capacity())
            inputs.push_back (largest);
    }

    float gain, hum;
    int* destroyed;
    std::mutex* fxMutex = nullptr;
    // Static because it is read after the pedal is gone. Being shared by all pedals, it must be
    // set back to false before a test relies on it.
    static inline bool destroyedUnderFxMutex = false;
    int resets = 0;
    std::vector<float> inputs; ///< per call
};

// Largest magnitude in [from, to), with the end cut down to the size. An empty range gives 0.
float peakOf (const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min (to, s.size()); ++i)
        p = std::max (p, std::abs (s[i]));
    return p;
}

void waitForDecodes (DawEngine& engine)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (engine.getNumDecodeJobs() > 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (2);

    // The clip files are short enough to be read whole: give the disk thread the moment it needs.
    juce::Thread::sleep (150);
}

/** A track with one clip at beat 0 that the tests hang chains on: an audio clip of a 440 Hz
    tone (0.5), or a MIDI clip holding note 69 on a sine instrument. */
struct ClipRig
{
    // With startDevice false the engine is left unprepared, for tests that add pedals first and
    // call prepare themselves. The swap comes before the track is made, since tracks belong to the
    // engine.
    ClipRig (bool midiTrack, int blockSize, double clipSeconds, bool startDevice = true)
        : rig (rate, blockSize), n (blockSize), midi (midiTrack)
    {
        if (! startDevice)
            rig.engine = std::make_shared<DawEngine>(); // no device has started: device rate 0

        if (midi)
        {
            slot = rig.addToneTrack (rate, 20.0);
            DawMidiClip clip;
            clip.length = clipSeconds * 2.0; // beats at 120 BPM
            clip.notes.push_back ({ 0.0, clip.length, 69, 100, 0.0f });
            clipId = track().addMidiClip (clip);
        }
        else
        {
            slot = (int) rig.command ("dawAddAudioTrack", { "fx" });
            test::writeToneWav (tree.root.getChildFile ("tone.wav"), (int) (clipSeconds * rate));
            clipId = (int) rig.command ("dawAddAudioClip", { slot, tree.root.getChildFile ("tone.wav").getFullPathName(), 0.0 });
            waitForDecodes (*rig.engine);
        }
    }

    DawTrack& track() { return rig.engine->getTracks()[slot]; }

    // An id of -2 means the rig's own clip, as a default argument can't name a member. The track
    // owns the pedal, so the returned pointer holds good until the pedal, its clip or its track is
    // removed.
    TapPedal* addTap (float gain = 1.0f, float hum = 0.0f, int* destroyed = nullptr, int id = -2)
    {
        auto tap = std::make_unique<TapPedal> (gain, hum, destroyed);
        auto* raw = tap.get();
        track().addClipFx (id == -2 ? clipId : id, std::move (tap));
        return raw;
    }

    std::vector<float> play (int samples) { return rig.renderLeft (samples, n); }

    // Declared before the rig, so that the rig lets go of its engine before the folder with
    // tone.wav goes.
    test::TempTree tree;
    DawRig rig;
    int n;
    bool midi;
    int slot = -1, clipId = -1;
};

//==============================================================================
class ClipReverbTail : public ::testing::TestWithParam<int> {};

// Plays the clip, its tail and one second more, then seeks back and plays again. The transport
// runs throughout, so no stop comes between to clear the reverb.
TEST_P (ClipReverbTail, RingsSixSecondsAfterTheClipThenResetsSoAReplayStartsDry)
{
    // The reverb goes on before any device start: the start prepares it (unprepared, it would
    // leave the sound untouched and ring nothing).
    ClipRig c (false, GetParam(), 0.1, false);
    c.rig.command ("dawAddClipFx", { c.slot, c.clipId, "Reverb" });
    c.rig.command ("dawSetClipFxParam", { c.slot, c.clipId, 0, "time", 1.0 });
    c.rig.command ("dawSetClipFxParam", { c.slot, c.clipId, 0, "feedback", 0.0 });
    c.rig.command ("dawSetClipFxParam", { c.slot, c.clipId, 0, "level", 1.0 });
    ASSERT_EQ (c.track().getNumClipEffects (c.clipId), 1);
    c.rig.engine->prepare (rate, c.n); // the device start

    const int n = c.n;
    c.rig.command ("dawPlay");
    const auto first = c.play (4800 + tailSamples + 48000);

    // The clip (0.1 s = 4800 samples) overlaps every block that starts before its end; the tail
    // then sounds through every block that starts within the next 6 s.
    const auto clipBlocksEnd = (4800 + n - 1) / n * n;
    // With blocks of 128 the clip's last block ends at 4864 and the tail at 4864 + 288000 =
    // 292864; with blocks of 1000 they end at 5000 and 293000.
    const auto silentFrom = (size_t) (clipBlocksEnd + (tailSamples + n - 1) / n * n);
    EXPECT_GT (peakOf (first, 0, 4800), 0.3f);

    // Looks at the tail in windows of 0.1 s, 60 of them at both block sizes, so that a gap part of
    // the way through fails with its position.
    for (size_t from = (size_t) clipBlocksEnd; from + 4800 <= silentFrom; from += 4800)
        ASSERT_GT (peakOf (first, from, from + 4800), 1.0e-5f) << "the tail still rings at sample " << from;

    EXPECT_EQ (peakOf (first, silentFrom), 0.0f) << "after 6 s the chain adds nothing";

    // A replay from the start sounds exactly as the first pass: nothing of its reverb is left.
    c.rig.command ("dawSeekBeats", { 0.0 });
    // One second is a whole number of blocks at both sizes (375 of 128, 48 of 1000) and covers the
    // clip and the first 0.9 s of its tail.
    const auto replay = c.play (48000);
    ASSERT_EQ (replay.size(), (size_t) 48000);

    // The samples can be compared exactly because both passes start at beat 0 and are cut into the
    // same blocks.
    for (size_t i = 0; i < replay.size(); ++i)
        ASSERT_EQ (replay[i], first[i]) << "sample " << i;
}

// The clip's 4800 samples end inside a block at both sizes: 37.5 blocks of 128 and 4.8 of 1000.
INSTANTIATE_TEST_SUITE_P (BlockSizes, ClipReverbTail, ::testing::Values (128, 1000));

//==============================================================================
TEST (ClipFxOnAMidiTrack, TheFirstChainKeepsItsTailWhileTheSecondGetsTheSynthesiser)
{
    DawRig rig (rate, 128);
    const auto slot = rig.addToneTrack (rate, 20.0);
    auto& track = rig.engine->getTracks()[slot];

    // A covers beat 0 to 1 and B beat 1 to 2, each with a note over its first half, so A's note
    // has ended before B begins.
    DawMidiClip a, b;
    a.start = 0.0;
    b.start = 1.0;
    for (auto* clip : { &a, &b })
    {
        clip->length = 1.0;
        clip->notes.push_back ({ 0.0, 0.5, 69, 100, 0.0f });
    }
    const auto idA = track.addMidiClip (a), idB = track.addMidiClip (b);

    auto tapA = std::make_unique<TapPedal>(), tapB = std::make_unique<TapPedal>();
    auto *first = tapA.get(), *second = tapB.get();
    track.addClipFx (idA, std::move (tapA));
    track.addClipFx (idB, std::move (tapB));

    rig.command ("dawPlay");
    // 3 beats are 72000 samples or 562.5 blocks, rounded up. B ends at beat 2, so the run also
    // takes in a beat with neither clip.
    const int blocks = 563; // 3 beats
    const auto out = rig.renderLeft (blocks * 128, 128);

    // Block 188 is the first that starts at or after beat 1 (24000 samples): clip B is current.
    constexpr size_t bCurrentFrom = 188;
    // The number of entries shows when a chain ran: A's in all 563 blocks, B's in the last 375
    // alone.
    ASSERT_EQ (first->inputs.size(), (size_t) blocks) << "the first chain runs every block";
    EXPECT_GT (peakOf (first->inputs, 0, bCurrentFrom), 0.1f);
    EXPECT_EQ (peakOf (first->inputs, bCurrentFrom), 0.0f) << "its tail is fed silence once B is current";

    ASSERT_EQ (second->inputs.size(), (size_t) blocks - bCurrentFrom) << "the second chain waits for its clip";
    EXPECT_GT (second->inputs.front(), 0.1f) << "and then takes the synthesiser's sound";
    EXPECT_GT (peakOf (out, bCurrentFrom * 128), 0.1f);
}

//==============================================================================
struct MidiPanCase
{
    // -1 is hard left and 1 hard right. The side panned towards keeps its full level while the
    // other drops in a straight line: -0.5 gives 1 on the left and 0.5 on the right.
    float pan;
    bool withChain;
    float left, right; // gains of the dry sound
};

class MidiClipPan : public ::testing::TestWithParam<MidiPanCase> {};

TEST_P (MidiClipPan, AppliesToTheSynthesiserWhileTheClipIsCurrent)
{
    const auto& p = GetParam();
    ClipRig c (true, 128, 1.0);
    c.rig.command ("dawSetClipPan", { c.slot, c.clipId, p.pan });
    if (p.withChain)
        c.addTap();

    c.rig.command ("dawPlay");
    std::vector<float> left, right;
    // 40 blocks are 5120 samples, well inside the clip's 48000, so it stays current throughout.
    for (int b = 0; b < 40; ++b)
    {
        const auto outs = c.rig.render (128);
        left.insert (left.end(), outs[0].begin(), outs[0].end());
        right.insert (right.end(), outs[1].begin(), outs[1].end());
    }

    // The centred clip's level, measured the same way.
    ClipRig centred (true, 128, 1.0);
    // Measuring a second rig takes the synthesiser's level and the track's volume out of the
    // comparison. The check that it sounds matters, as otherwise 0 would match 0.
    centred.rig.command ("dawPlay");
    const auto reference = peakOf (centred.play (40 * 128));
    ASSERT_GT (reference, 0.1f);
    EXPECT_NEAR (peakOf (left), reference * p.left, 1.0e-4f);
    EXPECT_NEAR (peakOf (right), reference * p.right, 1.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (ClipFx, MidiClipPan,
                          ::testing::Values (MidiPanCase { 1.0f, false, 0.0f, 1.0f }, MidiPanCase { -0.5f, false, 1.0f, 0.5f },
                                             MidiPanCase { 0.5f, true, 0.5f, 1.0f }, MidiPanCase { -1.0f, true, 1.0f, 0.0f }));

//==============================================================================
/** Writes NaN over every sample it is given. */
struct NanPedal final : AudioEffect
{
    juce::String getName() const override { return "Nan"; }
    void prepare (const juce::dsp::ProcessSpec&) override {}
    void process (juce::dsp::AudioBlock<float>& block) override
    {
        // NaN spreads through every sum it enters, so a single pedal like this could spoil the
        // whole mix.
        block.fill (std::numeric_limits<float>::quiet_NaN());
    }
    void setParameter (const juce::String&, float) override {}
    void reset() override {}
};

class NanInAClipChain : public ::testing::TestWithParam<bool> {};

TEST_P (NanInAClipChain, IsFollowedByZerosThatTheNextPedalReceives)
{
    ClipRig c (GetParam(), 128, 1.0);
    c.track().addClipFx (c.clipId, std::make_unique<NanPedal>());
    auto* next = c.addTap();

    c.rig.command ("dawPlay");
    const auto out = c.play (20 * 128);
    ASSERT_EQ (next->inputs.size(), (size_t) 20);
    EXPECT_EQ (peakOf (next->inputs), 0.0f);
    EXPECT_EQ (peakOf (out), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (AudioAndMidi, NanInAClipChain, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? "MidiClip" : "AudioClip"; });

//==============================================================================
TEST (ResetAllClipFx, CutsEveryTailAndAReplayStartsDry)
{
    ClipRig c (false, 128, 0.1, false);
    c.rig.command ("dawAddClipFx", { c.slot, c.clipId, "Reverb" });
    c.rig.command ("dawSetClipFxParam", { c.slot, c.clipId, 0, "time", 1.0 });
    c.rig.command ("dawSetClipFxParam", { c.slot, c.clipId, 0, "level", 1.0 });
    c.rig.engine->prepare (rate, 128);
    c.rig.command ("dawPlay");

    // Half a second: the clip ends at 4800, so from 12000 on there is only the tail.
    const auto first = c.play (24000);
    ASSERT_GT (peakOf (first, 12000), 1.0e-3f);

    // The playhead is past the clip but well within the six seconds of tail, so the silence that
    // follows comes from this call.
    c.track().resetAllClipFx();
    EXPECT_EQ (peakOf (c.play (4800)), 0.0f) << "the tail is gone at once";

    c.rig.command ("dawSeekBeats", { 0.0 });
    const auto replay = c.play (24000);
    for (size_t i = 0; i < replay.size(); ++i)
        ASSERT_EQ (replay[i], first[i]) << "sample " << i;
}

//==============================================================================
class AfterAStop : public ::testing::TestWithParam<bool> {};

TEST_P (AfterAStop, OnlyTheTailsSound)
{
    const bool midi = GetParam();
    ClipRig c (midi, 128, 1.0);
    auto* tap = c.addTap (1.0f, 0.05f);

    c.rig.command ("dawPlay");
    // 5120 of the clip's 48000 samples, so the stop lands in the middle of it.
    c.play (40 * 128);
    ASSERT_GT (peakOf (tap->inputs), 0.1f);
    const auto calledBefore = tap->inputs.size();

    c.rig.command ("dawStop");
    const auto stopped = c.play (40 * 128);

    // Every stopped block rings the chain on silence: nothing new goes in.
    ASSERT_EQ (tap->inputs.size(), calledBefore + 40);
    EXPECT_EQ (peakOf (tap->inputs, calledBefore), 0.0f);

    // Each sample must be the pedal's hum times the track's volume. The MIDI run is judged by the
    // pedal's input alone.
    if (! midi) // the audio clip stops dead: the output is the chain's tail alone
        for (size_t i = 0; i < stopped.size(); ++i)
            ASSERT_NEAR (stopped[i], 0.05f * DawTrack::defaultVolume, 1.0e-6f) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P (AudioAndMidi, AfterAStop, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? "MidiClip" : "AudioClip"; });

//==============================================================================
class BusyFxMutex : public ::testing::TestWithParam<bool> {};

TEST_P (BusyFxMutex, TheBlockPlaysDryNotSilent)
{
    ClipRig c (GetParam(), 128, 1.0);
    c.addTap (0.0f); // mutes the clip while it runs
    c.rig.command ("dawPlay");
    // Shows that the pedal is in the path; without this the dry sound below would prove nothing.
    EXPECT_EQ (peakOf (c.play (8 * 128)), 0.0f);

    // Keeps the mutex busy to the end of the test. Declared after the rig, it lets go before the
    // track that owns the mutex is destroyed.
    test::MutexHolder command (c.track().getFxMutex());
    const auto dry = c.play (8 * 128);
    EXPECT_GT (peakOf (dry), 0.1f);

    // A 440 Hz period is about 109 samples, so the 1024 samples hold some nine of them and the
    // measured peak comes close to 0.5.
    if (! GetParam()) // the tone at 0.5 through the track's volume
        EXPECT_NEAR (peakOf (dry), 0.5f * DawTrack::defaultVolume, 0.01f);
}

INSTANTIATE_TEST_SUITE_P (AudioAndMidi, BusyFxMutex, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? "MidiClip" : "AudioClip"; });

//==============================================================================
TEST (ClipFxBypass, ResetsTheReverbSoItsTailDoesNotResume)
{
    ClipRig c (false, 128, 0.1);
    c.rig.command ("dawAddClipFx", { c.slot, c.clipId, "Reverb" });
    c.rig.command ("dawSetClipFxParam", { c.slot, c.clipId, 0, "time", 1.0 });
    c.rig.command ("dawSetClipFxParam", { c.slot, c.clipId, 0, "level", 1.0 });
    c.rig.command ("dawPlay");

    const auto ringing = c.play (24000);
    ASSERT_GT (peakOf (ringing, 12000), 1.0e-3f) << "the reverb rings after the clip";

    c.rig.command ("dawSetClipFxBypass", { c.slot, c.clipId, 0, true });
    EXPECT_EQ (peakOf (c.play (4800)), 0.0f) << "bypassed: the chain's silence passes dry";

    c.rig.command ("dawSetClipFxBypass", { c.slot, c.clipId, 0, false });
    // This ends 52800 samples into playback, still inside the tail's six seconds, so a tail kept
    // through the bypass would be heard.
    EXPECT_EQ (peakOf (c.play (24000)), 0.0f) << "back on, with nothing of the old tail";

    // And the pedal still works: a replay rings again.
    c.rig.command ("dawSeekBeats", { 0.0 });
    EXPECT_GT (peakOf (c.play (24000), 12000), 1.0e-3f);
}

//==============================================================================
struct RemovalCase
{
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    bool midi;
    const char* command;
    // A function, because the slot and clip id are known only once the test has built its rig.
    CommandParams (*params) (int slot, int clipId);
};

CommandParams slotOnly (int slot, int) { return { slot }; }
CommandParams slotAndClip (int slot, int clipId) { return { slot, clipId }; }
CommandParams firstPedal (int slot, int clipId) { return { slot, clipId, 0 }; }

class RemovedClip : public ::testing::TestWithParam<RemovalCase> {};

TEST_P (RemovedClip, TakesItsChainAlongAndNoTailRings)
{
    const auto& p = GetParam();
    ClipRig c (p.midi, 128, 1.0);
    int destroyed = 0;
    // The hum lets the chain sound by itself once the clip is muted. The mutex is set after
    // addTap, before anything can destroy the pedal.
    c.addTap (1.0f, 0.05f, &destroyed)->fxMutex = &c.track().getFxMutex();
    TapPedal::destroyedUnderFxMutex = false;

    c.rig.command ("dawPlay");
    ASSERT_GT (peakOf (c.play (20 * 128)), 0.04f);

    // Only the chain is left to hear: the clip muted, and the note the MIDI clip started (which
    // would sound dry to its end) silenced.
    c.rig.command ("dawSetClipMute", { c.slot, c.clipId, true });
    if (p.midi)
        c.track().allNotesOffEveryChannel (false);
    // Played and dropped, so that the mute and the note-off have taken effect before the level is
    // measured.
    c.play (4 * 128);
    ASSERT_NEAR (peakOf (c.play (4 * 128)), 0.05f * DawTrack::defaultVolume, 1.0e-6f) << "the chain rings";

    c.rig.command (p.command, p.params (c.slot, c.clipId));

    // Checked before another block is played, so the pedals must go with the command and not in a
    // later callback.
    EXPECT_EQ (destroyed, 1) << "the chain's pedals are destroyed with it";
    EXPECT_FALSE (TapPedal::destroyedUnderFxMutex) << "after the FX mutex is released";
    // -1 means no chain at all. The cases that keep the clip and take just its pedals expect it
    // too, so an emptied chain is dropped, not kept with a count of 0.
    EXPECT_EQ (c.track().getNumClipEffects (c.clipId), -1);
    EXPECT_EQ (peakOf (c.play (20 * 128)), 0.0f) << "no tail of a clip that is gone";
}

// A chain can go with its clip, with the track's clips, with the track or with all tracks; the
// last two rows take the pedals and leave the clip.
INSTANTIATE_TEST_SUITE_P (
    Removals, RemovedClip,
    ::testing::Values (RemovalCase { "RemoveAudioClip", false, "dawRemoveClip", slotAndClip },
                       RemovalCase { "RemoveMidiClip", true, "dawRemoveClip", slotAndClip },
                       RemovalCase { "ClearAudioTrackClips", false, "dawClearTrackClips", slotOnly },
                       RemovalCase { "ClearMidiTrackClips", true, "dawClearTrackClips", slotOnly },
                       RemovalCase { "RemoveAudioTrack", false, "dawRemoveTrack", slotOnly },
                       RemovalCase { "RemoveMidiTrack", true, "dawRemoveTrack", slotOnly },
                       RemovalCase { "ClearAllTracks", false, "dawClearAllTracks", slotOnly },
                       RemovalCase { "RemoveTheLastPedal", false, "dawRemoveClipFx", firstPedal },
                       RemovalCase { "ClearTheClipsPedals", true, "dawClearClipFx", slotAndClip }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (RemovedClip, LeavesTheOtherClipsChainsInPlace)
{
    ClipRig c (false, 128, 1.0);
    // The same file at beat 8, which is 4 s in and well after the first clip's end at beat 2.
    const auto other = (int) c.rig.command ("dawAddAudioClip", { c.slot, c.tree.root.getChildFile ("tone.wav").getFullPathName(), 8.0 });
    waitForDecodes (*c.rig.engine);
    c.addTap (0.0f);
    int destroyed = 0;
    c.addTap (1.0f, 0.05f, &destroyed, other);
    ASSERT_EQ (c.track().getNumClipEffects (other), 1);

    c.rig.command ("dawRemoveClip", { c.slot, c.clipId });
    EXPECT_EQ (destroyed, 0);
    EXPECT_EQ (c.track().getNumClipEffects (other), 1);
}

//==============================================================================
TEST (ClipFxOnTheDevice, PedalsAddedBeforeTheDeviceStartsArePreparedWhenItStarts)
{
    // Uses the studio's device on a fake driver in place of DawRig, so that the pedals are
    // prepared by the engine meeting a device and not by a direct call to prepare.
    test::FakeDriver driver;
    driver.blockSize = 256;
    test::StudioRig studio (driver);
    studio.engine->setAudioRouting ("Fake In", "Fake Out");

    // Tracks, clips and pedals before the engine meets any device.
    auto daw = std::make_shared<DawEngine>();
    test::TempTree tree;
    bool handled = false;
    const auto slot = (int) handleDawCommand (*daw, "dawAddAudioTrack", {}, handled);
    const auto file = test::writeToneWav (tree.root.getChildFile ("tone.wav"), 4800);
    const auto id = (int) handleDawCommand (*daw, "dawAddAudioClip", { slot, file.getFullPathName(), 0.0 }, handled);
    waitForDecodes (*daw);
    handleDawCommand (*daw, "dawAddClipFx", { slot, id, "Delay" }, handled); // echoes after 0.4 s

    daw->setAudioDeviceManager (&studio.engine->getDeviceManager());
    ASSERT_EQ (daw->getDeviceRate(), 48000.0);
    handleDawCommand (*daw, "dawPlay", {}, handled);

    std::vector<float> left;
    // 375 blocks of 256 are 96000 samples; an echo 0.4 s after the clip's start falls at 19200,
    // long after the clip's end.
    for (int b = 0; b < 375; ++b) // 2 s
    {
        const auto outs = studio.renderThroughDevice ({}, 256);
        ASSERT_TRUE (studio.rendered);
        left.insert (left.end(), outs[0].begin(), outs[0].end());
    }

    // Only a prepared delay echoes the clip once it has ended.
    EXPECT_GT (peakOf (left, 4800 + 256), 0.01f);

    // daw is released before studio at the end of the test, so its ties to the studio's engine and
    // device are cut first.
    daw->detachFromStudioEngine();
    daw->detachFromAudioDeviceManager();
}

//==============================================================================
class ClipFxAllocations : public ::testing::TestWithParam<int> {};

TEST_P (ClipFxAllocations, NoneWhileChainsPlayRingStopAndReset)
{
    const int n = GetParam();
    test::TempTree tree;
    DawRig rig (rate, n);
    const auto file = test::writeToneWav (tree.root.getChildFile ("tone.wav"), 4800);

    // The clips start 6000 samples apart and last 4800, so the tails of earlier ones ring while
    // later ones play. Panned and centred clips alternate.
    for (int t = 0; t < 4; ++t)
    {
        const auto slot = (int) rig.command ("dawAddAudioTrack", {});
        const auto id = (int) rig.command ("dawAddAudioClip", { slot, file.getFullPathName(), t * 0.25 });
        waitForDecodes (*rig.engine);
        rig.command ("dawAddClipFx", { slot, id, "Reverb" });
        rig.command ("dawAddClipFx", { slot, id, "Delay" });
        rig.command ("dawSetClipPan", { slot, id, t % 2 == 0 ? 0.0 : -0.5 });
    }

    for (int t = 0; t < 4; ++t)
    {
        const auto slot = rig.addToneTrack (rate, 20.0);
        auto& track = rig.engine->getTracks()[slot];
        // Four clips of half a beat, back to back, hand the synthesiser from one chain to the
        // next. The last ends at beat 2, after 1 s.
        for (int k = 0; k < 4; ++k)
        {
            DawMidiClip clip;
            clip.start = k * 0.5;
            clip.length = 0.5;
            clip.pan = k % 2 == 0 ? 0.0f : 0.4f;
            clip.notes.push_back ({ 0.0, 0.25, 60 + t, 100, 0.0f });
            const auto id = track.addMidiClip (clip);
            rig.command ("dawAddClipFx", { slot, id, k % 2 == 0 ? "Reverb" : "Chorus" });
        }
    }

    // Allocated before any counting, and passed straight to the callback, so that no helper's own
    // vectors are counted.
    std::vector<float> left ((size_t) n), right ((size_t) n);
    float* outputs[] = { left.data(), right.data() };
    const auto renderBlocks = [&] (int samples)
    {
        // Rounds up to whole blocks: 48000 samples in blocks of 16384 take 3, or 49152 samples.
        for (int done = 0; done < samples; done += n)
            rig.engine->audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, n, {});
    };

    const auto expectNone = [&] (int samples, const char* label)
    {
        test::HeapCounter::Scope scope; // malloc, calloc and realloc included
        renderBlocks (samples);
        EXPECT_EQ (scope.allocations(), 0u) << label;
    };

    // Counted from the very first block: a scratch too small for the device's block would grow
    // there, once.
    rig.command ("dawPlay");
    expectNone (3 * 48000, "clips through their chains, then tails");
    rig.command ("dawStop");
    // Longer than the six-second tail, so the tails run out and the resets fall inside the counted
    // span.
    expectNone (7 * 48000, "stopped: tails to their end and the resets");
    rig.command ("dawSeekBeats", { 0.0 });
    rig.command ("dawPlay");
    expectNone (48000, "a replay");
    {
        // Taken before the counted scope opens. A busy mutex makes the track play dry, and that
        // path must not allocate either.
        test::MutexHolder busy (rig.engine->getTracks()[0].getFxMutex());
        expectNone (20 * n, "a track's FX mutex busy");
    }
}

TEST_P (ClipFxAllocations, NoneForAPannedClipWithoutAChain)
{
    const int n = GetParam();
    test::TempTree tree;
    DawRig rig (rate, n);
    const auto file = test::writeToneWav (tree.root.getChildFile ("tone.wav"), 4800);
    const auto slot = (int) rig.command ("dawAddAudioTrack", {});
    const auto id = (int) rig.command ("dawAddAudioClip", { slot, file.getFullPathName(), 0.0 });
    waitForDecodes (*rig.engine);
    rig.command ("dawSetClipPan", { slot, id, -0.5 }); // a panned clip renders through the track's clip buffer

    std::vector<float> left ((size_t) n), right ((size_t) n);
    float* outputs[] = { left.data(), right.data() };
    rig.command ("dawPlay");

    // Counted from the very first block: a clip buffer smaller than the device's block would
    // grow there.
    float peak = 0.0f;
    {
        test::HeapCounter::Scope scope;
        for (int done = 0; done < 48000; done += n)
        {
            rig.engine->audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, n, {});
            // The peak is read block by block from the output buffer, as collecting the sound in a
            // growing vector would itself allocate.
            for (int i = 0; i < n; ++i)
                peak = std::max (peak, std::abs (left[(size_t) i]));
        }
        EXPECT_EQ (scope.allocations(), 0u);
    }
    // Without this, a clip that rendered nothing would pass with a count of 0. The pan leans left,
    // the side measured.
    EXPECT_GT (peak, 0.01f) << "the clip sounds";
}

// The sizes go from far less than the 4800-sample clip to far more: at 16384 the clip at beat 0
// begins and ends inside one block.
INSTANTIATE_TEST_SUITE_P (BlockSizes, ClipFxAllocations, ::testing::Values (128, 1024, 16384));
} // namespace
} // namespace ktr
