#include "tests/daw/DawTestRig.h"

#include <gtest/gtest.h>

// While another thread holds the tracks mutex (an instrument install, a track add, an offline
// render) the callback renders silence but time goes on; what a stop or seek owes the tracks
// is paid in the first block that gets the lock.

namespace ktr
{
namespace
{
using test::DawRig;
using test::MutexHolder;

float peakOf (const std::vector<std::vector<float>>& outs)
{
    float peak = 0.0f;
    for (const auto& out : outs)
        for (auto v : out)
            peak = juce::jmax (peak, std::abs (v));
    return peak;
}

bool anyVoiceSounds (DawTrack& track)
{
    for (int v = 0; v < track.getNumVoices(); ++v)
        if (track.getVoice (v)->isVoiceActive())
            return true;
    return false;
}

TEST (TracksLock, HeldElsewhereSilencesTheOutputWhilePositionAndClicksAdvance)
{
    DawRig rig;
    const auto slot = rig.addToneTrack();
    rig.engine->getTracks()[slot].noteOn (1, 69, 1.0f);
    rig.command ("dawSetMetronomeEnabled", { true });
    rig.command ("dawPlay");

    EXPECT_GT (peakOf (rig.render (128)), 0.1f) << "the tone sounds while the lock is free";

    std::vector<float> left;
    {
        MutexHolder holder (rig.engine->getTracks().getTracksMutex());
        left = rig.renderLeft (24000 * 2, 128);
    }

    // Only the clicks are heard, on beats 1 and 2 (samples 24000 and 48000 of the run, which
    // started one block before the lock was taken).
    const auto onsets = test::clickOnsets (left);
    ASSERT_EQ (onsets, (std::vector<int> { 24000 - 128, 48000 - 128 })) << "clicks keep their grid";

    for (size_t i = 0; i < (size_t) onsets[0]; ++i)
        ASSERT_EQ (left[i], 0.0f) << "silent while the lock is held, sample " << i;

    EXPECT_EQ (rig.engine->getTransport().getPositionBeats(), (128.0 + 48000.0) / 24000.0);
    EXPECT_GT (rig.engine->getTracksLockMisses(), 0);

    EXPECT_GT (peakOf (rig.render (128)), 0.1f) << "the tone is back once the lock is free";
}

struct PendingCase
{
    const char* label;
    const char* command;
    CommandParams params;
};

class NotesOffPending : public ::testing::TestWithParam<PendingCase>
{
};

TEST_P (NotesOffPending, AStopOrSeekDuringABusyLockEndsEveryNoteOnceTheLockIsFree)
{
    const auto& c = GetParam();
    DawRig rig;
    const auto a = rig.addToneTrack();
    const auto b = rig.addToneTrack();
    auto& tracks = rig.engine->getTracks();
    tracks[a].noteOn (1, 69, 1.0f);
    tracks[b].noteOn (1, 60, 1.0f);
    rig.command ("dawPlay");
    rig.render (128);

    {
        MutexHolder holder (tracks.getTracksMutex());
        rig.command (c.command, c.params);

        // Several busy blocks: the stop or seek is seen and consumed by the transport.
        for (int i = 0; i < 8; ++i)
            rig.render (128);
    }

    // One second after the lock is free, both notes have been released and have died away.
    for (int i = 0; i < 375; ++i)
        rig.render (128);

    EXPECT_FALSE (anyVoiceSounds (tracks[a])) << c.label;
    EXPECT_FALSE (anyVoiceSounds (tracks[b])) << c.label;
    EXPECT_EQ (peakOf (rig.render (128)), 0.0f) << c.label;
}

INSTANTIATE_TEST_SUITE_P (StopAndSeek, NotesOffPending,
                          ::testing::Values (PendingCase { "stop", "dawStop", {} },
                                             PendingCase { "seek", "dawSeekBeats", { 8.0 } },
                                             PendingCase { "pause", "dawPause", {} }),
                          [] (const auto& info) { return std::string (info.param.label); });

TEST (TracksLock, LoopWrapEndsNotesToo)
{
    DawRig rig;
    const auto slot = rig.addToneTrack (48000.0, 10.0);
    auto& track = rig.engine->getTracks()[slot];
    track.noteOn (1, 69, 1.0f);
    rig.command ("dawSetLoopRegion", { 0.0, 1.0 });
    rig.command ("dawSetLoopEnabled", { true });
    rig.command ("dawPlay");

    for (int i = 0; i < 188 + 375; ++i) // past beat 1, then a second
        rig.render (128);

    EXPECT_FALSE (anyVoiceSounds (track));
}
} // namespace
} // namespace ktr
