/*
 * Copies, moves, deletes and writes files through POSIX calls and juce::File, putting new file
 * content in place by rename. The private helpers classify an entry without following it, resolve
 * paths for comparison, and pick unused names beside a target. Writing goes through
 * ReplacementFile, which renames its temporary file over the target in commit(); copied links take
 * a similar route through copyLink. copyItem and moveItem do their refusal checks before they
 * create the target's folder, and moveItem falls back to copy, rename and delete when the two
 * paths lie on different file systems.
 */
#include "app/FsOperations.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ktr::fsops
{
namespace
{
// Names are joined by hand: juce::File::getChildFile reads a name that starts with "~" as the
// home folder.
juce::File childOf (const juce::File& folder, const juce::String& name)
{
    // The root already ends in its slash, so adding another would give "//name".
    const auto& base = folder.getFullPathName();
    return juce::File::createFileWithoutCheckingPath ((base == "/" ? base : base + "/") + name);
}

enum class Kind { missing, file, folder, linkToFolder, linkToFile, danglingLink, other };

// lstat looks at the entry itself, and stat is asked only when that entry is a link, to see where
// it leads. Any lstat failure, a refused permission included, reads as missing. A link to a pipe
// or device counts as other, so it is treated like the pipe and not like a link.
Kind kindOf (const juce::File& item)
{
    struct stat entry {};

    if (lstat (item.getFullPathName().toRawUTF8(), &entry) != 0)
        return Kind::missing;

    if (S_ISLNK (entry.st_mode))
    {
        struct stat target {};

        if (stat (item.getFullPathName().toRawUTF8(), &target) != 0)
            return Kind::danglingLink;

        return S_ISDIR (target.st_mode) ? Kind::linkToFolder
                                        : (S_ISREG (target.st_mode) ? Kind::linkToFile : Kind::other);
    }

    if (S_ISDIR (entry.st_mode))
        return Kind::folder;

    return S_ISREG (entry.st_mode) ? Kind::file : Kind::other;
}

juce::String realPath (const juce::String& path)
{
    // realpath needs the whole path to exist; for anything else the answer is empty, which
    // resolvedPath takes as the sign to try the parent.
    char resolved[PATH_MAX];
    return realpath (path.toRawUTF8(), resolved) != nullptr ? juce::String::fromUTF8 (resolved) : juce::String();
}

/** The path with every link resolved, as far as the path exists; the missing rest is kept. */
juce::String resolvedPath (const juce::File& item)
{
    auto existing = item;
    juce::String rest;

    // Climbs until a parent exists, collecting the names passed on the way. If /a/link leads to
    // /b, then /a/link/new/x fails twice, leaves "new/x" in rest, and resolves to /b/new/x.
    // Reaching the root or an empty path without success ends the loop with the path unchanged.
    for (;;)
    {
        const auto real = realPath (existing.getFullPathName());

        if (real.isNotEmpty())
            return rest.isEmpty() ? real : (real == "/" ? real : real + "/") + rest;

        if (existing.isRoot() || existing.getFullPathName().isEmpty())
            return item.getFullPathName();

        rest = rest.isEmpty() ? existing.getFileName() : existing.getFileName() + "/" + rest;
        existing = existing.getParentDirectory();
    }
}

/** Where the item itself lies: its folder resolved, its own name kept (a link stays the link). */
juce::String locationOf (const juce::File& item)
{
    if (item.isRoot())
        return "/";

    // Only the parent is resolved, so a link and the file it leads to have different locations,
    // while two spellings of one folder give the same one.
    const auto folder = resolvedPath (item.getParentDirectory());
    return (folder == "/" ? folder : folder + "/") + item.getFileName();
}

bool isAtOrInside (const juce::String& path, const juce::String& folder)
{
    // The added slash makes the match end at a whole name: /a/bc is not inside /a/b, but /a/b/c
    // is.
    return path == folder || path.startsWith (folder == "/" ? folder : folder + "/");
}

juce::File siblingName (const juce::File& target, const char* suffix)
{
    // Process id and counter keep names apart between processes and threads; a name already taken,
    // such as a leftover, is skipped. For song.wav in process 812 the first candidate is
    // ".song.wav.812-1" plus the suffix. Staying in the target's folder keeps the later rename on
    // the same file system.
    static std::atomic<juce::uint32> counter { 0 };
    const auto stem = "." + target.getFileName() + "." + juce::String (getpid()) + "-";

    for (;;)
    {
        auto candidate = childOf (target.getParentDirectory(), stem + juce::String (++counter) + suffix);

        if (kindOf (candidate) == Kind::missing)
            return candidate;
    }
}

/** rename() with the replacement rules of move: a file or folder over an existing file (or,
    when folders may go, over an empty folder) takes its place; the old entry is set aside
    first and put back when the rename fails. Answers 0 or the errno of the failed rename. */
int renameOver (const juce::File& from, const juce::File& to, bool mayReplaceEmptyFolder = false)
{
    const auto fromPath = from.getFullPathName().toRawUTF8();
    const auto toPath = to.getFullPathName().toRawUTF8();

    if (std::rename (fromPath, toPath) == 0)
        return 0;

    // Saved at once, because the checks below make system calls that may overwrite errno.
    const auto error = errno;
    const auto existing = kindOf (to);
    const bool replaceable = existing == Kind::file || existing == Kind::other
                          || (mayReplaceEmptyFolder && existing == Kind::folder && entryNames (to).isEmpty());

    // Only a clash between file and folder is worked around here. Other errors go straight back,
    // which is how moveItem gets to see EXDEV.
    if ((error != EISDIR && error != ENOTDIR) || ! replaceable)
        return error;

    const auto aside = siblingName (to, ".ktr-old");

    if (std::rename (toPath, aside.getFullPathName().toRawUTF8()) != 0)
        return error;

    // Between the two renames nothing stands at the target's path, so a failure here must bring
    // the old entry back. Its errno is kept first, since the restoring rename can change it.
    if (std::rename (fromPath, toPath) != 0)
    {
        const auto second = errno;
        std::rename (aside.getFullPathName().toRawUTF8(), toPath);
        return second;
    }

    removeEntry (aside);
    return 0;
}

bool copyLink (const juce::File& link, const juce::File& target)
{
    // This is the link's stored text, so a relative link stays relative and may lead elsewhere
    // from its new place.
    const auto text = link.getNativeLinkedTarget();

    if (text.isEmpty())
        return false;

    // symlink() refuses a name that is in use, so the link is made under a free name and then
    // renamed over the target.
    const auto temp = siblingName (target, ".ktr-part");

    if (symlink (text.toRawUTF8(), temp.getFullPathName().toRawUTF8()) != 0)
        return false;

    if (renameOver (temp, target) != 0)
    {
        removeEntry (temp);
        return false;
    }

    return true;
}

bool copyFileContent (const juce::File& source, const juce::File& target)
{
    juce::FileInputStream in (source);

    if (in.failedToOpen())
        return false;

    // The length taken before copying is the measure of success: if 1000 bytes were expected and
    // 600 arrive, the callback answers false and the target stays as it was.
    const auto expected = in.getTotalLength();

    return writeBeside (target, [&in, expected] (juce::OutputStream& out)
    {
        return out.writeFromInputStream (in, -1) == expected && in.isExhausted();
    });
}

bool copyEntry (const juce::File& source, const juce::File& target);

bool copyFolder (const juce::File& source, const juce::File& target)
{
    const auto existing = kindOf (target);

    // A link to a folder is accepted as the target, and the copy merges into the folder behind it.
    // A file, or a link that leads nowhere, makes the copy fail.
    if (existing != Kind::folder && existing != Kind::linkToFolder)
    {
        if (existing != Kind::missing || ! target.createDirectory().wasOk())
            return false;
    }

    const auto names = entryNames (source);

    // Files first, then sub-folders, each listing taken before anything is written.
    for (const auto foldersPass : { false, true })
    {
        for (const auto& name : names)
        {
            const auto child = childOf (source, name);

            // On the first pass this skips sub-folders, on the second everything else. A link to a
            // folder is not Kind::folder, so it belongs to the first pass.
            if ((kindOf (child) == Kind::folder) != foldersPass)
                continue;

            if (! copyEntry (child, childOf (target, name)))
                return false;
        }
    }

    return true;
}

/** One entry of a folder being copied: links to folders and links that lead nowhere are copied
    as links; pipes, sockets and devices are left out (reading one could block forever). */
bool copyEntry (const juce::File& source, const juce::File& target)
{
    switch (kindOf (source))
    {
        case Kind::folder:       return copyFolder (source, target);
        case Kind::file:
        case Kind::linkToFile:   return copyFileContent (source, target);
        case Kind::linkToFolder:
        case Kind::danglingLink: return copyLink (source, target);
        // Reports success although nothing is copied, so one pipe does not stop the copy of the
        // folder around it.
        case Kind::other:        return true;
        case Kind::missing:      break;
    }

    return false;
}

juce::String homeFolder()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    // Resolved because isProtectedFolder compares it with locations whose folders are resolved
    // too; a home reached through a link would otherwise not match.
    const auto real = realPath (home);
    return real.isNotEmpty() ? real : home;
}
} // namespace

juce::StringArray entryNames (const juce::File& folder)
{
    juce::StringArray names;

    if (auto* dir = opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (auto* entry = readdir (dir))
        {
            // The "." and ".." entries must be dropped: copyFolder would otherwise descend into
            // the source itself and its parent.
            const auto name = juce::String::fromUTF8 (entry->d_name);

            if (name != "." && name != "..")
                names.add (name);
        }

        closedir (dir);
    }

    return names;
}

bool removeEntry (const juce::File& item)
{
    return std::remove (item.getFullPathName().toRawUTF8()) == 0;
}

juce::int64 modificationTimeMs (const juce::File& item)
{
    struct stat info {};

    if (stat (item.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;

    // Nanoseconds are cut, not rounded: 12 s and 345678901 ns give 12345. stat follows links, so a
    // link reports the time of what it leads to.
    return (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) info.st_mtim.tv_nsec / 1000000;
}

bool createParentFolder (const juce::File& item)
{
    const auto folder = item.getParentDirectory();
    return folder.isDirectory() || folder.createDirectory().wasOk();
}

bool entryExists (const juce::File& item)
{
    return kindOf (item) != Kind::missing;
}

ReplacementFile::ReplacementFile (const juce::File& targetFile)
    : target (targetFile), temp (siblingName (targetFile, ".ktr-part"))
{
    // The buffer holds 65536 bytes. A null out marks a failed opening from here on; openedOk,
    // write and commit all test it.
    out = std::make_unique<juce::FileOutputStream> (temp, 1 << 16);

    if (out->failedToOpen())
        out.reset();
}

ReplacementFile::~ReplacementFile()
{
    if (! committed)
    {
        // The stream is closed before its file is removed. After a successful commit the temporary
        // name is already gone, so there is nothing to clean up.
        out.reset();
        removeEntry (temp);
    }
}

bool ReplacementFile::write (const void* data, size_t numBytes)
{
    // Once failed is set the stream is not touched again, so a later write cannot hide a gap left
    // by an earlier one.
    failed = failed || out == nullptr || ! out->write (data, numBytes);
    return ! failed;
}

bool ReplacementFile::commit()
{
    if (out == nullptr || committed)
        return false;

    // Writes made through stream() bypass failed, so the stream's own status is read too, and
    // again after the flush, which may be the first moment buffered bytes reach the disk. The
    // stream is closed before the rename. A second commit finds out null and answers false.
    bool written = ! failed && out->getStatus().wasOk();
    out->flush();
    written = written && out->getStatus().wasOk();
    out.reset();

    committed = written && renameOver (temp, target) == 0;
    return committed;
}

bool writeBeside (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write)
{
    ReplacementFile file (target);
    // The order matters: stream() dereferences out and may be called only after openedOk.
    // Whichever step fails, the destructor of file removes the temporary file.
    return file.openedOk() && write (file.stream()) && file.commit();
}

bool copyItem (const juce::File& source, const juce::File& target)
{
    const auto sourceReal = resolvedPath (source);
    const auto targetReal = resolvedPath (target);

    // Resolved paths also catch a target that enters the source through a link. Copying /a/b to
    // /a/b/c is refused before c is created, which keeps the copy from listing its own output.
    if (source.isDirectory())
        return ! isAtOrInside (targetReal, sourceReal) && createParentFolder (target) && copyFolder (source, target);

    if (sourceReal == targetReal)
        return true;

    return kindOf (source) != Kind::other && createParentFolder (target) && copyFileContent (source, target);
}

bool moveItem (const juce::File& source, const juce::File& target)
{
    // Locations rather than resolved paths are compared, so moving a link onto the file it leads
    // to is not mistaken for a move onto itself.
    if (locationOf (source) == locationOf (target))
        return true;

    if (isProtectedFolder (source) || (target.isDirectory() && isProtectedFolder (target)))
        return false;

    const auto sourceKind = kindOf (source);

    // Only a real folder can contain its target; a link to a folder is moved as an entry of its
    // own.
    if (sourceKind == Kind::folder && isAtOrInside (resolvedPath (target), resolvedPath (source)))
        return false;

    if (! createParentFolder (target))
        return false;

    const auto error = renameOver (source, target, true);

    // Every result but EXDEV is final, 0 for success included.
    if (error != EXDEV)
        return error == 0;

    // Another disk: a whole copy beside the target takes its place before the source goes.
    const auto temp = siblingName (target, ".ktr-part");
    // A pipe or device copies as nothing, so temp does not exist, the rename below fails, and the
    // source stays.
    const bool copied = sourceKind == Kind::folder ? copyFolder (source, temp) : copyEntry (source, temp);

    if (! copied || renameOver (temp, target, true) != 0)
    {
        if (kindOf (temp) == Kind::folder)
            temp.deleteRecursively (false);
        else
            removeEntry (temp);

        return false;
    }

    // Reached only with the full copy already at the target; false here means that the source
    // could not be removed, not that the target is incomplete.
    return deleteItem (source);
}

bool deleteItem (const juce::File& item)
{
    if (isProtectedFolder (item))
        return false;

    // A link to a folder is not Kind::folder, so it falls through to removeEntry and its target
    // survives. The false argument keeps the recursive deletion from following links further down.
    if (kindOf (item) == Kind::folder)
        return item.deleteRecursively (false);

    return removeEntry (item);
}

bool isProtectedFolder (const juce::File& item)
{
    const auto location = locationOf (item);
    const auto workingFolder = realPath (juce::File::getCurrentWorkingDirectory().getFullPathName());

    // The question is whether home lies inside the item, not the reverse: with home at /home/ana,
    // both /home and / are protected, while /home/ana/music is not, unless the working folder is
    // in it.
    return isAtOrInside (homeFolder(), location)
        || (workingFolder.isNotEmpty() && isAtOrInside (workingFolder, location));
}
} // namespace ktr::fsops
