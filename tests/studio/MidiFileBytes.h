#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace ktr::test
{
/** Raw bytes of Standard MIDI Files, written byte by byte so a test can make any file, also the
    malformed ones other programs write. */
using Bytes = std::vector<std::uint8_t>;

inline void append (Bytes& out, const Bytes& more) { out.insert (out.end(), more.begin(), more.end()); }

inline Bytes bigEndian (std::uint32_t value, int numBytes)
{
    Bytes b;
    for (int i = numBytes - 1; i >= 0; --i)
        b.push_back ((std::uint8_t) (value >> (8 * i)));
    return b;
}

/** A variable-length quantity. */
inline Bytes vlq (std::uint32_t value)
{
    Bytes b { (std::uint8_t) (value & 0x7f) };
    while ((value >>= 7) != 0)
        b.insert (b.begin(), (std::uint8_t) ((value & 0x7f) | 0x80));
    return b;
}

inline Bytes chunk (const char* id, const Bytes& body)
{
    Bytes b (id, id + 4);
    append (b, bigEndian ((std::uint32_t) body.size(), 4));
    append (b, body);
    return b;
}

/** "MThd" with a 6-byte body (or a longer one, padded with zeros). */
inline Bytes header (int format, int numTracks, int division, int headerLength = 6)
{
    Bytes body = bigEndian ((std::uint32_t) format, 2);
    append (body, bigEndian ((std::uint32_t) numTracks, 2));
    append (body, bigEndian ((std::uint32_t) division, 2));
    body.resize ((std::size_t) headerLength, 0);
    return chunk ("MThd", body);
}

/** Builds the events of one track: each call appends a delta time and the given bytes. */
struct TrackBytes
{
    Bytes events;

    TrackBytes& at (std::uint32_t delta, std::initializer_list<std::uint8_t> bytes)
    {
        append (events, vlq (delta));
        events.insert (events.end(), bytes.begin(), bytes.end());
        return *this;
    }

    TrackBytes& tempo (std::uint32_t delta, std::uint32_t microsecondsPerQuarter)
    {
        return at (delta, { 0xff, 0x51, 0x03, (std::uint8_t) (microsecondsPerQuarter >> 16), (std::uint8_t) (microsecondsPerQuarter >> 8),
                            (std::uint8_t) microsecondsPerQuarter });
    }

    TrackBytes& name (const std::string& text)
    {
        append (events, vlq (0));
        append (events, { 0xff, 0x03 });
        append (events, vlq ((std::uint32_t) text.size()));
        events.insert (events.end(), text.begin(), text.end());
        return *this;
    }

    TrackBytes& end (std::uint32_t delta = 0) { return at (delta, { 0xff, 0x2f, 0x00 }); }

    Bytes chunk() const { return test::chunk ("MTrk", events); }
};

/** A whole file: the header and the tracks' chunks. */
inline Bytes midiFile (int format, int division, std::initializer_list<TrackBytes> tracks)
{
    auto b = header (format, (int) tracks.size(), division);
    for (const auto& t : tracks)
        append (b, t.chunk());
    return b;
}

/** The file inside a RIFF "RMID" wrapper (little-endian sizes, an "INFO"-like chunk before). */
inline Bytes riffWrapped (const Bytes& smf)
{
    const auto le = [] (std::uint32_t v) { return Bytes { (std::uint8_t) v, (std::uint8_t) (v >> 8), (std::uint8_t) (v >> 16), (std::uint8_t) (v >> 24) }; };
    Bytes body { 'R', 'M', 'I', 'D', 'L', 'I', 'S', 'T' };
    append (body, le (3));
    append (body, { 'a', 'b', 'c', 0 }); // odd size, padded
    append (body, { 'd', 'a', 't', 'a' });
    append (body, le ((std::uint32_t) smf.size()));
    append (body, smf);
    Bytes b { 'R', 'I', 'F', 'F' };
    append (b, le ((std::uint32_t) body.size()));
    append (b, body);
    return b;
}
} // namespace ktr::test
