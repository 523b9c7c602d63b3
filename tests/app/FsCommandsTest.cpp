/*
 * Runs the ktr_fs_* commands against a scratch tree on disk and checks both what the page is told
 * and what is left on disk. A test lays out its files under the root, sends a command name with
 * its parameter list, then compares the answer, often as whole JSON text, so property order and
 * error wording count too. Tables of cases cover path spelling, rejected base64 and protected
 * folders. Refused or failed commands are followed by a look at the old content or the tree,
 * because a correct error with a damaged disk would still be a failure.
 */
#include "app/FsCommands.h"
#include "app/PagePaths.h"

#include "tests/app/FsTestSupport.h"
#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
using ktr::test::FsScratch;
using Params = juce::Array<juce::var>;

// ---------------------------------------------------------------------------------------------
// Paths from the page

struct PathFormCase
{
    // Becomes the last part of the test's name, so it has to be unique in its table and use
    // letters, digits and underscores only.
    const char* label;
    const char* pageText; ///< "@" stands for the scratch root's native path
};

class PathForms : public FsScratch, public ::testing::WithParamInterface<PathFormCase> {};

TEST_P (PathForms, EveryFormOfAPathReachesTheSameFile)
{
    auto target = root.getChildFile ("My Take+1.wav");
    ASSERT_TRUE (put (target, "take"));

    const auto text = juce::String (GetParam().pageText).replace ("@", root.getFullPathName());
    const auto info = call ("ktr_fs_info", { text });

    EXPECT_TRUE (static_cast<bool> (info["exists"])) << text;
    // The address in the answer is the prefix plus the plain path: the blank and the plus sign
    // come back unescaped, whichever form was sent.
    EXPECT_EQ (info["uri"].toString(), "file://" + target.getFullPathName()) << text;
    EXPECT_EQ (call ("ktr_fs_read", { text }).toString(), "take") << text;
}

// The "dot_names" row passes through a folder "sub" that this test does not create, so the dots
// have to be resolved in the text, without asking the disk.
INSTANTIATE_TEST_SUITE_P (Table, PathForms, ::testing::Values (
    PathFormCase { "native", "@/My Take%2B1.wav" },
    PathFormCase { "address", "file://@/My%20Take%2B1.wav" },
    PathFormCase { "address_upper_case_prefix", "FILE://@/My%20Take%2B1.wav" },
    PathFormCase { "address_with_doubled_slashes", "file://@//My%20Take%2B1.wav" },
    PathFormCase { "native_with_doubled_slash", "@//My Take%2B1.wav" },
    PathFormCase { "native_with_tripled_slash", "@///My Take%2B1.wav" },
    PathFormCase { "escaped_blank", "@/My%20Take%2B1.wav" },
    PathFormCase { "dot_names", "@/./sub/../My Take%2B1.wav" },
    PathFormCase { "trailing_slash", "@/My Take%2B1.wav/" }),
    [] (const auto& info) { return std::string (info.param.label); });

struct NativeCase
{
    const char* pageText;
    const char* expected; ///< "@" stands for the working folder
};

class FileFromPathOrUrl : public FsScratch, public ::testing::WithParamInterface<NativeCase> {};

// "~" is a plain name and a backslash a plain character: no home expansion, no Windows separators.
TEST_P (FileFromPathOrUrl, FollowsTheLinuxRules)
{
    const auto& c = GetParam();
    // The table holds accented letters as UTF-8 bytes, which the plain juce::String constructor
    // would not decode.
    const auto expected = juce::String::fromUTF8 (c.expected).replace ("@", work.getFullPathName());
    EXPECT_EQ (ktr::fileFromPathOrUrl (juce::String::fromUTF8 (c.pageText)).getFullPathName(), expected);
}

INSTANTIATE_TEST_SUITE_P (Table, FileFromPathOrUrl, ::testing::Values (
    NativeCase { "~", "@/~" },
    NativeCase { "~/notes.txt", "@/~/notes.txt" },
    NativeCase { "~root", "@/~root" },
    NativeCase { "file://~/x", "@/~/x" },
    NativeCase { "/data/a\\b.txt", "/data/a\\b.txt" },
    NativeCase { "a\\b", "@/a\\b" },
    NativeCase { "", "@" },
    NativeCase { ".", "@" },
    NativeCase { "notes/./a/../b.txt", "@/notes/b.txt" },
    NativeCase { "/", "/" },
    NativeCase { "//", "/" },
    NativeCase { "/../..", "/" },
    NativeCase { "/data/x/", "/data/x" },
    NativeCase { "file:///C:/Users/x", "@/C:/Users/x" },
    NativeCase { "/m%C3%BAsica//can%C3%A7%C3%A3o.wav", "/música/canção.wav" }));

TEST_F (FsScratch, AHomeFolderNamedTildeIsAPlainFolderHere)
{
    // The text is relative, so the write goes to "~/note.txt" inside the working folder and
    // creates the folder "~" on the way.
    ASSERT_TRUE (call ("ktr_fs_write", { "~/note.txt", "perto" })["ok"]);
    const juce::File tilde (work.getFullPathName() + "/~"); // getChildFile would expand it
    EXPECT_EQ (tilde.getChildFile ("note.txt").loadFileAsString(), "perto");
    EXPECT_FALSE (home.getChildFile ("note.txt").exists());

    // With home expansion this would aim at the home folder itself, hence the check below that it
    // is still there.
    ASSERT_TRUE (call ("ktr_fs_delete", { "~" })["ok"]);
    EXPECT_FALSE (tilde.exists());
    EXPECT_TRUE (home.isDirectory());
}

// ---------------------------------------------------------------------------------------------
// Folders, information and listing

TEST_F (FsScratch, DirsReportsTheThreeFolderAddresses)
{
    const auto dirs = call ("ktr_fs_dirs", {});
    const auto data = home.getChildFile (".config/Kestrune");

    // The three addresses end with a slash, unlike those from ktr_fs_info. The comparison is on
    // text, so the order of the three properties matters too.
    EXPECT_EQ (json (dirs), "{\"documentDirectory\": \"file://" + data.getFullPathName() + "/\", "
                            "\"cacheDirectory\": \"file://" + data.getFullPathName() + "/cache/\", "
                            "\"bundleDirectory\": \"file://" + assets.getFullPathName() + "/\"}");
    // The test does not make this folder itself; asking for the addresses has to create it.
    EXPECT_TRUE (data.isDirectory());
}

TEST_F (FsScratch, InfoOfAMissingPathHasNoSizeOrTime)
{
    const auto missing = root.getChildFile ("missing.txt");

    // The empty text is answered with the working folder's address but with "exists" false,
    // although that folder is there. Size and time are left out of the answer, not sent as zero.
    for (const auto& text : { missing.getFullPathName(), juce::String() })
    {
        const auto uri = text.isEmpty() ? "file://" + work.getFullPathName() : "file://" + text;
        EXPECT_EQ (json (call ("ktr_fs_info", { text })),
                   "{\"exists\": false, \"uri\": \"" + uri + "\", \"isDirectory\": false}");
    }
}

TEST_F (FsScratch, InfoGivesSizeAndTimeAndAFolderSizeOfZero)
{
    auto file = root.getChildFile ("seven.txt");
    ASSERT_TRUE (put (file, "1234567"));
    // JUCE sets whole seconds only; the fraction must come through
    const timespec times[2] = { { 1709214310, 250000000 }, { 1709214310, 250000000 } };
    // The first entry sets the access time and the second the modification time. 250000000
    // nanoseconds are a quarter of a second.
    ASSERT_EQ (utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
    const auto when = juce::Time (1709214310250);

    const auto fileInfo = call ("ktr_fs_info", { file.getFullPathName() });
    EXPECT_EQ (static_cast<juce::int64> (fileInfo["size"]), 7);
    EXPECT_FALSE (static_cast<bool> (fileInfo["isDirectory"]));
    // The answer is in seconds: 1709214310250 ms / 1000 = 1709214310.25. Losing the fraction would
    // be off by 0.25, far outside the tolerance, which leaves room for about one millisecond of
    // rounding.
    EXPECT_NEAR (static_cast<double> (fileInfo["modificationTime"]), (double) when.toMilliseconds() / 1000.0, 0.0011);

    // JUCE reports a folder's inode size; the page is told 0
    auto folder = root.getChildFile ("with-many-names");
    // Many long names make the folder's own entry grow on common file systems, so a size passed
    // through unchanged would not be 0 by chance.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE (folder.getChildFile ("entry-with-a-long-name-" + juce::String (i)).create().wasOk());

    const auto folderInfo = call ("ktr_fs_info", { folder.getFullPathName() });
    EXPECT_TRUE (static_cast<bool> (folderInfo["exists"]));
    EXPECT_TRUE (static_cast<bool> (folderInfo["isDirectory"]));
    // A property that is absent would also convert to 0 in the next check, so the type is checked
    // first.
    EXPECT_TRUE (folderInfo["size"].isInt64() || folderInfo["size"].isInt());
    EXPECT_EQ (static_cast<juce::int64> (folderInfo["size"]), 0);
}

TEST_F (FsScratch, ReadDirListsEveryNameOnceHiddenOnesIncluded)
{
    auto folder = root.getChildFile ("list");
    // The path is joined as text because getChildFile would expand "~" to the home folder.
    for (const auto* name : { "a.txt", ".hidden", "~", "back\\slash" })
        ASSERT_TRUE (juce::File (folder.getFullPathName() + "/" + name).create().wasOk());
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory().wasOk());

    juce::StringArray names;
    const auto listed = call ("ktr_fs_readDir", { folder.getFullPathName() });
    ASSERT_TRUE (listed.isArray());
    for (const auto& name : *listed.getArray())
        names.add (name.toString());
    // The order of the listing is not part of the check. Sorting by character code puts "." before
    // the letters and "~" after them, and a name listed twice would show up twice in the joined
    // text.
    names.sort (false);

    EXPECT_EQ (names.joinIntoString ("|"), ".hidden|a.txt|back\\slash|sub|~");

    // A file or a missing path gives an empty list, not an error object.
    for (const auto& notAFolder : { folder.getChildFile ("a.txt"), root.getChildFile ("missing") })
        EXPECT_EQ (json (call ("ktr_fs_readDir", { notAFolder.getFullPathName() })), "[]");
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

TEST_F (FsScratch, ReadOfAFolderOrNothingIsNotFoundWithItsPath)
{
    for (const auto& file : { root, root.getChildFile ("nothing.txt") })
        EXPECT_EQ (json (call ("ktr_fs_read", { "file://" + file.getFullPathName(), "base64" })),
                   "{\"ok\": false, \"error\": \"ficheiro nao encontrado: " + file.getFullPathName() + "\"}");

    // The empty text resolves to the working folder, which is a folder and so cannot be read as a
    // file.
    EXPECT_EQ (json (call ("ktr_fs_read", { "" })),
               "{\"ok\": false, \"error\": \"ficheiro nao encontrado: " + work.getFullPathName() + "\"}");
}

TEST_F (FsScratch, Base64RoundTripOfAllByteValues)
{
    // The argument is a repeat count for the 256 byte values: 3 gives 768 bytes, which fill whole
    // groups of three and encode to 1024 characters without padding. Padding is left to the next
    // test.
    const auto bytes = allByteValues (3);
    auto file = root.getChildFile ("bin/all.bin");

    const auto text = juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
    // The encoding name is matched without regard to case: "BASE64" here and "Base64" for the read
    // below.
    ASSERT_EQ (json (call ("ktr_fs_write", { file.getFullPathName(), text, "BASE64" })), "{\"ok\": true}");
    EXPECT_EQ (bytesOf (file), bytes);
    EXPECT_EQ (call ("ktr_fs_read", { file.getFullPathName(), "Base64" }).toString(), text);
}

TEST_F (FsScratch, Base64ReadPadsEveryLength)
{
    const auto bytes = allByteValues();

    // Covers every remainder of a division by three: 1 byte needs "==", 2 need "=", 3 need none.
    // Seven bytes are two full groups and one byte left over, so 12 characters ending in "==".
    // Length 0 has to read as the empty text.
    for (size_t length = 0; length <= 7; ++length)
    {
        auto file = root.getChildFile ("len" + juce::String ((int) length));
        ASSERT_TRUE (length == 0 ? file.create().wasOk() : putData (file, bytes.getData(), length));
        EXPECT_EQ (call ("ktr_fs_read", { file.getFullPathName(), "base64" }).toString(),
                   juce::Base64::toBase64 (bytes.getData(), length)) << length;
    }
}

TEST_F (FsScratch, Base64DecodingAcceptsPaddingOnlyAtTheEndOfAGroup)
{
    struct Case { const char* text; const char* bytes; };
    // Groups of four are decoded one by one, so padding may also close a group in the middle:
    // "QQ==" gives "A" and "QUJD" gives "ABC", together "AABC". "+/+/" has the six-bit values 62,
    // 63, 62, 63, whose 24 bits are the bytes fb ff bf.
    for (const auto& c : { Case { "QQ==", "A" }, Case { "QUI=", "AB" }, Case { "QUJD", "ABC" },
                           Case { "QQ==QUJD", "AABC" }, Case { "+/+/", "\xfb\xff\xbf" } })
    {
        auto file = root.getChildFile ("decoded");
        ASSERT_TRUE (call ("ktr_fs_write", { file.getFullPathName(), c.text, "base64" })["ok"]) << c.text;
        // Measuring with strlen works because no expected result contains a zero byte.
        EXPECT_EQ (bytesOf (file), juce::MemoryBlock (c.bytes, strlen (c.bytes))) << c.text;
    }
}

struct InvalidBase64Case
{
    const char* label;
    const char* text;
};

class InvalidBase64 : public FsScratch, public ::testing::WithParamInterface<InvalidBase64Case> {};

// The text has to be checked in full before anything on disk is touched. A decoder that wrote as
// it went would already have changed the target by the time it met the bad character in
// "QUJD!UJD".
TEST_P (InvalidBase64, IsRefusedAndTheTargetIsUnchanged)
{
    auto target = root.getChildFile ("keep.bin");
    const auto old = allByteValues();
    ASSERT_TRUE (putData (target, old.getData(), old.getSize()));

    EXPECT_EQ (json (call ("ktr_fs_write", { target.getFullPathName(), GetParam().text, "base64" })),
               "{\"ok\": false, \"error\": \"base64 invalido\"}");
    EXPECT_EQ (bytesOf (target), old);
    // The complete tree is compared, so a leftover temporary file would show up as an extra line.
    // A size of -1 marks a folder. The list is sorted because arrays are compared entry by entry.
    juce::StringArray expected { "home -1", "keep.bin 256", "work -1", "assets -1" };
    expected.sort (false);
    EXPECT_EQ (treeOf (root), expected);

    // the same text never creates a missing file or folder
    auto fresh = root.getChildFile ("new/fresh.bin");
    EXPECT_FALSE (static_cast<bool> (call ("ktr_fs_write", { fresh.getFullPathName(), GetParam().text, "base64" })["ok"]));
    // Looks at the parent too, since creating "new" before checking the text would leave an empty
    // folder behind.
    EXPECT_FALSE (fresh.getParentDirectory().exists());
}

// "QUJD" is a valid group, so the rows built from it fail because of what was added. Line breaks
// and blanks are refused even between complete groups, where lenient decoders skip them. "Q==="
// carries only six bits, too few for a byte, and "-_-_" is the URL form of the "+/+/" accepted
// above.
INSTANTIATE_TEST_SUITE_P (Table, InvalidBase64, ::testing::Values (
    InvalidBase64Case { "bang", "QUJD!UJD" },
    InvalidBase64Case { "line_feed", "QUJD\nQUJD" },
    InvalidBase64Case { "crlf_line_break", "QUJD\r\nQUJD" },
    InvalidBase64Case { "blank", "QUJD QUJD" },
    InvalidBase64Case { "length_not_multiple_of_4", "QUJDQ" },
    InvalidBase64Case { "three_characters", "QUJ" },
    InvalidBase64Case { "padding_first", "=QUJ" },
    InvalidBase64Case { "padding_second", "Q===" },
    InvalidBase64Case { "padding_then_data", "QQ=A" },
    InvalidBase64Case { "url_safe_alphabet", "-_-_" },
    InvalidBase64Case { "non_ascii", "QUJ\xc3\xa7" }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST_F (FsScratch, Base64OfTheEmptyTextDeletesTheTarget)
{
    auto target = root.getChildFile ("gone.bin");
    ASSERT_TRUE (put (target, "x"));

    // Only the base64 form treats an empty text as a deletion; an empty plain text leaves an empty
    // file. Sending it again with the target already gone still answers ok.
    EXPECT_EQ (json (call ("ktr_fs_write", { target.getFullPathName(), "", "base64" })), "{\"ok\": true}");
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (json (call ("ktr_fs_write", { target.getFullPathName(), "", "base64" })), "{\"ok\": true}");
}

TEST_F (FsScratch, TextWritesLineFeedsAsCarriageReturnLineFeed)
{
    struct Case { const char* text; const char* stored; };
    // A line feed that already follows a carriage return is not doubled, and a lone carriage
    // return stays as it is. In "\n\n" both line feeds are converted, giving four characters.
    for (const auto& c : { Case { "um\ndois", "um\r\ndois" }, Case { "um\r\ndois", "um\r\ndois" },
                           Case { "\n\n", "\r\n\r\n" }, Case { "a\rb", "a\rb" }, Case { "", "" },
                           Case { "ç🎹\n", "ç🎹\r\n" } })
    {
        // The same path serves all cases: the first write has to create "deep/er", and the later
        // ones replace what the previous case stored.
        auto file = root.getChildFile ("deep/er/text.txt");
        ASSERT_EQ (json (call ("ktr_fs_write", { file.getFullPathName(), juce::String::fromUTF8 (c.text) })), "{\"ok\": true}");
        EXPECT_EQ (bytesOf (file).toString().toStdString(), std::string (c.stored)) << c.text;
        // The one entry is the file itself, so no temporary file stays beside it. For the empty
        // text this also proves that the file exists, which its empty content alone would not.
        EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

TEST_F (FsScratch, AFailedWriteKeepsTheOldFile)
{
    auto target = root.getChildFile ("keep.txt");
    const juce::String old ("the old notes, which must survive");
    ASSERT_TRUE (put (target, old));
    // Ten characters times 20000 make 200000 bytes, far above the 4096 allowed below.
    const auto big = juce::String::repeatedString ("new notes ", 20000);

    {
        // The limit holds until the end of the block, so both writes, plain and base64, meet it,
        // while the checks after the block run without it.
        ktr::test::FileSizeLimit limit (4096); // the disk fills up after 4 KB
        EXPECT_EQ (json (call ("ktr_fs_write", { target.getFullPathName(), big })),
                   "{\"ok\": false, \"error\": \"falha ao escrever\"}");
        EXPECT_FALSE (static_cast<bool> (call ("ktr_fs_write", { target.getFullPathName(),
                                                                 juce::Base64::toBase64 (big), "base64" })["ok"]));
    }

    EXPECT_EQ (target.loadFileAsString(), old);
    EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFiles), 1); // no temporary file left

    // a folder in the target's place is never replaced by a file
    auto folder = root.getChildFile ("folder");
    ASSERT_TRUE (put (folder.getChildFile ("inside.txt"), "inside"));
    EXPECT_FALSE (static_cast<bool> (call ("ktr_fs_write", { folder.getFullPathName(), "x" })["ok"]));
    // An empty base64 text deletes a file, but here it has to leave the folder and its content
    // alone.
    EXPECT_FALSE (static_cast<bool> (call ("ktr_fs_write", { folder.getFullPathName(), "", "base64" })["ok"]));
    EXPECT_EQ (folder.getChildFile ("inside.txt").loadFileAsString(), "inside");
}

TEST_F (FsScratch, MkdirCreatesMissingParentsAndReportsErrors)
{
    auto nested = root.getChildFile ("a/b/c");
    EXPECT_EQ (json (call ("ktr_fs_mkdir", { nested.getFullPathName() })), "{\"ok\": true}");
    EXPECT_TRUE (nested.isDirectory());
    // Creating a folder that already exists counts as success.
    EXPECT_EQ (json (call ("ktr_fs_mkdir", { nested.getFullPathName() })), "{\"ok\": true}");

    auto file = root.getChildFile ("plain.txt");
    ASSERT_TRUE (put (file, "x"));
    // A file in the folder's place is an error. Only the presence of a message is checked, not its
    // wording, and the file must keep its content.
    const auto result = call ("ktr_fs_mkdir", { file.getFullPathName() });
    EXPECT_FALSE (static_cast<bool> (result["ok"]));
    EXPECT_TRUE (result["error"].toString().isNotEmpty());
    EXPECT_EQ (file.loadFileAsString(), "x");
}

// ---------------------------------------------------------------------------------------------
// Delete

TEST_F (FsScratch, DeleteOfAMissingPathDependsOnTheSecondParameter)
{
    const auto missing = root.getChildFile ("missing");
    // The second parameter says whether a missing path is acceptable. Only an explicit false turns
    // it into an error; leaving it out has the same effect as true.
    EXPECT_EQ (json (call ("ktr_fs_delete", { missing.getFullPathName(), false })),
               "{\"ok\": false, \"error\": \"nao existe: " + missing.getFullPathName() + "\"}");
    EXPECT_EQ (json (call ("ktr_fs_delete", { missing.getFullPathName() })), "{\"ok\": true}");
    EXPECT_EQ (json (call ("ktr_fs_delete", { missing.getFullPathName(), true })), "{\"ok\": true}");
}

TEST_F (FsScratch, DeleteRemovesFoldersButNeverFollowsALink)
{
    auto kept = root.getChildFile ("kept");
    ASSERT_TRUE (put (kept.getChildFile ("precious.txt"), "precious"));

    auto doomed = root.getChildFile ("doomed");
    ASSERT_TRUE (put (doomed.getChildFile ("sub/deep.txt"), "x"));
    // In JUCE the file it is called on is the link's target and the argument is the link to
    // create, so this puts a link to "kept" inside "doomed". A delete that walked through it would
    // remove precious.txt.
    ASSERT_TRUE (kept.createSymbolicLink (doomed.getChildFile ("link-to-kept"), true));
    ASSERT_TRUE (root.getChildFile ("nowhere").createSymbolicLink (root.getChildFile ("dangling"), true));

    EXPECT_EQ (json (call ("ktr_fs_delete", { doomed.getFullPathName(), false })), "{\"ok\": true}");
    EXPECT_FALSE (doomed.exists());
    EXPECT_EQ (kept.getChildFile ("precious.txt").loadFileAsString(), "precious");

    // a link that leads nowhere is still there to delete
    EXPECT_EQ (json (call ("ktr_fs_delete", { root.getChildFile ("dangling").getFullPathName(), false })), "{\"ok\": true}");
    // exists() follows links and would be false for a dangling link even if it were still there,
    // so the link itself is looked for.
    EXPECT_FALSE (root.getChildFile ("dangling").isSymbolicLink());
}

struct ProtectedCase
{
    const char* label;
    const char* pageText; ///< "~H" the home folder, "@" the scratch root
};

// Gives each row a home folder and a working folder with content, plus a link to home, and keeps a
// listing of the tree to compare with after the refused commands.
class ProtectedFolders : public FsScratch, public ::testing::WithParamInterface<ProtectedCase>
{
protected:
    void SetUp() override
    {
        // Has to come first, as the lines below use the folders of the base fixture.
        FsScratch::SetUp();
        ASSERT_TRUE (put (home.getChildFile ("songs/take.wav"), "the only take"));
        ASSERT_TRUE (put (work.getChildFile ("project.json"), "{}"));
        ASSERT_TRUE (home.createSymbolicLink (root.getChildFile ("home-link"), true));
        // Taken last, once all files and the link are in place; otherwise they would count as
        // changes.
        before = treeOf (root);
    }

    juce::String pageText() const
    {
        return juce::String (GetParam().pageText).replace ("~H", home.getFullPathName()).replace ("@", root.getFullPathName());
    }

    juce::StringArray before;
};

TEST_P (ProtectedFolders, AreNeitherDeletedNorMoved)
{
    // Refusing the home folder by name alone is not enough: "@" and "/" contain it and would take
    // it along, and other rows reach it through dots, an address or a link. The same text is tried
    // as the source of a move, whose target does not exist yet, so the target gives no reason for
    // the refusal.
    EXPECT_EQ (json (call ("ktr_fs_delete", { pageText() })), "{\"ok\": false, \"error\": \"falha ao apagar\"}");
    EXPECT_EQ (json (call ("ktr_fs_move", { pageText(), root.getChildFile ("elsewhere").getFullPathName() })),
               "{\"ok\": false, \"error\": \"falha ao mover\"}");
    EXPECT_EQ (treeOf (root), before);
    // The tree shows names and sizes, so the content is compared separately.
    EXPECT_EQ (home.getChildFile ("songs/take.wav").loadFileAsString(), "the only take");
}

// The working folder is the scratch tree's "work"; started from the home folder, "." is home.
INSTANTIATE_TEST_SUITE_P (Table, ProtectedFolders, ::testing::Values (
    ProtectedCase { "home", "~H" },
    ProtectedCase { "home_as_address", "file://~H/" },
    ProtectedCase { "home_through_dot_names", "~H/songs/.." },
    ProtectedCase { "folder_holding_home", "@" },
    ProtectedCase { "root", "/" },
    ProtectedCase { "root_as_address", "file:///" },
    ProtectedCase { "working_folder_as_dot", "." },
    ProtectedCase { "working_folder_as_empty_text", "" },
    ProtectedCase { "working_folder_by_name", "@/work" },
    ProtectedCase { "home_through_a_link_in_its_path", "@/home-link/../home" }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST_F (FsScratch, DotStartedFromTheHomeFolderIsTheHomeFolder)
{
    ASSERT_TRUE (put (home.getChildFile ("keep.txt"), "keep"));
    // Makes "." and the home folder the same place. The current folder belongs to the whole
    // process, so the relative path "keep.txt" below is found there as well.
    ASSERT_TRUE (home.setAsCurrentWorkingDirectory());

    EXPECT_EQ (json (call ("ktr_fs_delete", { "." })), "{\"ok\": false, \"error\": \"falha ao apagar\"}");
    EXPECT_EQ (home.getChildFile ("keep.txt").loadFileAsString(), "keep");

    // what lies inside the home folder is the page's to delete
    EXPECT_EQ (json (call ("ktr_fs_delete", { "keep.txt" })), "{\"ok\": true}");
    EXPECT_FALSE (home.getChildFile ("keep.txt").exists());

    // a link to the home folder is deleted as a link
    ASSERT_TRUE (put (home.getChildFile ("inside.txt"), "inside"));
    // The link lies outside the home folder but leads to it. Deleting it has to succeed and remove
    // the link alone, so protection must not be decided by where a link ends.
    ASSERT_TRUE (home.createSymbolicLink (root.getChildFile ("link"), true));
    EXPECT_EQ (json (call ("ktr_fs_delete", { root.getChildFile ("link").getFullPathName() })), "{\"ok\": true}");
    EXPECT_EQ (home.getChildFile ("inside.txt").loadFileAsString(), "inside");
}

// ---------------------------------------------------------------------------------------------
// Copy

TEST_F (FsScratch, CopyOfFilesAndFolders)
{
    auto source = root.getChildFile ("src");
    ASSERT_TRUE (put (source.getChildFile ("a.txt"), "a"));
    ASSERT_TRUE (put (source.getChildFile ("sub/b.txt"), "b"));
    ASSERT_TRUE (put (source.getChildFile (".hidden"), "h"));

    EXPECT_EQ (json (call ("ktr_fs_copy", { source.getFullPathName(), root.getChildFile ("new/copy").getFullPathName() })),
               "{\"ok\": true}");
    // The listings match although the folders differ, because their lines are relative to the
    // folder listed. ".hidden" is part of the comparison, and the missing parent "new" had to be
    // created.
    EXPECT_EQ (treeOf (root.getChildFile ("new/copy")), treeOf (source));
    EXPECT_EQ (root.getChildFile ("new/copy/sub/b.txt").loadFileAsString(), "b");

    // a file over an existing one, and onto itself
    auto target = root.getChildFile ("target.txt");
    // Longer than the one-character source, so a copy that overwrote without shortening the file
    // would leave a visible tail.
    ASSERT_TRUE (put (target, "old and longer"));
    EXPECT_EQ (json (call ("ktr_fs_copy", { source.getChildFile ("a.txt").getFullPathName(), target.getFullPathName() })),
               "{\"ok\": true}");
    EXPECT_EQ (target.loadFileAsString(), "a");
    // Source and target are the same file in two spellings. Emptying the target before reading the
    // source would lose the content.
    EXPECT_EQ (json (call ("ktr_fs_copy", { target.getFullPathName(), "file://" + target.getFullPathName() })),
               "{\"ok\": true}");
    EXPECT_EQ (target.loadFileAsString(), "a");

    EXPECT_EQ (json (call ("ktr_fs_copy", { root.getChildFile ("none").getFullPathName(), target.getFullPathName() })),
               "{\"ok\": false, \"error\": \"origem nao existe\"}");
}

TEST_F (FsScratch, CopyIntoItselfIsRefusedWithTheDiskUnchanged)
{
    auto source = root.getChildFile ("src");
    ASSERT_TRUE (put (source.getChildFile ("a.txt"), "a"));
    ASSERT_TRUE (put (source.getChildFile ("sub/b.txt"), "b"));
    // Seen by its name, "into-sub/copy" lies outside "src", but the link leads into "src/sub".
    // Comparing path texts would miss this, so the link has to be resolved first.
    ASSERT_TRUE (source.getChildFile ("sub").createSymbolicLink (root.getChildFile ("into-sub"), true));
    const auto before = treeOf (root);

    for (const auto& target : { source, source.getChildFile ("sub"), source.getChildFile ("sub/deeper/copy"),
                                source.getChildFile ("new"), root.getChildFile ("into-sub/copy") })
    {
        EXPECT_EQ (json (call ("ktr_fs_copy", { source.getFullPathName(), target.getFullPathName() })),
                   "{\"ok\": false, \"error\": \"falha ao copiar\"}") << target.getFullPathName();
        // Catches folders such as "sub/deeper" being created before the copy is refused.
        EXPECT_EQ (treeOf (root), before) << target.getFullPathName();
    }
}

TEST_F (FsScratch, CopyNeverDescendsThroughALinkToAFolder)
{
    auto source = root.getChildFile ("src");
    ASSERT_TRUE (put (source.getChildFile ("a.txt"), "a"));
    // Following this link would make the copy descend into its own source again and again.
    ASSERT_TRUE (source.createSymbolicLink (source.getChildFile ("loop"), true));       // a link back to itself
    ASSERT_TRUE (home.createSymbolicLink (source.getChildFile ("to-home"), true));      // and out of the tree
    ASSERT_TRUE (source.getChildFile ("a.txt").createSymbolicLink (source.getChildFile ("a-link.txt"), true));

    auto copy = root.getChildFile ("copy");
    EXPECT_EQ (json (call ("ktr_fs_copy", { source.getFullPathName(), copy.getFullPathName() })), "{\"ok\": true}");

    EXPECT_TRUE (copy.getChildFile ("loop").isSymbolicLink());
    // The copied link keeps its target as it was: it leads to the original "src", not to the new
    // copy.
    EXPECT_EQ (copy.getChildFile ("loop").getNativeLinkedTarget(), source.getFullPathName());
    EXPECT_TRUE (copy.getChildFile ("to-home").isSymbolicLink());
    EXPECT_EQ (copy.getChildFile ("a-link.txt").loadFileAsString(), "a"); // a link to a file gives its content
    EXPECT_FALSE (copy.getChildFile ("a-link.txt").isSymbolicLink());
    // The four are a.txt, loop, to-home and a-link.txt, so nothing was dropped or added.
    EXPECT_EQ (copy.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 4);
}

TEST_F (FsScratch, AFailedCopyKeepsTheOldTargetByteForByte)
{
    auto source = root.getChildFile ("big.bin");
    const auto bigBytes = allByteValues (4096); // 1 MB
    ASSERT_TRUE (putData (source, bigBytes.getData(), bigBytes.getSize()));

    auto target = root.getChildFile ("old.bin");
    const auto old = allByteValues (2);
    ASSERT_TRUE (putData (target, old.getData(), old.getSize()));

    {
        // 64 KB is a sixteenth of the source, so the copy cannot finish. Old content that survives
        // means the target is not overwritten in place.
        ktr::test::FileSizeLimit limit (64 * 1024);
        EXPECT_EQ (json (call ("ktr_fs_copy", { source.getFullPathName(), target.getFullPathName() })),
                   "{\"ok\": false, \"error\": \"falha ao copiar\"}");
    }

    EXPECT_EQ (bytesOf (target), old);
    // Counts files only, leaving the fixture's folders out: big.bin and old.bin, with no partial
    // copy.
    EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFiles), 2);
}

// ---------------------------------------------------------------------------------------------
// Move

TEST_F (FsScratch, MoveRenamesReplacesAndRefuses)
{
    auto a = root.getChildFile ("a.txt");
    ASSERT_TRUE (put (a, "a"));
    auto b = root.getChildFile ("b.txt");
    ASSERT_TRUE (put (b, "old b"));

    EXPECT_EQ (json (call ("ktr_fs_move", { a.getFullPathName(), b.getFullPathName() })), "{\"ok\": true}");
    EXPECT_FALSE (a.exists());
    EXPECT_EQ (b.loadFileAsString(), "a");

    // Moving a file onto itself succeeds and changes nothing. Removing the target first, to make
    // room, would destroy the only copy.
    EXPECT_EQ (json (call ("ktr_fs_move", { b.getFullPathName(), b.getFullPathName() })), "{\"ok\": true}");
    EXPECT_EQ (b.loadFileAsString(), "a");

    // into a new folder
    auto moved = root.getChildFile ("new/place/b.txt");
    EXPECT_EQ (json (call ("ktr_fs_move", { b.getFullPathName(), moved.getFullPathName() })), "{\"ok\": true}");
    EXPECT_EQ (moved.loadFileAsString(), "a");

    // onto a non-empty folder: both stay
    auto folder = root.getChildFile ("full");
    ASSERT_TRUE (put (folder.getChildFile ("inside.txt"), "inside"));
    // An existing file may be replaced, but a folder with content may not.
    EXPECT_EQ (json (call ("ktr_fs_move", { moved.getFullPathName(), folder.getFullPathName() })),
               "{\"ok\": false, \"error\": \"falha ao mover\"}");
    EXPECT_EQ (moved.loadFileAsString(), "a");
    EXPECT_EQ (folder.getChildFile ("inside.txt").loadFileAsString(), "inside");

    // a folder into itself
    EXPECT_EQ (json (call ("ktr_fs_move", { folder.getFullPathName(), folder.getChildFile ("sub").getFullPathName() })),
               "{\"ok\": false, \"error\": \"falha ao mover\"}");
    EXPECT_TRUE (folder.getChildFile ("inside.txt").existsAsFile());

    // a file onto an empty folder, a folder onto a file: the old entry goes only once the new is in place
    auto empty = root.getChildFile ("empty");
    ASSERT_TRUE (empty.createDirectory().wasOk());
    // From here on "empty" is a file holding "a", and the next move replaces that file with the
    // folder "full".
    EXPECT_EQ (json (call ("ktr_fs_move", { moved.getFullPathName(), empty.getFullPathName() })), "{\"ok\": true}");
    EXPECT_EQ (empty.loadFileAsString(), "a");
    EXPECT_EQ (json (call ("ktr_fs_move", { folder.getFullPathName(), empty.getFullPathName() })), "{\"ok\": true}");
    EXPECT_EQ (empty.getChildFile ("inside.txt").loadFileAsString(), "inside");

    // "b.txt" was moved away earlier, so neither path exists; the answer is about the source.
    EXPECT_EQ (json (call ("ktr_fs_move", { root.getChildFile ("none").getFullPathName(), b.getFullPathName() })),
               "{\"ok\": false, \"error\": \"origem nao existe\"}");
}

/** A folder on another file system than the scratch tree, when the machine has one. */
juce::File otherDisk()
{
    juce::File shm ("/dev/shm");
    struct stat a {}, b {};

    // Equal device numbers mean one file system, where a plain rename would do and the copying
    // would not be tested. The temporary folder stands in for the scratch tree's location. Any
    // failed lookup gives an empty File, which makes the caller skip the test.
    if (! shm.isDirectory() || stat ("/dev/shm", &a) != 0
        || stat (juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toRawUTF8(), &b) != 0
        || a.st_dev == b.st_dev)
        return {};

    // Only the path is made here; the caller creates the folder. The random part keeps separate
    // runs from sharing it.
    return shm.getChildFile ("ktr-fs-" + juce::Uuid().toString());
}

TEST_F (FsScratch, MoveToAnotherDiskCopiesThenRemovesAndAFailureKeepsBoth)
{
    const auto other = otherDisk();

    if (other == juce::File())
        GTEST_SKIP() << "no second file system";

    ASSERT_TRUE (other.createDirectory().wasOk());
    // Used as a scope guard: the deleter removes the folder however the test ends, including an
    // ASSERT that returns early. A unique_ptr does not call its deleter for a null pointer, so
    // "this" serves merely as a non-null value.
    const std::unique_ptr<void, std::function<void (void*)>> cleanup (this, [other] (void*) { other.deleteRecursively(); });

    auto folder = root.getChildFile ("album");
    const auto bigBytes = allByteValues (4096);
    ASSERT_TRUE (putData (folder.getChildFile ("take.bin"), bigBytes.getData(), bigBytes.getSize()));
    ASSERT_TRUE (put (folder.getChildFile ("notes/n.txt"), "n"));

    auto target = other.getChildFile ("album");
    // An ordinary file stands where the folder is to go, so the failed move has an old target to
    // preserve and the later one has to replace it.
    ASSERT_TRUE (put (target, "old file in the way"));

    {
        // A rename cannot cross file systems, so the bytes have to be copied, and the 1 MB
        // take.bin does not fit under 64 KB.
        ktr::test::FileSizeLimit limit (64 * 1024);
        EXPECT_EQ (json (call ("ktr_fs_move", { folder.getFullPathName(), target.getFullPathName() })),
                   "{\"ok\": false, \"error\": \"falha ao mover\"}");
    }

    EXPECT_EQ (target.loadFileAsString(), "old file in the way");
    EXPECT_EQ (bytesOf (folder.getChildFile ("take.bin")), bigBytes);
    // The one entry is the old file "album"; a partly copied folder left beside it would make two.
    EXPECT_EQ (other.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // The same move with the limit lifted: the folder takes the old file's place, and the source
    // goes away.
    EXPECT_EQ (json (call ("ktr_fs_move", { folder.getFullPathName(), target.getFullPathName() })), "{\"ok\": true}");
    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (bytesOf (target.getChildFile ("take.bin")), bigBytes);
    EXPECT_EQ (target.getChildFile ("notes/n.txt").loadFileAsString(), "n");
}

// ---------------------------------------------------------------------------------------------
// The dispatcher

TEST_F (FsScratch, UnknownNamesAreNotHandled)
{
    // Starts as true, so the check below passes only if the dispatcher sets it to false for an
    // unknown name.
    bool handled = true;
    EXPECT_TRUE (ktr::handleFsCommand ("ktr_fs_nothing", {}, assets, handled).isVoid());
    EXPECT_FALSE (handled);
}

TEST_F (FsScratch, BadArgumentsGiveAnswersNeverACrash)
{
    // Owned by reference count once it is wrapped in a juce::var in the list below, so it needs no
    // delete.
    auto* object = new juce::DynamicObject();
    object->setProperty ("path", "/");
    const juce::Array<juce::var> odd { juce::var(), juce::var (std::numeric_limits<double>::quiet_NaN()),
                                       juce::var (object), juce::var (Params { "/", 1 }), juce::var ("%"),
                                       juce::var ("file://"), juce::var ("\n"), juce::var (-1) };
    const auto before = treeOf (root);

    // Nine commands, eight odd values and three parameter lists make 216 calls. In the longest
    // list the same value is source, target and third parameter at once.
    for (const auto* name : { "ktr_fs_dirs", "ktr_fs_info", "ktr_fs_readDir", "ktr_fs_read", "ktr_fs_write",
                              "ktr_fs_mkdir", "ktr_fs_delete", "ktr_fs_copy", "ktr_fs_move" })
    {
        for (const auto& first : odd)
        {
            for (const auto& params : { Params {}, Params { first }, Params { first, first, first } })
            {
                const auto result = call (name, params);
                // A void result would mean that the page got no answer.
                EXPECT_TRUE (result.isObject() || result.isArray() || result.isString()) << name;
            }
        }
    }

    // nothing outside the working folder changed ("\n" and the like are names inside it)
    const auto outsideWork = [] (const juce::StringArray& tree)
    {
        // Lines are relative to the root. Entries inside the working folder may change, and
        // ktr_fs_dirs creates its data folder under "home/.config", so both are left out. The line
        // for "work" itself does not start with "work/" and stays, so losing that folder would be
        // noticed.
        juce::StringArray kept;
        for (const auto& line : tree)
            if (! line.startsWith ("work/") && ! line.startsWith ("home/.config"))
                kept.add (line);
        return kept;
    };
    EXPECT_EQ (outsideWork (treeOf (root)), outsideWork (before));
}
} // namespace
