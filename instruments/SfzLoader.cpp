// SfzLoader, second half: finding, decoding and wrapping the samples, and the status message.
#include "instruments/SfzLoader.h"

#include "instruments/CaseInsensitivePath.h"
#include "instruments/KTRSampleData.h"

#include <cmath>
#include <set>

namespace ktr
{
namespace
{
// Loads an instrument: the text side turns the file into regions and then groups, and each group
// that finds a readable sample becomes one sound in the result. For each group, load asks
// SampleFinder for a file, opens a reader on it, takes the decoded data from the shared cache and
// hands both to makeSound. A group that fails at any of these steps is skipped and its name kept,
// so one bad sample does not stop the rest. The names and counts gathered on the way decide which
// of the closing status messages is returned.
const char* const knownExtensions[] = { "ogg", "wav", "flac", "m4a", "aif", "aiff", "mp3" };

struct SampleLookup
{
    juce::File file;                 // File() when nothing was found
    juce::String missingInFolder;    // descriptions of what was looked for
    juce::String missingInFallback;
};

/** Sample lookup for one load: exact names first (sample folder, then fallback root, for each
    extension in turn); only when none exists, the same order again matching names without case. */
class SampleFinder
{
public:
    SampleFinder (const juce::File& folder, const juce::File& fallback) : sampleFolder (folder), fallbackRoot (fallback) {}

    // Returns either an existing file with both descriptions empty, or File() with both
    // descriptions filled; load tells the two cases apart by comparing file with File().
    SampleLookup find (const juce::String& sample)
    {
        auto name = sample;
        juce::StringArray extensions;

        // An ending counts as an extension only when it is in the known list: "kick.wav" becomes
        // "kick" plus "wav", while "Piano.C4" keeps its full name, since "C4" is part of it.
        if (const auto dot = name.lastIndexOfChar ('.'); dot >= 0)
        {
            const auto extension = name.substring (dot + 1);

            for (const auto* known : knownExtensions)
            {
                if (extension.equalsIgnoreCase (known))
                {
                    // The extension as written goes first and keeps its letter case, so that it is
                    // tried ahead of the others in the exact pass.
                    extensions.add (extension);
                    name = name.substring (0, dot);
                    break;
                }
            }
        }

        // The comparison ignores case so that a written extension is not tried twice: "kick.WAV"
        // gives WAV, ogg, flac, m4a, aif, aiff, mp3.
        for (const auto* known : knownExtensions)
            if (! extensions.contains (known, true))
                extensions.add (known);

        SampleLookup result;

        // Both passes run for one candidate before the next is tried, so a match without case for
        // the name as written wins over an exact match for the shortened name.
        for (const auto& candidate : candidateNames (name))
        {
            // Extensions are the outer loop and folders the inner one, so "a.ogg" under the
            // fallback root is preferred to "a.wav" in the sample folder when neither extension
            // was written.
            for (const auto& extension : extensions)
                for (const auto& folder : folders())
                    if (const auto file = folder.getChildFile (candidate + "." + extension); isRegularFile (file))
                        return { file, {}, {} };

            for (const auto& extension : extensions)
                for (const auto& folder : folders())
                    if (const auto file = caseInsensitive.find (folder, candidate + "." + extension); isRegularFile (file))
                        return { file, {}, {} };
        }

        // Lists the extensions in the order they were tried, for example
        // "/kit/kick.[ogg|wav|flac|m4a|aif|aiff|mp3]".
        const auto tried = ".[" + extensions.joinIntoString ("|") + "]";
        result.missingInFolder = sampleFolder.getChildFile (name).getFullPathName() + tried;
        result.missingInFallback = (fallbackRoot != juce::File() ? fallbackRoot.getChildFile (name).getFullPathName() : name) + tried;
        return result;
    }

private:
    /** The name as written, then (when it leads into a "samples/" folder from elsewhere, such as
        "../samples/x") the name from that folder on, which instrument packs laid out with their
        samples under the fallback root are found by. */
    static juce::StringArray candidateNames (const juce::String& name)
    {
        juce::StringArray names (name);

        // An index of 0 would only repeat the name already in the list. For "../samples/x" the
        // index is 3 and the second candidate is "samples/x".
        if (const auto samples = name.indexOf ("samples/"); samples > 0)
            names.add (name.substring (samples));

        return names;
    }

    juce::Array<juce::File> folders() const
    {
        juce::Array<juce::File> result { sampleFolder };

        // An empty fallback would resolve names from the file system's root.
        if (fallbackRoot != juce::File())
            result.add (fallbackRoot);

        return result;
    }

    juce::File sampleFolder, fallbackRoot;
    CaseInsensitivePath caseInsensitive;
};

/** "\nEm falta (n): a, b" and "\nIlegíveis (n): c" for the samples that did not load, empty
    when all did; long lists are cut after the first few names. */
juce::String sampleProblems (const juce::StringArray& missing, const juce::StringArray& unreadable)
{
    constexpr int namesShown = 8;

    // The count in brackets is that of the full list, not of the names shown: ten missing samples
    // give "(10)", eight names and an ellipsis.
    const auto list = [] (const char* title, const juce::StringArray& names) -> juce::String
    {
        if (names.isEmpty())
            return {};

        juce::StringArray shown;

        for (int i = 0; i < juce::jmin (namesShown, names.size()); ++i)
            shown.add (names[i]);

        if (names.size() > namesShown)
            shown.add (juce::String::fromUTF8 ("…"));

        return "\n" + juce::String::fromUTF8 (title) + " (" + juce::String (names.size()) + "): " + shown.joinIntoString (", ");
    };

    return list ("Em falta", missing) + list ("Ilegíveis", unreadable);
}

// Used by load before anything is decoded; the finite test turns away NaN and infinity, the
// comparison zero and negative rates.
bool hasUsableRate (const juce::AudioFormatReader& reader)
{
    return std::isfinite (reader.sampleRate) && reader.sampleRate > 0.0;
}
} // namespace

// With a file rate of 44100, pitch_keycenter 60, transpose 12 and tune 100, the source rate
// becomes 44100 * 2^(100/1200), about 46722, and the root 48. The region passed on is the group's
// representative, but the notes are those of the whole group.
KTRSound::Ptr SfzLoader::makeSound (const SfzSoundGroup& group, double sampleRate, std::shared_ptr<const KTRSampleData> data)
{
    const auto& region = group.region;
    auto root = region.pitch_keycenter == -1 ? 60 : juce::jlimit (0, 127, region.pitch_keycenter);
    auto sourceRate = sampleRate;

    if (region.tune != 0)
        sourceRate *= std::pow (2.0, juce::jlimit (-maxTuneCents, maxTuneCents, region.tune) / 1200.0);

    // The root is not limited again after the subtraction, so it may lie outside the MIDI range,
    // from -127 to 254.
    root -= juce::jlimit (-maxTransposeSemitones, maxTransposeSemitones, region.transpose);
    return new KTRSound (sourceRate, group.notes, root, region, region.loop_mode, std::move (data));
}

SfzLoadResult SfzLoader::load (const juce::File& sfzFile, const juce::File& fallbackRoot,
                               juce::AudioFormatManager& formats)
{
    SfzLoadResult result;

    if (! sfzFile.existsAsFile())
    {
        result.message = juce::String::fromUTF8 ("❌ Erro: Ficheiro não existe!");
        return result;
    }

    juce::StringArray lines;
    DefineTable defines;
    // The order matters: parseLines expects lines with comments, defines and includes already
    // resolved, and groupRegions needs the complete region list.
    preprocess (sfzFile, lines, defines);

    const auto parsed = parseLines (lines, sfzFile.getParentDirectory());
    const auto groups = groupRegions (parsed.regions);

    SampleFinder finder (parsed.sampleFolder, fallbackRoot);
    // Several sounds may share one decoded sample; the set of addresses makes its bytes and its
    // file count once in the message.
    std::set<const KTRSampleData*> distinctData;
    juce::int64 distinctBytes = 0;
    SampleLookup lastMissing;
    juce::StringArray missing, unreadable;
    int loadedRegions = 0;

    for (const auto& [key, group] : groups)
    {
        const auto& region = group.region;
        const auto lookup = finder.find (region.sample);

        if (lookup.file == juce::File())
        {
            // Only the last failed lookup is kept, as the example path in the message for a load
            // that gave no sound; the sample names themselves all go to missing.
            lastMissing = lookup;
            missing.addIfNotAlreadyThere (region.sample);
            continue;
        }

        // The reader must live to the end of this pass, because its sample rate is read again
        // after the data has been fetched.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (lookup.file));

        // A reader with no usable rate would give the voice an infinite or NaN pitch ratio.
        auto data = reader != nullptr && hasUsableRate (*reader)
                        ? SampleDataCache::getInstance().getOrLoad (lookup.file.getFullPathName(), *reader)
                        : nullptr;

        if (data == nullptr)
        {
            unreadable.addIfNotAlreadyThere (lookup.file.getFileName());
            continue;
        }

        // Has to come before makeSound, since data is moved into the sound there and is null
        // afterwards.
        if (distinctData.insert (data.get()).second)
            distinctBytes += data->getSizeInBytes();

        result.sounds.add (makeSound (group, reader->sampleRate, std::move (data)));
        // Adds the regions merged into this group, not 1, so that the total can be compared with
        // the number of parsed regions.
        loadedRegions += group.regionCount;
    }

    const auto totalRegions = (int) parsed.regions.size();
    const auto problems = sampleProblems (missing, unreadable);

    // Tested before the empty sound list, which is also empty in this case, so that a file without
    // regions gets its own message rather than "0 de 0".
    if (totalRegions == 0)
    {
        result.message = juce::String::fromUTF8 ("❌ FALHA GERAL! O SFZ não tem nenhuma região com sample.");
        return result;
    }

    // Regions exist but none gave a sound. The paths searched are shown only if some lookup
    // failed; when every file was found but unreadable, lastMissing is still empty.
    if (result.sounds.isEmpty())
    {
        result.message = (lastMissing.missingInFolder.isNotEmpty()
                              ? juce::String::fromUTF8 ("❌ FALHA GERAL! Ficheiro procurado:\n") + lastMissing.missingInFolder
                                    + "\nou\n" + lastMissing.missingInFallback + "\n"
                              : juce::String::fromUTF8 ("❌ FALHA GERAL! "))
                         + juce::String::fromUTF8 ("0 de ") + juce::String (totalRegions)
                         + juce::String::fromUTF8 (" regiões carregadas.") + problems;
        return result;
    }

    const auto figures = juce::String (result.sounds.size()) + juce::String::fromUTF8 (" regiões, ")
                         + juce::String ((int) distinctData.size()) + " ficheiros, " + megabytesText (distinctBytes)
                         + " MB de samples" + " (total vivo: " + megabytesText (liveSampleBytes.load()) + " MB)";

    // Each skipped group adds a name to one of the two lists, so an empty text here means that
    // every group gave a sound.
    if (problems.isEmpty())
    {
        result.message = juce::String::fromUTF8 ("✅ SUCESSO: ") + figures;
        return result;
    }

    result.message = juce::String::fromUTF8 ("⚠️ PARCIAL: ") + juce::String (loadedRegions) + " de "
                     + juce::String (totalRegions) + juce::String::fromUTF8 (" regiões carregadas; ") + figures + problems;
    return result;
}
} // namespace ktr
