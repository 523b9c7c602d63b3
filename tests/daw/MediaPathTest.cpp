/*
 * Checks how a text that names a media file becomes a juce::File. The tests put files in temporary
 * trees and compare the answer with the file that should be found. A failed search still answers a
 * path or an empty File, so misses are checked with existsAsFile. Other tests go through the
 * engine, which adds the root path set by command, and through urlToPath, which prepares a target
 * for writing instead of searching for one.
 */
#include "tests/daw/DawFixtures.h"
#include "tests/daw/DawTestRig.h"
#include "daw/DawMediaPaths.h"

#include <gtest/gtest.h>

// Media path resolution on a temporary tree: addresses, escapes, renamed folders and files,
// each matching pass, relative paths under the DAW root, and names holding "+" or "%".

namespace ktr
{
namespace
{
using test::TempTree;

// The default File is empty and stands for no root, in which case a relative text finds nothing.
juce::File resolve (const juce::String& text, const juce::File& root = {})
{
    return DawMediaPaths::resolveMediaPath (text, root);
}

TEST (MediaPaths, AddressesAndEscapesReachTheFile)
{
    TempTree tree;
    const auto song = tree.touch ("My Songs/My Song.wav");
    const auto path = song.getFullPathName();

    // Folder and file name both hold a blank, so an escape has to be decoded in every part of the
    // path, with or without a scheme.
    struct Case { const char* label; juce::String text; };
    const Case cases[] = {
        { "native", path },
        { "file:///", "file://" + path },
        { "FILE:// any case", "FILE://" + path },
        { "%20", "file://" + path.replace (" ", "%20") },
        { "%20 without scheme", path.replace (" ", "%20") },
        { "+ for a blank", "file://" + path.replace (" ", "+") },
    };

    for (const auto& c : cases)
        EXPECT_EQ (resolve (c.text), song) << c.label;
}

TEST (MediaPaths, ANativeNameWithPlusOrPercentIsTriedAsGivenFirst)
{
    TempTree tree;
    const auto plus = tree.touch ("a+b.wav");
    const auto percent = tree.touch ("take%41.wav");
    tree.touch ("a b.wav"); // what decoding "a+b" would name
    tree.touch ("takeA.wav");

    // The decoys make a wrong order visible: %41 is the code for "A", so decoding first would
    // answer takeA.wav, an existing but wrong file.
    EXPECT_EQ (resolve (plus.getFullPathName()), plus);
    EXPECT_EQ (resolve (percent.getFullPathName()), percent);
    EXPECT_EQ (resolve ("a+b.wav", tree.root), plus);
}

// The number in a label is the pass that should decide the case.
struct PassCase
{
    const char* label;
    std::vector<const char*> onDisk; // in the folder "kit"
    const char* wanted;
    const char* found; // "" = none
};

TEST (MediaPaths, EachMatchingPassInTurn)
{
    // Rows 2 to 5 are built so that the earlier passes miss. For example, "kick_01.WAV" and "kick
    // 01.wav" differ by more than case and outer blanks, but both have the key "kick01wav".
    // "snareroll" is contained in the key "snareroll takewav" once its blank is dropped, while
    // "snare" has five characters, one too few for that loose match.
    const PassCase cases[] = {
        { "1 exact", { "Kick.wav", "kick.wav" }, "kick.wav", "kick.wav" },
        { "2 letter case", { "KICK.WAV" }, "kick.wav", "KICK.WAV" },
        { "3 trimmed", { " kick.wav " }, "Kick.wav", " kick.wav " },
        { "4 name key", { "kick 01.wav" }, "kick_01.WAV", "kick 01.wav" },
        { "5 key contained", { "SnareRoll take.wav" }, "snareroll", "SnareRoll take.wav" },
        { "5 needs six characters", { "snare take.wav" }, "snare", "" },
        { "no pass", { "hat.wav" }, "ride.wav", "" },
    };

    for (const auto& c : cases)
    {
        // Each case gets its own tree, as files left from another row could match in an earlier
        // pass.
        TempTree tree;
        for (const auto* name : c.onDisk)
            tree.touch (juce::String ("kit/") + name);

        const auto result = resolve (tree.root.getChildFile ("kit").getFullPathName() + "/" + c.wanted);

        if (juce::String (c.found).isEmpty())
            EXPECT_FALSE (result.existsAsFile()) << c.label;
        else
            EXPECT_EQ (result, tree.root.getChildFile ("kit").getChildFile (c.found)) << c.label;
    }
}

TEST (MediaPaths, RenamedFoldersAreWalkedDown)
{
    TempTree tree;
    const auto kick = tree.touch ("drum-kit/Acoustic_Set/kick 01.wav");

    // No level below the root matches as spelled here. Each folder has to be matched in turn,
    // ignoring case and the choice of blank, hyphen or underscore, before the file is looked for
    // inside it.
    EXPECT_EQ (resolve (tree.root.getFullPathName() + "/Drum Kit/acoustic set/Kick_01.wav"), kick);
    EXPECT_EQ (resolve ("file://" + tree.root.getFullPathName() + "/Drum%20Kit/Acoustic%20Set/kick%2001.wav"), kick);
    EXPECT_EQ (resolve ("Drum Kit/acoustic set/kick_01.wav", tree.root), kick);
}

TEST (MediaPaths, RelativeTextsAreTakenUnderTheRootNeverTheWorkingFolder)
{
    TempTree root, working;
    const auto underRoot = root.touch ("samples/kick.wav");
    // The working folder holds the same relative path and one file of its own, so a fallback to it
    // would show as a wrong file or an unexpected hit.
    working.touch ("samples/kick.wav");
    working.touch ("only-here.wav");

    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (working.root.setAsCurrentWorkingDirectory());

    EXPECT_EQ (resolve ("samples/kick.wav", root.root), underRoot);
    EXPECT_FALSE (resolve ("only-here.wav", root.root).existsAsFile());
    EXPECT_FALSE (resolve ("samples/kick.wav").existsAsFile()) << "no root: not found";
    EXPECT_EQ (resolve ("samples/kick.wav"), juce::File());

    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow. The EXPECT checks above do not leave the test early, so a failure still reaches this
    // line.
    previous.setAsCurrentWorkingDirectory();
}

TEST (MediaPaths, EngineResolvesAgainstItsRootPath)
{
    TempTree tree;
    const auto clip = tree.touch ("Audio/take.wav");
    test::DawRig rig;

    EXPECT_FALSE (rig.engine->resolveMediaPath ("Audio/take.wav").existsAsFile());
    rig.command ("dawSetRootPath", { "file://" + tree.root.getFullPathName() });
    EXPECT_EQ (rig.engine->resolveMediaPath ("Audio/take.wav"), clip);
    EXPECT_EQ (rig.engine->resolveMediaPath ("audio/TAKE.wav"), clip);
}

TEST (MediaPaths, NothingOfThePathExistsGivesTheCleanedPathBack)
{
    // A miss still answers a usable path, with the scheme removed and %20 decoded. Only an empty
    // text gives an empty File here.
    EXPECT_EQ (resolve ("file:///nonexistent_ktr_volume/a%20b/c.wav"), juce::File ("/nonexistent_ktr_volume/a b/c.wav"));
    EXPECT_FALSE (resolve ("/nonexistent_ktr_volume/x.wav").existsAsFile());
    EXPECT_EQ (resolve (""), juce::File());
}

TEST (MediaPaths, UrlToPathCleansTheTextAndCreatesTheFolder)
{
    TempTree tree;
    const auto text = "file://" + tree.root.getFullPathName() + "//Mix%20Downs//final+take.wav";
    const auto target = DawEngine::urlToPath (text);

    // Doubled slashes are merged, and both %20 and "+" become blanks. The parent folder is
    // created, but the file itself is not.
    EXPECT_EQ (target, tree.root.getChildFile ("Mix Downs/final take.wav"));
    EXPECT_TRUE (target.getParentDirectory().isDirectory());
    EXPECT_FALSE (target.exists());
}

TEST (MediaPaths, NameKey)
{
    // The dot is dropped with the other punctuation, so the extension stays as part of the key.
    // Accented letters are dropped, not folded: "Ação_1" keeps only a, o and 1.
    EXPECT_EQ (DawMediaPaths::normaliseNameKey (" My Song (Final).WAV "), "mysongfinalwav");
    EXPECT_EQ (DawMediaPaths::normaliseNameKey (juce::String::fromUTF8 ("Ação_1")), "ao1");
}
} // namespace
} // namespace ktr
