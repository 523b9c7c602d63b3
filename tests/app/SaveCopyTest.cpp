/*
 * Runs ktr::copyExportToTarget on real files and checks two things: the returned string, which is
 * the target's full path on success and empty on failure, and the contents left on disk. Each test
 * builds its own TempFolder first and makes its files inside it, so the tests share no state.
 */
#include "app/FileDialogs.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

namespace
{
struct TempFolder
{
    // Initialised before the constructor body runs, so createDirectory already has the path; the
    // random Uuid keeps simultaneous runs apart.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("ktr-save-test-" + juce::Uuid().toString());
    TempFolder() { folder.createDirectory(); }
    // A failed ASSERT_ only returns from the test body, so the folder is removed then too.
    ~TempFolder() { folder.deleteRecursively(); }
};

TEST (CopyExportToTarget, CopiesOntoANewOrExistingTarget)
{
    TempFolder t;
    auto source = t.folder.getChildFile ("export.wav");
    ASSERT_TRUE (source.replaceWithText ("RIFF new export"));

    auto fresh = t.folder.getChildFile ("fresh.wav");
    EXPECT_EQ (ktr::copyExportToTarget (source, fresh), fresh.getFullPathName());
    EXPECT_EQ (fresh.loadFileAsString(), "RIFF new export");

    auto existing = t.folder.getChildFile ("existing.wav");
    // 46 characters against the new 15: overwriting without truncating would leave a tail of old
    // text and fail the comparison below.
    ASSERT_TRUE (existing.replaceWithText ("old contents that are longer than the new ones"));
    EXPECT_EQ (ktr::copyExportToTarget (source, existing), existing.getFullPathName());
    EXPECT_EQ (existing.loadFileAsString(), "RIFF new export");

    // no temporary files left beside the target
    EXPECT_EQ (t.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 3);
    // Counted again with hidden files, so a leftover dot file would show; the three are
    // export.wav, fresh.wav and existing.wav.
    EXPECT_EQ (t.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 3);
}

TEST (CopyExportToTarget, TheSourceItselfAsTargetIsLeftIntact)
{
    TempFolder t;
    auto source = t.folder.getChildFile ("export.wav");
    ASSERT_TRUE (source.replaceWithText ("the only copy of the export"));

    EXPECT_EQ (ktr::copyExportToTarget (source, source), source.getFullPathName());
    EXPECT_EQ (source.loadFileAsString(), "the only copy of the export");

    // the same file reached through a symbolic link is the source too
    auto link = t.folder.getChildFile ("link.wav");
    ASSERT_TRUE (source.createSymbolicLink (link, true));
    // The answer is the link's own path, not the path it resolves to.
    EXPECT_EQ (ktr::copyExportToTarget (source, link), link.getFullPathName());
    EXPECT_EQ (source.loadFileAsString(), "the only copy of the export");
}

TEST (CopyExportToTarget, AFailedCopyKeepsTheTarget)
{
    TempFolder t;
    auto target = t.folder.getChildFile ("keep.wav");
    ASSERT_TRUE (target.replaceWithText ("precious"));

    // source missing, source a folder, target in a folder that does not exist, no target
    EXPECT_EQ (ktr::copyExportToTarget (t.folder.getChildFile ("missing.wav"), target), "");
    EXPECT_EQ (ktr::copyExportToTarget (t.folder, target), "");
    EXPECT_EQ (target.loadFileAsString(), "precious");

    auto source = t.folder.getChildFile ("export.wav");
    ASSERT_TRUE (source.replaceWithText ("data"));
    EXPECT_EQ (ktr::copyExportToTarget (source, t.folder.getChildFile ("nope/out.wav")), "");
    EXPECT_EQ (ktr::copyExportToTarget (source, juce::File()), "");
}
} // namespace
