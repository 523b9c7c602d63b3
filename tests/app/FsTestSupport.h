#pragma once

#include "app/FsCommands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

namespace ktr::test
{
/** A scratch tree for the file-system command tests: a home folder of its own (HOME points at
    it, so nothing touches the real one), a working folder (the process's current folder while
    the test runs) and an assets folder; everything is put back and removed afterwards. */
struct FsScratch : public ::testing::Test
{
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("ktr-fs-" + juce::Uuid().toString());
    juce::File home = root.getChildFile ("home");
    juce::File work = root.getChildFile ("work");
    juce::File assets = root.getChildFile ("assets");

    juce::String savedHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    juce::File savedWorkingFolder = juce::File::getCurrentWorkingDirectory();

    void SetUp() override
    {
        for (auto* folder : { &home, &work, &assets })
            ASSERT_TRUE (folder->createDirectory().wasOk());

        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        ASSERT_TRUE (work.setAsCurrentWorkingDirectory());
    }

    void TearDown() override
    {
        savedWorkingFolder.setAsCurrentWorkingDirectory();
        ::setenv ("HOME", savedHome.toRawUTF8(), 1);
        root.deleteRecursively (false);
    }

    juce::var call (const juce::String& name, const juce::Array<juce::var>& params)
    {
        bool handled = false;
        auto result = handleFsCommand (name, params, assets, handled);
        EXPECT_TRUE (handled) << name;
        return result;
    }

    static juce::String json (const juce::var& value) { return juce::JSON::toString (value, true); }

    /** Writes a fixture file, creating its folders. */
    static bool put (const juce::File& file, const juce::String& text)
    {
        return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText (text);
    }

    static bool putData (const juce::File& file, const void* data, size_t size)
    {
        return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithData (data, size);
    }

    static juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    /** Every path under folder with its size (-1 for a folder), to compare a tree before and after. */
    static juce::StringArray treeOf (const juce::File& folder)
    {
        juce::StringArray lines;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::no))
        {
            const auto& file = entry.getFile();
            lines.add (file.getRelativePathFrom (folder) + " "
                       + juce::String (file.isDirectory() ? (juce::int64) -1 : file.getSize()));
        }

        lines.sort (false);
        return lines;
    }

    static juce::MemoryBlock allByteValues (int repeats = 1)
    {
        juce::MemoryBlock block ((size_t) repeats * 256);

        for (size_t i = 0; i < block.getSize(); ++i)
            block[i] = (char) (i & 0xff);

        return block;
    }
};

/** Limits the size of any file this process writes, so that writes past it fail as on a full
    disk (root ignores permissions, not this limit). */
struct FileSizeLimit
{
    rlimit saved {};

    explicit FileSizeLimit (rlim_t bytes)
    {
        std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~FileSizeLimit() { setrlimit (RLIMIT_FSIZE, &saved); }
};
} // namespace ktr::test
