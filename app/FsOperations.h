#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace ktr
{
/** The disk work behind the page's file-system commands, written so that no failure costs the
    user a file:
      - new content is written to a temporary file beside its target and renamed over it, so
        an existing target is replaced in one step or not at all;
      - a folder copy never descends through a symbolic link and refuses a target at or inside
        its source;
      - delete and move refuse the home folder, the working folder and every folder that
        contains either (the root included).
    Stateless and safe on any thread; nothing is logged. */
namespace fsops
{
/** A new file being written beside its target, which replaces the target only on commit().
    Destroyed without a successful commit, the new file is removed and the target stays as it
    was. The target's folder must exist. One thread at a time. */
class ReplacementFile
{
public:
    explicit ReplacementFile (const juce::File& target);
    ~ReplacementFile();

    bool openedOk() const { return out != nullptr; }

    /** Buffered; a failed write is remembered and fails commit(). */
    bool write (const void* data, size_t numBytes);
    juce::OutputStream& stream() { return *out; }

    /** Flushes the new file to the disk and renames it over the target; false (target
        untouched) when any write, the flush or the rename failed. */
    bool commit();

private:
    juce::File target, temp;
    std::unique_ptr<juce::FileOutputStream> out;
    bool failed = false, committed = false;

    JUCE_DECLARE_NON_COPYABLE (ReplacementFile)
};

/** Writes a new file beside target through write (handed a buffered stream), flushes it to
    the disk and renames it over target. False, with target untouched and no temporary file
    left, when write returns false, the stream reports an error or the rename fails. target's
    parent folder must exist. */
bool writeBeside (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write);

/** Copies a file or a whole folder onto target, creating target's folder once the copy is
    allowed. A file over an existing file replaces it in one step; copying a file onto itself
    succeeds untouched; a pipe, socket or device is not copied (reading one could block
    forever). A folder is merged into target (created when missing): its files replace those of
    the same name, its sub-folders are copied the same way; a symbolic link to a folder inside
    it, or a link that leads nowhere, is copied as a link and never followed. Stops at the first
    failure, leaving what was copied. False for a folder whose target is the source itself or
    lies inside it. */
bool copyItem (const juce::File& source, const juce::File& target);

/** Moves a file or folder onto target (its folder created once the move is allowed), by a rename when both
    lie on one disk, else by a copy beside the target, a rename and the source's deletion.
    An existing target file, or an empty target folder, is replaced only once the source is in
    place; a non-empty target folder fails. Moving onto itself succeeds. False for a protected
    source or target, and for a folder target inside the source. */
bool moveItem (const juce::File& source, const juce::File& target);

/** Deletes a file, a link (not what it leads to) or a folder with everything inside it,
    never following links. False for a protected folder. */
bool deleteItem (const juce::File& item);

/** The names of the entries directly inside folder, hidden ones included, in the order the
    system lists them; empty when it cannot be read. */
juce::StringArray entryNames (const juce::File& folder);

/** Creates item's parent folder with its missing parents; true when it is a folder now. */
bool createParentFolder (const juce::File& item);

/** True when something is at item's path, a link that leads nowhere included. */
bool entryExists (const juce::File& item);

/** The last write time in milliseconds since 1970, to the millisecond (JUCE's own reading keeps
    whole seconds only on this platform); 0 when it cannot be read. */
juce::int64 modificationTimeMs (const juce::File& item);

/** Removes a file or link, or an empty folder. */
bool removeEntry (const juce::File& item);

/** True for the home folder, the current working folder and any folder containing either,
    judged by where item itself lies (a link is judged as the link, not its target). */
bool isProtectedFolder (const juce::File& item);
} // namespace fsops
} // namespace ktr
