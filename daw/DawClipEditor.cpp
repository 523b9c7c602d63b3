/*
 * Carries out clip edits addressed by slot and clip id: creating, moving, resizing, stretching,
 * trimming, splitting and setting how a clip sounds. Each method looks the track up, clamps the
 * values and applies them in a callback that the track runs on the matching clip; a missing track
 * or clip yields false or -1, or no action when clearing. Splitting is the long path, as it copies
 * the clip's state, opens the file again outside the callback and then commits both halves
 * together.
 */
#include "daw/DawClipEditor.h"

#include "daw/DawEngine.h"
#include "daw/json/DawClipJson.h"

namespace ktr
{
namespace
{
juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

/** The MIDI clip first, then the audio clip with the id. */
template <typename MidiEdit, typename AudioEdit>
bool editMidiThenAudio (DawTrack& track, int id, MidiEdit&& midi, AudioEdit&& audio)
{
    return track.editMidiClip (id, midi) || track.editAudioClip (id, audio);
}

// The arguments stay in the order MIDI, audio although the audio clip is tried first. The second
// kind is tried only if the first has no clip with the id.
template <typename MidiEdit, typename AudioEdit>
bool editAudioThenMidi (DawTrack& track, int id, MidiEdit&& midi, AudioEdit&& audio)
{
    return track.editAudioClip (id, audio) || track.editMidiClip (id, midi);
}
} // namespace

int DawClipEditor::addMidiClip (int slot, const juce::String& clipJson)
{
    auto* track = engine.getTracks().get (slot);
    if (track == nullptr || ! track->active.load())
        return -1;

    const auto parsed = juce::JSON::parse (clipJson);
    if (! parsed.isObject() && ! parsed.isArray())
        return -1;

    // A missing key or a non-finite number takes the fallback. JSON that is an array has no keys,
    // so it yields an empty clip at beat 0 that is four beats long.
    const auto number = [&] (const char* key, double fallback)
    {
        const auto v = parsed.isObject() && parsed.hasProperty (key) ? (double) parsed[key] : fallback;
        return std::isfinite (v) ? v : fallback;
    };

    DawMidiClip clip;
    clip.start = std::max (number ("start", 0.0), 0.0);
    clip.length = std::max (number ("length", 4.0), DawMidiClip::minLength);
    if (parsed.isObject())
        clip.notes = readDawNotes (parsed["notes"]);

    const auto id = track->addMidiClip (std::move (clip));
    engine.bumpRevision();
    return id;
}

// The notes are parsed before the edit and swapped in, so the callback stays short and the old
// notes are freed when this method returns, not inside it.
bool DawClipEditor::updateClipNotes (int slot, int clipId, const juce::String& notesJson)
{
    auto* track = engine.getTracks().get (slot);
    const auto parsed = juce::JSON::parse (notesJson);

    if (track == nullptr || ! parsed.isArray())
        return false;

    auto notes = readDawNotes (parsed);
    return track->editMidiClip (clipId, [&] (DawMidiClip& c) { std::swap (c.notes, notes); });
}

bool DawClipEditor::removeClip (int slot, int clipId)
{
    auto* track = engine.getTracks().get (slot);
    if (track == nullptr || ! track->removeClip (clipId))
        return false;

    engine.bumpRevision();
    return true;
}

// The revision is left as it is here, as in the note, trim, gain, fade, pan and mute edits; the
// other edits bump it when they succeed.
bool DawClipEditor::moveClip (int slot, int clipId, double startBeats)
{
    auto* track = engine.getTracks().get (slot);
    const auto start = std::max (startBeats, 0.0);
    return track != nullptr
        && editMidiThenAudio (*track, clipId, [&] (DawMidiClip& c) { c.start = start; }, [&] (DawAudioClip& c) { c.start = start; });
}

void DawClipEditor::clearTrackClips (int slot)
{
    if (auto* track = engine.getTracks().get (slot))
    {
        track->clearClips();
        engine.bumpRevision();
    }
}

// Changes the clip's bounds and leaves the notes' times as they are, unlike stretchMidiClip.
bool DawClipEditor::resizeMidiClip (int slot, int clipId, double startBeats, double lengthBeats)
{
    auto* track = engine.getTracks().get (slot);
    if (track == nullptr
        || ! track->editMidiClip (clipId, [&] (DawMidiClip& c)
                                  {
                                      c.length = std::max (lengthBeats, DawMidiClip::minLength);
                                      c.start = std::max (startBeats, 0.0);
                                  }))
        return false;

    engine.bumpRevision();
    return true;
}

// Scales the notes with the clip: going from 4 to 6 beats gives a factor of 1.5, so a note at 2
// with length 1 moves to 3 with length 1.5. The factor needs the old length, so c.length is
// written last; a length near zero skips the scaling to avoid dividing by it.
bool DawClipEditor::stretchMidiClip (int slot, int clipId, double startBeats, double lengthBeats)
{
    auto* track = engine.getTracks().get (slot);
    if (track == nullptr
        || ! track->editMidiClip (clipId, [&] (DawMidiClip& c)
                                  {
                                      const auto newLength = std::max (lengthBeats, DawMidiClip::minLength);
                                      if (c.length > 1.0e-9)
                                      {
                                          const auto factor = newLength / c.length;
                                          for (auto& n : c.notes)
                                          {
                                              n.start *= factor;
                                              n.length *= factor;
                                          }
                                      }
                                      c.length = newLength;
                                      c.start = std::max (startBeats, 0.0);
                                  }))
        return false;

    engine.bumpRevision();
    return true;
}

// Derives the stretch from the wanted length. At 120 bpm, 8 playable seconds are naturally 16
// beats, so 24 beats give 1.5. A request for 100 beats is held at 4, which makes 64. The start
// moves even when no stretch can be worked out.
bool DawClipEditor::stretchAudioClip (int slot, int clipId, double startBeats, double lengthBeats)
{
    auto* track = engine.getTracks().get (slot);
    const auto bpm = engine.getTransport().getBpm();
    if (track == nullptr
        || ! track->editAudioClip (clipId, [&] (DawAudioClip& c)
                                   {
                                       const auto natural = bpm / 60.0 * c.playableSeconds();
                                       if (natural > 1.0e-9 && lengthBeats > 0.0)
                                           c.stretch = juce::jlimit (0.25, 4.0, lengthBeats / natural);
                                       c.start = std::max (startBeats, 0.0);
                                   }))
        return false;

    engine.bumpRevision();
    return true;
}

// Start and region change in one edit. On a clip that is still loading, setRegion keeps the region
// as pending.
bool DawClipEditor::trimClip (int slot, int clipId, double startBeats, double offsetSeconds, double durationSeconds)
{
    auto* track = engine.getTracks().get (slot);
    return track != nullptr
        && track->editAudioClip (clipId, [&] (DawAudioClip& c)
                                 {
                                     c.start = std::max (startBeats, 0.0);
                                     c.setRegion (offsetSeconds, durationSeconds);
                                 });
}

// Cuts an audio clip in two and returns the right part's id, or -1. The state is copied in one
// edit and the file opened afterwards, so the original may vanish in between; commitAudioSplit
// then reports a negative id and the clone is dropped.
int DawClipEditor::splitClip (int slot, int clipId, double splitBeat)
{
    auto* track = engine.getTracks().get (slot);
    if (track == nullptr || ! track->active.load())
    {
        engine.setLastLoadLog (text ("❌ ERRO (split): slot inválido ou faixa inativa (") + juce::String (slot) + ").");
        return -1;
    }

    const auto bpm = engine.getTransport().getBpm();
    if (! (bpm > 0.0))
        return -1;

    juce::String path;
    double start = 0, offset = 0, playable = 0, stretch = 1;
    float gain = 1;
    bool reversed = false;
    std::vector<float> peaks;

    if (! track->editAudioClip (clipId, [&] (DawAudioClip& c)
                                {
                                    path = c.path;
                                    start = c.start;
                                    offset = c.offset;
                                    playable = c.playableSeconds();
                                    stretch = c.stretch;
                                    gain = c.gain;
                                    reversed = c.reversed;
                                    peaks = c.peaks;
                                }))
    {
        engine.setLastLoadLog (text ("❌ ERRO (split): clip ") + juce::String (clipId) + text (" não encontrado."));
        return -1;
    }

    // The cut in file seconds: a beat of the clip holds 60 / T / stretch seconds of its file.
    const auto x = 60.0 / bpm * (splitBeat - start) / (stretch > 0.0 ? stretch : 1.0);
    // With 120 bpm, stretch 1.5 and a cut six beats in, x is 0.5 * 6 / 1.5 = 2 seconds. Both parts
    // must be longer than the margin, and the negated test also turns away a NaN.
    const auto margin = DawAudioClip::minRegionSeconds;
    if (! (x > margin && x < playable - margin))
    {
        engine.setLastLoadLog (text ("❌ ERRO (split): ponto de corte fora do clip."));
        return -1;
    }

    if (path.isEmpty() || ! juce::File (path).existsAsFile())
    {
        engine.setLastLoadLog (text ("❌ ERRO (split): ficheiro desapareceu: ") + path);
        return -1;
    }

    // The copied peaks describe the whole file, so they fit the clone whatever its region and
    // loading skips the scan.
    auto clone = std::make_unique<DawAudioClip>();
    if (! clone->loadFromFile (engine.getFormatManager(), engine.getDiskThread(), path, &peaks))
    {
        engine.setLastLoadLog (text ("❌ ERRO (split): falha ao abrir o reader do clone."));
        return -1;
    }

    clone->start = std::max (splitBeat, 0.0);
    clone->gain = gain;
    clone->stretch = stretch; // the right part plays at the speed of the whole
    const auto rest = playable - x;
    auto leftOffset = offset;

    // A reversed clip is heard from the end of its region. With offset 0, 10 playable seconds and
    // a cut at 3, the left part holds file seconds 7 to 10 and the right part 0 to 7. So the clone
    // keeps the old offset and the left part's moves to 7; played forwards, the clone would start
    // at offset + x instead.
    if (reversed)
    {
        clone->setRegion (offset, rest);
        clone->reversed = true;
        leftOffset = offset + rest;
    }
    else
    {
        clone->setRegion (offset + x, rest);
    }

    const auto newId = track->commitAudioSplit (clipId, std::move (clone), x, leftOffset);
    if (newId < 0)
    {
        engine.setLastLoadLog (text ("❌ ERRO (split): o clip original foi removido durante a operação."));
        return -1;
    }

    // The clone has the flag but no reversed reader of its own. This queues the job that makes
    // one, and needs the id that the commit assigned.
    if (reversed)
        engine.getAudioClipJobs().setClipReverse (slot, newId, true);

    engine.setLastLoadLog (text ("✂️ Split OK: clip ") + juce::String (clipId) + text (" → novo clip ") + juce::String (newId) + ".");
    engine.bumpRevision();
    return newId;
}

// Gain is linear, from silence at 0 to double at 2. render passes it to the resampler as the
// mixing gain.
bool DawClipEditor::setClipGain (int slot, int clipId, float gain)
{
    auto* track = engine.getTracks().get (slot);
    const auto g = juce::jlimit (0.0f, 2.0f, gain);
    return track != nullptr
        && editAudioThenMidi (*track, clipId, [&] (DawMidiClip& c) { c.gain = g; }, [&] (DawAudioClip& c) { c.gain = g; });
}

// Audio fades are source seconds, as render multiplies them by the sample rate, and are capped at
// 30. MIDI fades are only kept from going below zero.
bool DawClipEditor::setClipFades (int slot, int clipId, float fadeIn, float fadeOut)
{
    auto* track = engine.getTracks().get (slot);
    return track != nullptr
        && editAudioThenMidi (*track, clipId,
                              [&] (DawMidiClip& c)
                              {
                                  c.fadeIn = std::max (fadeIn, 0.0f);
                                  c.fadeOut = std::max (fadeOut, 0.0f);
                              },
                              [&] (DawAudioClip& c)
                              {
                                  c.fadeIn = juce::jlimit (0.0f, 30.0f, fadeIn);
                                  c.fadeOut = juce::jlimit (0.0f, 30.0f, fadeOut);
                              });
}

// Sets the speed directly and leaves the start alone, so the clip's end moves: 16 natural beats at
// stretch 0.5 last 8. The limits match those of stretchAudioClip.
bool DawClipEditor::setClipStretch (int slot, int clipId, double stretch)
{
    auto* track = engine.getTracks().get (slot);
    if (track == nullptr || ! track->editAudioClip (clipId, [&] (DawAudioClip& c) { c.stretch = juce::jlimit (0.25, 4.0, stretch); }))
        return false;

    engine.bumpRevision();
    return true;
}

// Pan is held between -1 and 1, and the same value goes to whichever kind of clip has the id.
bool DawClipEditor::setClipPan (int slot, int clipId, float pan)
{
    auto* track = engine.getTracks().get (slot);
    const auto p = juce::jlimit (-1.0f, 1.0f, pan);
    return track != nullptr
        && editMidiThenAudio (*track, clipId, [&] (DawMidiClip& c) { c.pan = p; }, [&] (DawAudioClip& c) { c.pan = p; });
}

bool DawClipEditor::setClipMute (int slot, int clipId, bool mute)
{
    auto* track = engine.getTracks().get (slot);
    return track != nullptr
        && editMidiThenAudio (*track, clipId, [&] (DawMidiClip& c) { c.mute = mute; }, [&] (DawAudioClip& c) { c.mute = mute; });
}
} // namespace ktr
