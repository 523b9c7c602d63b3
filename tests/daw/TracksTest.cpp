/*
 * Checks how tracks are added, renamed, removed and reset, and how the mixer commands store their
 * values. The tests send commands to a fresh rig and then read the engine's track objects
 * directly. The revision counter runs through many of them: adding, removing and a valid rename
 * raise it, while mixer settings do not. The later tests look at one slot across a reset or
 * removal, because the same track object serves the next track and must not pass on notes, sounds
 * or controllers.
 */
#include "tests/daw/DawTestRig.h"

#include <gtest/gtest.h>

// Track management and the mixer setters: the slot rule the page predicts, rev, clamps, the pan
// log line, and what a reused slot starts with.

namespace ktr
{
namespace
{
using test::DawRig;

struct SlotCase
{
    const char* label;
    std::vector<int> activeBefore; // slots made active first (in this order, the rest removed)
    int expectedSlot;
};

TEST (Tracks, SlotRuleOneAboveTheHighestActiveElseTheLowestFree)
{
    // A free slot below the highest active one is passed over: with 0 and 2 active the answer is
    // 3, not 1. Only when slot 31 is active, so that nothing lies above it, does the search turn
    // to the lowest free slot.
    const SlotCase cases[] = {
        { "none active", {}, 0 },
        { "0 1 2 active", { 0, 1, 2 }, 3 },
        { "0 and 2 active (1 freed)", { 0, 2 }, 3 },
        { "only 31 active", { 31 }, 0 },
        { "30 and 31 active, 0 free", { 30, 31 }, 0 },
        { "5 active", { 5 }, 6 },
    };

    for (const auto& c : cases)
    {
        DawRig rig;
        // An add chooses its slot itself, so a pattern such as 30 and 31 cannot be asked for
        // directly. All 32 slots are filled first and the unwanted ones removed.
        for (int s = 0; s < 32; ++s)
            rig.command ("dawAddMidiTrack", {});
        for (int s = 0; s < 32; ++s)
            if (std::find (c.activeBefore.begin(), c.activeBefore.end(), s) == c.activeBefore.end())
                rig.command ("dawRemoveTrack", { s });

        // Read after the set-up, whose adds and removals have raised the counter many times.
        const auto revBefore = rig.engine->getRevision();
        EXPECT_EQ ((int) rig.command ("dawAddAudioTrack", { "Bass" }), c.expectedSlot) << c.label;
        EXPECT_EQ (rig.engine->getRevision(), revBefore + 1) << c.label;
        EXPECT_EQ (rig.engine->getTracks().getTrackName (c.expectedSlot), "Bass") << c.label;
    }
}

TEST (Tracks, AllSlotsInUseAnswersMinusOneAndLeavesRev)
{
    DawRig rig;
    for (int s = 0; s < 32; ++s)
        EXPECT_EQ ((int) rig.command ("dawAddMidiTrack", {}), s);

    // A fresh engine starts at 1, and 32 successful adds bring it to 33.
    EXPECT_EQ (rig.engine->getRevision(), 33);
    EXPECT_EQ ((int) rig.command ("dawAddMidiTrack", { "one more" }), -1);
    EXPECT_EQ (rig.engine->getRevision(), 33);
}

TEST (Tracks, NamesAndRevisionTable)
{
    // The steps share one rig and build on each other: the first two make slots 0 and 1, which the
    // later rows address, so their order matters.
    struct Step { const char* command; CommandParams params; int revDelta; };
    const Step steps[] = {
        { "dawAddMidiTrack", {}, 1 },
        { "dawAddAudioTrack", { "Bass" }, 1 },
        { "dawSetTrackName", { 1, "Baixo" }, 1 },
        { "dawSetTrackName", { 1, "" }, 0 },
        { "dawSetTrackName", { 7, "inactive" }, 0 },
        { "dawSetTrackVolume", { 1, 0.5 }, 0 },
        { "dawSetTrackPan", { 1, 0.5 }, 0 },
        { "dawSetTrackMute", { 1, true }, 0 },
        { "dawPlay", {}, 0 },
        { "dawRemoveTrack", { 9 }, 1 }, // an inactive slot still counts
        { "dawRemoveTrack", { 0 }, 1 },
        { "dawClearAllTracks", {}, 32 },
    };

    DawRig rig;
    for (const auto& step : steps)
    {
        // Taken anew for every step, so a row states its own change and not a running total.
        // Clearing counts all 32 slots, although only slot 1 is still active by then.
        const auto before = rig.engine->getRevision();
        rig.command (step.command, step.params);
        EXPECT_EQ (rig.engine->getRevision() - before, step.revDelta) << step.command;
    }

    // The empty name was ignored, and clearing the tracks leaves the name in place.
    EXPECT_EQ (rig.engine->getTracks().getTrackName (1), "Baixo");
}

TEST (Tracks, EmptyNameGivesTrackAndTheSlotNumberFromOne)
{
    DawRig rig;
    rig.command ("dawAddMidiTrack", {});
    rig.command ("dawAddMidiTrack", { "" });
    EXPECT_EQ (rig.engine->getTracks().getTrackName (0), "Track 1");
    EXPECT_EQ (rig.engine->getTracks().getTrackName (1), "Track 2");
}

TEST (Tracks, MixerClampTable)
{
    // Each row sends one value and names the field to read back. Pitch appears twice, as the
    // stored semitones and as the factor two to the power of semitones / 12: 12 gives 2 and -24
    // gives 0.25. The input channel is stored as sent, even when negative.
    struct Case { const char* command; juce::var value; std::function<double (const DawTrack&)> read; double stored; };
    const Case cases[] = {
        { "dawSetTrackVolume", 2.0, [] (const DawTrack& t) { return (double) t.volume.load(); }, 1.5 },
        { "dawSetTrackVolume", -1.0, [] (const DawTrack& t) { return (double) t.volume.load(); }, 0.0 },
        { "dawSetTrackVolume", 0.25, [] (const DawTrack& t) { return (double) t.volume.load(); }, 0.25 },
        { "dawSetTrackPan", 3.0, [] (const DawTrack& t) { return (double) t.pan.load(); }, 1.0 },
        { "dawSetTrackPan", -3.0, [] (const DawTrack& t) { return (double) t.pan.load(); }, -1.0 },
        { "dawSetTrackOctave", 7, [] (const DawTrack& t) { return (double) t.octave.load(); }, 3.0 },
        { "dawSetTrackOctave", -9, [] (const DawTrack& t) { return (double) t.octave.load(); }, -3.0 },
        { "dawSetTrackSemitone", -20, [] (const DawTrack& t) { return (double) t.semitone.load(); }, -12.0 },
        { "dawSetTrackSemitone", 13, [] (const DawTrack& t) { return (double) t.semitone.load(); }, 12.0 },
        { "dawSetTrackPitch", 12.0, [] (const DawTrack& t) { return (double) t.pitch.load(); }, 12.0 },
        { "dawSetTrackPitch", 12.0, [] (const DawTrack& t) { return (double) t.getPitchFactor(); }, 2.0 },
        { "dawSetTrackPitch", -24.0, [] (const DawTrack& t) { return (double) t.getPitchFactor(); }, 0.25 },
        { "dawSetTrackInput", 9, [] (const DawTrack& t) { return (double) t.inputChannel.load(); }, 9.0 },
        { "dawSetTrackInput", -4, [] (const DawTrack& t) { return (double) t.inputChannel.load(); }, -4.0 },
    };

    for (const auto& c : cases)
    {
        DawRig rig;
        // Inactive slots are written too.
        rig.command (c.command, { 4, c.value });
        // The fields are widened to double, and the expected values, such as 0.25 and 1.5, are
        // exact in both types, so the strict comparison holds.
        EXPECT_DOUBLE_EQ (c.read (rig.engine->getTracks()[4]), c.stored) << c.command << " " << c.value.toString();
        // 1 is the value of a fresh engine: none of these settings raises the revision.
        EXPECT_EQ (rig.engine->getRevision(), 1) << c.command;
    }
}

// Collects the log lines in memory. JUCE keeps a plain pointer to the current logger, so the
// destructor has to take it away before the object is gone; only one of these may be in use at a
// time.
class CapturingLogger final : public juce::Logger
{
public:
    CapturingLogger() { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

TEST (Tracks, PanLineIsLoggedForEveryCallWithTheUnclampedValue)
{
    struct Case { int slot; double pan; const char* line; float stored; };
    const Case cases[] = {
        { 0, 3.0, "PAN C++ p=3.000", 1.0f },
        { 40, -0.25, "PAN C++ p=-0.250", 0.0f },
        { 1, 0.5, "PAN C++ p=0.500", 0.5f },
    };

    for (const auto& c : cases)
    {
        DawRig rig;
        // Created after the rig, so lines logged while the rig starts up are not collected.
        CapturingLogger logger;
        rig.command ("dawSetTrackPan", { c.slot, c.pan });
        // Comparing the whole list also proves that the call logs exactly one line.
        EXPECT_EQ (logger.lines, juce::StringArray (c.line)) << c.pan;
        // Slot 40 has no track to read, yet its call was logged. For slot 0 the line shows 3.000
        // while the track holds 1.0.
        if (c.slot < 32)
            EXPECT_EQ (rig.engine->getTracks()[c.slot].pan.load(), c.stored);
    }
}

TEST (Tracks, ResetClearsClipsRaisesVersionAndKeepsNameAndType)
{
    DawRig rig;
    const auto slot = (int) rig.command ("dawAddAudioTrack", { "Keep" });
    auto& track = rig.engine->getTracks()[slot];

    DawMidiClip clip;
    clip.notes = { { 2.0, 1.0, 60, 100, 0.0f }, { 1.0, 1.0, 62, 100, 0.0f } };
    // MIDI and audio clips draw their ids from one sequence that starts at 1, so the three adds
    // give 1, 2 and 3.
    EXPECT_EQ (track.addMidiClip (clip), 1);
    int version = -1;
    EXPECT_EQ (track.addAudioClip (std::make_unique<DawAudioClip>(), version), 2);
    EXPECT_EQ (version, track.version.load());
    EXPECT_EQ (track.addMidiClip (clip), 3);
    EXPECT_EQ (track.clipCount.load(), 3);
    // A null clip is refused with -1.
    EXPECT_EQ (track.addAudioClip (nullptr, version), -1);

    EXPECT_TRUE (track.removeClip (2));
    // The id is gone after the first removal, so the second finds nothing and the count drops just
    // once, from 3 to 2.
    EXPECT_FALSE (track.removeClip (2));
    EXPECT_EQ (track.clipCount.load(), 2);

    track.clearClips();
    EXPECT_EQ (track.clipCount.load(), 0);
    EXPECT_EQ (track.version.load(), version) << "clearing clips keeps the version";
    EXPECT_EQ (track.addMidiClip (clip), 4) << "ids keep growing until a reset";

    const auto before = track.version.load();
    // Moved away from its default so that the reset has something to restore.
    track.volume.store (0.1f);
    track.reset();
    EXPECT_EQ (track.version.load(), before + 1);
    EXPECT_EQ (track.clipCount.load(), 0);
    EXPECT_EQ (track.getNumMidiClips(), 0);
    EXPECT_EQ (track.volume.load(), 0.9f);
    // The ids start over at 1, so an id alone no longer tells an old clip from a new one; the
    // version, one higher than before, does.
    EXPECT_EQ (track.addMidiClip (clip), 1);
    EXPECT_EQ (rig.engine->getTracks().getTrackName (slot), "Keep");
    EXPECT_EQ (track.type.load(), 1);
}

TEST (Tracks, AReusedSlotStartsWithFreshControllers)
{
    DawRig rig;
    const auto slot = rig.addToneTrack();
    // The reference stays good across the removal below, since the slot's track object is used
    // again for the new track.
    auto& track = rig.engine->getTracks()[slot];

    // The previous track's controllers: volume 0, a bend, modulation, a held pedal and a
    // transposition pending for its next note.
    track.handleController (1, 7, 0);
    // 0 is the lowest position of the wheel, whose centre is 8192, so the bend ratio is far from 1
    // before the removal.
    track.handlePitchWheel (1, 0);
    track.handleController (1, 1, 127);
    track.handleController (1, 64, 127);
    track.handleController (1, 102, 76);

    rig.command ("dawRemoveTrack", { slot });
    EXPECT_EQ (rig.addToneTrack(), slot);

    EXPECT_EQ (track.getVolume(), 1.0f);
    EXPECT_EQ (track.getBendRatio(), 1.0f);
    EXPECT_EQ (track.getModulation(), 0.0f);
    EXPECT_EQ (track.getNextNoteTranspose(), 1.0f);

    // A controller volume of 0 left over from the old track would make this note silent, so
    // hearing it confirms the getters above.
    track.noteOn (1, 69, 1.0f);
    const auto outs = rig.render (512);
    EXPECT_GT (juce::FloatVectorOperations::findMaximum (outs[0].data(), 512), 0.1f) << "the new track is heard";
}

TEST (Tracks, RemovingCutsNotesAndSounds)
{
    DawRig rig;
    const auto slot = rig.addToneTrack();
    auto& track = rig.engine->getTracks()[slot];
    track.noteOn (1, 69, 1.0f);
    // Lets the voice run for a block, so that there is a sounding note to cut.
    rig.render (128);

    rig.command ("dawRemoveTrack", { slot });
    EXPECT_FALSE (track.active.load());
    EXPECT_EQ (track.getNumSounds(), 0);
    // No block is rendered between the removal and this check, so the voices have to be stopped at
    // once and not left to fade out.
    for (int v = 0; v < track.getNumVoices(); ++v)
        EXPECT_FALSE (track.getVoice (v)->isVoiceActive());

    const auto outs = rig.render (128);
    EXPECT_EQ (juce::FloatVectorOperations::findMaximum (outs[0].data(), 128), 0.0f);
}
} // namespace
} // namespace ktr
