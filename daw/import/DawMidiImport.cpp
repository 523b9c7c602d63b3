/*
 * Imports a MIDI file in two stages: a pure planning stage that turns events into notes, tempo and
 * signature, and an applying stage that rebuilds the project from that plan. Planning walks each
 * file track once, sorts its channel events into sixteen per-channel collectors, and emits one
 * part per channel that ended up with notes. Applying starts only after the file has been found
 * and read, since it wipes the track list before adding anything. It then creates one track and
 * one clip per part, and builds the JSON answer from the slots it was actually given.
 */
#include "daw/import/DawMidiImport.h"

#include "daw/DawEngine.h"

#include <array>
#include <cmath>
#include <map>

namespace ktr
{
namespace
{
constexpr double minNoteLength = 0.0156;
constexpr double openNoteLength = 0.25;
constexpr int drumChannel = 10;
constexpr int drumProgram = 128;

// A note-on still waiting for its note-off.
struct Pending
{
    double beat;
    int velocity;
};

/** One MIDI channel of a file track while its events are scanned. */
struct ChannelPart
{
    bool used = false;
    int program = 0;
    // Indexed by note number, each entry a stack, because the same note can be struck again before
    // its first release.
    std::array<std::vector<Pending>, 128> open;
    std::vector<DawNote> notes;

    // A negative start is moved to beat 0 while the length stays as given. Notes are stored in the
    // order they are closed, not by start beat.
    void addNote (double startBeat, double length, int note, int velocity)
    {
        DawNote n;
        n.start = juce::jmax (0.0, startBeat);
        n.length = length;
        n.note = note;
        n.velocity = velocity;
        notes.push_back (n);
    }
};

// Splits one file track by channel in two passes. The first pairs note-ons with note-offs; the
// second, once it is known how many channels hold notes, decides names and programs.
std::vector<ImportedMidiPart> partsOf (const juce::MidiMessageSequence& events, const juce::String& fileName,
                                       double ticksPerQuarter)
{
    std::array<ChannelPart, 16> channels;
    int lastProgram = 0;

    for (int e = 0; e < events.getNumEvents(); ++e)
    {
        const auto& m = events.getEventPointer (e)->message;

        // Only channel messages may pass. System messages carry no channel, so getChannel() would
        // give 0 and the index below would fall outside the array.
        if (m.isSysEx() || m.isMetaEvent() || m.getRawDataSize() < 1 || m.getRawData()[0] >= 0xf0)
            continue;

        const auto ch = m.getChannel(); // 1..16
        auto& part = channels[(size_t) (ch - 1)];
        part.used = true;

        if (m.isProgramChange())
        {
            // Kept both per channel and for the whole track, because a track with a single
            // sounding channel takes its program from the latter.
            part.program = lastProgram = m.getProgramChangeNumber();
            continue;
        }

        // At 960 ticks per quarter, tick 1440 is beat 1.5.
        const auto beat = m.getTimeStamp() / ticksPerQuarter;

        if (m.isNoteOn()) // velocity above 0
        {
            part.open[(size_t) m.getNoteNumber()].push_back ({ beat, (int) m.getVelocity() });
        }
        else if (m.isNoteOff()) // also a note-on with velocity 0
        {
            auto& stack = part.open[(size_t) m.getNoteNumber()];

            // A release with no open note-on has no start to pair with and is dropped.
            if (stack.empty())
                continue;

            // The latest strike closes first: strikes at beats 0 and 1 with releases at 2 and 3
            // give the notes 1 to 2 and 0 to 3.
            const auto started = stack.back();
            stack.pop_back();
            part.addNote (started.beat, juce::jmax (beat - started.beat, minNoteLength), m.getNoteNumber(), started.velocity);
        }
    }

    int partsWithNotes = 0;
    // Must finish for all channels before the parts are built: notes left open still count as
    // notes, and the total decides how each part is named.
    for (auto& part : channels)
    {
        for (int note = 0; note < 128; ++note)
            for (const auto& left : part.open[(size_t) note])
                part.addNote (left.beat, openNoteLength, note, left.velocity);

        if (! part.notes.empty())
            ++partsWithNotes;
    }

    std::vector<ImportedMidiPart> parts;

    for (int ch = 1; ch <= 16; ++ch)
    {
        auto& part = channels[(size_t) (ch - 1)];

        if (part.notes.empty())
            continue;

        ImportedMidiPart out;
        out.name = fileName;
        // With channels 1 and 10 sounding, "Song" becomes "Song (canal 1)" and "Song (canal 10)";
        // with no name they are "Canal 1" and "Canal 10". A lone part keeps the plain track name.
        if (partsWithNotes > 1)
            out.name = (fileName.isEmpty() ? juce::String ("Canal ") : fileName + " (canal ") + juce::String (ch)
                     + (fileName.isEmpty() ? "" : ")");
        // One part: the track's last program change, whatever channel carried it.
        out.program = ch == drumChannel ? drumProgram : (partsWithNotes == 1 ? lastProgram : part.program);
        // Taken before the notes are moved out below. It needs a full scan because the last note
        // stored need not be the one that ends last.
        for (const auto& n : part.notes)
            out.end = juce::jmax (out.end, n.start + n.length);
        out.notes = std::move (part.notes);
        parts.push_back (std::move (out));
    }

    return parts;
}

// The message goes into the JSON unescaped, so it must contain no quotes, backslashes or control
// characters.
juce::String errorText (const char* message)
{
    return "{\"error\":\"" + juce::String::fromUTF8 (message) + "\"}";
}
} // namespace

MidiImportPlan planMidiImport (const MidiFileContents& file)
{
    MidiImportPlan plan;
    const auto ticksPerQuarter = (double) (file.ticksPerQuarter() > 0 ? file.ticksPerQuarter() : 960);

    for (size_t i = 0; i < file.tracks.size(); ++i)
    {
        const auto& events = file.tracks[i];

        if (events.getNumEvents() == 0)
            continue;

        bool named = false;

        // The reader has already left out tempo and signature events it could not read whole.
        for (int e = 0; e < events.getNumEvents(); ++e)
        {
            const auto& m = events.getEventPointer (e)->message;

            if (m.isTempoMetaEvent())
            {
                const auto quarter = m.getTempoSecondsPerQuarterNote();
                // A zero tempo would divide by zero, so the previous value stands. 0.5 seconds per
                // quarter gives 120 bpm.
                if (quarter > 0.0)
                    plan.bpm = 60.0 / quarter;
            }
            else if (m.isTimeSignatureMetaEvent())
            {
                const auto* data = m.getMetaEventData();
                plan.numerator = data[0];
                // The file stores the denominator as a power of two: 3 means 8. The limit of 30
                // keeps the shift within a positive int.
                plan.denominator = 1 << juce::jlimit (0, 30, (int) data[1]);
            }
            else if (m.isTrackNameEvent())
            {
                named = true;
            }
        }

        // The fallback number is the position in the file, counting tracks without events, so the
        // third file track is "Pista 3" even if the second was skipped.
        const auto name = named ? (i < (size_t) file.trackNames.size() ? file.trackNames[(int) i] : juce::String())
                                : "Pista " + juce::String ((int) i + 1);
        // Pushed even when it holds no parts, since the import gives such a track its own
        // treatment.
        plan.fileTracks.push_back (partsOf (events, name, ticksPerQuarter));
    }

    return plan;
}

juce::String midiImportLeftOutMessage (int leftOut)
{
    return juce::String::fromUTF8 ("⚠️ Importação MIDI: ") + juce::String (leftOut)
         + juce::String::fromUTF8 (" pista(s) deixada(s) de fora: as 32 faixas estão ocupadas.");
}

juce::String importMidiProject (DawEngine& engine, const juce::String& pathOrAddress)
{
    const auto file = pathOrAddress.trim().isEmpty() ? juce::File() : engine.resolveMediaPath (pathOrAddress);

    if (file == juce::File() || ! file.existsAsFile())
        return errorText ("Arquivo MIDI não encontrado.");

    const auto read = MidiFileReader::read (file);

    if (! read.ok())
        return errorText ("Arquivo MIDI corrompido ou formato inválido.");

    // Everything that can fail has been done: only now does the project change.
    const auto plan = planMidiImport (read.contents);
    auto& tracks = engine.getTracks();

    {
        // Held only while the old project is cleared; the scope ends before the transport is
        // touched or tracks are added.
        const std::lock_guard<std::mutex> hold (tracks.getTracksMutex());

        for (auto& track : tracks)
        {
            track.active.store (false);
            track.allNotesOffEveryChannel (false);
            track.clearSounds();
            track.reset();
        }
    }

    auto& transport = engine.getTransport();
    transport.stop();
    transport.seekBeats (0.0);

    juce::String list;
    int leftOut = 0;

    for (const auto& parts : plan.fileTracks)
    {
        if (parts.empty())
        {
            // A file track without notes takes a slot and gives it back (the numbering the page
            // has always seen: the first track with notes of a type-1 file lands in slot 0).
            const auto slot = tracks.addMidiTrack ("");
            // With no free slot there is nothing to give back, and this does not count as a
            // left-out part.
            if (slot >= 0)
                tracks.removeTrack (slot);
            continue;
        }

        for (const auto& part : parts)
        {
            const auto slot = tracks.addMidiTrack (part.name);

            if (slot < 0)
            {
                // The loop goes on so that the message reports every part that found no slot.
                ++leftOut;
                continue;
            }

            DawMidiClip clip;
            clip.start = 0.0;
            // Rounded up to a whole beat: a last note ending at 7.25 gives a clip of 8 beats.
            clip.length = std::ceil (part.end);
            clip.notes = part.notes;
            tracks[slot].addMidiClip (std::move (clip));

            if (list.isNotEmpty())
                list << ",";
            list << "{\"slot\":" << slot << ",\"program\":" << part.program << "}";
        }
    }

    transport.setBpm (plan.bpm);
    transport.setTimeSignature (plan.numerator, plan.denominator);
    // Bumped after tracks, tempo and signature are all set, so the new revision stands for the
    // finished import.
    engine.bumpRevision();

    if (leftOut > 0)
        engine.setLastLoadLog (midiImportLeftOutMessage (leftOut));

    // Tempo and signature come from the plan, not read back from the transport.
    return "{\"tracks\":[" + list + "], \"bpm\":" + juce::String (plan.bpm, 0) + ", \"tsn\":"
         + juce::String (plan.numerator) + ", \"tsd\":" + juce::String (plan.denominator) + "}";
}
} // namespace ktr
