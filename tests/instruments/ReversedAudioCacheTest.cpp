/*
 * Checks the disk cache that keeps a backwards copy of an audio file for reverse playback. Most
 * tests write a source WAV into a scratch folder, ask getOrCreateReversedFile for its copy and
 * read that copy back; others look at the file name, the folder's permissions or what remains
 * after a failure. The fixture points the cache at a scratch folder of its own, so tests share no
 * copies. Throughout, an empty juce::File is the answer that means no copy or no usable folder.
 */
#include "instruments/ReversedAudioCache.h"
#include "tests/instruments/ClipPlayerFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace ktr
{
namespace
{
// Frame f of channel c holds a value no other frame holds; the float copy keeps it exactly.
float marker (int channel, juce::int64 frame)
{
    // Channel 0 climbs from -0.4 in steps of 2e-6, so frame 100000 holds -0.2; the other channels
    // hold -0.5 times that. Values repeat after 400000 frames, so sources must stay shorter for a
    // misplaced frame to show.
    return (float) ((double) (frame % 400000) * 2e-6 - 0.4) * (channel == 0 ? 1.0f : -0.5f);
}

// Permission bits of the path itself: lstat does not follow a symbolic link. A missing path gives
// -1, which fails the mode checks below, masked or not.
int modeOf (const juce::File& f)
{
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}

class ReversedCache : public ::testing::Test
{
protected:
    juce::File source (const juce::String& name, int channels, juce::int64 frames, double rate = 48000.0)
    {
        return test::writeWav (folder / name, channels, rate, frames, marker);
    }

    juce::File cacheFolder() const { return cacheHome.get().getChildFile ("KTR_RevCache"); }

    // Counts unfinished copies, which carry "_part" in their names; a finished write must leave
    // none.
    int partFilesLeft() const
    {
        return cacheFolder().findChildFiles (juce::File::findFiles, false, "*_part*").size();
    }

    // Order matters: cacheOverride is built from cacheHome, so it has to be declared after it, and
    // it is then destroyed before that folder.
    test::ScratchFolder folder;
    test::ScratchFolder cacheHome;
    test::CacheHomeOverride cacheOverride { cacheHome.get() };
    test::Formats formats;
};

struct ShapeCase
{
    const char* name;
    int channels;
    juce::int64 frames;
    double rate;
};

// Takes the fixture and the parameter interface separately, because TestWithParam would bring in a
// second ::testing::Test base.
class ReversedCacheShapes : public ReversedCache, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P (ReversedCacheShapes, TheCopyHoldsTheFramesBackwardsAtTheSourcesRateAndChannels)
{
    const auto& c = GetParam();
    const auto src = source ("src.wav", c.channels, c.frames, c.rate);

    const auto copy = getOrCreateReversedFile (formats.manager, src, c.frames);
    ASSERT_TRUE (copy.existsAsFile());

    std::unique_ptr<juce::AudioFormatReader> reader (formats.manager.createReaderFor (copy));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, c.frames);
    const auto kept = juce::jmin (2, c.channels); // what a player keeps
    EXPECT_EQ ((int) reader->numChannels, kept);
    EXPECT_EQ (reader->sampleRate, c.rate);
    EXPECT_EQ ((int) reader->bitsPerSample, 32);
    EXPECT_TRUE (reader->usesFloatingPointData);

    juce::AudioBuffer<float> all (kept, (int) c.frames);
    reader->read (&all, 0, (int) c.frames, 0, true, true);

    // Every frame, so a wrong block order (65,536-frame passes) shows as well.
    int wrong = 0;

    // Frame r of the copy must equal source frame frames - 1 - r: with 100000 frames, frame 0 is
    // matched against source frame 99999. The comparison is exact, since float storage loses
    // nothing. Mismatches are counted so that a broken copy gives one failure, not thousands.
    for (int ch = 0; ch < kept; ++ch)
        for (juce::int64 r = 0; r < c.frames; ++r)
            wrong += all.getSample (ch, (int) r) != marker (ch, c.frames - 1 - r) ? 1 : 0;

    EXPECT_EQ (wrong, 0);
    EXPECT_EQ (partFilesLeft(), 0);
}

// 100000 frames take a full pass of 65536 and one of 34464, and 70000 take 65536 and 4464, so both
// cross a pass boundary; 30000 fit in one pass. Six channels show that just the first two are
// kept.
INSTANTIATE_TEST_SUITE_P (
    Sources, ReversedCacheShapes,
    ::testing::Values (ShapeCase { "stereoTwoPasses", 2, 100000, 48000.0 },
                       ShapeCase { "monoOnePass", 1, 30000, 44100.0 },
                       ShapeCase { "sixChannels", 6, 70000, 48000.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ReversedCache, OversAboveFullScaleAreKeptNotClipped)
{
    // Decoded MP3s often peak above 1.0; a float source holds such values as they are.
    const std::vector<float> values { 1.7f, -2.5f, 1.0f, 0.25f, -1.0001f };
    const auto src = test::writeWav (folder / "overs.wav", 1, 48000.0, (juce::int64) values.size(),
                                     [&values] (int, juce::int64 f) { return values[(size_t) f]; });
    const auto copy = getOrCreateReversedFile (formats.manager, src, (juce::int64) values.size());
    ASSERT_TRUE (copy.existsAsFile());

    std::unique_ptr<juce::AudioFormatReader> reader (formats.manager.createReaderFor (copy));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> all (1, (int) values.size());
    reader->read (&all, 0, all.getNumSamples(), 0, true, true);

    // Reversed, the copy starts with -1.0001 and ends with 1.7; clipping at full scale would
    // change three of the five values.
    for (size_t r = 0; r < values.size(); ++r)
        EXPECT_EQ (all.getSample (0, (int) r), values[values.size() - 1 - r]) << "frame " << r;
}

// The planted file has the right name, length, rate and channel count, so the sample format alone
// must give it away as outdated.
TEST_F (ReversedCache, ACopyLeftIn24BitIntegersIsWrittenAgainAsFloat)
{
    const auto src = source ("old.wav", 1, 5000);
    const auto dest = reverseCacheFileFor (src);
    ASSERT_TRUE (test::writeWav (dest, 1, 48000.0, 5000, marker, 24).existsAsFile());

    const auto copy = getOrCreateReversedFile (formats.manager, src, 5000);
    ASSERT_EQ (copy, dest);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.manager.createReaderFor (copy));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ ((int) reader->bitsPerSample, 32);
    EXPECT_TRUE (reader->usesFloatingPointData);
}

TEST_F (ReversedCache, TheSameUnchangedSourceIsWrittenOnce)
{
    // The second request has to find the copy by name and accept it without touching it, so the
    // old date set in between must survive.
    const auto src = source ("loop.wav", 2, 20000);
    const auto first = getOrCreateReversedFile (formats.manager, src, 20000);
    ASSERT_TRUE (first.existsAsFile());

    // Mark the copy: a rewrite would give it a new modification time.
    const juce::Time old (2001, 0, 1, 0, 0);
    ASSERT_TRUE (first.setLastModificationTime (old));

    const auto second = getOrCreateReversedFile (formats.manager, src, 20000);
    EXPECT_EQ (second, first);
    EXPECT_EQ (second.getLastModificationTime(), old);
}

struct ChangeCase
{
    const char* name;
    std::function<void (const juce::File&)> change;
};

class ReversedCacheChanges : public ReversedCache, public ::testing::WithParamInterface<ChangeCase> {};

// A change to the source leads to a different file name, so a stale copy is never overwritten,
// just no longer looked up.
TEST_P (ReversedCacheChanges, AChangedSourceGetsANewNameAndANewCopy)
{
    const auto src = source ("loop.wav", 1, 20000);
    const auto before = getOrCreateReversedFile (formats.manager, src, 20000);
    ASSERT_TRUE (before.existsAsFile());

    GetParam().change (src);
    // The shortened source has 15000 frames, so the request is cut from 20000 to that; the touched
    // one keeps its 20000. The temporary reader lives until the end of this statement, long enough
    // for its length to be read.
    const auto frames = juce::jmin<juce::int64> (20000, std::unique_ptr<juce::AudioFormatReader> (
                                                            formats.manager.createReaderFor (src))->lengthInSamples);
    const auto after = getOrCreateReversedFile (formats.manager, src, frames);

    EXPECT_NE (after, before);
    EXPECT_TRUE (after.existsAsFile());
    EXPECT_TRUE (before.existsAsFile()); // old copies are never removed

    std::unique_ptr<juce::AudioFormatReader> reader (formats.manager.createReaderFor (after));
    juce::AudioBuffer<float> first (1, 1);
    reader->read (&first, 0, 1, 0, true, true);

    // The copy's first frame is compared with the last frame of the source as it is now, which
    // shows that the new copy was made from the changed audio.
    std::unique_ptr<juce::AudioFormatReader> now (formats.manager.createReaderFor (src));
    juce::AudioBuffer<float> last (1, 1);
    now->read (&last, 0, 1, frames - 1, true, true);
    EXPECT_NEAR (first.getSample (0, 0), last.getSample (0, 0), 2e-6f);
}

// The first case moves just the modification time, five seconds ahead so that it surely differs;
// the second replaces the content and the length as well.
INSTANTIATE_TEST_SUITE_P (
    Sources, ReversedCacheChanges,
    ::testing::Values (
        ChangeCase { "touched", [] (const juce::File& f)
                     { f.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5)); } },
        ChangeCase { "rewrittenShorter", [] (const juce::File& f)
                     {
                         test::writeWav (f, 1, 48000.0, 15000, [] (int, juce::int64 fr) { return (float) fr * 1e-5f; });
                     } }),
    [] (const auto& info) { return std::string (info.param.name); });

// A file under the right name is not enough: 44 zero bytes hold no audio, so the copy has to be
// made again in the same place. As 32-bit mono, 20000 frames take 80000 bytes, well above the
// 60000 asked for here.
TEST_F (ReversedCache, ALeftoverHeaderOnlyCopyIsWrittenAgain)
{
    const auto src = source ("loop.wav", 1, 20000);
    const auto dest = reverseCacheFileFor (src);
    ASSERT_NE (dest, juce::File());
    juce::MemoryBlock header (44, true);
    ASSERT_TRUE (dest.replaceWithData (header.getData(), header.getSize()));

    EXPECT_EQ (getOrCreateReversedFile (formats.manager, src, 20000), dest);
    EXPECT_GT (dest.getSize(), 20000 * 3);
}

// The names must come out the same in each run and on each machine, or copies from earlier
// sessions would not be found again. Changing the hash therefore abandons existing copies.
TEST_F (ReversedCache, NamesComeFromAStableUnseededHash)
{
    // Values computed independently of JUCE: h = h * 101 + code point, modulo 2^64.
    EXPECT_EQ (reverseCacheNameForKey ("/music/loop.wav|1000|0"), "rev_350415720fe35c7a.wav");
    // The key has letters outside ASCII, so hashing UTF-8 bytes instead of code points would give
    // another name.
    EXPECT_EQ (reverseCacheNameForKey (juce::String::fromUTF8 ("/m\xc3\xbasica/\xc3\xa7\xc3\xa3o.wav|5|1700000000000")),
               "rev_f55aaeac07a726fb.wav");
}

// The parts are joined with "|" and the time is in milliseconds. Changing any of them, or their
// order, gives a source a new name.
TEST_F (ReversedCache, TheKeyIsPathSizeAndModificationTime)
{
    const auto src = source ("loop.wav", 1, 1000);
    const auto key = src.getFullPathName() + "|" + juce::String (src.getSize()) + "|"
                     + juce::String (src.getLastModificationTime().toMilliseconds());

    EXPECT_EQ (reverseCacheFileFor (src), cacheFolder().getChildFile (reverseCacheNameForKey (key)));
}

//==============================================================================
struct FolderCase
{
    const char* name;
    // Puts the cache path into its starting state before the cache code first looks at it.
    std::function<void (const juce::File& cacheFolder)> before;
    bool usable;
};

class ReversedCacheFolder : public ReversedCache, public ::testing::WithParamInterface<FolderCase> {};

// A folder that is missing or too open is put right and used. Anything else at that path is
// refused, and then even a good source gets no copy.
TEST_P (ReversedCacheFolder, OnlyAPrivateFolderOfOursIsUsed)
{
    GetParam().before (cacheFolder());
    const auto folderFound = reverseCacheFolder();

    if (GetParam().usable)
    {
        EXPECT_EQ (folderFound, cacheFolder());
        EXPECT_EQ (modeOf (cacheFolder()), 0700);
    }
    else
    {
        EXPECT_EQ (folderFound, juce::File());
        EXPECT_EQ (getOrCreateReversedFile (formats.manager, source ("loop.wav", 1, 1000), 1000), juce::File());
    }
}

INSTANTIATE_TEST_SUITE_P (
    States, ReversedCacheFolder,
    ::testing::Values (
        FolderCase { "missingIsCreatedPrivate", [] (const juce::File&) {}, true },
        FolderCase { "openFolderIsTightened", [] (const juce::File& f)
                     {
                         // The mode is set in a separate step because the process's umask would
                         // trim the one given at creation.
                         f.createDirectory();
                         ::chmod (f.getFullPathName().toRawUTF8(), 0777);
                     }, true },
        FolderCase { "symbolicLinkIsRefused", [] (const juce::File& f)
                     {
                         // The link leads to a real directory, so a check that follows links would
                         // wrongly accept it.
                         const auto elsewhere = f.getSiblingFile ("elsewhere");
                         elsewhere.createDirectory();
                         elsewhere.createSymbolicLink (f, true);
                     }, false },
        FolderCase { "plainFileIsRefused", [] (const juce::File& f) { f.replaceWithText ("x"); }, false }),
    [] (const auto& info) { return std::string (info.param.name); });

struct HomeCase
{
    const char* name;
    const char* cacheHome; // nullptr: unset
};

class ReversedCacheHome : public ReversedCache, public ::testing::WithParamInterface<HomeCase> {};

TEST_P (ReversedCacheHome, WithoutAnAbsoluteCacheHomeTheFolderIsInHomeCache)
{
    test::ScratchFolder home;
    const auto* oldHome = std::getenv ("HOME");
    // Copied into a String because a later setenv may invalidate the pointer that getenv returned.
    const auto savedHome = juce::String::fromUTF8 (oldHome != nullptr ? oldHome : "");
    ::setenv ("HOME", home.get().getFullPathName().toRawUTF8(), 1);

    if (GetParam().cacheHome == nullptr)
        ::unsetenv ("XDG_CACHE_HOME");
    else
        ::setenv ("XDG_CACHE_HOME", GetParam().cacheHome, 1);

    // HOME is put back straight after this call, before the checks, so that a failing check cannot
    // leave it changed for later tests.
    const auto folderFound = reverseCacheFolder();
    ::setenv ("HOME", savedHome.toRawUTF8(), 1);

    EXPECT_EQ (folderFound, home.get().getChildFile (".cache").getChildFile ("KTR_RevCache"));
    EXPECT_EQ (modeOf (folderFound), 0700);
}

INSTANTIATE_TEST_SUITE_P (
    Environment, ReversedCacheHome,
    ::testing::Values (HomeCase { "unset", nullptr }, HomeCase { "relative", "relative/cache" }, HomeCase { "empty", "" }),
    [] (const auto& info) { return std::string (info.param.name); });

// Looks at the group and other bits alone: 0600 passes, while 0644 leaves 044 and fails.
TEST_F (ReversedCache, CopiesAreOwnerOnly)
{
    const auto copy = getOrCreateReversedFile (formats.manager, source ("loop.wav", 1, 1000), 1000);
    ASSERT_TRUE (copy.existsAsFile());
    EXPECT_EQ (modeOf (copy) & 0077, 0);
}

// Four threads ask for the same copy at once. Whichever finishes first, they must all get the same
// path, with a complete file there and no part files around it.
TEST_F (ReversedCache, TwoWritersOfOneSourceBothEndWithOneCompleteCopy)
{
    const auto src = source ("loop.wav", 2, 150000);
    juce::File results[4];
    std::vector<std::thread> writers;

    // Each thread writes to its own array element, so no lock is needed; the results are read only
    // after the joins.
    for (auto& result : results)
        writers.emplace_back ([&] { result = getOrCreateReversedFile (formats.manager, src, 150000); });

    for (auto& w : writers)
        w.join();

    for (const auto& result : results)
        EXPECT_EQ (result, results[0]);

    // Four failures would also compare equal, as empty files, so the copy has to be opened to
    // prove that it exists and is whole.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.manager.createReaderFor (results[0]));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 150000);
    EXPECT_EQ (partFilesLeft(), 0);
}

struct FailureCase
{
    const char* name;
    std::function<juce::File (const juce::File& folder)> make;
    juce::int64 frames;
};

// For each source that cannot be reversed the answer is an empty file, and the cache folder holds
// neither a finished copy nor a part file.
class ReversedCacheFailures : public ReversedCache, public ::testing::WithParamInterface<FailureCase> {};

TEST_P (ReversedCacheFailures, NothingIsLeftBehind)
{
    const auto src = GetParam().make (folder.get());

    EXPECT_EQ (getOrCreateReversedFile (formats.manager, src, GetParam().frames), juce::File());
    EXPECT_EQ (cacheFolder().getNumberOfChildFiles (juce::File::findFiles), 0);
}

INSTANTIATE_TEST_SUITE_P (
    Sources, ReversedCacheFailures,
    ::testing::Values (
        FailureCase { "notAudio", [] (const juce::File& f)
                      {
                          auto file = f.getChildFile ("text.wav");
                          file.replaceWithText ("hello");
                          return file;
                      }, 1000 },
        FailureCase { "missing", [] (const juce::File& f) { return f.getChildFile ("gone.wav"); }, 1000 },
        FailureCase { "noFramesAsked", [] (const juce::File& f)
                      { return test::writeWav (f.getChildFile ("a.wav"), 1, 48000.0, 100, marker); }, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ReversedCache, AnAbandonedPartFileOfTheSameSourceIsCleared)
{
    const auto src = source ("loop.wav", 1, 1000);
    const auto dest = reverseCacheFileFor (src);
    // The name starts with the stem of this source's copy, which ties the leftover to it.
    const auto stale = dest.getSiblingFile (dest.getFileNameWithoutExtension() + "_part_1_1_dead.wav");
    stale.replaceWithText ("half a copy");
    // Set after the text is written, since writing would bring the modification time back to now.
    stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (3));

    // Calls the writer directly, so the clearing is shown to belong to writing a copy and not to
    // looking one up.
    ASSERT_TRUE (writeReversedWav (formats.manager, src, dest, 1000));
    EXPECT_FALSE (stale.exists());
}
} // namespace
} // namespace ktr
