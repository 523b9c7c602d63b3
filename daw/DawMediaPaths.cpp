/*
 * Turns path texts into files for two uses. urlToPath() decodes the text once and creates the
 * parent folder, ready for writing. resolveMediaPath() builds a literal and a decoded candidate,
 * tests both as they stand, and then lets walkDown() search the disk for near matches. Both share
 * the scheme, drive-slash and fileOf() helpers, and no state is kept between calls.
 */
#include "daw/DawMediaPaths.h"

#include "instruments/UserPathResolver.h"

namespace ktr::DawMediaPaths
{
namespace
{
constexpr int maxComponents = 64;

juce::String withoutScheme (const juce::String& text)
{
    return text.startsWithIgnoreCase ("file://") ? text.substring (7) : text;
}

juce::String withoutSlashBeforeDrive (const juce::String& text)
{
    return text.length() > 2 && text[0] == '/' && text[2] == ':' ? text.substring (1) : text;
}

/** A path text as a file: absolute as it stands, relative under base (none without a base). */
juce::File fileOf (const juce::String& text, const juce::File& base)
{
    if (text.isEmpty())
        return {};

    if (juce::File::isAbsolutePath (text))
        return juce::File (text);

    return base != juce::File() ? base.getChildFile (text) : juce::File();
}

/** Walks down from the deepest existing folder of f; File() when the walk fails. */
juce::File walkDown (const juce::File& f)
{
    juce::StringArray names;
    auto top = f;

    while (names.size() < maxComponents)
    {
        const auto parent = top.getParentDirectory();

        // A root folder is its own parent, which ends the climb.
        if (parent.getFullPathName().equalsIgnoreCase (top.getFullPathName()))
            break;

        names.insert (0, top.getFileName());
        top = parent;
    }

    if (names.isEmpty())
        return {};

    // The deepest existing folder: f's parent holds all names but the last.
    auto folder = f.getParentDirectory();
    // names[next] is the child looked for in folder, so both move together. For /a/b/c.wav with b
    // missing, folder goes from /a/b to /a and next from 2 to 1, the index of b.
    int next = names.size() - 1;

    while (! folder.isDirectory())
    {
        if (next == 0)
            return {};

        folder = folder.getParentDirectory();
        --next;
    }

    auto current = folder;

    for (int i = next; i < names.size(); ++i)
    {
        const auto found = findChildByName (current, names[i]);

        if (found == juce::File() || ! found.exists())
            return {};

        current = found;
    }

    return current;
}
} // namespace

juce::String normaliseNameKey (const juce::String& name)
{
    return normaliseNameForMatch (name);
}

juce::File findChildByName (const juce::File& folder, const juce::String& name)
{
    return findMatchingChild (folder, name);
}

juce::File urlToPath (const juce::String& text)
{
    auto path = juce::URL::removeEscapeChars (withoutScheme (text));

    // One replace only halves a longer run: four slashes become two, then one.
    while (path.contains ("//"))
        path = path.replace ("//", "/");

    path = withoutSlashBeforeDrive (path);

    const auto file = fileOf (path, juce::File::getCurrentWorkingDirectory());

    if (file != juce::File())
        file.getParentDirectory().createDirectory();

    return file;
}

juce::File resolveMediaPath (const juce::String& text, const juce::File& root)
{
    const auto stripped = withoutScheme (text);
    const auto literal = fileOf (withoutSlashBeforeDrive (stripped), root);
    const auto decoded = fileOf (withoutSlashBeforeDrive (juce::URL::removeEscapeChars (stripped)), root);

    for (const auto& f : { literal, decoded })
        if (f != juce::File() && f.existsAsFile())
            return f;

    // Runs only after both exact tests failed, so a near match cannot displace a file that exists
    // under its given name.
    for (const auto& f : { literal, decoded })
        if (f != juce::File())
            if (const auto found = walkDown (f); found != juce::File() && found.existsAsFile())
                return found;

    return decoded;
}
} // namespace ktr::DawMediaPaths
