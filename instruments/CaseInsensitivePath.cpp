/*
 * Walks a path one name at a time, from base or from the root. A name that exists as written is
 * taken at once; otherwise the folder's listing, keyed by lower-cased name, supplies the real
 * spelling. Listings live as long as the finder, so a file added to a folder already listed is
 * found only by its exact name.
 */
#include "instruments/CaseInsensitivePath.h"

#include <sys/stat.h>

namespace ktr
{
namespace
{
// A child by plain name: unlike File::getChildFile, a name starting with "~" stays a name.
juce::File childOf (const juce::File& folder, const juce::String& name)
{
    const auto parent = folder.getFullPathName();
    return juce::File (parent.endsWithChar ('/') ? parent + name : parent + "/" + name);
}
} // namespace

juce::File CaseInsensitivePath::find (const juce::File& base, const juce::String& relativePath)
{
    const auto path = relativePath.replaceCharacter ('\\', '/');
    auto current = juce::File::isAbsolutePath (path) ? juce::File ("/") : base;

    if (current == juce::File())
        return {};

    for (const auto& name : juce::StringArray::fromTokens (path, "/", ""))
    {
        if (name.isEmpty() || name == ".")
            continue;

        if (name == "..")
        {
            current = current.getParentDirectory();
            continue;
        }

        const auto exact = childOf (current, name);

        if (exact.exists())
        {
            current = exact;
            continue;
        }

        if (! current.isDirectory())
            return {};

        const auto& listing = listingOf (current);
        const auto match = listing.find (name.toLowerCase());

        if (match == listing.end())
            return {};

        current = childOf (current, match->second);
    }

    // Covers paths that skip the checks above, such as an empty one or "..", where base itself may
    // not exist.
    return current.exists() ? current : juce::File();
}

const std::map<juce::String, juce::String>& CaseInsensitivePath::listingOf (const juce::File& folder)
{
    const auto key = folder.getFullPathName();

    if (auto it = listings.find (key); it != listings.end())
        return it->second;

    // Made before it is filled, so a folder that yields no names is remembered as empty.
    auto& listing = listings[key];

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto name = entry.getFile().getFileName();
        auto [it, inserted] = listing.emplace (name.toLowerCase(), name);

        // Directory order is not fixed: of "Kick.wav" and "kick.wav" the smaller, "Kick.wav", is
        // kept whichever comes first.
        if (! inserted && name < it->second)
            it->second = name;
    }

    return listing;
}

bool isRegularFile (const juce::File& file)
{
    // stat follows symbolic links, so a link to a regular file counts as one.
    struct stat info {};
    return file.getFullPathName().isNotEmpty()
           && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
           && S_ISREG (info.st_mode);
}
} // namespace ktr
