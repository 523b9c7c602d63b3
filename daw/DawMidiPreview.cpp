#include "daw/DawMidiPreview.h"

#include "daw/json/DawClipJson.h"

#include <cmath>

namespace ktr
{
namespace
{
constexpr double beatTolerance = 1.0e-9;

// As in the clips: a note on a sample comes back from the beat arithmetic a hair below it, and
// truncating that would move it one sample early in some block sizes only.
constexpr double sampleTolerance = 1.0e-6;

/** Where in a pass of a loop of length L a note ending at beat e is released: e itself inside
    the loop; past the loop end its wrapped place in the next pass, where an exact multiple of
    L is the end of the pass (L) rather than the start of the next, so a note ending on the loop
    end is released before the next pass starts it again. */
double releaseBeat (double e, double L) noexcept
{
    if (e < L)
        return e;

    const auto wrapped = std::fmod (e, L);
    return wrapped > 0.0 ? wrapped : L;
}
} // namespace

std::optional<DawMidiClip> DawMidiPreview::parse (const juce::String& json)
{
    const auto parsed = juce::JSON::parse (json);

    // JUCE counts an array as an object too: the preview text must be a real object.
    if (! parsed.isObject() || parsed.isArray())
        return std::nullopt;

    DawMidiClip clip;
    const auto length = parsed.hasProperty ("length") ? (double) parsed["length"] : defaultLoopBeats;
    clip.length = std::max (std::isfinite (length) ? length : defaultLoopBeats, minLoopBeats);

    clip.notes = readDawNotes (parsed["notes"]);
    clip.prepareNotes();
    return clip;
}

void DawMidiPreview::replace (DawMidiClip newClip, bool releaseSounding)
{
    const std::lock_guard<std::mutex> hold (mutex);
    std::swap (clip, newClip);
    position = 0.0;
    releasePending = releasePending || releaseSounding;
    // The old notes are freed here, on this thread, after the lock.
}

void DawMidiPreview::clear()
{
    const std::lock_guard<std::mutex> hold (mutex);
    releasePending = false;
}

bool DawMidiPreview::render (juce::MidiBuffer& buffer, double s, int n)
{
    const std::unique_lock<std::mutex> hold (mutex, std::try_to_lock);

    if (! hold.owns_lock())
        return false;

    const auto release = std::exchange (releasePending, false);
    const auto L = clip.length;
    const auto u = s > 0.0 && n > 0 ? n / s : 0.0;

    if (clip.notes.empty() || ! (L > 0.0) || ! (u > beatTolerance))
        return release;

    const auto last = n - 1;
    auto remaining = u;

    for (int pass = 0; pass < maxPassesPerBlock && remaining > beatTolerance; ++pass)
    {
        const auto p = position;
        const auto g = std::min (L - p, remaining);
        const auto q = p + g;
        const auto already = u - remaining;
        const bool passEnds = q >= L - beatTolerance;

        const auto timeOf = [&] (double beat)
        { return juce::jlimit (0, last, (int) std::floor ((beat - p + already) * s + sampleTolerance)); };

        // A note that starts on or after the loop end never sounds, so it has nothing to release.
        for (const auto& note : clip.notes)
        {
            if (note.start >= L)
                break;

            const auto r = releaseBeat (note.start + note.length, L);

            if (r < L ? (p <= r && r < q) : passEnds)
                buffer.addEvent (juce::MidiMessage::noteOff (1, note.note & 0x7F, (juce::uint8) 0), timeOf (r));
        }

        for (const auto& note : clip.notes)
        {
            if (note.start >= q)
                break;

            if (note.start < p)
                continue;

            const auto t = timeOf (note.start);

            if (note.transpose != 0.0f)
                buffer.addEvent (juce::MidiMessage::controllerEvent (1, 102, transposeControllerValue (note.transpose)), t);

            buffer.addEvent (juce::MidiMessage::noteOn (1, note.note & 0x7F, (juce::uint8) juce::jlimit (1, 127, note.velocity)), t);
        }

        position = passEnds ? 0.0 : q;
        remaining -= g;
    }

    return release;
}
} // namespace ktr
