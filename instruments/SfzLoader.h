#pragma once

#include "instruments/KTRSound.h"
#include "instruments/SfzRegion.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace ktr
{
/** What SfzLoader::load returns: the new sounds, in the order a synthesiser should list them,
    and one status message for the page. */
struct SfzLoadResult
{
    juce::ReferenceCountedArray<KTRSound> sounds;
    juce::String message;
};

/** The regions of an instrument's lines, and the sample folder named by the last folder marker
    (always the main file's folder after a whole file). */
struct SfzParseResult
{
    std::vector<SfzRegion> regions;
    juce::File sampleFolder;
};

/** Turns one SFZ instrument file (with "#define" and "#include") into KTRSound objects.

    Threads: no state of its own; every call stands alone and may run on several loader threads
    at once (the sample cache is the only shared thing it touches). Never on the audio thread:
    installing the sounds into a synthesiser is the caller's job, under the caller's lock.
*/
class SfzLoader
{
public:
    using DefineTable = std::map<juce::String, juce::String>;
    using Define = std::pair<juce::String, juce::String>;

    /** A line that define substitution would grow beyond this many bytes of UTF-8 (and beyond
        its own length) is dropped: nested defines can otherwise double a line at every step. */
    static constexpr int maxSubstitutedLineLength = 16384;

    /** Loads the instrument: samples are looked up under the SFZ file's folder, then under
        fallbackRoot (when not File()), and decoded once per process through the sample cache.
        The message reports success only when every region's sample loaded; otherwise it says
        how many regions loaded and which samples were missing or unreadable. */
    static SfzLoadResult load (const juce::File& sfzFile, const juce::File& fallbackRoot,
                               juce::AudioFormatManager& formats);

    /** A file read for preprocessing: the file found (which may differ from the one asked for
        in letter case) and its text. */
    struct SourceText
    {
        juce::File file;
        juce::String text;
    };

    /** Reads the file asked for; false when there is none. */
    using SourceReader = std::function<bool (const juce::File& requested, SourceText& found)>;

    /** The reader for files on disk: regular files only (a folder, device or pipe is no SFZ
        text), matched without letter case when the exact path does not exist. */
    static bool readSourceFromDisk (const juce::File& requested, SourceText& found);

    /** Files open at once along an include chain; an include beyond it is left out, as is one
        of a file already being included (which would include itself for ever). */
    static constexpr int maxIncludeDepth = 64;

    /** Appends the preprocessed lines of file (comments taken out, defines substituted, includes
        expanded, each file's lines preceded by its folder marker) and updates the define table. A file that is
        missing, not a regular file, already being included (directly or not) or too deep in the
        include chain adds no lines; the including file's folder marker still follows. */
    static void preprocess (const juce::File& file, juce::StringArray& lines, DefineTable& defines);

    /** The same for SFZ text already in memory, as if read from a file in folder; included
        files come from reader. */
    static void preprocessText (const juce::String& text, const juce::File& folder, juce::StringArray& lines,
                                DefineTable& defines, const SourceReader& reader = readSourceFromDisk);

    /** Parses preprocessed lines into regions; sfzFolder is the sample folder before any marker.
        A line is a stream of headers and opcodes: blanks or tabs between them, none needed
        around a header; an unquoted value runs to the next opcode, header or line end, so sample
        names may hold blanks; a later opcode replaces an earlier one. */
    static SfzParseResult parseLines (const juce::StringArray& lines, const juce::File& sfzFolder);

    /** Merges regions into sound groups by grouping key, in key order (code points). */
    static std::map<juce::String, SfzSoundGroup> groupRegions (const std::vector<SfzRegion>& regions);

    /** The MIDI note of a number ("60", unclamped) or a note name ("c#4" = 61, clamped to
        0..127); -1 when it is neither. */
    static int noteNumberFromName (const juce::String& text);

    /** The value after the first occurrence of key in line (quoted values run to the next
        quote), empty when there is none. */
    static juce::String opcodeValue (const juce::String& line, const juce::String& key);

    /** Longer define names are substituted first. */
    static bool longerDefineFirst (const Define& a, const Define& b);

    /** Appends region to regions when its sample is not empty (regions without one cannot sound). */
    static void commitRegion (const SfzRegion& region, std::vector<SfzRegion>& regions);

    /** The leading decimal integer of text (optional sign), saturated to int32; 0 without digits. */
    static int parseInteger (const juce::String& text);

    /** The leading decimal number of text (sign, digits, point, exponent), saturated to the
        double range (a value too small to represent gives 0); 0 without a number. */
    static double parseNumber (const juce::String& text);

    /** bytes / 1,048,576 with exactly one decimal place ("12.3", "0.0"), locale-free. */
    static juce::String megabytesText (juce::int64 bytes);

    /** The notes a region with this key range plays: lokey..hikey limited to MIDI notes 0..127;
        none when hikey is below lokey or below 0. */
    static juce::BigInteger notesOf (int lokey, int hikey);

    /** The sound of one group over its decoded data, sampleRate being the file's: the root note
        is pitch_keycenter (60 when not given) less transpose, and tune scales the source rate.
        The pitch opcodes are used within musical ranges (pitch_keycenter 0..127, transpose
        +-127 semitones, tune +-9600 cents) so that every voice plays a finite pitch ratio. */
    static KTRSound::Ptr makeSound (const SfzSoundGroup& group, double sampleRate, std::shared_ptr<const KTRSampleData> data);

    static constexpr int maxTuneCents = 9600, maxTransposeSemitones = 127;
};
} // namespace ktr
