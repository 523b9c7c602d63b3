/*
 * Turns files into Base64 text and back, moving the raw bytes through a buffer of 196608 bytes.
 * The encoder reads the file chunk by chunk and packs each 3 bytes into 4 characters. The decoder
 * first runs the whole text through the strict check, then rebuilds the bytes without testing
 * characters again, so that check must stay ahead of its loop.
 */
#include "app/Base64Text.h"

#include <array>

namespace ktr
{
namespace
{
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both markers lie above 63, so one comparison with 64 tells them from real 6-bit values.
constexpr juce::uint8 invalid = 0xff, padding = 0xfe;

// Bytes from 128 up, as in UTF-8 text, keep the invalid marker; the unsigned index keeps them
// inside the table.
constexpr std::array<juce::uint8, 256> makeDecodeTable()
{
    std::array<juce::uint8, 256> table {};

    for (auto& value : table)
        value = invalid;

    for (int i = 0; i < 64; ++i)
        table[(size_t) (juce::uint8) alphabet[i]] = (juce::uint8) i;

    table[(size_t) '='] = padding;
    return table;
}

constexpr auto decodeTable = makeDecodeTable();

// Whole groups per step: 3 bytes in, 4 characters out.
constexpr size_t groupsPerChunk = 1 << 16;

// Needs room in out for 4 characters per started group, and writes no terminating zero.
void encodeGroups (const juce::uint8* in, size_t numBytes, char* out)
{
    size_t i = 0;

    for (; i + 3 <= numBytes; i += 3, out += 4)
    {
        // The bytes 77, 97, 110 split into the 6-bit values 19, 22, 5, 46, which give "TWFu".
        const auto triple = (juce::uint32) in[i] << 16 | (juce::uint32) in[i + 1] << 8 | in[i + 2];
        out[0] = alphabet[(triple >> 18) & 63];
        out[1] = alphabet[(triple >> 12) & 63];
        out[2] = alphabet[(triple >> 6) & 63];
        out[3] = alphabet[triple & 63];
    }

    if (const auto left = numBytes - i; left > 0)
    {
        // One left-over byte 77 gives the values 19 and 16, then two padding characters: "TQ==".
        const auto triple = (juce::uint32) in[i] << 16 | (left > 1 ? (juce::uint32) in[i + 1] << 8 : 0u);
        out[0] = alphabet[(triple >> 18) & 63];
        out[1] = alphabet[(triple >> 12) & 63];
        out[2] = left > 1 ? alphabet[(triple >> 6) & 63] : '=';
        out[3] = '=';
    }
}
} // namespace

juce::String encodeFileAsBase64 (const juce::File& file, bool& complete)
{
    complete = false;
    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return {};

    const auto size = (size_t) juce::jmax ((juce::int64) 0, in.getTotalLength());
    // Rounds up to whole groups: 10 bytes need 4 groups, so 16 characters.
    const auto textBytes = (size + 2) / 3 * 4;

    // The text is written straight into the string's own buffer: JUCE strings end at their
    // terminating zero, so once it is in place the string is whole, and the file's text never
    // exists twice.
    juce::String text;
    text.preallocateBytes (textBytes);
    auto* out = text.getCharPointer().getAddress();

    juce::HeapBlock<juce::uint8> chunk (groupsPerChunk * 3);
    size_t done = 0;

    while (done < size)
    {
        // The chunk size is a multiple of three, so after a full chunk the next group starts
        // exactly at done / 3 * 4.
        const auto wanted = (int) juce::jmin (groupsPerChunk * 3, size - done);
        const auto got = in.read (chunk.get(), wanted);

        if (got <= 0)
            break;

        // Padding may only end the text: a short read (the file shrank or failed) ends it too.
        encodeGroups (chunk.get(), (size_t) got, out + done / 3 * 4);
        done += (size_t) got;

        if (got < wanted)
            break;
    }

    // After a short read the text ends early: 4 of 10 bytes put the zero at index 8, not 16.
    out[juce::jmin (textBytes, (done + 2) / 3 * 4)] = 0;
    complete = done == size && in.isExhausted();
    return text;
}

bool isStrictBase64 (const juce::String& text)
{
    const auto* in = reinterpret_cast<const juce::uint8*> (text.toRawUTF8());
    const auto numChars = text.getNumBytesAsUTF8();

    // This also keeps the reads up to in[i + 3] below inside the text.
    if (numChars % 4 != 0)
        return false;

    for (size_t i = 0; i < numChars; i += 4)
    {
        const auto a = decodeTable[in[i]], b = decodeTable[in[i + 1]];
        const auto c = decodeTable[in[i + 2]], d = decodeTable[in[i + 3]];

        if (a >= 64 || b >= 64 || c == invalid || d == invalid || (c == padding && d != padding))
            return false;
    }

    return true;
}

bool decodeBase64Into (const juce::String& text, juce::OutputStream& out)
{
    if (! isStrictBase64 (text))
        return false;

    const auto* in = reinterpret_cast<const juce::uint8*> (text.toRawUTF8());
    const auto numChars = text.getNumBytesAsUTF8();
    juce::HeapBlock<juce::uint8> chunk (groupsPerChunk * 3);
    size_t used = 0;

    for (size_t i = 0; i < numChars; i += 4)
    {
        const auto c = decodeTable[in[i + 2]], d = decodeTable[in[i + 3]];
        // Padding (0xfe) leaves 62 after the mask, but those bits only reach bytes that the tests
        // below skip.
        const auto triple = (juce::uint32) decodeTable[in[i]] << 18 | (juce::uint32) decodeTable[in[i + 1]] << 12
                          | (juce::uint32) (c & 63) << 6 | (juce::uint32) (d & 63);
        chunk[used++] = (juce::uint8) (triple >> 16);

        if (c != padding)
            chunk[used++] = (juce::uint8) (triple >> 8);

        if (d != padding)
            chunk[used++] = (juce::uint8) triple;

        // Flushes as soon as another full group might not fit. Chunks already written stay in out
        // if a later write fails.
        if (used + 3 > groupsPerChunk * 3)
        {
            if (! out.write (chunk.get(), used))
                return false;

            used = 0;
        }
    }

    return used == 0 || out.write (chunk.get(), used);
}
} // namespace ktr
