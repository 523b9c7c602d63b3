/*
 * Checks how a path typed or pasted by a user is turned into an existing file, using real files in
 * a scratch folder. Table cases join a prefix, the folder's own path and a text, pass the result
 * to resolveUserPath and compare the file returned with the entry expected. Further tests call the
 * folder search and the name normalising directly, to pin down which entry wins and which
 * characters count. The tree is built on first use and shared, so a test must leave it unchanged.
 * The current working directory is shared by the whole process too, and the test that changes it
 * puts it back.
 */
#include "instruments/UserPathResolver.h"
#include "tests/instruments/ClipPlayerFixtures.h"

#include <gtest/gtest.h>

namespace ktr
{
namespace
{
/** A small tree of the user's files, shared by the cases. */
class UserFiles
{
public:
    UserFiles()
    {
        // Some entries exist to expose a wrong match. "My Song.wav" and "mysong.wav" both
        // normalise to mysongwav, and "a b c.wav" is what "a+b%20c.wav" would become if a native
        // path were decoded with plus as a blank.
        for (const auto* name : { "Music/My Song.wav", "Music/mysong.wav", "Case/Track.WAV", "Case/Sub Folder/deep.wav",
                                  "Trim/ Beat.wav ", "Norm/my_song.wav", "Contains/Old song.wav", "Short/bada.wav",
                                  "Plus/a+b%20c.wav", "Plus/a b c.wav", "Plus/Mix 100%25.wav", "Plus/x+y.wav",
                                  "Twice/old song.wav", "Twice/new song.wav" })
        {
            const auto f = root.get().getChildFile (name);
            f.getParentDirectory().createDirectory();
            f.replaceWithText ("x");
        }
    }

    // Joins the text unchanged, so it must bring its own leading slash or backslash. Going through
    // juce::File here would tidy away the very oddities, such as a trailing slash, that the cases
    // want to pass in.
    juce::String path (const juce::String& relative) const { return root.get().getFullPathName() + relative; }
    // Takes a path without a leading slash, since getChildFile treats an absolute path as complete
    // and would leave the tree.
    juce::File file (const juce::String& relative) const { return root.get().getChildFile (relative); }

    test::ScratchFolder root;
};

UserFiles& files()
{
    // Built by the first call and kept until the program ends, so the files are written once for
    // all tests.
    static UserFiles tree;
    return tree;
}

struct ResolveCase
{
    const char* name;
    const char* prefix; // put before the tree's own path ("file://" forms)
    const char* text;   // after the tree's path
    const char* found;  // the entry expected, relative to the tree; nullptr: nothing found
};

class UserPathResolver : public ::testing::TestWithParam<ResolveCase> {};

TEST_P (UserPathResolver, FindsTheUsersFile)
{
    const auto& c = GetParam();
    const auto input = juce::String (c.prefix) + files().path (c.text);
    const auto result = resolveUserPath (input);

    if (c.found != nullptr)
    {
        EXPECT_EQ (result, files().file (c.found)) << input;
        // Comparing two juce::File objects compares only their paths, so existence needs a check
        // of its own.
        EXPECT_TRUE (result.exists());
    }
    else
    {
        EXPECT_FALSE (result.exists()) << result.getFullPathName();
    }
}

INSTANTIATE_TEST_SUITE_P (
    Tree, UserPathResolver,
    ::testing::Values (
        ResolveCase { "fileAddressWithEscapes", "file://", "/Music/My%20Song.wav", "Music/My Song.wav" },
        ResolveCase { "fileAddressPrefixInAnyCase", "FILE://", "/Music/My%20Song.wav", "Music/My Song.wav" },
        ResolveCase { "nativePathAsItIs", "", "/Music/My Song.wav", "Music/My Song.wav" },
        ResolveCase { "wrongCaseOfFolderAndFile", "", "/music/my song.WAV", "Music/My Song.wav" },
        ResolveCase { "wrongCaseOfTheFileOnly", "", "/Case/track.wav", "Case/Track.WAV" },
        ResolveCase { "wrongCaseTwoFoldersDeep", "", "/case/sub folder/DEEP.wav", "Case/Sub Folder/deep.wav" },
        ResolveCase { "blanksAroundTheName", "", "/Trim/beat.wav", "Trim/ Beat.wav " },
        ResolveCase { "punctuationDiffers", "", "/Norm/My Song.wav", "Norm/my_song.wav" },
        ResolveCase { "nameInsideALongerOne", "", "/Contains/song.wav", "Contains/Old song.wav" },
        ResolveCase { "shortNameNeverMatchesInside", "", "/Short/a.wav", nullptr },
        ResolveCase { "nativePlusAndPercentAsGiven", "", "/Plus/a+b%20c.wav", "Plus/a+b%20c.wav" },
        ResolveCase { "nativePercentThatDecodingWouldBreak", "", "/Plus/Mix 100%25.wav", "Plus/Mix 100%25.wav" },
        ResolveCase { "escapedPlusInAnAddress", "file://", "/Plus/x%2By.wav", "Plus/x+y.wav" },
        ResolveCase { "escapedPercentInAnAddress", "file://", "/Plus/a%2Bb%2520c.wav", "Plus/a+b%20c.wav" },
        ResolveCase { "backSlashes", "", "\\Case\\Track.WAV", "Case/Track.WAV" },
        ResolveCase { "anExistingFolder", "", "/Music", "Music" },
        ResolveCase { "anExistingFolderWithTrailingSlash", "", "/Music/", "Music" },
        ResolveCase { "missingFolder", "", "/Missing/x.wav", nullptr },
        ResolveCase { "missingFile", "", "/Music/Other Song.wav", nullptr }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (UserPathResolverFailure, ReturnsTheCleanedPath)
{
    const auto native = files().path ("/Plus/gone 100%25.wav");
    EXPECT_EQ (resolveUserPath (native), juce::File (native)); // as given, not decoded

    // An address is decoded even when nothing is found, so the failed path comes back with a blank
    // in place of %20.
    EXPECT_EQ (resolveUserPath ("file://" + files().path ("/Plus/gone%20too.wav")),
               files().file ("Plus/gone too.wav"));

    // A first folder that does not exist is never matched against the root's entries.
    EXPECT_EQ (resolveUserPath ("/KTR_no_such_top_folder/a.wav"), juce::File ("/KTR_no_such_top_folder/a.wav"));

    // The bootstrap's Windows form loses its leading slash before the drive letter.
    EXPECT_EQ (resolveUserPath ("file:///C:/Users/someone/x.wav"),
               juce::File::getCurrentWorkingDirectory().getChildFile ("C:/Users/someone/x.wav"));

    EXPECT_EQ (resolveUserPath (""), juce::File());
}

// A text longer than any path the system opens is given back as it is, at once: its names
// are not matched, even where the loose match would find a file for a usual length.
TEST (UserPathResolverFailure, ATextLongerThanAnyPathIsNotWalked)
{
    // However many pairs are added, the name still normalises to mysongwav, so length is the only
    // thing that differs between the two calls below.
    const auto punctuated = [] (int pairs)
    {
        juce::String name ("My Song");
        for (int i = 0; i < pairs; ++i)
            name << "-.";
        return files().path ("/Norm/") + name + "wav";
    };

    // Shows that the loose match does find the file at a usual length; without this, the second
    // check could pass for another reason.
    EXPECT_EQ (resolveUserPath (punctuated (20)), files().file ("Norm/my_song.wav"));

    // 2100 pairs are 4200 bytes on their own, so the text passes 4096 however short the tree's own
    // path is.
    const auto tooLong = punctuated (2100);
    ASSERT_GE (tooLong.getNumBytesAsUTF8(), 4096u);
    EXPECT_EQ (resolveUserPath (tooLong), juce::File (tooLong));
}

TEST (UserPathResolverRelative, ARelativePathIsTakenFromTheCurrentFolder)
{
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (files().root.get().setAsCurrentWorkingDirectory());

    const auto result = resolveUserPath ("music/My Song.wav");
    // Restored before the check, so later tests see the old folder whatever the outcome.
    previous.setAsCurrentWorkingDirectory();

    EXPECT_EQ (result, files().file ("Music/My Song.wav"));
}

TEST (FindMatchingChild, TheFirstListedEntryWinsWithinAPass)
{
    const auto folder = files().file ("Twice");
    juce::File firstListed;

    // The order of a directory listing is not fixed, so the test lists the folder itself to learn
    // which of the two songs comes first. Both oldsongwav and newsongwav contain songwav.
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
    {
        if (normaliseNameForMatch (entry.getFileName()).contains ("songwav"))
        {
            firstListed = entry;
            break;
        }
    }

    // If the listing found nothing, two empty File objects would compare equal below and the test
    // would pass without checking anything.
    ASSERT_NE (firstListed, juce::File());
    EXPECT_EQ (findMatchingChild (folder, "song.wav"), firstListed);
}

TEST (FindMatchingChild, AnEarlierPassBeatsAnEarlierEntry)
{
    // "mysong.wav" matches in the fourth pass wherever it is listed; the case-only difference
    // of "My Song.wav" matches in the second.
    EXPECT_EQ (findMatchingChild (files().file ("Music"), "my song.WAV"), files().file ("Music/My Song.wav"));
}

TEST (FindMatchingChild, NothingOutsideAFolder)
{
    // An empty File is the answer for no match, whether the folder given is really a file or does
    // not exist.
    EXPECT_EQ (findMatchingChild (files().file ("Music/My Song.wav"), "x"), juce::File());
    EXPECT_EQ (findMatchingChild (files().file ("Nowhere"), "My Song.wav"), juce::File());
}

struct NormaliseCase
{
    const char* name;
    const char* text;
    const char* normalised;
};

class NormaliseName : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P (NormaliseName, KeepsLowerCaseLettersAndDigits)
{
    // The text holds raw UTF-8 bytes, which have to be decoded as such before letters can be told
    // from other characters.
    EXPECT_EQ (normaliseNameForMatch (juce::String::fromUTF8 (GetParam().text)), juce::String (GetParam().normalised));
}

// The dot goes but the extension's letters stay, so "My Song (1).WAV" ends in wav. Accented
// letters are dropped, not replaced by plain ones. In such byte escapes the next character must
// not be a hex digit, or the compiler would read it as part of the escape; the o after \xa3 is
// fine.
INSTANTIATE_TEST_SUITE_P (
    Names, NormaliseName,
    ::testing::Values (NormaliseCase { "punctuationAndCase", "My Song (1).WAV", "mysong1wav" },
                       NormaliseCase { "blanksAround", "  Loop_02 .aif ", "loop02aif" },
                       NormaliseCase { "accentedLettersDrop", "Can\xc3\xa7\xc3\xa3o.wav", "canowav" },
                       NormaliseCase { "nothingLeft", "(-_-)", "" }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace ktr
