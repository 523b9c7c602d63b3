/*
 * Drives the engine through page commands and compares the JSON it returns with exact expected
 * texts. Most checks go through expectText, which also runs the strict parser over the result, so
 * a text that matches but is not valid JSON still fails. Audio tests write a WAV with a known
 * ramp, add it as a clip and wait for decoding before they read anything back. A last test checks
 * the strict parser itself, since the others depend on its verdict.
 */
#include "daw/json/DawClipJson.h"
#include "tests/daw/DawFixtures.h"
#include "tests/daw/DawTestRig.h"
#include "tests/daw/StrictJson.h"

#include <gtest/gtest.h>

// The clip, note and waveform texts the page draws the timeline from: exact texts, every one
// valid JSON whatever the values or file names.

namespace ktr
{
namespace
{
using test::DawRig;
using test::TempTree;

// Writes a ramp that repeats every ten frames, from 0 up to `value`, so peaks can be worked out by
// hand. The output stream appends to a file that exists, so each call needs a fresh path. The
// writer is destroyed on return, which completes the file before the caller uses it.
juce::File writeMono (const juce::File& file, int frames, float value = 0.5f, double rate = 48000.0)
{
    file.getParentDirectory().createDirectory();
    juce::AudioBuffer<float> data (1, frames);
    for (int i = 0; i < frames; ++i)
        data.setSample (0, i, value * (float) (i % 10) / 9.0f);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (data, 0, frames);
    return file;
}

// Polls until no decode job is left. After 20 s it gives up without failing, so a stuck decode
// shows up in the checks that follow.
void waitForDecodes (DawRig& rig)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (rig.engine->getNumDecodeJobs() > 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (2);
}

void expectText (const juce::var& result, const juce::String& expected, const char* label)
{
    EXPECT_EQ (result.toString(), expected) << label;
    EXPECT_TRUE (test::StrictJson::isValid (result.toString().toStdString())) << label << ": " << result.toString();
}

// The returned var holds a reference to the new object and frees it with the last one. An empty
// list gives an object with no keys.
juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> entries)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : entries)
        object->setProperty (key, value);
    return juce::var (object);
}

TEST (ClipJson, ReadDawNoteTable)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The fields after `in` are the expected start, length, note, velocity and transpose. Finite
    // values out of range are clamped, but non-finite ones take the default: a note of -inf gives
    // 60, not 0. The note 1.0e300 must be clamped before it becomes an int, because converting a
    // double that does not fit is undefined.
    struct Case { const char* label; juce::var in; double b, l; int n, v; float t; };
    const Case cases[] = {
        { "all defaults", objectOf ({}), 0, 0.25, 60, 100, 0 },
        { "an array has no keys", juce::var (juce::Array<juce::var> { 1, 2 }), 0, 0.25, 60, 100, 0 },
        { "clamps", objectOf ({ { "b", -1 }, { "l", 0.001 }, { "n", 200 }, { "v", 0 }, { "t", 99 } }), 0, 0.0156, 127, 1, 24 },
        { "low clamps", objectOf ({ { "n", -5 }, { "v", 500 }, { "t", -30.5 } }), 0, 0.25, 0, 127, -24 },
        { "numbers as text", objectOf ({ { "b", "1.5" }, { "n", "64" }, { "t", "x" } }), 1.5, 0.25, 64, 100, 0 },
        { "non-finite take defaults", objectOf ({ { "b", nan }, { "l", inf }, { "n", -inf }, { "v", nan }, { "t", nan } }), 0, 0.25, 60, 100, 0 },
        { "a huge note number", objectOf ({ { "n", 1.0e300 } }), 0, 0.25, 127, 100, 0 },
    };

    for (const auto& c : cases)
    {
        const auto n = readDawNote (c.in);
        EXPECT_EQ (n.start, c.b) << c.label;
        EXPECT_EQ (n.length, c.l) << c.label;
        EXPECT_EQ (n.note, c.n) << c.label;
        EXPECT_EQ (n.velocity, c.v) << c.label;
        EXPECT_EQ (n.transpose, c.t) << c.label;
    }
}

TEST (ClipJson, MidiClipListsAndNotes)
{
    DawRig rig;
    rig.command ("dawAddMidiTrack", {});
    const auto id = (int) rig.command ("dawAddMidiClip", { 0, R"({"start":2,"length":8,"notes":[{"b":1,"l":0.5,"n":64,"v":90,"t":-2},{"b":0.5}]})" });
    // An array instead of an object leaves every key at its default: start 0, length 4, no notes.
    // The clip gets id 2, which the commands below use directly.
    rig.command ("dawAddMidiClip", { 0, "[]" });
    rig.command ("dawSetClipPan", { 0, 2, -0.5 });
    rig.command ("dawSetClipMute", { 0, 2, true });
    rig.command ("dawSetClipFades", { 0, 2, 1.0, 0.25 });

    // Clips keep the order they were added in, although the second starts earlier. Pan and mute
    // are written just for the clip that had them set.
    expectText (rig.command ("dawGetTrackClips", { 0 }),
                R"([{"id":1,"ty":0,"start":2.0000,"len":8.0000,"notes":2,"g":1.000,"fi":0.0000,"fo":0.0000},)"
                R"({"id":2,"ty":0,"start":0.0000,"len":4.0000,"notes":0,"g":1.000,"fi":1.0000,"fo":0.2500,"pan":-0.500,"mu":1}])",
                "MIDI clip list");
    // The second note given comes first because it starts earlier, and its missing keys are filled
    // with defaults. A transpose of 0 is left out of the text.
    expectText (rig.command ("dawGetClipNotes", { 0, id }),
                R"([{"b":0.5000,"l":0.2500,"n":60,"v":100},{"b":1.0000,"l":0.5000,"n":64,"v":90,"t":-2.00}])", "notes, sorted");

    struct Case { const char* label; juce::var result; const char* expected; };
    const Case empties[] = {
        { "notes of an unknown clip", rig.command ("dawGetClipNotes", { 0, 9 }), "[]" },
        { "notes on an inactive slot", rig.command ("dawGetClipNotes", { 5, id }), "[]" },
        { "clips of an inactive slot", rig.command ("dawGetTrackClips", { 5 }), "[]" },
        { "clips of slot 40", rig.command ("dawGetTrackClips", { 40 }), "[]" },
        { "peaks of a MIDI clip", rig.command ("dawGetClipWaveformFull", { 0, id }), "[]" },
        { "region waveform of a MIDI clip", rig.command ("getClipWaveformJson", { 0, id }), "[]" },
    };
    for (const auto& c : empties)
        expectText (c.result, c.expected, c.label);
}

TEST (ClipJson, AllTracksObject)
{
    DawRig rig;
    expectText (rig.command ("dawGetAllTrackClips"), "{}", "no track");

    for (int i = 0; i < 4; ++i)
        rig.command ("dawAddMidiTrack", {});
    // Removing tracks does not renumber the rest: the last one stays in slot 3 and is listed with
    // an empty array, while the removed slots have no key.
    rig.command ("dawRemoveTrack", { 1 });
    rig.command ("dawRemoveTrack", { 2 });
    rig.command ("dawAddMidiClip", { 0, R"({"length":2})" });

    expectText (rig.command ("dawGetAllTrackClips"),
                R"({"0":[{"id":1,"ty":0,"start":0.0000,"len":2.0000,"notes":0,"g":1.000,"fi":0.0000,"fo":0.0000}],"3":[]})",
                "slots 0 and 3");
}

TEST (ClipJson, AudioClipListWithOddPathsAndValues)
{
    TempTree tree;
    DawRig rig;
    rig.command ("dawSetBPM", { 120.0 });
    rig.command ("dawAddAudioTrack", {});
    // Linux names may hold tabs, line breaks, quotes and backslashes.
    const auto file = writeMono (tree.root.getChildFile (juce::String ("a\tb\n\"q\"\\.wav")), 48000);
    const auto id = (int) rig.command ("dawAddAudioClip", { 0, file.getFullPathName(), 1.0 });
    waitForDecodes (rig);
    rig.command ("dawSetClipReverse", { 0, id, true });
    waitForDecodes (rig);
    rig.command ("dawSetClipPan", { 0, id, 0.25 });
    // Starts the clip at 1.0 and skips 0.25 s of the file; the final 0.0 lets it run to the file's
    // end. That leaves 0.75 s, which at 120 BPM is the 1.5 beats expected as "len".
    rig.command ("dawTrimClip", { 0, id, 1.0, 0.25, 0.0 });

    // Goes into the expected text unescaped, so the temporary folder's path must hold no character
    // that JSON escapes.
    const auto folder = tree.root.getFullPathName();
    expectText (rig.command ("dawGetTrackClips", { 0 }),
                R"([{"id":1,"ty":1,"start":1.0000,"len":1.5000,"dur":1.000,"off":0.250,"g":1.00,"st":1.000,"fi":0.000,"fo":0.000,"rev":1,"pan":0.250,"file":")"
                    + folder + R"(/a\u0009b\u000a\"q\"\\.wav"}])",
                "audio clip list");

    // A value that reached a clip without a reader still writes as a number.
    rig.engine->getTracks()[0].editAudioClip (id, [] (DawAudioClip& c) { c.start = std::numeric_limits<double>::infinity(); c.gain = std::nanf (""); });
    const auto text = rig.command ("dawGetTrackClips", { 0 }).toString();
    // The NaN gain has no check of its own: the strict parser refuses "nan" and "inf", so a valid
    // text shows that it was replaced.
    EXPECT_TRUE (test::StrictJson::isValid (text.toStdString())) << text;
    EXPECT_TRUE (text.contains (R"("start":0.0000)")) << text;
}

TEST (ClipJson, WaveformsTable)
{
    TempTree tree;
    DawRig rig;
    rig.command ("dawSetRootPath", { tree.root.getFullPathName() });
    rig.command ("dawAddAudioTrack", {});
    const auto file = writeMono (tree.root.getChildFile ("w.wav"), 48000);
    const auto id = (int) rig.command ("dawAddAudioClip", { 0, file.getFullPathName(), 0.0 });
    // No decode may still be at work on the clip when its peaks are replaced below.
    waitForDecodes (rig);

    // Ten peaks of 1 over one second; region 0.2..0.7 s with gain 0.5, fades 0.25 s each.
    rig.engine->getTracks()[0].editAudioClip (id, [] (DawAudioClip& c) { c.peaks.assign (10, 1.0f); });
    rig.command ("dawTrimClip", { 0, id, 0.0, 0.2, 0.5 });
    rig.command ("dawSetClipGain", { 0, id, 0.5 });
    rig.command ("dawSetClipFades", { 0, id, 0.25, 0.25 });

    expectText (rig.command ("dawGetClipWaveformFull", { 0, id }),
                "[1.0000,1.0000,1.0000,1.0000,1.0000,1.0000,1.0000,1.0000,1.0000,1.0000]", "stored peaks");
    // first = 2, end = 7, w = 0, 0.1, 0.2, 0.3, 0.4 s.
    expectText (rig.command ("getClipWaveformJson", { 0, id }), "[0.000,0.176,0.448,0.448,0.176]", "region with fades");

    writeMono (tree.root.getChildFile ("short.wav"), 100);
    writeMono (tree.root.getChildFile ("k.wav"), 1000);
    // The bare name is found under the root path set above; the next call gives a full path as a
    // file URL. A file of 100 frames yields one value per frame, while 1000 frames are reduced to
    // 200 peaks: frames 0 to 4 reach 0.5 * 4 / 9 = 0.2222 and frames 5 to 9 reach 0.5.
    const auto shortText = rig.command ("dawGetFileWaveform", { "short.wav" }).toString();
    const auto longText = rig.command ("dawGetFileWaveform", { "file://" + tree.root.getChildFile ("k.wav").getFullPathName() }).toString();
    const auto shortValues = juce::JSON::parse (shortText), longValues = juce::JSON::parse (longText);
    EXPECT_EQ (shortValues.size(), 100);
    EXPECT_EQ (longValues.size(), 200);
    EXPECT_TRUE (shortText.startsWith ("[0.0000,0.0556,0.1111,")) << shortText.substring (0, 40);
    EXPECT_TRUE (longText.startsWith ("[0.2222,0.5000,0.2222,")) << longText.substring (0, 40); // 5-sample segments
    EXPECT_TRUE (test::StrictJson::isValid (shortText.toStdString()));
    EXPECT_TRUE (test::StrictJson::isValid (longText.toStdString()));

    for (const auto* missing : { "nothing.wav", "", "short.sfz" })
        expectText (rig.command ("dawGetFileWaveform", { missing }), "[]", missing);
}

TEST (ClipJson, StrictParserRefusesWhatThePageCannotRead)
{
    // The tab in "a\tb" is a raw control character inside a JSON string; the accepted list holds
    // the same character as an escape.
    for (const auto* bad : { "[nan]", "[inf]", "[1,]", "{\"a\":1,}", "\"a\tb\"", "[01]", "{a:1}", "[1] x", "[-]" })
        EXPECT_FALSE (test::StrictJson::isValid (bad)) << bad;
    for (const auto* good : { "[]", "{}", "[1.5,-0.0,2e-3]", "{\"a\":[true,false,null],\"b\":\"\\u0009\"}" })
        EXPECT_TRUE (test::StrictJson::isValid (good)) << good;
}
} // namespace
} // namespace ktr
