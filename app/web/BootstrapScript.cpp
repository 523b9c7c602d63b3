/*
 * Turns native folder paths into the script element that a page reads its locations from. A path
 * passes through two layers in a fixed order: first it becomes a file address, then that address
 * is escaped for a single-quoted literal. The two root globals skip the first layer and stay
 * native paths.
 */
#include "app/web/BootstrapScript.h"

#include "app/web/UserFolders.h"

namespace ktr
{
juce::String toFileUrl (const juce::String& nativePath)
{
    // "%" must go first, or the "%" of a fresh "%2B" would be escaped again: "50%+" becomes
    // "50%25+" and then "50%25%2B".
    auto path = nativePath.replace ("%", "%25").replace ("+", "%2B");

   #if JUCE_WINDOWS
    path = path.replaceCharacter ('\\', '/');
   #else
    path = path.replace ("\\", "%5C");
   #endif

    if (! path.startsWithChar ('/'))
        path = "/" + path;

    return "file://" + path;
}

juce::String escapeForJsString (const juce::String& text)
{
    // Were the backslash replaced later, the backslashes added by the other steps would be doubled
    // and the quote in "\'" would end the literal.
    return text.replace ("\\", "\\\\")
               .replace ("'", "\\'")
               .replace ("\n", "\\n")
               .replace ("\r", "\\r")
               .replace (juce::String::charToString (0x2028), "\\u2028")
               .replace (juce::String::charToString (0x2029), "\\u2029")
               .replace ("<", "\\x3C");
}

juce::String buildBootstrapScript (const juce::File& assetsRoot, const juce::File& userDataDirectory)
{
    if (! userDataDirectory.isDirectory())
        userDataDirectory.createDirectory();

    const auto cacheDirectory = getUserCacheDirectory (userDataDirectory);
    const auto instrumentsRoot = assetsRoot.getChildFile ("KTR_Instruments_OGG");
    const auto midiLoopsRoot = assetsRoot.getChildFile ("Samples-MIDI");

    // The closing "/" is added outside this helper, since a full path name normally has none at
    // its end.
    const auto addressOf = [] (const juce::File& folder)
    {
        return escapeForJsString (toFileUrl (folder.getFullPathName()));
    };

    juce::String script;
    script << "<script>"
           << "globalThis.__ktrInstrumentsRoot='" << escapeForJsString (instrumentsRoot.getFullPathName()) << "';"
           << "globalThis.__ktrMidiLoopsRoot='" << escapeForJsString (midiLoopsRoot.getFullPathName()) << "';"
           << "globalThis.__ktrPaths={"
           << "documentDirectory:'" << addressOf (userDataDirectory) << "/',"
           << "cacheDirectory:'" << addressOf (cacheDirectory) << "/',"
           << "bundleDirectory:'" << addressOf (assetsRoot) << "/'"
           << "};</script>\n";
    return script;
}
} // namespace ktr
