#include "studio/midi/MidiFileReader.h"

#include <algorithm>
#include <cstring>

namespace ktr
{
namespace
{
using Byte = std::uint8_t;

std::uint32_t bigEndian32 (const Byte* p) noexcept
{
    return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | p[3];
}

std::uint32_t littleEndian32 (const Byte* p) noexcept
{
    return ((std::uint32_t) p[3] << 24) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[1] << 8) | p[0];
}

int bigEndian16 (const Byte* p) noexcept { return (p[0] << 8) | p[1]; }

bool isChunk (const Byte* p, const char* id) noexcept { return std::memcmp (p, id, 4) == 0; }

/** A variable-length quantity of at most 4 bytes; false when it runs past the end. */
bool readVariableLength (const Byte* data, std::size_t end, std::size_t& pos, std::uint32_t& value) noexcept
{
    value = 0;

    for (int i = 0; i < 4; ++i)
    {
        if (pos >= end)
            return false;

        const auto b = data[pos++];
        value = (value << 7) | (b & 0x7fu);

        if ((b & 0x80) == 0)
            return true;
    }

    return false;
}

/** The bytes of the Standard MIDI File itself: the whole buffer, or the "data" chunk of a RIFF
    "RMID" wrapper (cut to the bytes present). Empty when neither. */
std::pair<const Byte*, std::size_t> findMidiBytes (const Byte* data, std::size_t size)
{
    if (size >= 4 && isChunk (data, "MThd"))
        return { data, size };

    if (size < 12 || ! isChunk (data, "RIFF") || ! isChunk (data + 8, "RMID"))
        return { nullptr, 0 };

    for (std::size_t pos = 12; pos <= size && size - pos >= 8;) // a padded chunk may end one byte past the data
    {
        const std::size_t chunkSize = littleEndian32 (data + pos + 4);
        const auto bodyStart = pos + 8;
        const auto bodySize = std::min (chunkSize, size - bodyStart);

        if (isChunk (data + pos, "data"))
            return { data + bodyStart, bodySize };

        if (chunkSize > size - bodyStart)
            break;

        pos = bodyStart + chunkSize + (chunkSize & 1); // RIFF chunks are padded to even sizes
    }

    return { nullptr, 0 };
}

struct TrackReader
{
    TrackReader (const Byte* bytes, std::size_t chunkEnd, std::size_t& events) : data (bytes), end (chunkEnd), eventCount (events) {}

    const Byte* data;
    std::size_t end;
    std::size_t& eventCount;

    juce::MidiMessageSequence sequence;
    juce::String name;
    std::vector<MidiTempoChange> tempoChanges;
    std::vector<MidiTimeSignature> timeSignatures;
    bool tooManyEvents = false;

    /** Reads events until the chunk ends, an end-of-track event, or the first malformed event
        (the events before it are kept). */
    void read (std::size_t pos)
    {
        std::vector<juce::MidiMessage> messages;
        double tick = 0.0;
        Byte runningStatus = 0;

        while (pos < end)
        {
            std::uint32_t delta = 0;

            if (! readVariableLength (data, end, pos, delta) || pos >= end)
                break;

            tick += delta;
            const auto eventStart = pos;
            Byte status = data[pos];

            if (status >= 0x80)
                ++pos;
            else if (runningStatus != 0)
                status = runningStatus;
            else
                break; // a data byte with no status to run on

            if (++eventCount > MidiFileReader::maxEvents)
            {
                tooManyEvents = true;
                break;
            }

            if (status < 0xf0)
            {
                const std::size_t dataBytes = (status & 0xe0) == 0xc0 ? 1 : 2; // 0xCn, 0xDn: one
                if (end - pos < dataBytes || (data[pos] & 0x80) != 0 || (dataBytes == 2 && (data[pos + 1] & 0x80) != 0))
                    break;

                const Byte bytes[3] = { status, data[pos], dataBytes == 2 ? data[pos + 1] : (Byte) 0 };
                messages.emplace_back (bytes, (int) dataBytes + 1, tick);
                runningStatus = status;
                pos += dataBytes;
                continue;
            }

            if (status == 0xff)
            {
                if (pos >= end)
                    break;

                const auto type = data[pos++];
                std::uint32_t length = 0;

                if (! readVariableLength (data, end, pos, length) || length > end - pos)
                    break;

                const auto* payload = data + pos;
                pos += length;

                if (keepMeta (type, payload, length, tick))
                    messages.emplace_back (data + eventStart, (int) (pos - eventStart), tick);

                if (type == 0x2f)
                    break; // end of track
                continue;
            }

            if (status == 0xf0 || status == 0xf7)
            {
                std::uint32_t length = 0;

                if (! readVariableLength (data, end, pos, length) || length > end - pos)
                    break;

                juce::MemoryBlock bytes (length + 1);
                bytes[0] = (char) status;
                std::memcpy ((char*) bytes.getData() + 1, data + pos, length);
                messages.emplace_back (bytes.getData(), (int) bytes.getSize(), tick);
                pos += length;
                continue;
            }

            break; // system common and real-time bytes have no place in a file
        }

        // Ticks only grow inside a track; at equal ticks, note-ons go after everything else so a
        // note that ends where the same note starts again is not cut by its own note-off.
        std::stable_sort (messages.begin(), messages.end(), [] (const juce::MidiMessage& a, const juce::MidiMessage& b) {
            if (a.getTimeStamp() != b.getTimeStamp())
                return a.getTimeStamp() < b.getTimeStamp();
            return ! a.isNoteOn() && b.isNoteOn();
        });

        for (auto& m : messages)
            sequence.addEvent (std::move (m));
    }

    /** False for the meta events that would be misread (left out of the track). */
    bool keepMeta (Byte type, const Byte* payload, std::size_t length, double tick)
    {
        switch (type)
        {
            case 0x51:
            {
                if (length < 3)
                    return false;

                const int microseconds = (payload[0] << 16) | (payload[1] << 8) | payload[2];

                if (microseconds == 0)
                    return false;

                tempoChanges.push_back ({ tick, microseconds });
                return true;
            }
            case 0x58:
                if (length < 2 || payload[1] > 30)
                    return false;

                timeSignatures.push_back ({ tick, payload[0], 1 << payload[1] });
                return true;
            case 0x03:
                name = MidiFileReader::decodeText (payload, length);
                return true;
            default:
                return true;
        }
    }
};

/** The breakpoints of the tempo map (tempo changes and time signatures, as JUCE's conversion
    walks them), with the seconds reached at each, so any tick converts with one search. */
struct TempoTable
{
    std::vector<double> ticks, startSeconds, secondsPerTick;
    double initialSecondsPerTick = 0.0;

    explicit TempoTable (const MidiFileContents& file)
    {
        const double tickLength = 1.0 / (file.timeFormat & 0x7fff);
        initialSecondsPerTick = 0.5 * tickLength;

        // Tempo changes and time signatures merged by tick; tempo changes first at equal ticks
        // (the order does not matter: only the last tempo change of a tick sets the rate).
        std::vector<std::pair<double, int>> points; // tick, microseconds (0: time signature)
        points.reserve (file.tempoChanges.size() + file.timeSignatures.size());

        for (const auto& t : file.tempoChanges)
            points.emplace_back (t.tick, t.microsecondsPerQuarter);

        for (const auto& s : file.timeSignatures)
            points.emplace_back (s.tick, 0);

        std::stable_sort (points.begin(), points.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

        double lastTick = 0.0, seconds = 0.0, rate = initialSecondsPerTick;

        for (std::size_t i = 0; i < points.size(); ++i)
        {
            const auto tick = points[i].first;
            seconds += (tick - lastTick) * rate;
            lastTick = tick;

            for (; i < points.size() && points[i].first == tick; ++i)
                if (points[i].second > 0)
                    rate = tickLength * (points[i].second / 1000000.0);

            --i;
            ticks.push_back (tick);
            startSeconds.push_back (seconds);
            secondsPerTick.push_back (rate);
        }
    }

    /** Seconds at a tick, searching the breakpoints from `hint` on (the first breakpoint at or
        after the previous tick asked, so ascending ticks walk the map once). */
    double secondsAt (double tick, std::size_t& hint) const
    {
        hint = (std::size_t) (std::lower_bound (ticks.begin() + (std::ptrdiff_t) hint, ticks.end(), tick) - ticks.begin());

        if (hint == 0)
            return tick * initialSecondsPerTick;

        const auto k = hint - 1;
        return startSeconds[k] + (tick - ticks[k]) * secondsPerTick[k];
    }
};

double smpteSeconds (double tick, short timeFormat)
{
    return tick / (-(timeFormat >> 8) * (timeFormat & 0xff));
}
} // namespace

void MidiFileContents::convertTicksToSeconds()
{
    if (timeFormat < 0)
    {
        for (auto& track : tracks)
            for (auto* event : track)
                event->message.setTimeStamp (smpteSeconds (event->message.getTimeStamp(), timeFormat));
        return;
    }

    const TempoTable table (*this);

    for (auto& track : tracks)
    {
        std::size_t hint = 0;
        double previousTick = 0.0;

        for (auto* event : track)
        {
            const auto tick = event->message.getTimeStamp();

            if (tick < previousTick)
                hint = 0; // a caller reordered the track; search the whole map again
            previousTick = tick;

            event->message.setTimeStamp (table.secondsAt (tick, hint));
        }
    }
}

double MidiFileContents::secondsAtTick (double tick) const
{
    if (timeFormat < 0)
        return smpteSeconds (tick, timeFormat);

    std::size_t hint = 0;
    return TempoTable (*this).secondsAt (tick, hint);
}

MidiFileReadResult MidiFileReader::read (const void* bytes, std::size_t numBytes)
{
    MidiFileReadResult result;
    const auto fail = [&result] (MidiFileError error) {
        result.error = error;
        result.contents = {};
        return std::move (result);
    };

    if (numBytes > maxFileBytes)
        return fail (MidiFileError::tooLarge);

    const auto [data, size] = findMidiBytes (static_cast<const Byte*> (bytes), numBytes);

    if (data == nullptr)
        return fail (MidiFileError::notMidi);

    if (size < 8)
        return fail (MidiFileError::badHeader);

    const std::size_t headerLength = bigEndian32 (data + 4);

    if (headerLength < 6 || headerLength > size - 8)
        return fail (MidiFileError::badHeader);

    auto& file = result.contents;
    file.format = bigEndian16 (data + 8);
    const int numTracks = bigEndian16 (data + 10);
    const int division = bigEndian16 (data + 12);

    if (file.format > 2 || numTracks == 0)
        return fail (MidiFileError::badHeader); // a file of no tracks holds nothing to load

    if (division == 0 || ((division & 0x8000) != 0 && (division & 0xff) == 0))
        return fail (MidiFileError::badDivision);

    file.timeFormat = (short) division;

    std::size_t eventCount = 0;
    std::size_t pos = 8 + headerLength; // a longer header's extra bytes are skipped

    while ((int) file.tracks.size() < numTracks)
    {
        if (size - pos < 8)
            return fail (MidiFileError::truncated);

        const std::size_t chunkSize = bigEndian32 (data + pos + 4);
        const auto bodyStart = pos + 8;

        if (chunkSize > size - bodyStart)
            return fail (MidiFileError::truncated);

        if (isChunk (data + pos, "MTrk"))
        {
            TrackReader track (data, bodyStart + chunkSize, eventCount);
            track.read (bodyStart);

            if (track.tooManyEvents)
                return fail (MidiFileError::tooLarge);

            file.tracks.push_back (std::move (track.sequence));
            file.trackNames.add (track.name);
            file.tempoChanges.insert (file.tempoChanges.end(), track.tempoChanges.begin(), track.tempoChanges.end());
            file.timeSignatures.insert (file.timeSignatures.end(), track.timeSignatures.begin(), track.timeSignatures.end());
        }

        pos = bodyStart + chunkSize; // unknown chunk types are skipped
    }

    const auto byTick = [] (const auto& a, const auto& b) { return a.tick < b.tick; };
    std::stable_sort (file.tempoChanges.begin(), file.tempoChanges.end(), byTick);
    std::stable_sort (file.timeSignatures.begin(), file.timeSignatures.end(), byTick);
    return result;
}

MidiFileReadResult MidiFileReader::read (juce::InputStream& stream)
{
    const auto total = stream.getTotalLength();

    if (total > (juce::int64) maxFileBytes)
        return { MidiFileError::tooLarge, {} };

    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock (bytes, (juce::pointer_sized_int) maxFileBytes + 1);
    return read (bytes.getData(), bytes.getSize());
}

MidiFileReadResult MidiFileReader::read (const juce::File& file)
{
    if (auto stream = file.createInputStream())
        return read (*stream);

    return { MidiFileError::unreadable, {} };
}

juce::String MidiFileReader::decodeText (const std::uint8_t* bytes, std::size_t numBytes)
{
    const auto length = (std::size_t) (std::find (bytes, bytes + numBytes, (std::uint8_t) 0) - bytes);
    const auto* text = reinterpret_cast<const char*> (bytes);

    if (juce::CharPointer_UTF8::isValidString (text, (int) length))
        return juce::String::fromUTF8 (text, (int) length);

    std::string utf8; // Latin-1: every byte is the code point of the same value
    utf8.reserve (length * 2);

    for (std::size_t i = 0; i < length; ++i)
    {
        const auto b = bytes[i];

        if (b < 0x80)
            utf8 += (char) b;
        else
        {
            utf8 += (char) (0xc0 | (b >> 6));
            utf8 += (char) (0x80 | (b & 0x3f));
        }
    }

    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}
} // namespace ktr
