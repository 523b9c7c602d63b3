/*
 * Turns pad loops into Standard MIDI Files, either one pad alone or all pads laid out scene by
 * scene. The two commands at the end copy the loops, pass the copies to a builder and hand the
 * finished file to writeReplacing(). Both builders keep only channel events, pass them through
 * rewritten() and convert pad time to ticks. They read the last event of a loop or scan it for its
 * length, so the commands filter out empty loops first.
 */
#include "studio/export/MidiExport.h"

#include "studio/StudioEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace ktr
{
namespace midiexport
{
namespace
{
constexpr int drumMidiChannel = 10;
constexpr int drumChannelIndex = 9;
constexpr int maxTempoValue = 0xffffff; // FF 51 carries 24 bits

bool isChannelEvent (const juce::MidiMessage& m) noexcept
{
    // Channel events have a status byte from 0x80 to 0xef. Meta events (0xff) and system messages
    // (0xf0 and up) fail the test, and the size is checked first so an empty message is never
    // read.
    return m.getRawDataSize() >= 1 && m.getRawData()[0] >= 0x80 && m.getRawData()[0] < 0xf0;
}

/** A channel event moved to midiChannel (1..16), with its note number transposed (note-on,
    note-off and polyphonic aftertouch) and a sounding note-on's velocity scaled. */
juce::MidiMessage rewritten (const juce::MidiMessage& m, int midiChannel, int transpose, float volume, double time)
{
    // No channel event is longer than three bytes; program changes and channel pressure have two,
    // so the real size is kept for the new message.
    juce::uint8 bytes[3] = {};
    const auto size = juce::jmin (3, m.getRawDataSize());
    std::copy (m.getRawData(), m.getRawData() + size, bytes);

    const auto kind = bytes[0] & 0xf0;
    // The low four bits of the status hold the channel counted from 0, so a note-on moved to
    // channel 10 becomes 0x99.
    bytes[0] = (juce::uint8) (kind | ((midiChannel - 1) & 0x0f));

    // The note is clamped, not wrapped: 120 raised by 12 gives 127. Note-ons and note-offs are
    // shifted alike, so they still match.
    if ((kind == 0x80 || kind == 0x90 || kind == 0xa0) && size >= 2 && transpose != 0)
        bytes[1] = (juce::uint8) juce::jlimit (0, 127, bytes[1] + transpose);

    // A note-on with velocity 0 is a release and is left alone. A low volume can also round a
    // velocity to 0 (1 x 0.4), and JUCE then reads that event as a note-off.
    if (kind == 0x90 && size >= 3 && bytes[2] > 0 && volume != 1.0f)
        bytes[2] = (juce::uint8) juce::jlimit (0, 127, (int) std::nearbyint ((double) bytes[2] * (double) volume));

    return juce::MidiMessage (bytes, size, time);
}

juce::MidiMessageSequence tempoTrack (double bpm)
{
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (microsecondsPerQuarterNote (bpm)), 0.0);
    return track;
}

struct ChannelInfo
{
    bool present = false;
    int instrumentId = 0;
    juce::String instrumentName;
};

ChannelInfo channelInfoFor (const juce::var& info, int channel)
{
    // Text that did not parse as an array falls through to the default result, and the first entry
    // for the channel wins.
    if (const auto* list = info.getArray())
        for (const auto& entry : *list)
            if (entry.isObject() && entry.hasProperty ("channel") && (int) entry["channel"] == channel)
                return { true, entry.hasProperty ("instrumentId") ? (int) entry["instrumentId"] : 0,
                         entry["instrumentName"].toString() };

    return {};
}

bool isDrumTrack (int channel, const juce::String& name)
{
    return channel == drumChannelIndex || name.containsIgnoreCase ("tr-") || name.containsIgnoreCase ("bateria")
           || name.containsIgnoreCase ("percuss");
}

/** One pad's loop repeated over its scene [sceneStart, sceneStart + sceneLength), in pad time. */
void addPadToScene (juce::MidiMessageSequence& track, const PadCopy& pad, double unit, double sceneStart,
                    double sceneLength, int midiChannel, bool drum)
{
    const auto& loop = pad.loop;
    const auto end = loop.getEventPointer (loop.getNumEvents() - 1)->message.getTimeStamp();
    // The loop's length is rounded to whole bars, at least one: with 2.0 per bar, a last event at
    // 3.9 gives 1.95 bars, so a span of 4.0.
    const auto span = juce::jmax (1.0, std::round (end / unit)) * unit;
    // The small subtraction keeps rounding noise in an exact quotient from adding a copy: 8.0 /
    // 4.0 gives 2, while 6.0 / 4.0 gives 2 with the second copy cut by the scene's end.
    const auto copies = juce::jmax (1, (int) std::ceil (sceneLength / span - 1.0e-9));
    // Drum notes stay put because on a drum channel the note number selects the instrument.
    // Otherwise octave 1 and semitone -2 give 10.
    const auto transpose = drum ? 0 : pad.octave * 12 + pad.semitone;
    const auto endTime = juce::jmin ((sceneStart + sceneLength) * ticksPerPadUnit, maxFileTick);
    const auto endTick = juce::roundToInt (endTime);
    std::vector<juce::MidiMessage> notes;

    for (int k = 0; k < copies && (sceneStart + k * span) * ticksPerPadUnit <= maxFileTick; ++k)
    {
        for (const auto* event : loop)
        {
            const auto& m = event->message;
            const auto at = m.getTimeStamp() + k * span;
            const auto tick = (sceneStart + at) * ticksPerPadUnit;

            // The scene limit applies to note-offs as well, so a note whose release falls at or
            // past the end is left for the releases below. For a scene at 4.0 and a span of 2.0,
            // an event at 0.5 in the second copy has at = 2.5 and lands on tick 6240.
            if (at >= sceneLength || tick > maxFileTick || ! isChannelEvent (m))
                continue;

            // A note-on that the file's whole ticks put on the scene's end would start as it is
            // released there.
            if (m.isNoteOn() && juce::roundToInt (tick) >= endTick)
                continue;

            const auto out = rewritten (m, midiChannel, transpose, pad.volume, tick);

            // The rewritten event is collected, not the source, so the releases below use the
            // transposed note numbers.
            if (out.isNoteOnOrOff())
                notes.push_back (out);

            track.addEvent (out);
        }
    }

    // What is still sounding at the scene's end, counted as a reader that puts note-offs before
    // note-ons at equal times sees it (JUCE's does): a note-on followed at its own time by its
    // note-off (a zero-length note, in file order) is held to the end there, so it gets a release
    // too; a reader in file order only sees one note-off more.
    std::stable_sort (notes.begin(), notes.end(), [] (const juce::MidiMessage& a, const juce::MidiMessage& b)
    {
        const auto tickA = juce::roundToInt (a.getTimeStamp()), tickB = juce::roundToInt (b.getTimeStamp()); // as the file holds them
        if (tickA != tickB)
            return tickA < tickB;
        return a.isNoteOff() && ! b.isNoteOff();
    });

    // Counts, not flags: overlapping note-ons of one number each need their own release.
    std::array<int, 128> held {};

    for (const auto& note : notes)
    {
        // A note-off with nothing sounding is ignored, so a count cannot go below zero and hide a
        // later held note.
        if (note.isNoteOn())
            ++held[(size_t) note.getNoteNumber()];
        else if (held[(size_t) note.getNoteNumber()] > 0)
            --held[(size_t) note.getNoteNumber()];
    }

    // Notes the scene's end cut are released there, before the next scene's first events.
    for (int note = 0; note < 128; ++note)
        for (; held[(size_t) note] > 0; --held[(size_t) note])
            track.addEvent (juce::MidiMessage::noteOff (midiChannel, note, (juce::uint8) 0), endTime);
}
} // namespace

int microsecondsPerQuarterNote (double bpm) noexcept
{
    const auto tempo = std::isfinite (bpm) && bpm > 0.0 ? bpm : 120.0;
    const auto value = std::floor (60000000.0 / tempo);
    // The limit is applied while the value is still a double, since a tiny tempo gives a quotient
    // too large for an int. 120 BPM gives 500000; 3 BPM is held at 16777215.
    return (int) juce::jlimit (1.0, (double) maxTempoValue, value);
}

double barUnit (const juce::String& timeSignature) noexcept
{
    // One pad unit is 960 ticks, or two quarter notes, so three quarters make 1.5 and the 4/4 bar
    // below makes 2.0.
    if (timeSignature == "3/4")
        return 1.5;

    if (timeSignature == "6/8")
        return 3.0;

    return 2.0;
}

juce::MidiFile buildPadFile (const juce::MidiMessageSequence& loop, int channel, double bpm)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarterNote);
    file.addTrack (tempoTrack (bpm));

    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::textMetaEvent (3, "KTR User Loop"), 0.0);
    double end = 0.0;

    for (const auto* event : loop)
    {
        const auto& m = event->message;
        // The length is taken before the filter, so a meta event that is not copied still counts
        // and silence at the loop's end is kept.
        end = juce::jmax (end, m.getTimeStamp());

        if (isChannelEvent (m) && m.getTimeStamp() * ticksPerPadUnit <= maxFileTick)
            track.addEvent (rewritten (m, channel + 1, 0, 1.0f, m.getTimeStamp() * ticksPerPadUnit));
    }

    // Besides linking each note-on to its note-off, JUCE adds a note-off where the same note
    // starts again while still sounding.
    track.updateMatchedPairs();
    track.addEvent (juce::MidiMessage::endOfTrack(), juce::jmin (end * ticksPerPadUnit, maxFileTick));
    file.addTrack (track);
    return file;
}

juce::MidiFile buildProjectFile (const ProjectCopy& project, double bpm, const juce::String& timeSignature,
                                 const juce::String& channelInfoJson)
{
    const auto unit = barUnit (timeSignature);
    constexpr int numScenes = PadsEngine::padsPerChannel;

    // Scene lengths: the longest pad span (whole bars x repeats), rounded to whole bars.
    std::array<double, numScenes> longest {};

    for (const auto& entry : project.pads)
    {
        const auto& loop = entry.pad.loop;
        const auto end = loop.getEventPointer (loop.getNumEvents() - 1)->message.getTimeStamp();
        // Repeats count towards the scene's length: an end at 3.9 with 2.0 per bar and three
        // repeats gives 12.0.
        const auto span = juce::jmax (1.0, std::round (end / unit)) * unit * juce::jmax (1, entry.pad.repeatCount);
        longest[(size_t) entry.scene] = juce::jmax (longest[(size_t) entry.scene], span);
    }

    std::array<double, numScenes> sceneStart {}, sceneLength {};
    double at = 0.0;

    for (size_t s = 0; s < (size_t) numScenes; ++s)
    {
        // A scene without pads takes no time: longest spans of 4, 0 and 8 put the third scene at
        // 4.0.
        if (! (longest[s] > 0.0))
            continue;

        sceneStart[s] = at;
        sceneLength[s] = juce::jmax (1.0, std::round (longest[s] / unit)) * unit;
        at += sceneLength[s];
    }

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarterNote);

    auto conductor = tempoTrack (bpm);
    const auto numerator = timeSignature == "3/4" ? 3 : timeSignature == "6/8" ? 6 : 4;
    const auto denominator = timeSignature == "6/8" ? 8 : 4;
    conductor.addEvent (juce::MidiMessage::timeSignatureMetaEvent (numerator, denominator), 0.0);
    file.addTrack (conductor);

    const auto info = juce::JSON::parse (channelInfoJson);

    for (int channel = 0; channel < PadsEngine::numChannels; ++channel)
    {
        bool any = false;

        for (const auto& entry : project.pads)
            any = any || entry.channel == channel;

        if (! any)
            continue;

        const auto about = channelInfoFor (info, channel);
        const auto name = about.present && about.instrumentName.isNotEmpty() ? about.instrumentName
                                                                             : "Canal " + juce::String (channel + 1);
        const bool drum = isDrumTrack (channel, name);
        // Every drum track shares MIDI channel 10; the others keep their own index plus one.
        const auto midiChannel = drum ? drumMidiChannel : channel + 1;

        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::textMetaEvent (3, name), 0.0);

        if (! drum)
            track.addEvent (juce::MidiMessage::programChange (midiChannel, about.instrumentId & 0x7f), 0.0);

        // The pads must come in scene order. Events added at equal times keep their order of
        // insertion, so one scene's closing releases stay ahead of the next scene's first notes.
        for (const auto& entry : project.pads)
            if (entry.channel == channel)
                addPadToScene (track, entry.pad, unit, sceneStart[(size_t) entry.scene],
                               sceneLength[(size_t) entry.scene], midiChannel, drum);

        track.updateMatchedPairs();
        file.addTrack (track);
    }

    return file;
}

juce::File targetFromPageText (const juce::String& pageText)
{
    auto path = pageText;

    if (path.startsWithIgnoreCase ("file://"))
        path = juce::URL::removeEscapeChars (path.substring (7));

    if (path.length() > 2 && path[0] == '/' && path[2] == ':')
        path = path.substring (1);

    // The path is tested first because juce::File expects an absolute one; the empty file returned
    // otherwise makes writeReplacing() fail.
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

bool writeReplacing (const juce::MidiFile& file, const juce::File& target)
{
    if (target == juce::File() || target.isDirectory() || ! target.getParentDirectory().createDirectory())
        return false;

    // FileOutputStream appends to an existing file: the file is written beside and renamed.
    juce::TemporaryFile partial (target);

    {
        // The inner scope closes the stream before the rename, which can fail on Windows while the
        // file is open.
        juce::FileOutputStream out (partial.getFile());

        if (out.failedToOpen() || ! file.writeTo (out, 1))
            return false;

        out.flush();

        // The status is read after the flush, so an error in writing the last buffered bytes is
        // caught before the target is replaced.
        if (! out.getStatus().wasOk())
            return false;
    }

    return partial.overwriteTargetFileWithTemporary();
}
} // namespace midiexport

juce::String exportPadMidi (StudioEngine& engine, int channel, int pad, const juce::String& path)
{
    if (! PadsEngine::isChannel (channel) || ! PadsEngine::isPad (pad))
        return {};

    const auto loop = engine.getPads().copyPadLoop (channel, pad); // under the engine mutex

    if (loop.getNumEvents() == 0)
        return {};

    const auto file = midiexport::buildPadFile (loop, channel, engine.getPads().getScenes().tempo.load());
    return midiexport::writeReplacing (file, midiexport::targetFromPageText (path)) ? path : juce::String();
}

juce::String exportProjectMidi (StudioEngine& engine, const juce::String& path, double bpm,
                                const juce::String& timeSignature, const juce::String& channelInfoJson)
{
    midiexport::ProjectCopy project;
    auto& pads = engine.getPads();

    {
        // One lock spans the whole scan, so the copies show all pads at a single moment.
        const std::lock_guard<std::mutex> hold (engine.getEngineMutex());

        for (int c = 0; c < PadsEngine::numChannels; ++c)
            for (int s = 0; s < PadsEngine::padsPerChannel; ++s)
                if (const auto& record = pads.pad (c, s); record.loop.getNumEvents() > 0)
                    project.pads.push_back ({ c, s, { record.loop, record.repeatCount.load(), record.octave.load(),
                                                      record.semitone.load(), record.volume.load() } });
    }

    if (project.pads.empty())
        return {};

    const auto file = midiexport::buildProjectFile (project, bpm, timeSignature, channelInfoJson);
    return midiexport::writeReplacing (file, midiexport::targetFromPageText (path)) ? path : juce::String();
}
} // namespace ktr
