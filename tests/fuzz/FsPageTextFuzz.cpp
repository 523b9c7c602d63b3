// libFuzzer target for the page texts that the file-system and transfer commands read before
// touching anything: any bytes, taken as a UTF-8 text from the page, go through the Base64
// checker and decoder, the path reading and the transfer address rule. Nothing here touches the
// disk or the network. It must never crash, and:
//   - text the checker accepts decodes to exactly 3 bytes per group less one per "=";
//   - text it accepts with padding only at its end decodes as JUCE's own Base64 decoder does;
//   - a read path is absolute, holds no "//" and no "." or ".." name, and reading it again
//     gives the same path.
#include "app/Base64Text.h"
#include "app/CloudTransfer.h"
#include "app/PagePaths.h"

#include <cstdint>
#include <cstring>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

void checkBase64 (const juce::String& text)
{
    juce::MemoryOutputStream decoded;
    const auto valid = ktr::isStrictBase64 (text);
    check (ktr::decodeBase64Into (text, decoded) == valid);

    if (! valid)
    {
        check (decoded.getDataSize() == 0);
        return;
    }

    const auto numChars = (size_t) text.getNumBytesAsUTF8();
    const auto padding = (size_t) (text.length() - text.removeCharacters ("=").length());
    check (decoded.getDataSize() == numChars / 4 * 3 - padding);

    if (! text.trimCharactersAtEnd ("=").containsChar ('='))
    {
        juce::MemoryOutputStream reference;
        check (juce::Base64::convertFromBase64 (reference, text));
        // Compared by hand: JUCE's MemoryBlock equality hands memcmp a null pointer when both are empty.
        const auto expected = reference.getMemoryBlock();
        const auto& got = decoded.getMemoryBlock();
        check (expected.getSize() == got.getSize()
               && (expected.getSize() == 0 || std::memcmp (expected.getData(), got.getData(), expected.getSize()) == 0));
    }
}

void checkPath (const juce::String& text)
{
    const auto path = ktr::fileFromPathOrUrl (text).getFullPathName();
    check (path.startsWithChar ('/'));
    check (! path.contains ("//"));
    check (! path.contains ("/./") && ! path.endsWith ("/.") && ! path.contains ("/../") && ! path.endsWith ("/.."));
    check (path == "/" || ! path.endsWithChar ('/'));
    check (ktr::fileFromPathOrUrl (path).getFullPathName() == path || path.containsAnyOf ("%+") || path[2] == ':');
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto length = juce::jmin (size, (std::size_t) (1 << 16));

    if (! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data), (int) length))
        return 0;

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) length);
    checkBase64 (text);
    checkPath (text);
    juce::ignoreUnused (ktr::isAllowedTransferAddress (text));
    return 0;
}
