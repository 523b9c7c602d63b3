#include "daw/DawMidiPreview.h"
#include "tests/daw/DawTestRig.h"
#include "tests/daw/MidiEvents.h"

#include <gtest/gtest.h>

#include <cmath>

// The MIDI preview: the events of its loop passes block by block (a note ending on the loop
// end, notes past it, very short loops, a restart), the page's texts, and what is heard on a
// track through the callback.

namespace ktr
{
namespace
{
using test::DawRig;
using test::Event;
using test::note;

constexpr int on = test::noteOnStatus, off = test::noteOffStatus, cc = test::controllerStatus;

DawMidiClip previewOf (double length, std::vector<DawNote> notes) { return test::clipOf (0.0, length, std::move (notes)); }

/** The events of `blocks` blocks of n samples at s samples per beat, in order. */
std::vector<Event> renderBlocks (DawMidiPreview& preview, double s, int n, int blocks, int* releases = nullptr)
{
    std::vector<Event> events;
    juce::MidiBuffer buffer;

    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        if (preview.render (buffer, s, n) && releases != nullptr)
            ++*releases;

        const auto block = test::eventsOf (buffer, b * n);
        events.insert (events.end(), block.begin(), block.end());
    }

    return events;
}

struct PassCase
{
    const char* label;
    DawMidiClip clip;
    double s;
    int n, blocks;
    std::vector<Event> expected;
};

TEST (MidiPreviewRender, EventsOfTheLoopPassesTable)
{
    const PassCase cases[] = {
        // The fault this guards: the wrapped note-off of a note ending on the loop end landed at
        // sample 0 of the next pass after the note-ons there, so the note silenced itself.
        { "a note ending on the loop end is released at the pass end", previewOf (2, { note (0, 2) }), 100, 100, 4,
          { { 0, on, 60, 100 }, { 199, off, 60, 0 }, { 200, on, 60, 100 }, { 399, off, 60, 0 } } },
        { "... also when the pass ends inside a block", previewOf (2, { note (0, 2) }), 100, 300, 2,
          { { 0, on, 60, 100 }, { 200, off, 60, 0 }, { 200, on, 60, 100 }, { 400, off, 60, 0 }, { 400, on, 60, 100 }, { 599, off, 60, 0 } } },
        { "... and a late note ending there before the first note of the next pass", previewOf (2, { note (0, 0.5), note (1.5, 0.5) }), 100, 300, 1,
          { { 0, on, 60, 100 }, { 50, off, 60, 0 }, { 150, on, 60, 100 }, { 200, off, 60, 0 }, { 200, on, 60, 100 }, { 250, off, 60, 0 } } },
        { "a note past the loop end is released at its place in the next pass", previewOf (2, { note (1.5, 1) }), 100, 100, 5,
          { { 50, off, 60, 0 }, { 150, on, 60, 100 }, { 250, off, 60, 0 }, { 350, on, 60, 100 }, { 450, off, 60, 0 } } },
        { "a note two loops long is released at every pass end", previewOf (1, { note (0, 2, 64) }), 100, 100, 3,
          { { 0, on, 64, 100 }, { 99, off, 64, 0 }, { 100, on, 64, 100 }, { 199, off, 64, 0 }, { 200, on, 64, 100 }, { 299, off, 64, 0 } } },
        { "a note one loop long from mid-loop retriggers itself", previewOf (2, { note (1, 2, 62) }), 100, 400, 1,
          { { 100, off, 62, 0 }, { 100, on, 62, 100 }, { 300, off, 62, 0 }, { 300, on, 62, 100 } } },
        { "a transposed note: controller 102 just before it", previewOf (4, { note (0.5, 0.25, 60, 90, -3.0f) }), 100, 100, 1,
          { { 50, cc, 102, 61 }, { 50, on, 60, 90 }, { 75, off, 60, 0 } } },
        { "a note starting on the loop end never sounds", previewOf (1, { note (0, 0.5), note (1, 0.5, 70) }), 100, 100, 2,
          { { 0, on, 60, 100 }, { 50, off, 60, 0 }, { 100, on, 60, 100 }, { 150, off, 60, 0 } } },
        { "a block of more than 16 passes renders 16", previewOf (0.0625, { note (0, 0.03) }), 100, 200, 1,
          { { 0, on, 60, 100 }, { 3, off, 60, 0 }, { 6, on, 60, 100 }, { 9, off, 60, 0 }, { 12, on, 60, 100 }, { 15, off, 60, 0 },
            { 18, on, 60, 100 }, { 21, off, 60, 0 }, { 25, on, 60, 100 }, { 28, off, 60, 0 }, { 31, on, 60, 100 }, { 34, off, 60, 0 },
            { 37, on, 60, 100 }, { 40, off, 60, 0 }, { 43, on, 60, 100 }, { 46, off, 60, 0 }, { 50, on, 60, 100 }, { 53, off, 60, 0 },
            { 56, on, 60, 100 }, { 59, off, 60, 0 }, { 62, on, 60, 100 }, { 65, off, 60, 0 }, { 68, on, 60, 100 }, { 71, off, 60, 0 },
            { 75, on, 60, 100 }, { 78, off, 60, 0 }, { 81, on, 60, 100 }, { 84, off, 60, 0 }, { 87, on, 60, 100 }, { 90, off, 60, 0 },
            { 93, on, 60, 100 }, { 96, off, 60, 0 } } },
        { "no notes, no events", previewOf (4, {}), 100, 100, 2, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        DawMidiPreview preview;
        preview.replace (c.clip, false);
        EXPECT_EQ (renderBlocks (preview, c.s, c.n, c.blocks), c.expected);
    }
}

TEST (MidiPreviewRender, APassEndsOnTheSameSampleInEveryBlockSize)
{
    // At 120 BPM on 48 kHz (24000 samples per beat) a loop of 1.5 beats restarts every 36000
    // samples: the note ending on the loop end goes off on the sample before (or at) the next
    // note-on, and that note-on sits exactly on the pass boundary, for every block size.
    for (const auto n : test::blockSizes())
    {
        SCOPED_TRACE (n);
        DawMidiPreview preview;
        preview.replace (previewOf (1.5, { note (0, 1.5, 69) }), false);

        const auto events = renderBlocks (preview, 24000.0, n, 3 * 36000 / n + 1);
        std::vector<int> ons, offs;
        for (const auto& e : events)
            (e.status == on ? ons : offs).push_back (e.time);

        ASSERT_GE (ons.size(), 3u);
        ASSERT_GE (offs.size(), 2u);
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ (ons[k], 36000 * (int) k);
        for (size_t k = 0; k < 2; ++k)
        {
            EXPECT_LE (offs[k], ons[k + 1]);
            EXPECT_GE (offs[k], ons[k + 1] - 1);
        }
    }
}

TEST (MidiPreviewRender, ARestartAsksForAllNotesOffOnceAndStartsAtBeatZero)
{
    DawMidiPreview preview;
    preview.replace (previewOf (4, { note (0, 4, 60) }), false);
    int releases = 0;
    renderBlocks (preview, 100, 150, 1, &releases);
    EXPECT_EQ (releases, 0);

    // Replaced twice before the audio thread saw it: one release, then the new notes from 0.
    preview.replace (previewOf (4, { note (0, 1, 67) }), true);
    preview.replace (previewOf (4, { note (0, 1, 72) }), false);
    const auto events = renderBlocks (preview, 100, 150, 2, &releases);
    EXPECT_EQ (releases, 1);
    EXPECT_EQ (events, (std::vector<Event> { { 0, on, 72, 100 }, { 100, off, 72, 0 } }));

    // A restart to no notes at all still releases the old ones.
    preview.replace (previewOf (4, {}), true);
    EXPECT_EQ (renderBlocks (preview, 100, 150, 1, &releases), std::vector<Event> {});
    EXPECT_EQ (releases, 2);
}

//==============================================================================
// The page's texts.

struct TextCase
{
    const char* label;
    juce::var slot;
    const char* json;
    bool active;
    double loopBeats; // beats between the first two note-ons (the loop length for one note); 0: not checked
    const char* log;  // null: the log keeps what it had
};

TEST (MidiPreviewCommands, TextsSlotsAndBadJsonTable)
{
    const char* bad = "❌ ERRO (preview MIDI): JSON inválido; o preview não mudou.";
    const TextCase cases[] = {
        { "a loop of two beats", 0, R"({"length":2,"notes":[{"b":0,"l":0.5,"n":60}]})", true, 2.0, nullptr },
        { "no length loops every 4 beats", 0, R"({"notes":[{"b":0,"l":0.5}]})", true, 4.0, nullptr },
        { "a length of 0.01 loops every 0.0625 beats", 0, R"({"length":0.01,"notes":[{"b":0,"l":0.03}]})", true, 0.0625, nullptr },
        { "a negative length too", 0, R"({"length":-3,"notes":[{"b":0,"l":0.03}]})", true, 0.0625, nullptr },
        { "a length that is no number", 0, R"({"length":"lots","notes":[{"b":0,"l":0.03}]})", true, 0.0625, nullptr },
        { "numbers and texts among the notes are skipped", 0, R"({"length":1,"notes":[7,"x",{"b":0,"l":0.5}]})", true, 1.0, nullptr },
        { "an array among the notes is a note of defaults, as in clips", 0, R"({"length":1,"notes":[[],{"b":0.5,"l":0.25,"n":70}]})", true, 0.5, nullptr },
        { "notes that are no array: an empty loop", 0, R"({"length":1,"notes":5})", true, 0.0, nullptr },
        { "the last slot", 31, R"({"length":1,"notes":[{"b":0}]})", true, 1.0, nullptr },
        { "text that is no JSON", 0, "{notes: [", false, 0.0, bad },
        { "an array", 0, R"([{"b":0}])", false, 0.0, bad },
        { "no text", 0, "", false, 0.0, bad },
        { "a number", 0, "3", false, 0.0, bad },
        { "a slot past the last", 32, R"({"length":1,"notes":[{"b":0}]})", false, 0.0, nullptr },
        { "a negative slot", -1, R"({"length":1,"notes":[{"b":0}]})", false, 0.0, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        DawRig rig;
        const auto before = rig.engine->getLastLoadLog();

        rig.command ("dawStartMidiPreview", { c.slot, c.json });
        EXPECT_TRUE (rig.lastHandled);
        EXPECT_EQ (rig.engine->getLastLoadLog(), c.log != nullptr ? juce::String::fromUTF8 (c.log) : before);

        bool anyActive = false;
        for (auto& track : rig.engine->getTracks())
            anyActive = anyActive || track.midiPreviewActive.load();
        EXPECT_EQ (anyActive, c.active);

        if (c.loopBeats > 0.0)
        {
            // The loop's period, from the parsed preview played at 1600 samples per beat.
            const auto parsed = DawMidiPreview::parse (c.json);
            ASSERT_TRUE (parsed.has_value());
            DawMidiPreview preview;
            preview.replace (*parsed, false);
            const auto events = renderBlocks (preview, 1600.0, 400, 40);
            std::vector<int> ons;
            for (const auto& e : events)
                if (e.status == on)
                    ons.push_back (e.time);
            ASSERT_GE (ons.size(), 2u);
            EXPECT_EQ (ons[1] - ons[0], (int) std::lround (c.loopBeats * 1600.0));
        }
    }
}

//==============================================================================
// What is heard.

float rms (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return (float) std::sqrt (sum / std::max (1, to - from));
}

class MidiPreviewSound : public ::testing::TestWithParam<int>
{
};

TEST_P (MidiPreviewSound, ANoteFillingTheLoopSoundsInEveryPass)
{
    // One beat (24000 samples at 120 BPM) filled by one note: every pass sounds all through,
    // with the transport stopped. Before, pass 2 on fell silent.
    const int n = GetParam();
    DawRig rig (48000.0, n);
    const auto slot = rig.addToneTrack();
    rig.command ("dawStartMidiPreview", { slot, R"({"length":1,"notes":[{"b":0,"l":1,"n":69,"v":127}]})" });

    const auto left = rig.renderLeft (4 * 24000, n);
    for (int pass = 0; pass < 4; ++pass)
    {
        SCOPED_TRACE (pass);
        EXPECT_GT (rms (left, pass * 24000 + 500, pass * 24000 + 12000), 0.1f);
        EXPECT_GT (rms (left, pass * 24000 + 12000, pass * 24000 + 23500), 0.1f);
    }
}

TEST_P (MidiPreviewSound, ARestartOverHeldNotesReleasesThem)
{
    // A long note sounds; the page replaces the notes with ones that start later: the old
    // note must fade within its release, not hang on.
    const int n = GetParam();
    DawRig rig (48000.0, n);
    const auto slot = rig.addToneTrack();
    rig.command ("dawStartMidiPreview", { slot, R"({"length":4,"notes":[{"b":0,"l":4,"n":69}]})" });
    rig.renderLeft (12000, n);

    rig.command ("dawStartMidiPreview", { slot, R"({"length":4,"notes":[{"b":2,"l":1,"n":69}]})" });
    const auto left = rig.renderLeft (48000 + 12000, n);
    EXPECT_LT (rms (left, 24000, 47000), 1.0e-4f);            // released (its tail is 0.4 s), before the new note at beat 2
    EXPECT_GT (rms (left, 48000 + 500, 48000 + 11000), 0.1f); // the new note, from beat 2 of the new loop

    // Stopping releases the preview's notes; a second stop sends none (a live note goes on).
    rig.command ("dawStopMidiPreview", { slot });
    const auto stopped = rig.renderLeft (36000, n);
    EXPECT_LT (rms (stopped, 24000, 36000), 1.0e-4f);
    rig.engine->getTracks()[slot].noteOn (1, 69, 0.8f);
    rig.command ("dawStopMidiPreview", { slot });
    const auto after = rig.renderLeft (12000, n);
    EXPECT_GT (rms (after, 6000, 12000), 0.1f);
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, MidiPreviewSound, ::testing::Values (64, 256, 1024));

TEST (MidiPreviewSound, ARemovedTrackForgetsItsPreview)
{
    DawRig rig;
    const auto slot = rig.addToneTrack();
    rig.command ("dawStartMidiPreview", { slot, R"({"length":1,"notes":[{"b":0,"l":1,"n":69}]})" });
    rig.renderLeft (2400, 128);
    rig.command ("dawRemoveTrack", { slot });
    EXPECT_FALSE (rig.engine->getTracks()[slot].midiPreviewActive.load());
}
} // namespace
} // namespace ktr
