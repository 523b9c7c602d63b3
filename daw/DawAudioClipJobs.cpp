/*
 * Puts audio files on a track as clips and gives clips reversed playback, with the slow file work
 * done in pool jobs. Adding installs a placeholder that is not ready, then a job decodes the file
 * and swaps the finished clip in under the same id. Reversing sets a flag and, where a reversed
 * reader is lacking, queues a job to make one. Jobs find the track again by slot and compare its
 * version before they install a result.
 */
#include "daw/DawAudioClipJobs.h"

#include "daw/DawEngine.h"
#include "instruments/ReversedAudioCache.h"

namespace ktr
{
namespace
{
// The messages hold accents and emoji, so they must be read explicitly as UTF-8.
juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

constexpr int installDelayMs = 80;
} // namespace

juce::String clipFileName (const juce::String& fullPath)
{
    // Linux paths separate with slashes; a path from the page may still carry backslashes.
    const auto slash = std::max (fullPath.lastIndexOfChar ('/'), fullPath.lastIndexOfChar ('\\'));
    return fullPath.substring (slash + 1);
}

int DawAudioClipJobs::addAudioClipFromFile (int slot, const juce::String& path, double startBeat)
{
    auto* track = engine.getTracks().get (slot);

    if (track == nullptr || ! track->active.load())
    {
        engine.setLastLoadLog (text ("❌ ERRO: slot inválido ou faixa inativa (") + juce::String (slot) + ").");
        return -1;
    }

    if (track->type.load() != 1)
    {
        engine.setLastLoadLog (text ("❌ ERRO: o slot ") + juce::String (slot) + text (" não é uma faixa de Áudio."));
        return -1;
    }

    const auto file = engine.findFileToRead (path);

    if (path.isEmpty() || ! file.existsAsFile())
    {
        engine.setLastLoadLog (text ("❌ ERRO: Áudio não encontrado: ") + path);
        return -1;
    }

    auto placeholder = std::make_unique<DawAudioClip>();
    placeholder->start = std::max (0.0, startBeat);
    placeholder->ready.store (false);
    placeholder->path = file.getFullPathName();

    // addAudioClip fills this in, and the job carries it so that a later change of the track's
    // version makes the result void.
    int version = 0;
    const auto id = track->addAudioClip (std::move (placeholder), version);
    engine.bumpRevision();
    engine.setLastLoadLog (text ("⏳ Carregando áudio em background: ") + file.getFileName());

    const auto fullPath = file.getFullPathName();
    pool.addJob ([this, slot, id, fullPath, version] { decodeAudioClipJob (slot, id, fullPath, version); });
    return id;
}

// Checks the version before decoding to spare the work, and again through replaceAudioClip, as the
// track may change while the file is read. On failure the placeholder goes too, unless the version
// has moved on.
void DawAudioClipJobs::decodeAudioClipJob (int slot, int clipId, const juce::String& fullPath, int version)
{
    auto& track = engine.getTracks()[slot];

    if (track.version.load() != version)
        return;

    const auto name = clipFileName (fullPath);
    auto clip = std::make_unique<DawAudioClip>();

    if (! clip->loadFromFile (engine.getFormatManager(), engine.getDiskThread(), fullPath))
    {
        clip = nullptr;

        if (track.removeAudioClipIfVersion (clipId, version))
            engine.bumpRevision();

        engine.setLastLoadLog (text ("❌ ERRO: falha ao decodificar: ") + name);
        return;
    }

    juce::Thread::sleep (installDelayMs);
    // The release store pairs with the acquire load in render, so a thread that sees ready as true
    // also sees the loaded fields.
    clip->ready.store (true, std::memory_order_release);

    if (! track.replaceAudioClip (clipId, std::move (clip), version))
    {
        engine.setLastLoadLog (text ("⏭️ Clip de áudio descartado (faixa mudou): ") + name);
        return;
    }

    engine.bumpRevision();
    engine.setLastLoadLog (text ("✅ Clip de áudio pronto: ") + name);

    // A reverse requested on the placeholder queued no job, because there was no reader yet. If
    // the installed clip carries the flag, asking again now starts the preparation.
    bool reversed = false;
    track.editAudioClip (clipId, [&] (DawAudioClip& c) { reversed = c.reversed; });

    if (reversed)
        setClipReverse (slot, clipId, true);
}

bool DawAudioClipJobs::setClipReverse (int slot, int clipId, bool reversed)
{
    auto* track = engine.getTracks().get (slot);

    if (track == nullptr)
        return false;

    bool schedule = false;
    juce::String path;
    juce::int64 length = 0;

    const auto found = track->editAudioClip (clipId, [&] (DawAudioClip& clip)
    {
        clip.reversed = reversed;

        // reversePending stops a second request from queuing the same work twice. Switching
        // reverse off leaves the reversed reader in place, so switching it on again needs no job.
        if (reversed && clip.reversedReader == nullptr && clip.reader != nullptr && ! clip.reversePending)
        {
            clip.reversePending = true;
            schedule = true;
            path = clip.path;
            length = clip.length;
        }
    });

    if (! found)
        return false;

    if (schedule)
        scheduleClipReversePrep (slot, clipId, path, length);

    engine.bumpRevision();
    return true;
}

void DawAudioClipJobs::scheduleClipReversePrep (int slot, int clipId, const juce::String& fullPath, juce::int64 length)
{
    const auto version = engine.getTracks()[slot].version.load();
    pool.addJob ([this, slot, clipId, fullPath, length, version]
                 { prepareReversedClipJob (slot, clipId, fullPath, length, version); });
}

void DawAudioClipJobs::prepareReversedClipJob (int slot, int clipId, const juce::String& fullPath, juce::int64 length,
                                               int version)
{
    auto& track = engine.getTracks()[slot];

    // If the flag stayed set, setClipReverse would take the job as still running and queue no
    // other for this clip.
    if (track.version.load() != version)
    {
        track.clearReversePending (clipId);
        return;
    }

    const auto file = getOrCreateReversedFile (engine.getFormatManager(), juce::File (fullPath), length);
    std::unique_ptr<ReadAheadReader> reversedReader;

    if (file != juce::File())
    {
        // The reader is made outside the clips mutex; it shares the clip's reversed hint.
        std::shared_ptr<DawAudioClip::Hint> hint;
        // resetHints comes first because openReversedReader primes from the hint's start. If the
        // clip is gone, hint stays null and the job ends in the failure branch below.
        track.editAudioClip (clipId, [&] (DawAudioClip& clip)
        {
            clip.resetHints();
            hint = clip.reversedHint;
        });

        if (hint != nullptr)
            reversedReader = DawAudioClip::openReversedReader (engine.getFormatManager(), engine.getDiskThread(), file, hint);
    }

    if (reversedReader == nullptr)
    {
        track.clearReversePending (clipId);
        engine.setLastLoadLog (text ("❌ INVERTER: falha ao preparar a cópia invertida."));
        return;
    }

    std::unique_ptr<ReadAheadReader> replaced;
    bool installed = false;

    if (track.version.load() == version)
    {
        track.editAudioClip (clipId, [&] (DawAudioClip& clip)
        {
            clip.reversePending = false;

            // The clip may have changed since the job was queued, and a reader made from another
            // file would not match its length and region.
            if (clip.path == fullPath)
            {
                replaced = std::move (clip.reversedReader);
                clip.reversedReader = std::move (reversedReader);
                // Replacing one reversed reader with another is no change of direction, so render
                // would not restart its interpolators by itself.
                clip.continuous = false;
                installed = true;
            }
        });
    }

    replaced = nullptr;
    reversedReader = nullptr;

    engine.setLastLoadLog (installed ? text ("🔁 Clip invertido pronto.")
                                     : text ("⏭️ INVERTER: clip mudou durante a preparação — descartado."));
}
} // namespace ktr
