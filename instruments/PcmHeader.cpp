/*
 * Walks the chunks of a WAV or AIFF stream to record where its format fields and audio bytes lie,
 * and supplies a stream wrapper that overlays replacement bytes on what it reads. PcmHeader::scan
 * checks the 12-byte form header, picks the byte order, and passes walkChunks a visitor that fills
 * the header as chunks go by. When a format or data chunk repeats, the later one overwrites the
 * earlier. The offsets gathered are absolute stream positions, the same kind
 * PatchedInputStream::patch takes.
 */
#include "instruments/PcmHeader.h"

namespace ktr
{
namespace
{
// Packs a four-character name in the same byte order as ChunkReader::id, so the two compare equal
// whatever the file's endianness. The name must have at least four characters.
juce::uint32 tag (const char* name) noexcept
{
    return juce::ByteOrder::littleEndianInt (name);
}

struct ChunkReader
{
    juce::InputStream& in;
    bool bigEndian;

    juce::uint32 u32()
    {
        juce::uint8 b[4] {};

        // A short read gives 0, so a truncated field looks the same as a stored zero.
        if (in.read (b, 4) != 4)
            return 0;

        return bigEndian ? juce::ByteOrder::bigEndianInt (b) : juce::ByteOrder::littleEndianInt (b);
    }

    juce::uint16 u16()
    {
        juce::uint8 b[2] {};

        if (in.read (b, 2) != 2)
            return 0;

        return bigEndian ? juce::ByteOrder::bigEndianShort (b) : juce::ByteOrder::littleEndianShort (b);
    }

    juce::uint32 id()
    {
        juce::uint8 b[4] {};
        return in.read (b, 4) == 4 ? juce::ByteOrder::littleEndianInt (b) : 0;
    }
};

/** Calls visit (reader, id, size, content) for each chunk from the stream's position on, until
    visit returns false or the stream ends. Every step moves forward, so a walk ends on any
    input. */
template <typename Visit>
void walkChunks (juce::InputStream& in, juce::int64 total, bool bigEndian, Visit&& visit)
{
    // The visitor may read as much or as little of a chunk as it likes, because the next position
    // is computed from content and not from where the reading stopped.
    ChunkReader r { in, bigEndian };

    for (auto chunkStart = in.getPosition(); chunkStart + 8 <= total;)
    {
        const auto id = r.id();
        const auto size = (juce::int64) r.u32();
        const auto content = in.getPosition();

        if (! visit (r, id, size, content))
            return;

        // Chunks are padded to an even length that the size leaves out: content at 100 with size 5
        // puts the next chunk at 106.
        const auto next = content + size + (size & 1);

        if (next <= chunkStart || next + 8 > total || ! in.setPosition (next))
            return;

        chunkStart = next;
    }
}

// Both walks visit every chunk JUCE's readers would parse (and those past the form's end), so
// what JUCE will read is known before it reads it.
void scanWav (juce::InputStream& in, juce::int64 total, bool rf64, PcmHeader& header)
{
    // Stays -1 until a ds64 chunk is seen, so an RF64 data chunk with no ds64 before it counts as
    // open-ended.
    juce::int64 rf64DataBytes = -1;

    walkChunks (in, total, false, [&] (ChunkReader& r, juce::uint32 id, juce::int64 size, juce::int64 content)
    {
        if (id == tag ("ds64") && size >= 28)
        {
            r.u32(); // RIFF size, low and high
            r.u32();
            const auto low = (juce::int64) r.u32();
            const auto high = (juce::int64) r.u32();
            rf64DataBytes = (high << 32) | low;
        }
        else if (id == tag ("fmt "))
        {
            r.u16(); // format tag
            header.channels = r.u16();
            header.widestChannels = juce::jmax (header.widestChannels, header.channels);
            r.u32(); // sample rate
            r.u32(); // bytes per second
            const auto blockAlign = (int) r.u16();
            header.bitsFieldOffset = in.getPosition();
            header.bitsPerSample = r.u16();
            // The container comes from the frame size: 12-bit stereo with a block align of 4 gives
            // 2 bytes per sample. Zero channels or an uneven division leaves it 0, unknown.
            header.containerBytes = header.channels > 0 && blockAlign % header.channels == 0 ? blockAlign / header.channels : 0;
        }
        else if (id == tag ("data"))
        {
            header.dataStart = content;
            // The size field is the last 4 bytes before the content. RF64 keeps the real size in
            // ds64, so there is no 32-bit field to point at.
            header.dataSizeOffset = rf64 ? -1 : content - 4;
            header.openEndedData = rf64 ? rf64DataBytes <= 0 : (size == 0 || size == 0xffffffff);
        }

        return ! header.openEndedData; // what follows an open-ended chunk is audio, not chunks
    });
}

void scanAiff (juce::InputStream& in, juce::int64 total, PcmHeader& header)
{
    walkChunks (in, total, true, [&] (ChunkReader& r, juce::uint32 id, juce::int64 size, juce::int64 content)
    {
        if (id == tag ("COMM"))
        {
            header.channels = r.u16();
            header.widestChannels = juce::jmax (header.widestChannels, header.channels);
            r.u32(); // frames
            header.bitsFieldOffset = in.getPosition();
            header.bitsPerSample = r.u16();
            // Rounds up to whole bytes: 12 bits take 2, 20 bits take 3.
            header.containerBytes = (header.bitsPerSample + 7) / 8;
        }
        else if (id == tag ("SSND"))
        {
            // A chunk no longer than its offset fields is a recorder's placeholder.
            const auto dataOffset = size >= 8 ? (juce::int64) r.u32() : 0;
            // Two 4-byte fields, offset and block size, precede the audio, and the offset skips
            // further bytes after them.
            header.dataStart = content + 8 + dataOffset;
            header.dataSizeOffset = content - 4;
            header.openEndedData = size <= 8 || size == 0xffffffff;
        }

        return ! header.openEndedData;
    });
}
} // namespace

juce::int64 PcmHeader::framesPresent (juce::int64 streamLength, int frameBytes) const noexcept
{
    if (! hasData() || frameBytes <= 0 || streamLength <= dataStart)
        return 0;

    // Rounds down, dropping a partial last frame: 959 bytes of 4-byte frames give 239.
    return (streamLength - dataStart) / frameBytes;
}

PcmHeader PcmHeader::scan (juce::InputStream& stream)
{
    PcmHeader header;
    const auto start = stream.getPosition();
    const auto total = stream.getTotalLength();

    if (total < 0 || total - start < 12)
        return header;

    ChunkReader r { stream, false };
    const auto first = r.id();
    const auto formBytes = (juce::int64) r.u32(); // little-endian; FORM sizes are swapped below
    const auto form = r.id();
    // The form's size leaves out its own 8-byte id and size, hence the 8: a stated 36 from
    // position 0 ends at 44.
    header.formEnd = start + 8 + (first == tag ("FORM") ? (juce::int64) juce::ByteOrder::swap ((juce::uint32) formBytes) : formBytes);

    if ((first == tag ("RIFF") || first == tag ("RF64")) && form == tag ("WAVE"))
    {
        header.kind = Kind::wav;
        scanWav (stream, total, first == tag ("RF64"), header);
    }
    else if (first == tag ("FORM") && (form == tag ("AIFF") || form == tag ("AIFC")))
    {
        header.kind = Kind::aiff;
        scanAiff (stream, total, header);
    }

    stream.setPosition (start);
    return header;
}

//==============================================================================
PatchedInputStream::PatchedInputStream (juce::InputStream& s) : source (s) {}

void PatchedInputStream::patch (juce::int64 offset, juce::uint32 value, int numBytes, bool bigEndian)
{
    // Stored byte by byte: 16 in two bytes becomes 0, 16 big-endian or 16, 0 little-endian.
    for (int i = 0; i < numBytes; ++i)
        bytes.emplace_back (offset + i, (juce::uint8) (value >> (8 * (bigEndian ? numBytes - 1 - i : i))));
}

PatchedInputStream::~PatchedInputStream()
{
    // Once adopted, the source is deleted here, so it must have been created with new and have no
    // other owner.
    if (ownsSource)
        delete &source;
}

int PatchedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    // Taken before the read moves the source, since patches are matched by absolute offset. A
    // field split across two reads is therefore still replaced in both parts.
    const auto from = source.getPosition();
    const auto n = source.read (destBuffer, maxBytesToRead);

    for (const auto& [at, value] : bytes)
        if (at >= from && at < from + n)
            static_cast<juce::uint8*> (destBuffer)[at - from] = value;

    return n;
}
} // namespace ktr
