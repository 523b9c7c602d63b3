/*
 * Builds pad loops, MIDI sequences timed in pad time, from a MIDI file's tracks, from drum-grid
 * JSON or by mirroring or stretching another loop, and turns a loop back into grid JSON. The
 * builders work on fresh or copied sequences and return them by value, so inputs stay untouched
 * and no state is shared between calls. They link note-ons to note-offs with updateMatchedPairs
 * before handing a filled loop back. An empty optional means the request was refused, which
 * callers can tell from a valid but empty loop. gridJson writes the "N" keys that drumGridNote
 * reads, on a grid sized by gridSteps.
 */
#include "studio/pads/PadLoopEdits.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace ktr::padloops
{
namespace
{
juce::MidiMessage at (juce::MidiMessage message, double time)
{
    message.setTimeStamp (time);
    return message;
}

// Several names may share a note (TomFloor and LowTom are both 41); hits under both keys then land
// on the same note in drumGrid.
struct DrumName
{
    const char* name;
    int note;
};

// The drum editor's names, matched exactly as written.
constexpr DrumName drumNames[] = {
    { "Kick", 36 }, { "Kick2", 35 }, { "Snare", 38 }, { "Snare2", 40 }, { "Rimshot", 37 }, { "Clap", 39 },
    { "TomFloor", 41 }, { "TomMid", 45 }, { "TomHigh", 50 }, { "TomHigh2", 48 }, { "LowTom", 41 }, { "MidTom", 45 },
    { "HiTom", 50 }, { "HiHatPedal", 44 }, { "HiHatClosed", 42 }, { "HiHatOpen", 46 }, { "HatPedal", 44 },
    { "HatSemiOpen", 82 }, { "Crash", 49 }, { "Crash2", 57 }, { "Ride", 51 }, { "Ride2", 59 }, { "RideBell", 53 },
    { "Splash", 55 }, { "Bell", 53 }, { "Cowbell", 56 }, { "Maracas", 70 }, { "Claves", 75 }, { "LowConga", 64 },
    { "MidConga", 63 }, { "HiConga", 62 }, { "AgogoHigh", 67 }, { "AgogoLow", 68 }, { "Tambourine", 54 },
    { "Vibraslap", 58 }, { "BongoHigh", 60 }, { "BongoLow", 61 }, { "TimbaleHigh", 65 }, { "TimbaleLow", 66 },
    { "WoodBlockHi", 76 }, { "WoodBlockLo", 77 }, { "Cabasa", 69 }, { "Guiro", 73 }, { "GuiroLong", 74 },
    { "TriangleMute", 80 }, { "TriangleOpen", 81 }, { "CajonLow", 27 }, { "CajonMid", 28 }, { "CajonHigh", 29 },
    { "DarbukaD", 30 }, { "DarbukaT", 31 }, { "DarbukaS", 32 },
};
} // namespace

double lastEventTime (const juce::MidiMessageSequence& loop) noexcept
{
    // Relies on the sequence being in time order, so the last event is also the latest.
    const auto n = loop.getNumEvents();
    return n > 0 ? loop.getEventPointer (n - 1)->message.getTimeStamp() : 0.0;
}

bool isDrumLoopName (const juce::String& name)
{
    return name.containsIgnoreCase ("bateria") || name.containsIgnoreCase ("percussion") || name.containsIgnoreCase ("timpani");
}

juce::MidiMessageSequence importedLoop (const MidiFileContents& file, int midiChannel)
{
    constexpr int defaultTicksPerQuarter = 96; // the framework's MIDI file default
    const auto tpq = file.ticksPerQuarter() > 0 ? file.ticksPerQuarter() : defaultTicksPerQuarter;
    // With 96 ticks per quarter, tick 96 becomes 0.5 and tick 384 becomes 2.0, one bar.
    const auto secondsPerTick = 0.5 / tpq; // 120 BPM: pad time directly
    // The low four bits of a note's status byte hold the channel counted from 0, so channel 10 is
    // stored as 9.
    const auto nibble = (juce::uint8) (juce::jlimit (1, 16, midiChannel) - 1);

    std::vector<juce::MidiMessage> notes;
    for (const auto& track : file.tracks)
        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            const auto& m = track.getEventPointer (i)->message;
            const auto* raw = m.getRawData();

            // The size test comes first, so raw[2] exists below. Meta and system messages have 0xf
            // as their high nibble and drop out here with the controllers.
            if (m.getRawDataSize() < 3 || ((raw[0] & 0xf0) != 0x90 && (raw[0] & 0xf0) != 0x80))
                continue;

            // A note-on of velocity 0 is a note-off (as running-status writers send them): it is
            // stored as one, so the loop is the same as its cleanly written twin's.
            const auto kind = (raw[0] & 0xf0) == 0x90 && raw[2] == 0 ? 0x80 : (raw[0] & 0xf0);
            notes.push_back (juce::MidiMessage (kind | nibble, raw[1], raw[2], m.getTimeStamp() * secondsPerTick));
        }

    // Stable, so events on the same tick keep their file order; otherwise a note-off and the next
    // note-on of that pitch could swap.
    std::stable_sort (notes.begin(), notes.end(), [] (const juce::MidiMessage& a, const juce::MidiMessage& b) { return a.getTimeStamp() < b.getTimeStamp(); });

    juce::MidiMessageSequence loop;
    for (const auto& m : notes)
        loop.addEvent (m);

    const auto e = notes.empty() ? 0.0 : notes.back().getTimeStamp();
    // Rounds to the nearest bar, then adds one if that fell short: a last event at 2.9 rounds to
    // 2.0 and is raised to 4.0, one at 3.2 gives 4.0 directly, and no notes give 2.0.
    auto L = 2.0 * juce::jmax (1.0, std::round (e / 2.0));
    if (e > L)
        L += 2.0;

    loop.addEvent (juce::MidiMessage::endOfTrack(), L);
    loop.updateMatchedPairs();
    return loop;
}

juce::MidiMessageSequence reversed (const juce::MidiMessageSequence& source)
{
    juce::MidiMessageSequence out;
    const auto n = source.getNumEvents();

    if (n == 0)
        return out;

    // Pairing modifies the sequence, so it runs on a copy; noteOffObject below depends on it.
    juce::MidiMessageSequence loop (source);
    loop.updateMatchedPairs();
    const auto a = lastEventTime (loop);

    for (int i = 0; i < n; ++i)
    {
        const auto* event = loop.getEventPointer (i);
        const auto& message = event->message;
        const auto t = message.getTimeStamp();

        if (message.isNoteOn())
        {
            // A note without its note-off rings to the loop end.
            const auto off = event->noteOffObject != nullptr ? event->noteOffObject->message.getTimeStamp() : a;
            // The old end becomes the new start: with a = 2.0, a note from 0.5 to 0.75 now runs
            // from 1.25 to 1.5.
            auto newOn = a - off;
            auto newOff = a - t;

            if (newOn >= a) // a zero-length note at 0 would sit on the end, never played
            {
                newOff -= newOn;
                newOn = 0.0;
            }

            const auto release = event->noteOffObject != nullptr ? event->noteOffObject->message.getVelocity() : (juce::uint8) 0;
            out.addEvent (at (message, newOn));
            out.addEvent (juce::MidiMessage::noteOff (message.getChannel(), message.getNoteNumber(), release), newOff);
        }
        else if (message.isNoteOff())
        {
            continue; // moved with its note-on; an unmatched one has nothing to end
        }
        else if (! message.isEndOfTrackMetaEvent())
        {
            out.addEvent (at (message, a - t));
        }
    }

    // The source's own end-of-track was skipped above, as mirroring would have put it at 0; this
    // one preserves the length.
    out.addEvent (juce::MidiMessage::endOfTrack(), a);
    out.sort();
    out.updateMatchedPairs();
    return out;
}

std::optional<juce::MidiMessageSequence> scaled (const juce::MidiMessageSequence& loop, double factor)
{
    // The negated comparison refuses zero and negative factors. Factor 2 moves an event at 0.5 to
    // 1.0 and doubles the loop's length.
    if (! std::isfinite (factor) || ! (factor > 0.0) || factor == 1.0)
        return std::nullopt; // 1 would give the same loop: a playing pad is not restarted for it

    juce::MidiMessageSequence out;

    for (int i = 0; i < loop.getNumEvents(); ++i)
    {
        const auto& message = loop.getEventPointer (i)->message;
        const auto time = message.getTimeStamp() * factor;

        // A finite factor can still overflow when multiplied by a large time; the partly built
        // loop is then discarded.
        if (! std::isfinite (time))
            return std::nullopt;

        out.addEvent (at (message, time));
    }

    out.sort();
    out.updateMatchedPairs();
    return out;
}

int drumGridNote (const juce::String& key)
{
    // Names are tried first; none begins with N, so they can't hide a numbered key.
    for (const auto& entry : drumNames)
        if (key == entry.name)
            return entry.note;

    // N0..N127 in plain decimal, no sign, no leading zeros.
    if (key.length() < 2 || key.length() > 4 || key[0] != 'N')
        return -1;

    // At most three digits remain, so the conversion can't overflow: "N128" parses and is refused
    // by the range check, "N036" by its leading zero.
    const auto digits = key.substring (1);

    if (! digits.containsOnly ("0123456789") || (digits.length() > 1 && digits[0] == '0'))
        return -1;

    const auto note = digits.getIntValue();
    return note <= 127 ? note : -1;
}

std::optional<juce::MidiMessageSequence> drumGrid (const juce::String& jsonText, int channel0)
{
    const auto parsed = juce::JSON::parse (jsonText);
    auto* object = parsed.getDynamicObject();

    if (object == nullptr)
        return std::nullopt;

    // channel0 counts from 0, while JUCE message channels run from 1 to 16.
    const auto midiChannel = juce::jlimit (0, 15, channel0) + 1;
    juce::MidiMessageSequence loop;
    int steps = 0;

    for (const auto& property : object->getProperties())
    {
        const auto note = drumGridNote (property.name.toString());
        const auto* values = property.value.getArray();

        if (note < 0 || values == nullptr)
            continue;

        // The longest array sets the loop length, even if its tail is silent: 16 values give 2.0.
        steps = juce::jmax (steps, values->size());

        for (int i = 0; i < values->size(); ++i)
        {
            const auto value = (double) values->getReference (i);

            if (! (value > 0.0))
                continue;

            // Negative values directly after a hit lengthen it. In [1, -1, 0, 1] the first hit
            // spans two steps and lasts 2 x 0.125 x 0.95 = 0.2375; the last starts at 0.375 and
            // lasts 0.1. A negative value with no hit before it is ignored.
            int extension = 0;
            while (i + 1 + extension < values->size() && (double) values->getReference (i + 1 + extension) < 0.0)
                ++extension;

            const auto velocity = juce::jlimit (0.0, 127.0, std::nearbyint (value * 127.0));
            const auto start = i * stepLength;
            const auto length = extension == 0 ? shortHitLength : (extension + 1) * stepLength * extendedHitShare;

            // The cast picks the overload taking a velocity of 0 to 127 instead of a float from 0
            // to 1.
            loop.addEvent (juce::MidiMessage::noteOn (midiChannel, note, (juce::uint8) velocity), start);
            loop.addEvent (juce::MidiMessage::noteOff (midiChannel, note, (juce::uint8) 0), start + length);
            // Skips the extension steps already consumed; the loop's own increment moves past the
            // hit.
            i += extension;
        }
    }

    if (steps > 0)
        loop.addEvent (juce::MidiMessage::endOfTrack(), steps * stepLength);

    loop.sort();
    loop.updateMatchedPairs();
    return loop;
}

int gridSteps (const juce::MidiMessageSequence& loop)
{
    double latest = 0.0;
    for (int i = 0; i < loop.getNumEvents(); ++i)
        latest = juce::jmax (latest, loop.getEventPointer (i)->message.getTimeStamp());

    // Eight steps make one unit of pad time, so a loop ending at 2.0 has 16. The cap is applied as
    // a double, before the cast, so a huge time can't overflow int.
    const auto k = std::round (8.0 * latest);
    return k <= 0.0 ? defaultGridSteps : (int) juce::jmin ((double) maxGridSteps, k);
}

juce::String gridJson (const juce::MidiMessageSequence& loop)
{
    const auto steps = gridSteps (loop);
    std::map<int, std::vector<float>> rows; // ascending notes

    for (int i = 0; i < loop.getNumEvents(); ++i)
    {
        const auto& message = loop.getEventPointer (i)->message;

        if (! message.isNoteOn())
            continue;

        // Snaps to the nearest step: 0.19 x 8 = 1.52 goes to step 2. In a 16-step grid, a hit at
        // 1.95 rounds to 16 and is left out. Note lengths are not written, only starts.
        const auto step = std::round (message.getTimeStamp() * 8.0);

        if (! (step >= 0.0 && step < (double) steps))
            continue;

        // Rows are created only after the range check, so an empty map means no hit fell inside
        // the grid. Channels are not told apart: the same note on two channels shares a row.
        auto& row = rows[message.getNoteNumber()];
        if (row.empty())
            row.assign ((size_t) steps, 0.0f);

        row[(size_t) step] = (float) message.getVelocity() / 127.0f; // a later hit on the step wins
    }

    if (rows.empty())
        return {};

    auto object = std::make_unique<juce::DynamicObject>();

    for (const auto& [note, row] : rows)
    {
        juce::Array<juce::var> values;
        for (const auto v : row)
            values.add ((double) v);

        object->setProperty ("N" + juce::String (note), values);
    }

    // The var takes over the released object and frees it through its reference count.
    return juce::JSON::toString (juce::var (object.release()), false);
}
} // namespace ktr::padloops
