/*
 * Converts between the DAW's clips and the JSON text exchanged for them: notes are read from
 * parsed JSON with defaults and limits, while clip lists, notes, peaks and waveforms are written
 * out. The writers that take a track copy what they need while holding its clips mutex and format
 * the text after releasing it, so string building never delays other users of the clips. A clip id
 * that is not found gives an empty array, not an error. The file waveform is separate: it reads
 * the audio from disk and touches no track.
 */
#include "daw/json/DawClipJson.h"

#include "daw/DawEngine.h"
#include "daw/json/JsonText.h"

#include <cmath>

namespace ktr
{
namespace
{
// The fallback covers a missing key and a NaN or infinite value. A present value that is not
// numeric, such as the text "abc", converts to 0 instead. Screening NaN here matters because the
// limits applied by the callers would not reliably remove it.
double finiteOr (const juce::var& object, const char* key, double fallback)
{
    if (! object.isObject() || ! object.hasProperty (key))
        return fallback;

    const auto value = (double) object[key];
    return std::isfinite (value) ? value : fallback;
}

/** A clip record copied under the clips mutex: what the JSON writers read. */
struct AudioClipCopy
{
    // Stays -1 when no clip matched, which is how the waveform writer tells that its search
    // failed.
    int id = -1;
    double start = 0, stretch = 1, fileSeconds = 0, playable = 0, offset = 0, sourceRate = 0;
    float gain = 1, pan = 0, fadeIn = 0, fadeOut = 0;
    bool reversed = false, mute = false, ready = false;
    juce::String path;
    std::vector<float> peaks;
};

// The caller must hold the clips mutex. Peaks are copied only on request, because the clip list
// does not use them.
AudioClipCopy copyOf (const DawAudioClip& c, bool withPeaks)
{
    AudioClipCopy copy;
    copy.id = c.id;
    copy.start = c.start;
    copy.stretch = c.stretch;
    copy.fileSeconds = c.fileSeconds();
    copy.playable = c.playableSeconds();
    copy.offset = c.offset;
    copy.sourceRate = c.sourceRate;
    copy.gain = c.gain;
    copy.pan = c.pan;
    copy.fadeIn = c.fadeIn;
    copy.fadeOut = c.fadeOut;
    copy.reversed = c.reversed;
    copy.mute = c.mute;
    copy.ready = c.ready.load();
    copy.path = c.path;
    if (withPeaks)
        copy.peaks = c.peaks;
    return copy;
}

template <typename Values>
juce::String numberArray (const Values& values, int decimals)
{
    juce::String text ("[");
    bool first = true;
    for (const auto v : values)
    {
        if (! first)
            text << ",";
        text << json::fixed (v, decimals);
        first = false;
    }
    return text + "]";
}

// Smooth ramp for y from 0 to 1, flat at both ends: 0.25 gives about 0.156 and 0.5 gives 0.5.
// Callers must keep y within that range.
float smoothFade (float y) noexcept { return (3.0f - 2.0f * y) * y * y; }
} // namespace

DawNote readDawNote (const juce::var& value)
{
    DawNote note;
    note.start = std::max (finiteOr (value, "b", 0.0), 0.0);
    note.length = std::max (finiteOr (value, "l", 0.25), 0.0156);
    // Limited while still a double, so a huge number cannot overflow the conversion to int.
    // Fractions are cut off: 60.9 becomes 60.
    note.note = (int) juce::jlimit (0.0, 127.0, finiteOr (value, "n", 60.0));
    note.velocity = (int) juce::jlimit (1.0, 127.0, finiteOr (value, "v", 100.0));
    note.transpose = (float) juce::jlimit (-24.0, 24.0, finiteOr (value, "t", 0.0));
    return note;
}

// Anything but an array gives no notes. Numbers and texts inside the array are skipped, while a
// nested array has none of the keys and becomes a note made of defaults: beat 0, length 0.25, note
// 60, velocity 100.
std::vector<DawNote> readDawNotes (const juce::var& array)
{
    std::vector<DawNote> notes;
    if (auto* entries = array.getArray())
        for (const auto& entry : *entries)
            if (entry.isObject() || entry.isArray())
                notes.push_back (readDawNote (entry));
    return notes;
}

juce::String escapeJsonPath (const juce::String& path)
{
    juce::String text;
    for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '\\')
            text << "\\\\";
        else if (c == '"')
            text << "\\\"";
        else if (c < 0x20)
            text << "\\u00" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            text += juce::String::charToString (c);
    }
    return text;
}

juce::String writeNotesJson (const std::vector<DawNote>& notes)
{
    juce::String text ("[");
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];
        text << (i > 0 ? "," : "") << "{\"b\":" << json::fixed (n.start, 4) << ",\"l\":" << json::fixed (n.length, 4)
             << ",\"n\":" << n.note << ",\"v\":" << n.velocity;
        // Left out when zero, which readDawNote restores as its default, so notes without
        // transposition survive the round trip.
        if (n.transpose != 0.0f && std::isfinite (n.transpose))
            text << ",\"t\":" << json::fixed (n.transpose, 2);
        text << "}";
    }
    return text + "]";
}

// Lists the MIDI clips first (ty 0), then the audio clips (ty 1), with start and len in beats for
// both. Pan, mute and reverse appear only when set, so a missing key means centred, audible or
// forward.
juce::String writeClipListJson (DawTrack& track, double bpm)
{
    std::vector<DawMidiClip> midi;
    std::vector<AudioClipCopy> audio;
    {
        const std::lock_guard<std::mutex> hold (track.getClipsMutex());
        midi = track.midiClipsLocked();
        // The list holds pointers to the clips, so the fields are copied out here; following a
        // pointer after the lock is released could meet a clip being changed.
        for (const auto& c : track.audioClipsLocked())
            audio.push_back (copyOf (*c, false));
    }

    juce::StringArray items;
    for (const auto& c : midi)
    {
        juce::String t;
        t << "{\"id\":" << c.id << ",\"ty\":0,\"start\":" << json::fixed (c.start, 4) << ",\"len\":" << json::fixed (c.length, 4)
          << ",\"notes\":" << (int) c.notes.size() << ",\"g\":" << json::fixed (c.gain, 3) << ",\"fi\":" << json::fixed (c.fadeIn, 4)
          << ",\"fo\":" << json::fixed (c.fadeOut, 4);
        if (c.pan != 0.0f)
            t << ",\"pan\":" << json::fixed (c.pan, 3);
        if (c.mute)
            t << ",\"mu\":1";
        items.add (t + "}");
    }

    for (const auto& c : audio)
    {
        juce::String t;
        // An audio clip's length is kept in seconds and converted at the given tempo: 4 playable
        // seconds stretched by 1.5 at 120 bpm are 2 * 4 * 1.5 = 12 beats. The dur and off values
        // stay in seconds of the file.
        t << "{\"id\":" << c.id << ",\"ty\":1,\"start\":" << json::fixed (c.start, 4)
          << ",\"len\":" << json::fixed (bpm / 60.0 * c.playable * c.stretch, 4) << ",\"dur\":" << json::fixed (c.fileSeconds, 3)
          << ",\"off\":" << json::fixed (c.offset, 3) << ",\"g\":" << json::fixed (c.gain, 2) << ",\"st\":" << json::fixed (c.stretch, 3)
          << ",\"fi\":" << json::fixed (c.fadeIn, 3) << ",\"fo\":" << json::fixed (c.fadeOut, 3);
        if (c.reversed)
            t << ",\"rev\":1";
        if (c.pan != 0.0f)
            t << ",\"pan\":" << json::fixed (c.pan, 3);
        if (c.mute)
            t << ",\"mu\":1";
        t << ",\"file\":\"" << escapeJsonPath (c.path) << "\"}";
        items.add (t);
    }

    return "[" + items.joinIntoString (",") + "]";
}

juce::String writeTrackNotesJson (DawTrack& track, int clipId)
{
    std::vector<DawNote> notes;
    {
        const std::lock_guard<std::mutex> hold (track.getClipsMutex());
        for (const auto& c : track.midiClipsLocked())
            if (c.id == clipId)
            {
                notes = c.notes;
                break;
            }
    }
    return writeNotesJson (notes);
}

// Gives the stored peaks of the whole clip record, without the offset, gain and fades that
// writeClipWaveformJson applies.
juce::String writeClipPeaksJson (DawTrack& track, int clipId)
{
    std::vector<float> peaks;
    {
        const std::lock_guard<std::mutex> hold (track.getClipsMutex());
        for (const auto& c : track.audioClipsLocked())
            if (c->id == clipId)
            {
                // A clip that is not ready answers with an empty array rather than peaks that may
                // be incomplete.
                if (c->ready.load())
                    peaks = c->peaks;
                break;
            }
    }
    return numberArray (peaks, 4);
}

// Gives the peaks of the audible part only, with gain and fades applied, so the drawing follows
// what the clip's settings do to the sound.
juce::String writeClipWaveformJson (DawTrack& track, int clipId)
{
    AudioClipCopy clip;
    {
        const std::lock_guard<std::mutex> hold (track.getClipsMutex());
        for (const auto& c : track.audioClipsLocked())
            if (c->id == clipId)
            {
                clip = copyOf (*c, true);
                break;
            }
    }

    const auto n = (int) clip.peaks.size();
    const auto f = clip.fileSeconds, p = clip.playable;

    // Written as a negated comparison so that a NaN duration is rejected along with zero, before
    // it is used as a divisor.
    if (clip.id < 0 || ! clip.ready || n == 0 || ! (f > 0.0))
        return "[]";

    // Maps seconds to peak indices: with 200 peaks over 10 seconds, an offset of 2.5 and 5
    // playable seconds select 50 up to, not including, 150. The limits keep at least one peak
    // selected even when the offset lies at or past the end.
    const auto first = juce::jlimit (0, std::max (n - 1, 0), (int) std::floor (clip.offset / f * n));
    const auto end = juce::jlimit (first + 1, n, (int) std::ceil ((clip.offset + p) / f * n));
    const auto count = end - first;

    std::vector<float> values;
    for (int i = first; i < end; ++i)
    {
        auto v = clip.peaks[(size_t) i] * clip.gain;
        if (p > 0.0)
        {
            // Position in seconds from the start of the audible part, before stretching. With 5
            // seconds over 100 peaks, the eleventh peak lies at 0.5; a fade-in of 1 second then
            // gives a factor of 0.5.
            const auto w = (float) (p * (i - first) / std::max (count, 1));
            auto g = 1.0f;
            if (clip.fadeIn > 0.0f && w < clip.fadeIn)
                g = smoothFade (w / clip.fadeIn);
            // Where the two fades overlap the smaller factor wins; they are not multiplied.
            if (clip.fadeOut > 0.0f && w > (float) p - clip.fadeOut)
                g = std::min (g, smoothFade (((float) p - w) / clip.fadeOut));
            v *= g;
        }
        values.push_back (v);
    }
    return numberArray (values, 3);
}

juce::String writeAllTrackClipsJson (DawEngine& engine)
{
    juce::String text ("{");
    bool first = true;
    // Read once, so all tracks in the answer are converted at the same tempo even if it changes
    // meanwhile.
    const auto bpm = engine.getTransport().getBpm();

    for (int slot = 0; slot < DawTrackList::numSlots; ++slot)
    {
        auto& track = engine.getTracks()[slot];
        if (! track.active.load())
            continue;
        text << (first ? "" : ",") << "\"" << slot << "\":" << writeClipListJson (track, bpm);
        first = false;
    }
    return text + "}";
}

juce::String writeFileWaveformJson (DawEngine& engine, const juce::String& pathOrAddress)
{
    if (pathOrAddress.isEmpty())
        return "[]";

    const auto file = engine.findFileToRead (pathOrAddress);

    if (! file.existsAsFile())
        return "[]";

    std::unique_ptr<juce::AudioFormatReader> reader (engine.getFormatManager().createReaderFor (file));
    if (reader == nullptr)
        return "[]";

    const auto length = lengthBoundedByFileSize (*reader, file.getSize());
    const auto channels = (int) reader->numChannels;
    if (length <= 0 || channels <= 0)
        return "[]";

    // Aims at 200 equal segments: 441000 frames give 2205 frames each. A file of 50 frames gets
    // segments of one frame and so only 50 peaks.
    const auto segment = std::max<juce::int64> (length / 200, 1);
    juce::AudioBuffer<float> buffer (channels, (int) std::min<juce::int64> (segment, length));
    std::vector<float> peaks;

    for (int k = 0; k < 200 && k * segment < length; ++k)
    {
        const auto count = (int) std::min (length - k * segment, segment);
        // The buffer is reused, so it is cleared to keep the previous segment's samples out of
        // this peak.
        buffer.clear();
        reader->read (&buffer, 0, count, k * segment, true, true);
        // The largest absolute sample of the first channel stands for the segment; other channels
        // do not contribute.
        peaks.push_back (buffer.getMagnitude (0, 0, count));
    }
    return numberArray (peaks, 4);
}
} // namespace ktr
