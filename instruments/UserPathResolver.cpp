#include "instruments/UserPathResolver.h"

namespace ktr
{
namespace
{
// A path deeper than this is only matched in its last names.
constexpr int maxNamesWalked = 64;

// The longest path the system opens (PATH_MAX on Linux, terminator included). A longer text
// names no file, and walking it would cost seconds for a page's pathological text.
constexpr int maxPathBytes = 4096;

juce::String dropSlashBeforeDrive (const juce::String& text)
{
    // "/C:/Users/..." as the bootstrap writes Windows addresses.
    if (text.length() > 2 && text[0] == '/' && text[2] == ':')
        return text.substring (1);

    return text;
}

juce::File toFile (const juce::String& text)
{
    if (text.isEmpty())
        return {};

    if (juce::File::isAbsolutePath (text))
        return juce::File (text);

    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

bool sameIgnoringCase (const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
}

/** The walk down from the deepest existing folder; an empty File when it fails. */
juce::File walkToExisting (const juce::File& cleaned)
{
    if (cleaned.getFullPathName().getNumBytesAsUTF8() >= (size_t) maxPathBytes)
        return {};

    juce::StringArray names;
    auto top = cleaned;

    while (names.size() < maxNamesWalked)
    {
        const auto parent = top.getParentDirectory();

        if (sameIgnoringCase (parent, top))
            break;

        names.insert (0, top.getFileName());
        top = parent;
    }

    if (names.isEmpty())
        return {};

    const auto ancestorHolding = [&] (int count)
    {
        auto f = top;

        for (int i = 0; i < count; ++i)
            f = f.getChildFile (names[i]);

        return f;
    };

    // The root itself (no names) is never taken as the base.
    int next = 0;
    juce::File current;

    for (int count = names.size() - 1; count >= 1; --count)
    {
        if (const auto candidate = ancestorHolding (count); candidate.isDirectory())
        {
            current = candidate;
            next = count;
            break;
        }
    }

    if (next == 0)
        return {};

    for (int i = next; i < names.size(); ++i)
    {
        const auto found = findMatchingChild (current, names[i]);

        if (found == juce::File() || ! found.exists())
            return {};

        current = found;
    }

    return current;
}
} // namespace

juce::String normaliseNameForMatch (const juce::String& name)
{
    juce::String result;

    for (auto c : name.trim().toLowerCase())
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            result += juce::String::charToString (c);

    return result;
}

juce::File findMatchingChild (const juce::File& folder, const juce::String& wantedName)
{
    if (! folder.isDirectory())
        return {};

    const auto entries = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    const auto wantedTrimmed = wantedName.trim().toLowerCase();
    const auto wantedNormalised = normaliseNameForMatch (wantedName);

    using Match = bool (*) (const juce::String& entry, const juce::String& wanted,
                            const juce::String& wantedTrimmed, const juce::String& wantedNormalised);

    const Match passes[] = {
        [] (const juce::String& e, const juce::String& w, const juce::String&, const juce::String&)
        { return e == w; },
        [] (const juce::String& e, const juce::String& w, const juce::String&, const juce::String&)
        { return e.equalsIgnoreCase (w); },
        [] (const juce::String& e, const juce::String&, const juce::String& t, const juce::String&)
        { return e.trim().toLowerCase() == t; },
        [] (const juce::String& e, const juce::String&, const juce::String&, const juce::String& n)
        { return n.isNotEmpty() && normaliseNameForMatch (e) == n; },
        [] (const juce::String& e, const juce::String&, const juce::String&, const juce::String& n)
        { return n.length() >= 6 && normaliseNameForMatch (e).contains (n); },
    };

    for (const auto pass : passes)
        for (const auto& entry : entries)
            if (pass (entry.getFileName(), wantedName, wantedTrimmed, wantedNormalised))
                return entry;

    return {};
}

juce::File resolveUserPath (const juce::String& pathText)
{
    const bool isAddress = pathText.startsWithIgnoreCase ("file://");
    const auto stripped = isAddress ? pathText.substring (7) : pathText;

    // Native first: a name may really hold "+" or "%". Then the decoded form, which is what an
    // escaped address means. Back slashes from a Windows-style path become separators after
    // the literal text had its chance.
    const auto literal = dropSlashBeforeDrive (stripped);
    const auto native = literal.replaceCharacter ('\\', '/');
    const auto decoded = dropSlashBeforeDrive (juce::URL::removeEscapeChars (stripped)).replaceCharacter ('\\', '/');

    juce::Array<juce::File> candidates;

    for (const auto& text : { literal, native, decoded })
        if (const auto f = toFile (text); f != juce::File())
            candidates.addIfNotAlreadyThere (f);

    for (const auto& f : candidates)
        if (f.existsAsFile())
            return f;

    if (const auto found = walkToExisting (toFile (native)); found != juce::File())
        return found;

    if (decoded != native)
        if (const auto found = walkToExisting (toFile (decoded)); found != juce::File())
            return found;

    return toFile (isAddress ? decoded : native);
}
} // namespace ktr
