#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace ktr
{
/** Reversed copies of audio files, so that a file can be played backwards by reading a copy
    forwards. A copy is a 32-bit float WAV (decoded overs above full scale are kept) at the
    source's rate, with its first two channels (players keep two), the source's frames in
    reverse order, named after a hash of the source's path, size and
    modification time: it is reused across pads, clips and runs until the source changes. Old
    copies are never removed.

    The copies live in "KTR_RevCache" inside the user's cache folder ($XDG_CACHE_HOME when it
    is an absolute path, else ~/.cache), a folder only its owner can enter (0700), so no other
    local user can plant or read a copy. A copy is written under a name unique to the writer and
    renamed into place, so the cache name only ever holds a complete file, and two workers
    reversing the same source at once each end with one complete copy.

    Stateless, no locks; runs on worker threads. Failures return false or an empty File and
    write no message: callers keep playing forwards. */

/** The cache folder, created (0700) when missing and made private when its owner is us;
    an empty File when it cannot be made safe (not a folder, or owned by someone else). */
juce::File reverseCacheFolder();

/** "rev_" + the key's 64-bit JUCE string hash in lower-case hexadecimal + ".wav". */
juce::String reverseCacheNameForKey (const juce::String& key);

/** The cache file for a source: the key is full path + "|" + size in bytes + "|" + last
    modification in ms since 1970 (0 when unreadable). Creates the folder; the file itself may
    not exist yet. An empty File when the folder is unusable. */
juce::File reverseCacheFileFor (const juce::File& source);

/** Writes the first numFrames frames of the source reversed into dest (a temporary file in
    dest's folder, then an atomic rename). numFrames is limited to what the source's file size
    can hold. Returns true when dest now exists complete. */
bool writeReversedWav (juce::AudioFormatManager& formats, const juce::File& source,
                       const juce::File& dest, juce::int64 numFrames);

/** The reversed copy of the source, made when missing (a cache file of 44 bytes or less, or
    one that is not 32-bit float, counts as missing); an empty File when making it failed. */
juce::File getOrCreateReversedFile (juce::AudioFormatManager& formats, const juce::File& source,
                                    juce::int64 numFrames);
} // namespace ktr
