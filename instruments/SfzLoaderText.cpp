// SfzLoader, first half: the text side (preprocessing, values, line parsing, grouping).
#include "instruments/SfzLoader.h"

#include "instruments/CaseInsensitivePath.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

namespace ktr
{
namespace
{
// Turns SFZ text into sound groups in three stages. Preprocessor flattens a file and its includes
// into one list of lines, with comments gone and defines substituted, and puts folder marker lines
// between them to say which folder the following lines belong to. parseLines cuts each line into
// headers and opcodes: headers switch the record in Scopes, opcodes are stored in the current
// record through the opcode table, and a region is committed when the next header or the end
// arrives. groupRegions then merges the committed regions. Lines must pass through in order, since
// defines, scopes and the default path all depend on what came before.
const juce::String folderMarker ("///_DIR_ ");

// The text with its comments taken out: "//" to the end of its line, and blocks from "/*" to
// the next "*/", which may span lines (their line ends are kept, so the lines around them stay
// apart) and run to the end of the text when never closed.
juce::String withoutComments (const juce::String& text)
{
    // Both kinds of comment start with a slash, so text without one needs no copy.
    if (! text.contains ("/"))
        return text;

    juce::MemoryOutputStream out;
    auto p = text.getCharPointer();

    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();

        // c has already been consumed, so *p is the character after it; a lone slash, as in
        // "samples/a", falls through to the last branch and is copied.
        if (c == '/' && *p == '/')
        {
            // Stops in front of the line end without consuming it, so the main loop copies it and
            // the next line stays separate.
            while (! p.isEmpty() && *p != '\n' && *p != '\r')
                ++p;
        }
        else if (c == '/' && *p == '*')
        {
            ++p;
            out << ' ';

            while (! p.isEmpty() && ! (*p == '*' && p[1] == '/'))
            {
                if (*p == '\n' || *p == '\r')
                    out.appendUTF8Char (*p);

                ++p;
            }

            // An unclosed block leaves p at the terminator, where moving on by two would leave the
            // string.
            if (! p.isEmpty())
                p += 2;
        }
        else
        {
            out.appendUTF8Char (c);
        }
    }

    return out.toUTF8();
}

/** Preprocessing state shared down the include chain. */
struct Preprocessor
{
    // The three references are to objects of the caller, which must outlive this one; included
    // files append to the same lines and change the same define table as the file that includes
    // them.
    juce::StringArray& lines;
    SfzLoader::DefineTable& defines;
    const SfzLoader::SourceReader& reader;
    juce::StringArray openFiles {}; // the include chain, to refuse a file that includes itself
    std::vector<std::pair<std::string, std::string>> sortedDefines {}; // longer names first, as UTF-8
    // Starts true because the caller may hand over a table that already holds defines; from then
    // on define sets it and substituteDefines clears it after rebuilding sortedDefines.
    bool definesChanged = true;

    void runFile (const juce::File& requested)
    {
        SfzLoader::SourceText source;

        if (requested.getFullPathName().isEmpty() || ! reader (requested, source))
            return;

        // The path of the file found, not of the one requested, so that two spellings of one file
        // that differ in letter case are recognised as the same file in the chain.
        const auto path = source.file.getFullPathName();

        if (openFiles.contains (path) || openFiles.size() >= SfzLoader::maxIncludeDepth)
            return;

        openFiles.add (path);
        runText (source.text, source.file.getParentDirectory());
        // Removing the path once the file is done lets the same file be included again later, one
        // after the other; only nested inclusion is refused.
        openFiles.removeString (path);
    }

    void runText (const juce::String& text, const juce::File& folder)
    {
        juce::StringArray raw;
        raw.addLines (withoutComments (text));
        // The marker comes before the file's lines so that parseLines knows their folder; it is
        // added even when the text holds no usable line.
        lines.add (folderMarker + folder.getFullPathName());

        for (auto line : raw)
        {
            line = line.trim();

            // Drops a bracketed prefix and keeps what follows it: "[x] <region>" goes on as
            // "<region>", and "[x]" alone becomes empty and is skipped.
            if (line.startsWith ("[") && line.contains ("]"))
                line = line.fromFirstOccurrenceOf ("]", false, false).trim();

            if (line.isEmpty() || line.startsWith ("//"))
                continue;

            // Runs before directives are recognised, so an include path may hold define names, and
            // the value in a define line is expanded with the defines known at that point.
            if (! substituteDefines (line))
                continue;

            if (line.startsWithIgnoreCase ("#define"))
                define (line);
            else if (line.startsWithIgnoreCase ("#include"))
                include (line, folder);
            else
                lines.add (line);
        }
    }

    // Returns false when the line has to be dropped for its length; line is then left as it was,
    // since the work is done on a copy.
    bool substituteDefines (juce::String& line)
    {
        if (defines.empty())
            return true;

        // Sorting and converting to UTF-8 is repeated only after the table has changed, not for
        // every line.
        if (definesChanged)
        {
            std::vector<SfzLoader::Define> sorted (defines.begin(), defines.end());
            // Longer names must go first: with "$KEY" as 60 and "$KEYS" as 72, replacing the
            // shorter one first would turn "$KEYS" into "60S".
            std::stable_sort (sorted.begin(), sorted.end(), SfzLoader::longerDefineFirst);
            sortedDefines.clear();

            for (const auto& [name, text] : sorted)
                sortedDefines.emplace_back (name.toStdString(), text.toStdString());

            definesChanged = false;
        }

        // On UTF-8 bytes, one pass per define (String::replace would copy the line once per
        // occurrence); a match of valid UTF-8 inside valid UTF-8 is a match of characters.
        auto text = line.toStdString();
        // A line already longer than the constant is measured against its own length, so it
        // survives as long as substitution does not make it grow.
        const auto limit = juce::jmax ((size_t) SfzLoader::maxSubstitutedLineLength, text.size());
        bool changed = false;

        // Each define works on the result of those before it, so a replacement text may contain
        // names that sort later and have them expanded too, but not names that sort earlier.
        for (const auto& [name, replacement] : sortedDefines)
        {
            // An empty name would match at the same position again and again without moving on,
            // and with an empty replacement the loop below would never end.
            if (name.empty())
                continue;

            auto found = text.find (name);

            if (found == std::string::npos)
                continue;

            std::string result;
            size_t from = 0;

            do
            {
                result.append (text, from, found - from).append (replacement);

                // Checked after each replacement rather than at the end, so a growing line is
                // given up before it takes much memory.
                if (result.size() > limit)
                    return false;

                // The search goes on behind the match in the old text, so the replacement is not
                // searched again for the same name and a define that contains itself cannot loop.
                from = found + name.size();
                found = text.find (name, from);
            }
            while (found != std::string::npos);

            result.append (text, from, std::string::npos);

            if (result.size() > limit)
                return false;

            text.swap (result);
            changed = true;
        }

        if (changed)
            line = juce::String::fromUTF8 (text.data(), (int) text.size());

        return true;
    }

    void define (const juce::String& line)
    {
        // Skips the 7 characters of "#define". From "#define $KEY 60" the rest is "$KEY 60", which
        // is split at the first blank into name "$KEY" and text "60".
        const auto rest = line.substring (7).trim();
        const auto blank = rest.indexOfChar (' ');

        // A name with no text after it defines nothing, and an earlier define of that name stays
        // in force.
        if (blank < 0)
            return;

        // A second define of a name replaces the first, and affects only the lines that follow,
        // since earlier lines have been substituted already.
        defines[rest.substring (0, blank).trim()] = rest.substring (blank + 1).trim();
        definesChanged = true;
    }

    void include (const juce::String& line, const juce::File& folder)
    {
        const auto firstQuote = line.indexOfChar ('"');
        const auto lastQuote = line.lastIndexOfChar ('"');

        // Covers a line with no quote and one with a single quote, where first and last are the
        // same position; such an include is ignored.
        if (firstQuote < 0 || firstQuote >= lastQuote)
            return;

        const auto name = line.substring (firstQuote + 1, lastQuote).replaceCharacter ('\\', '/');
        // Relative names are resolved against the folder of the file that holds the include, not
        // against that of the main file.
        runFile (folder.getChildFile (name));
        // The included file's marker has moved the sample folder, so this one moves it back for
        // the rest of the current file.
        lines.add (folderMarker + folder.getFullPathName());
    }
};

// Converting a double outside the float range is undefined in C++, so the value is limited first:
// parseNumber may return as much as DBL_MAX.
float toFloat (double value)
{
    return (float) juce::jlimit ((double) -FLT_MAX, (double) FLT_MAX, value);
}

// With the default path "samples/", the value "Piano\C4.wav" becomes "samples/Piano/C4". The
// default path is joined as plain text with no slash added, so "kit_" also works as a prefix for
// file names.
juce::String samplePathOf (const juce::String& value, const juce::String& defaultPath)
{
    auto path = value.replaceCharacter ('\\', '/').trim();

    if (const auto dot = path.lastIndexOfChar ('.'); dot >= 0)
        path = path.substring (0, dot);

    return defaultPath + path;
}

// One row of the opcode table. All functions share one signature so that they fit a single pointer
// type, although only "sample" uses defaultPath.
struct Opcode
{
    const char* name;
    void (*store) (SfzRegion&, const juce::String& value, const juce::String& defaultPath);
};

int noteOf (const juce::String& v) { return SfzLoader::noteNumberFromName (v); }

// A plain -1 cannot mark failure here, as it does for notes, because "hikey=-1" is a valid value
// that must be stored.
constexpr int noKey = std::numeric_limits<int>::min();

/** A key-range end: a note, or a negative number (the range then plays from no key, as in
    regions meant for controllers alone); noKey when the value is neither. */
int keyOf (const juce::String& v)
{
    const auto text = v.trim();

    // The limit of -1 keeps "-0" negative; parseInteger alone would give 0, which is a real key. A
    // "-" with nothing behind it is not accepted as a number.
    if (text.startsWithChar ('-') && text.length() > 1 && text.substring (1).containsOnly ("0123456789"))
        return juce::jmin (-1, SfzLoader::parseInteger (text));

    const auto note = noteOf (text);
    return note >= 0 ? note : noKey;
}
int intOf (const juce::String& v) { return SfzLoader::parseInteger (v); }
double numberOf (const juce::String& v) { return SfzLoader::parseNumber (v); }

// The opcodes read; a note opcode stores only a note of 0 or more (sw_last always, and the key
// range ends a negative number too).
const Opcode opcodes[] = {
    { "sample",          [] (SfzRegion& r, const juce::String& v, const juce::String& d) { r.sample = samplePathOf (v, d); } },
    { "key",             [] (SfzRegion& r, const juce::String& v, const juce::String&) { if (const auto n = keyOf (v); n != noKey) { r.lokey = r.hikey = n; if (n >= 0) r.pitch_keycenter = n; } } },
    { "lokey",           [] (SfzRegion& r, const juce::String& v, const juce::String&) { if (const auto n = keyOf (v); n != noKey) r.lokey = n; } },
    { "hikey",           [] (SfzRegion& r, const juce::String& v, const juce::String&) { if (const auto n = keyOf (v); n != noKey) r.hikey = n; } },
    { "pitch_keycenter", [] (SfzRegion& r, const juce::String& v, const juce::String&) { if (const auto n = noteOf (v); n >= 0) r.pitch_keycenter = n; } },
    { "transpose",       [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.transpose = intOf (v); } },
    { "volume",          [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.volume = toFloat (numberOf (v)); } },
    { "pan",             [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.pan = toFloat (numberOf (v)); } },
    { "amp_veltrack",    [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.amp_veltrack = toFloat (numberOf (v)); } },
    { "lovel",           [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.lovel = intOf (v); } },
    { "hivel",           [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.hivel = intOf (v); } },
    { "lorand",          [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.lorand = toFloat (numberOf (v)); } },
    { "hirand",          [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.hirand = toFloat (numberOf (v)); } },
    { "seq_position",    [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.seq_position = intOf (v); } },
    { "seq_length",      [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.seq_length = intOf (v); } },
    { "ampeg_attack",    [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.ampeg_attack = numberOf (v); } },
    { "ampeg_hold",      [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.ampeg_hold = numberOf (v); } },
    { "ampeg_decay",     [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.ampeg_decay = numberOf (v); } },
    { "ampeg_sustain",   [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.ampeg_sustain = numberOf (v); } },
    { "ampeg_release",   [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.ampeg_release = numberOf (v); } },
    { "tune",            [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.tune = intOf (v); } },
    { "sw_last",         [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.sw_last = noteOf (v); } },
    { "group",           [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.group = intOf (v); } },
    { "off_by",          [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.off_by = intOf (v); } },
    { "loop_mode",       [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.loop_mode = v; } },
    { "loop_start",      [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.loop_start = intOf (v); } },
    { "loop_end",        [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.loop_end = intOf (v); } },
    { "cutoff",          [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.cutoff = toFloat (numberOf (v)); } },
    { "trigger",         [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.trigger = v; } },
    { "off_mode",        [] (SfzRegion& r, const juce::String& v, const juce::String&) { r.off_mode = v; } },
};

// Names must match exactly, including letter case; an opcode that is not in the table is ignored
// without any message.
void storeOpcode (const juce::String& name, const juce::String& value, SfzRegion& record, const juce::String& defaultPath)
{
    for (const auto& opcode : opcodes)
    {
        if (name == opcode.name)
        {
            opcode.store (record, value, defaultPath);
            return;
        }
    }
}

bool isOpcodeNameChar (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_';
}

bool isBlank (juce::juce_wchar c) { return juce::CharacterFunctions::isWhitespace (c); }

/** The length of an opcode name and its "=" at text[at], or 0 when none starts there. */
int opcodeStartAt (const juce::String& text, int at)
{
    // The result includes the "=": "lokey=60" at 0 gives 6, so the value starts at at + 6 and the
    // name is one shorter. A blank between name and "=" gives 0.
    const auto length = text.length();
    int end = at;

    while (end < length && isOpcodeNameChar (text[end]))
        ++end;

    return (end > at && end < length && text[end] == '=') ? end - at + 1 : 0;
}

/** Where an unquoted value that starts at text[from] ends: at a header, at a blank that comes
    before the next opcode, at a sample extension glued to the next opcode ("a.wavlokey=1"), or
    at the end of the line. Sample names may so hold blanks ("My Piano C4.wav lokey=60"). */
int unquotedValueEnd (const juce::String& text, int from)
{
    // ".aiff" must stand before ".aif": for "x.aifflokey=1" the shorter one would match too and
    // leave "flokey=1" to be read as an opcode.
    static const char* const extensions[] = { ".aiff", ".flac", ".ogg", ".m4a", ".wav", ".aif", ".mp3" };
    const auto length = text.length();

    for (int i = from; i < length; ++i)
    {
        const auto c = text[i];

        // A header may be glued to the value in front of it, so an unquoted value cannot contain
        // "<"; a quoted one can.
        if (c == '<')
            return i;

        // A run of blanks ends the value only when an opcode, a header or the line end follows. In
        // "My Piano C4.wav lokey=60" the blanks at 2 and 8 belong to the name, as "Piano" and "C4"
        // have no "=" after them, and the one at 15 ends it.
        if (isBlank (c))
        {
            auto next = i;

            while (next < length && isBlank (text[next]))
                ++next;

            if (next == length || text[next] == '<' || opcodeStartAt (text, next) > 0)
                return i;

            // Continues with the first character behind the blanks once the loop has added 1, so
            // the run is not examined again.
            i = next - 1;
        }
        else if (c == '.')
        {
            for (const auto* extension : extensions)
            {
                const auto extensionLength = (int) std::strlen (extension);

                // In "a.wavlokey=1" the dot is at 1 and "lokey=" starts at 5, so 5 is returned and
                // the value is "a.wav". Without an opcode right behind it, the extension is
                // ordinary text and the scan goes on.
                if (text.substring (i, i + extensionLength).equalsIgnoreCase (extension)
                    && opcodeStartAt (text, i + extensionLength) > 0)
                    return i + extensionLength;
            }
        }
    }

    return length;
}

/** One token of a line: a header ("<name>", isHeader) or an opcode (name and value). */
struct Token
{
    bool isHeader = false;
    juce::String name, value;
};

/** Splits a line into headers and opcodes, in order. Blanks and tabs separate them, and a
    header needs none around it; text that is neither ("junk", "=x", an unclosed "<") is skipped. */
template <typename Visitor>
void forEachToken (const juce::String& line, Visitor&& visit)
{
    const auto length = line.length();
    int i = 0;

    // Each branch below moves i forward by at least one character or returns, so the loop ends for
    // any input.
    while (i < length)
    {
        if (isBlank (line[i]))
        {
            ++i;
            continue;
        }

        if (line[i] == '<')
        {
            const auto close = line.indexOfChar (i, '>');

            // With no closing bracket the rest of the line is given up, including opcodes in it;
            // tokens already visited stay valid.
            if (close < 0)
                return;

            visit (Token { true, line.substring (i + 1, close).trim(), {} });
            i = close + 1;
            continue;
        }

        if (const auto nameLength = opcodeStartAt (line, i); nameLength > 0)
        {
            // One less than nameLength leaves the "=" out of the name.
            Token token { false, line.substring (i, i + nameLength - 1), {} };
            auto start = i + nameLength;

            while (start < length && (line[start] == ' ' || line[start] == '\t'))
                ++start;

            // Inside quotes, blanks, "<" and text that looks like an opcode all belong to the
            // value; without a closing quote it runs to the end of the line.
            if (start < length && line[start] == '"')
            {
                const auto close = line.indexOfChar (start + 1, '"');
                token.value = line.substring (start + 1, close < 0 ? length : close).trim();
                i = close < 0 ? length : close + 1;
            }
            else
            {
                const auto end = unquotedValueEnd (line, start);
                token.value = line.substring (start, end).trim();
                i = end;
            }

            visit (token);
            continue;
        }

        // Skips the whole word rather than one character, so that the tail of a junk word such as
        // "-lokey=60" is not taken for an opcode.
        while (i < length && ! isBlank (line[i]) && line[i] != '<')
            ++i;
    }
}

/** The scopes of the line parser. Each header starts its record as a copy of the innermost
    enclosing scope that is open: <global> holds <master>, which holds <group>, which holds
    <region>. A header of another kind (<control>, <curve>, <effect>, ...) starts a block whose
    opcodes reach no region. */
struct Scopes
{
    // Records are copied when a header opens, so an opcode added to a group later does not reach
    // the regions that were opened before it.
    SfzRegion global, master, group, region, elsewhere;
    // Points into this same object, so a Scopes must not be copied or moved: the copy would write
    // into the original. Opcodes ahead of the first header land in global.
    SfzRegion* current = &global;
    bool masterOpen = false, groupOpen = false, regionOpen = false;

    // Closing the flag makes a second call harmless, so parseLines can call this at the end
    // whether or not a region is open.
    void commit (std::vector<SfzRegion>& regions)
    {
        if (regionOpen)
            SfzLoader::commitRegion (region, regions);

        regionOpen = false;
    }

    void header (const juce::String& name, std::vector<SfzRegion>& regions)
    {
        // Must come first, because a new region header overwrites the record that still holds the
        // previous region.
        commit (regions);

        if (name == "region")
        {
            region = groupOpen ? group : (masterOpen ? master : global);
            regionOpen = true;
            current = &region;
        }
        else if (name == "group")
        {
            // Copies from the master or global, not from the group before, so nothing set in one
            // group leaks into the next.
            group = masterOpen ? master : global;
            groupOpen = true;
            current = &group;
        }
        else if (name == "master")
        {
            master = global;
            masterOpen = true;
            // A region directly after a new master would otherwise still copy the group of the
            // previous master.
            groupOpen = false;
            current = &master;
        }
        else if (name == "global")
        {
            // Begins from default values, not from the previous global, and closes the inner
            // scopes so that what follows inherits from the new record.
            global = SfzRegion();
            masterOpen = groupOpen = false;
            current = &global;
        }
        else
        {
            // The open flags are left alone, so a region after such a block still copies the group
            // or master that was open before it.
            elsewhere = SfzRegion();
            current = &elsewhere;
        }
    }
};

// Accepts ASCII digits only, since parseInteger gets the digit's value by subtracting '0'.
bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }
} // namespace

//==============================================================================
bool SfzLoader::readSourceFromDisk (const juce::File& requested, SourceText& found)
{
    auto file = requested;

    // The search starts at the file system's root with the full path, so folders along the way may
    // differ in letter case as well as the file name.
    if (! isRegularFile (file))
        file = CaseInsensitivePath().find (juce::File ("/"), requested.getFullPathName());

    if (! isRegularFile (file))
        return false;

    // Returning the file actually found matters to runFile, which takes both the folder for
    // relative includes and the path for the repeat check from it.
    found = { file, file.loadFileAsString() };
    return true;
}

void SfzLoader::preprocess (const juce::File& file, juce::StringArray& lines, DefineTable& defines)
{
    // Held in a local because Preprocessor keeps only a reference to the reader and calls it
    // throughout runFile.
    const SourceReader reader (readSourceFromDisk);
    Preprocessor { lines, defines, reader }.runFile (file);
}

void SfzLoader::preprocessText (const juce::String& text, const juce::File& folder, juce::StringArray& lines,
                                DefineTable& defines, const SourceReader& reader)
{
    // The text has no path of its own, so it is not entered in the include chain; the files it
    // includes are.
    Preprocessor { lines, defines, reader }.runText (text, folder);
}

bool SfzLoader::longerDefineFirst (const Define& a, const Define& b)
{
    // Strictly greater, as sorting requires: names of equal length count as equivalent, and the
    // stable sort then leaves them in table order.
    return a.first.length() > b.first.length();
}

void SfzLoader::commitRegion (const SfzRegion& region, std::vector<SfzRegion>& regions)
{
    if (region.sample.isNotEmpty())
        regions.push_back (region);
}

//==============================================================================
int SfzLoader::parseInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    bool negative = false;

    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    juce::int64 value = 0;
    // 2147483648, the size of the smallest int, which is one more than the largest int; positive
    // values are therefore cut once more below.
    constexpr juce::int64 limit = (juce::int64) std::numeric_limits<int>::max() + 1;

    // Limiting at every digit keeps value * 10 far inside 64 bits however many digits follow:
    // "99999999999" ends as 2147483647, and with a minus sign as -2147483648.
    while (isDigit (*p))
        value = juce::jmin (limit, value * 10 + (p.getAndAdvance() - '0'));

    value = negative ? -value : juce::jmin (value, limit - 1);
    return (int) value;
}

double SfzLoader::parseNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    const char* const begin = utf8.c_str();
    const char* p = begin;

    const bool negative = (*p == '-');

    if (*p == '-' || *p == '+')
        ++p;

    // The sign is handled here and left out of the converted range, because std::from_chars
    // accepts no "+".
    const char* const digits = p;
    // These counts serve only to decide between too big and too small after a range error.
    // integerDigits starts at the first digit that is not zero, so "007" counts 1.
    int integerDigits = 0, leadingFractionZeros = 0, mantissaDigits = 0;
    bool seenSignificant = false;

    while (*p >= '0' && *p <= '9')
    {
        seenSignificant = seenSignificant || *p != '0';
        integerDigits += seenSignificant ? 1 : 0;
        ++mantissaDigits;
        ++p;
    }

    if (*p == '.')
    {
        ++p;

        while (*p >= '0' && *p <= '9')
        {
            if (! seenSignificant && *p == '0')
                ++leadingFractionZeros;

            seenSignificant = seenSignificant || *p != '0';
            ++mantissaDigits;
            ++p;
        }
    }

    // Without a digit before or after the point, as in ".", "-" or "abc", there is no number.
    if (mantissaDigits == 0)
        return 0.0;

    juce::int64 exponent = 0;

    if (*p == 'e' || *p == 'E')
    {
        const char* e = p + 1;
        const bool negativeExponent = (*e == '-');

        if (*e == '-' || *e == '+')
            ++e;

        // An "e" belongs to the number only if digits follow; otherwise p stays in front of it and
        // "12e" is read as 12.
        if (*e >= '0' && *e <= '9')
        {
            // The cap stops a long exponent from overflowing; it lies far beyond what a double can
            // hold, so a number of ordinary length still ends as a range error.
            while (*e >= '0' && *e <= '9')
                exponent = juce::jmin ((juce::int64) 100000000, exponent * 10 + (*e++ - '0'));

            exponent = negativeExponent ? -exponent : exponent;
            p = e;
        }
    }

    double value = 0.0;
    // Converts exactly the characters accepted above, and independently of the locale, so the
    // decimal sign is a point on every system.
    const auto result = std::from_chars (digits, p, value, std::chars_format::general);

    if (result.ec == std::errc::result_out_of_range)
    {
        // Too big or too small for a double: which one follows from the decimal exponent.
        const auto magnitude = exponent + (integerDigits > 0 ? integerDigits : -leadingFractionZeros);
        value = magnitude > 0 ? DBL_MAX : 0.0;
    }
    else if (result.ec != std::errc())
    {
        value = 0.0;
    }

    return negative ? -value : value;
}

int SfzLoader::noteNumberFromName (const juce::String& input)
{
    const auto text = input.trim().toLowerCase();

    if (text.isEmpty())
        return -1;

    // Plain numbers are returned without a limit, so "200" gives 200; callers that need a MIDI
    // note limit it themselves, as makeSound and notesOf do.
    if (text.containsOnly ("0123456789"))
        return parseInteger (text);

    int split = -1;

    for (int i = 0; i < text.length(); ++i)
    {
        // The minus sign counts as the start of the octave, so that "c#-1" is split into "c#" and
        // "-1".
        if (isDigit (text[i]) || text[i] == '-')
        {
            split = i;
            break;
        }
    }

    // Rejects text without an octave, such as "c", and text that starts with a digit or minus sign
    // but is not a plain number, such as "-5".
    if (split <= 0)
        return -1;

    static const std::pair<const char*, int> names[] = {
        { "c", 0 },  { "c#", 1 }, { "db", 1 },  { "d", 2 },  { "d#", 3 },  { "eb", 3 },
        { "e", 4 },  { "f", 5 },  { "f#", 6 },  { "gb", 6 }, { "g", 7 },   { "g#", 8 },
        { "ab", 8 }, { "a", 9 },  { "a#", 10 }, { "bb", 10 }, { "b", 11 },
    };

    const auto name = text.substring (0, split);
    int value = -1;

    // The part in front of the octave has to match a name in full, so "h4" or "c 4" leaves value
    // at -1.
    for (const auto& [noteName, noteValue] : names)
        if (name == noteName)
            value = noteValue;

    if (value < 0)
        return -1;

    // 64 bits are needed because a saturated octave times 12 would overflow an int.
    const auto octave = (juce::int64) parseInteger (text.substring (split));
    // The added 12 puts "c-1" at note 0: "c4" is 0 + 48 + 12 = 60 and "a4" is 69, while "g#9"
    // comes to 128 and is cut to 127.
    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) 127, value + 12 * octave + 12);
}

juce::String SfzLoader::opcodeValue (const juce::String& line, const juce::String& key)
{
    if (key.isEmpty())
        return {};

    // key is searched as plain text at any position, so the caller includes the "=" and has to
    // expect "key=" to match inside "lokey=1" as well.
    const auto found = line.indexOf (key);

    if (found < 0)
        return {};

    auto start = found + key.length();
    const auto end = line.length();

    while (start < end && (line[start] == ' ' || line[start] == '\t'))
        ++start;

    if (start >= end)
        return {};

    if (line[start] == '"')
    {
        const auto close = line.indexOfChar (start + 1, '"');
        return line.substring (start + 1, close < 0 ? end : close).trim();
    }

    auto stop = start;

    // Unlike unquotedValueEnd, this stops at the first blank or tab, so a name with blanks is
    // returned in full only when quoted.
    while (stop < end && line[stop] != ' ' && line[stop] != '\t')
        ++stop;

    return line.substring (start, stop).trim();
}

//==============================================================================
SfzParseResult SfzLoader::parseLines (const juce::StringArray& lines, const juce::File& sfzFolder)
{
    SfzParseResult result;
    result.sampleFolder = sfzFolder;

    // Kept outside the loop, as are the scopes, because both carry over from line to line and
    // across included files.
    juce::String defaultPath;
    Scopes scopes;

    for (const auto& line : lines)
    {
        if (line.startsWith (folderMarker))
        {
            const auto folder = line.substring (folderMarker.length()).trim();

            // A marker without an absolute path leaves the previous sample folder in force.
            if (juce::File::isAbsolutePath (folder))
                result.sampleFolder = juce::File (folder);

            continue;
        }

        forEachToken (line, [&] (const Token& token)
        {
            if (token.isHeader)
            {
                // A new control block starts without a default path, so one set earlier applies
                // only up to here.
                if (token.name == "control")
                    defaultPath = {};

                scopes.header (token.name, result.regions);
            }
            else if (token.name == "default_path")
            {
                // Caught before the opcode table and under any header, since it changes how later
                // samples are read and is not part of a region.
                defaultPath = token.value.replaceCharacter ('\\', '/').trim();
            }
            else
            {
                // The default path is applied at the moment a sample is stored, so changing it
                // later leaves samples already stored in a group or region as they are.
                storeOpcode (token.name, token.value, *scopes.current, defaultPath);
            }
        });
    }

    // The last region has no header behind it to commit it and would be lost without this call.
    scopes.commit (result.regions);
    return result;
}

juce::BigInteger SfzLoader::notesOf (int lokey, int hikey)
{
    // Key ranges come straight from the file: they are limited to MIDI notes before any bit is
    // set, so hikey=2000000000 costs nothing.
    juce::BigInteger notes;
    const auto low = juce::jmax (0, lokey);
    const auto high = juce::jmin (127, hikey);

    // After limiting, an empty range shows as low above high: -1 to -1 becomes 0 to -1 and sets
    // nothing, while 60 to 72 sets 13 notes.
    if (low <= high)
        notes.setRange (low, high - low + 1, true);

    return notes;
}

std::map<juce::String, SfzSoundGroup> SfzLoader::groupRegions (const std::vector<SfzRegion>& regions)
{
    std::map<juce::String, SfzSoundGroup> groups;

    for (const auto& region : regions)
    {
        // Finds the group for the key or creates it in one lookup; created tells which of the two
        // happened.
        auto [it, created] = groups.try_emplace (region.groupingKey());

        // The first region of a key stands for the whole group; later ones contribute just their
        // notes and the count.
        if (created)
            it->second.region = region;

        // A union, so overlapping ranges do no harm: 60 to 62 and 62 to 64 give 60 to 64.
        it->second.notes |= notesOf (region.lokey, region.hikey);
        ++it->second.regionCount;
    }

    return groups;
}

juce::String SfzLoader::megabytesText (juce::int64 bytes)
{
    // Works in whole tenths, with half a megabyte added to round to the nearest: 12900000 bytes
    // give 129524288 / 1048576 = 123, shown as "12.3". Negative counts are shown as "0.0".
    const auto tenths = (juce::jmax ((juce::int64) 0, bytes) * 10 + 524288) / 1048576;
    return juce::String (tenths / 10) + "." + juce::String (tenths % 10);
}
} // namespace ktr
