/*
 * Sends the page's clip commands by name and checks what comes back. Project builds the same small
 * session for each run: a MIDI clip on slot 0 and an audio clip on slot 1, both with id 1. The
 * table test sends one command per fresh Project and compares the answer, revision, clip list and
 * log; the other two look at scaled notes and at rendered sound. Decoding runs in background jobs,
 * which Project waits for before a test edits or plays the audio clip.
 */
#include "daw/commands/DawCommandTable.h"
#include "daw/json/DawClipJson.h"
#include "tests/daw/DawFixtures.h"
#include "tests/daw/DawTestRig.h"

#include <gtest/gtest.h>

// The page's clip edits through the dispatcher: their answers, clamps, messages and revision
// steps, and that a refused edit changes nothing.

namespace ktr
{
namespace
{
using test::DawRig;
using test::TempTree;

// Decodes UTF-8 explicitly, because the expected log texts hold emoji and accented letters.
juce::String u (const char* utf8) { return juce::String::fromUTF8 (utf8); }

// Writes a mono 32-bit WAV that climbs from 0.2 towards 0.8, so that sound taken from the wrong
// place in the file has the wrong level. For 4 s at 48 kHz that is 192000 frames, with 0.5 at
// frame 96000.
juce::File writeRamp (const juce::File& file, double seconds, double rate = 48000.0)
{
    file.getParentDirectory().createDirectory();
    const auto frames = (int) (seconds * rate);
    juce::AudioBuffer<float> data (1, frames);
    for (int i = 0; i < frames; ++i)
        data.setSample (0, i, 0.2f + 0.6f * (float) i / (float) frames);
    juce::WavAudioFormat wav;
    // The writer takes over the stream and completes the WAV header when it is destroyed, so the
    // file is whole once this function has returned.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (data, 0, frames);
    return file;
}

// Polls the engine's job count until it reaches zero. After 20 s it gives up without failing the
// test.
void waitForDecodes (DawRig& rig)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (rig.engine->getNumDecodeJobs() > 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (2);
}

/** Slot 0: a MIDI track with clip 1 (4 beats, notes at 1 and 2); slot 1: an audio track with
    clip 1 (a 4 s ramp at beat 0, 8 beats at 120 BPM). */
struct Project
{
    // The order gives the slots the tests rely on: the MIDI track takes 0 and the audio track 1.
    Project()
    {
        rig.command ("dawSetBPM", { 120.0 });
        rig.command ("dawAddMidiTrack", {});
        rig.command ("dawAddAudioTrack", {});
        rig.command ("dawAddMidiClip", { 0, R"({"start":1,"length":4,"notes":[{"b":1,"l":1},{"b":2,"l":0.5}]})" });
        file = writeRamp (tree.root.getChildFile ("ramp.wav"), 4.0);
        rig.command ("dawAddAudioClip", { 1, file.getFullPathName(), 0.0 });
        waitForDecodes (rig);
    }

    juce::String clips (int slot) { return rig.command ("dawGetTrackClips", { slot }).toString(); }
    juce::String notes() { return rig.command ("dawGetClipNotes", { 0, 1 }).toString(); }

    // Declared before the rig and so destroyed after it: the rig lets go of its engine before the
    // tree that holds ramp.wav goes.
    TempTree tree;
    DawRig rig;
    juce::File file;
};

// Runs each row on its own Project, so that rows can't affect one another and a newly made clip
// gets id 2.
TEST (ClipEdit, EdgeCasesTable)
{
    // Non-finite arguments are refused, not clamped: their rows expect false or -1, an unchanged
    // clip list and a warning that names the command. A finite gain of 3, in contrast, is stored
    // as 2.
    const auto nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* label;
        const char* name;
        CommandParams params;
        // Compared by type as well as value; a void var marks a command with no result, such as
        // dawClearTrackClips.
        juce::var answer;
        // 1 when a clip is added, removed, split, resized or stretched; 0 for moves, trims, notes,
        // gain, fades, pan, mute and refusals.
        int revStep;
        const char* inClips; // a piece the clip list (slot 0 for "m", 1 for "a") must then hold; "" for none
        char track;
        const char* log = "";
    };

    // At 120 BPM a second is 2 beats, so the audio clip's 4 s fill 8. Stretching it to 2 beats
    // gives a ratio of 2 / 8 = 0.25; 1 beat would need 0.125 and stays at 0.25, while 100 beats
    // stop at a ratio of 4, hence 32 beats. Trimming from 1 s leaves 3 s or 6 beats, and the 20 ms
    // minimum is 0.04 beats. MIDI clips shrink no further than 0.0625 beats, and negative starts
    // become 0.
    const Case cases[] = {
        { "a clip from an object", "dawAddMidiClip", { 0, R"({"start":-2,"length":0.01,"notes":[]})" }, 2, 1, R"({"id":2,"ty":0,"start":0.0000,"len":0.0625,"notes":0,)", 'm' },
        { "a clip from an array", "dawAddMidiClip", { 0, "[]" }, 2, 1, R"({"id":2,"ty":0,"start":0.0000,"len":4.0000,"notes":0,)", 'm' },
        { "not JSON", "dawAddMidiClip", { 0, "{start" }, -1, 0, "", 'm' },
        { "a plain number", "dawAddMidiClip", { 0, "7" }, -1, 0, "", 'm' },
        { "an inactive track", "dawAddMidiClip", { 5, "{}" }, -1, 0, "", 'm' },
        { "notes from an object", "dawUpdateClipNotes", { 0, 1, R"({"b":1})" }, false, 0, R"("notes":2)", 'm' },
        { "notes emptied", "dawUpdateClipNotes", { 0, 1, "[]" }, true, 0, R"("notes":0)", 'm' },
        { "notes of an unknown clip", "dawUpdateClipNotes", { 0, 7, "[]" }, false, 0, R"("notes":2)", 'm' },
        { "move to -4", "dawMoveClip", { 0, 1, -4.0 }, true, 0, R"("start":0.0000)", 'm' },
        { "move an audio clip", "dawMoveClip", { 1, 1, 3.5 }, true, 0, R"("start":3.5000)", 'a' },
        { "move by NaN", "dawMoveClip", { 0, 1, nan }, false, 0, R"("start":1.0000)", 'm', "⚠️ dawMoveClip" },
        { "move an unknown id", "dawMoveClip", { 0, 9, 2.0 }, false, 0, "", 'm' },
        { "remove an unknown id", "dawRemoveClip", { 0, 9 }, false, 0, R"("id":1)", 'm' },
        { "remove", "dawRemoveClip", { 0, 1 }, true, 1, "", 'm' },
        { "resize", "dawResizeMidiClip", { 0, 1, -1.0, 0.0 }, true, 1, R"("start":0.0000,"len":0.0625,"notes":2)", 'm' },
        { "resize an audio clip", "dawResizeMidiClip", { 1, 1, 0.0, 2.0 }, false, 0, "", 'a' },
        { "resize to infinity", "dawResizeMidiClip", { 0, 1, 1.0, inf }, false, 0, R"("len":4.0000)", 'm', "⚠️ dawResizeMidiClip" },
        { "stretch MIDI to 8", "dawStretchMidiClip", { 0, 1, 1.0, 8.0 }, true, 1, R"("len":8.0000)", 'm' },
        { "stretch audio to 2 beats", "dawStretchAudioClip", { 1, 1, 0.0, 2.0 }, true, 1, R"("st":0.250)", 'a' },
        { "stretch audio to 1 beat", "dawStretchAudioClip", { 1, 1, 0.0, 1.0 }, true, 1, R"("st":0.250)", 'a' },
        { "stretch audio to 100 beats", "dawStretchAudioClip", { 1, 1, 0.0, 100.0 }, true, 1, R"("len":32.0000,"dur":4.000,"off":0.000,"g":1.00,"st":4.000)", 'a' },
        { "stretch a MIDI clip as audio", "dawStretchAudioClip", { 0, 1, 0.0, 2.0 }, false, 0, "", 'm' },
        { "trim with the default duration plays to the end", "dawTrimClip", { 1, 1, 0.0, 1.0 }, true, 0, R"("len":6.0000,"dur":4.000,"off":1.000)", 'a' },
        { "trim to 1 ms keeps 20 ms", "dawTrimClip", { 1, 1, 0.0, 1.0, 0.001 }, true, 0, R"("len":0.0400,"dur":4.000,"off":1.000)", 'a' },
        { "trim by NaN", "dawTrimClip", { 1, 1, 0.0, nan, 1.0 }, false, 0, R"("len":8.0000,"dur":4.000,"off":0.000)", 'a', "⚠️ dawTrimClip" },
        { "gain 3 stores 2", "dawSetClipGain", { 1, 1, 3.0 }, true, 0, R"("g":2.00)", 'a' },
        { "gain of a MIDI clip", "dawSetClipGain", { 0, 1, -1.0 }, true, 0, R"("g":0.000)", 'm' },
        { "gain infinite", "dawSetClipGain", { 1, 1, inf }, false, 0, R"("g":1.00)", 'a', "⚠️ dawSetClipGain" },
        { "audio fades", "dawSetClipFades", { 1, 1, -1.0, 45.0 }, true, 0, R"("fi":0.000,"fo":30.000)", 'a' },
        { "MIDI fades", "dawSetClipFades", { 0, 1, -1.0, 45.0 }, true, 0, R"("fi":0.0000,"fo":45.0000)", 'm' },
        { "stretch 9", "dawSetClipStretch", { 1, 1, 9.0 }, true, 1, R"("st":4.000)", 'a' },
        { "stretch of a MIDI clip", "dawSetClipStretch", { 0, 1, 2.0 }, false, 0, "", 'm' },
        { "pan -3", "dawSetClipPan", { 0, 1, -3.0 }, true, 0, R"("pan":-1.000)", 'm' },
        { "pan NaN", "dawSetClipPan", { 1, 1, nan }, false, 0, R"("fo":0.000,"file")", 'a', "⚠️ dawSetClipPan" },
        { "mute", "dawSetClipMute", { 1, 1, true }, true, 0, R"("mu":1)", 'a' },
        { "slot 40", "dawSetClipMute", { 40, 1, true }, false, 0, "", 'a' },
        { "clear", "dawClearTrackClips", { 0 }, juce::var(), 1, "", 'm' },
        { "split at the clip start", "dawSplitClip", { 1, 1, 0.0 }, -1, 0, R"("len":8.0000)", 'a', "❌ ERRO (split): ponto de corte fora do clip." },
        { "split 10 ms before the end", "dawSplitClip", { 1, 1, 8.0 - 0.02 }, -1, 0, R"("len":8.0000)", 'a', "❌ ERRO (split): ponto de corte fora do clip." },
        { "split an unknown clip", "dawSplitClip", { 1, 4, 2.0 }, -1, 0, "", 'a', "❌ ERRO (split): clip 4 não encontrado." },
        { "split a MIDI clip", "dawSplitClip", { 0, 1, 2.0 }, -1, 0, "", 'm', "❌ ERRO (split): clip 1 não encontrado." },
        { "split on slot 40", "dawSplitClip", { 40, 1, 2.0 }, -1, 0, "", 'a', "❌ ERRO (split): slot inválido ou faixa inativa (40)." },
        { "split in the middle", "dawSplitClip", { 1, 1, 4.0 }, 2, 1, R"("len":4.0000,"dur":4.000,"off":0.000)", 'a', "✂️ Split OK: clip 1 → novo clip 2." },
        { "split at NaN", "dawSplitClip", { 1, 1, nan }, -1, 0, R"("len":8.0000)", 'a', "⚠️ dawSplitClip" },
    };

    for (const auto& c : cases)
    {
        Project p;
        const auto slot = c.track == 'm' ? 0 : 1;
        const auto before = p.clips (slot);
        // Read after Project's own commands, which move the revision too.
        const auto rev = p.rig.engine->getRevision();
        const auto result = p.rig.command (c.name, c.params);

        EXPECT_TRUE (p.rig.lastHandled) << c.label;
        // juce::var compares across types, so 1 == true holds; the type check keeps a number from
        // passing as a bool.
        EXPECT_TRUE (result.hasSameTypeAs (c.answer) && result == c.answer) << c.label << ": " << result.toString();
        EXPECT_EQ (p.rig.engine->getRevision(), rev + c.revStep) << c.label;
        const auto after = p.clips (slot);
        if (juce::String (c.inClips).isNotEmpty())
            EXPECT_TRUE (after.contains (juce::String::fromUTF8 (c.inClips))) << c.label << ": " << after;
        // A refusal is false or -1; a void answer or a new id is not. The whole clip list must
        // then be as it was, which catches an edit that stored something before giving up.
        const bool refused = c.answer.isBool() ? ! (bool) c.answer : (c.answer.isInt() && (int) c.answer == -1);
        if (refused)
            EXPECT_EQ (after, before) << c.label << " changed something";
        if (juce::String (c.log).isNotEmpty())
            EXPECT_TRUE (p.rig.engine->getLastLoadLog().startsWith (u (c.log))) << c.label << ": " << p.rig.engine->getLastLoadLog();
    }
}

// The clip is 4 beats long, so a length of 8 doubles its notes: beat 1 goes to 2 and length 0.5 to
// 1. A length of 0 becomes 0.0625, a factor of 0.0156, which takes beat 2 to 0.0312.
TEST (ClipEdit, StretchingAMidiClipScalesItsNotes)
{
    struct Case { double length; const char* notes; };
    for (const auto c : { Case { 8.0, R"([{"b":2.0000,"l":2.0000,"n":60,"v":100},{"b":4.0000,"l":1.0000,"n":60,"v":100}])" },
                          Case { 0.0, R"([{"b":0.0156,"l":0.0156,"n":60,"v":100},{"b":0.0312,"l":0.0078,"n":60,"v":100}])" } })
    {
        Project p;
        EXPECT_TRUE ((bool) p.rig.command ("dawStretchMidiClip", { 0, 1, 1.0, c.length }));
        EXPECT_EQ (p.notes(), c.notes) << c.length;
    }
}

// Renders the stretched ramp whole and then cut in two, and compares the samples. A second part
// that started at the wrong place in the file would show as a difference in level.
TEST (ClipEdit, ASplitStretchedClipRendersAsTheWhole)
{
    for (const auto splitBeat : { 8.0, 4.0, 12.0 })
    {
        std::vector<std::vector<float>> renders;

        for (const bool split : { false, true })
        {
            Project p;
            p.rig.command ("dawSetClipStretch", { 1, 1, 2.0 }); // 16 beats
            p.rig.command ("dawRemoveTrack", { 0 });

            if (split)
            {
                const auto newId = (int) p.rig.command ("dawSplitClip", { 1, 1, splitBeat });
                ASSERT_EQ (newId, 2) << splitBeat << ": " << p.rig.engine->getLastLoadLog();
                const auto list = p.clips (1);
                EXPECT_TRUE (list.contains (R"("len":)" + juce::String (splitBeat, 4) + ",")) << list;
                // The second part starts at the cut and takes what is left of the 16 beats, such
                // as 12 after a cut at 4. The match stops before the offset's value, which is not
                // checked here.
                EXPECT_TRUE (list.contains (R"({"id":2,"ty":1,"start":)" + juce::String (splitBeat, 4) + R"(,"len":)"
                                            + juce::String (16.0 - splitBeat, 4) + R"(,"dur":4.000,"off":)"))
                    << list;
                EXPECT_TRUE (list.contains (R"("st":2.000,"fi":0.000,"fo":0.000,"file")")) << list;
            }

            // The render can run faster than the disk is read, so the samples must be in memory
            // first. Id 2 exists only in the split run.
            for (int id = 1; id <= 2; ++id)
                p.rig.engine->getTracks()[1].editAudioClip (id, [] (DawAudioClip& c)
                    { for (auto* r : { c.reader.get() }) if (r != nullptr) r->waitUntilResident (0, (int) c.length, 10000); });

            p.rig.command ("dawPlay");
            renders.push_back (p.rig.renderLeft (48000 * 8, 128));
        }

        // The same ramp, at the same speed; the cut only adds its two fades around the split.
        const auto cut = (int) (splitBeat * 24000);
        // Counts differences more than 4808 samples (about 100 ms) from the cut. At beat 4 the cut
        // is sample 96000, so 91192 to 100808 are left out.
        int far = 0;
        for (int i = 0; i < 48000 * 8; ++i)
            if (std::abs (i - cut) > 48000 * 0.05 * 2 + 8)
                far += std::abs (renders[0][(size_t) i] - renders[1][(size_t) i]) > 1.0e-4f;
        EXPECT_EQ (far, 0) << "split at " << splitBeat;
    }
}
} // namespace
} // namespace ktr
