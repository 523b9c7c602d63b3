/*
 * Converts path text sent by the page into native paths and files, and files back into URIs. Both
 * path readers strip the scheme first and unescape afterwards, so an escaped "file%3A//" is not
 * taken for a scheme. fileFromPathOrUrl then resolves the names by text alone, without asking the
 * disk whether they exist.
 */
#include "app/PagePaths.h"

namespace ktr
{
juce::String unescapePageText (const juce::String& text)
{
    // Must come before the percent decoding, so that an escaped plus survives: "a+b%2Bc" becomes
    // "a b+c".
    auto withBlanks = text.replaceCharacter ('+', ' ');

    if (! withBlanks.containsChar ('%'))
        return withBlanks;

    juce::MemoryBlock bytes;
    auto* raw = withBlanks.toRawUTF8();
    const auto numBytes = withBlanks.getNumBytesAsUTF8();

    for (size_t i = 0; i < numBytes; ++i)
    {
        // Both digits must lie inside the text. In "a%4" the percent sign is copied as it stands.
        if (raw[i] == '%' && i + 2 < numBytes)
        {
            const auto high = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) raw[i + 1]);
            const auto low = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) raw[i + 2]);

            if (high >= 0 && low >= 0)
            {
                // For "%C3" high is 12 and low is 3, giving byte 0xC3.
                const auto byte = static_cast<char> ((high << 4) | low);
                bytes.append (&byte, 1);
                i += 2;
                continue;
            }
        }

        bytes.append (raw + i, 1);
    }

    // Checked only once all bytes are joined, since one character may span several escapes, as in
    // "%C3%A9". A lone "%FF" fails here and stays in the text as written.
    if (! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()),
                                                 static_cast<int> (bytes.getSize())))
        return withBlanks;

    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), static_cast<int> (bytes.getSize()));
}

juce::String uriToNativePath (const juce::String& pageText)
{
    auto text = pageText;

    if (text.startsWithIgnoreCase ("file://"))
        text = text.substring (7);

    text = unescapePageText (text);

    if (text.length() > 2 && text[0] == '/' && text[2] == ':')
        text = text.substring (1);

    return text;
}

juce::File fileFromPathOrUrl (const juce::String& pageText)
{
    auto text = pageText;

    if (text.startsWithIgnoreCase ("file://"))
        text = text.substring (7);

    text = unescapePageText (text);

    // One pass is not enough for longer runs: "////" becomes "//" and only then "/".
    while (text.contains ("//"))
        text = text.replace ("//", "/");

    if (text.length() > 2 && text[0] == '/' && text[2] == ':')
        text = text.substring (1);

    // Built by hand rather than through juce::File's parser, which expands "~" and treats a
    // backslash as a Windows separator.
    juce::StringArray names;

    if (! text.startsWithChar ('/'))
        names.addTokens (juce::File::getCurrentWorkingDirectory().getFullPathName(), "/", {});

    names.addTokens (text, "/", {});
    juce::StringArray kept;

    for (const auto& part : names)
    {
        if (part.isEmpty() || part == ".")
            continue;

        // removeLast does nothing on an empty list, so ".." cannot climb above the root:
        // "/a/../../b" gives "/b".
        if (part == "..")
            kept.strings.removeLast();
        else
            kept.add (part);
    }

    return juce::File::createFileWithoutCheckingPath ("/" + kept.joinIntoString ("/"));
}

juce::String fileToUri (const juce::File& file)
{
    return "file://" + file.getFullPathName();
}
} // namespace ktr
