#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <utility>
#include <vector>

namespace ktr
{
/** Where the sample data of a WAV (RIFF, RF64) or AIFF (AIFF, AIFC) stream lies, read from its
    chunks without trusting any size they state. Recorders that were killed, and programs that
    write to a pipe, leave headers that claim no data (0) or the most a size can hold
    (0xFFFFFFFF) while the bytes follow: such a data chunk is open-ended, it runs to the end of
    the stream. */
struct PcmHeader
{
    enum class Kind
    {
        none,
        wav,
        aiff
    };

    Kind kind = Kind::none;
    int channels = 0;                ///< of the last format chunk (the one readers use)
    int widestChannels = 0;          ///< the most any format chunk states
    int bitsPerSample = 0;           ///< as the header states it (12 and 20 are real)
    int containerBytes = 0;          ///< bytes one sample takes in the file, 0 when unknown
    juce::int64 bitsFieldOffset = -1; ///< stream offset of the bits-per-sample field
    juce::int64 dataStart = -1;       ///< stream offset of the first frame
    juce::int64 dataSizeOffset = -1;  ///< stream offset of the data chunk's 32-bit size field
    juce::int64 formEnd = -1;         ///< where the RIFF or FORM chunk says the file ends
    bool openEndedData = false;       ///< the data chunk's size is a placeholder

    bool hasData() const noexcept { return dataStart >= 0; }

    /** Bit depths that do not fill their container (12 in 16, 20 in 24) are stored left-aligned,
        so reading them as the container's depth gives their exact values. */
    bool needsContainerDepth() const noexcept
    {
        return bitsPerSample % 8 != 0 && containerBytes >= 1 && containerBytes <= 4
               && bitsPerSample > 0 && bitsPerSample < containerBytes * 8;
    }

    /** The most whole frames the stream holds from dataStart, for frames of frameBytes. */
    juce::int64 framesPresent (juce::int64 streamLength, int frameBytes) const noexcept;

    /** Reads the header from the stream's current position (which is restored). Every chunk
        walk is bounded by the stream's length and a chunk count. */
    static PcmHeader scan (juce::InputStream& stream);
};

/** A stream that shows another one with a few bytes replaced: header fields corrected before
    a reader parses them. Owns the source only once adoptSource() is called, so that a failed open
    leaves the caller's stream with the caller. */
class PatchedInputStream final : public juce::InputStream
{
public:
    explicit PatchedInputStream (juce::InputStream& source);

    /** Shows value (numBytes of it, in the given byte order) at offset. */
    void patch (juce::int64 offset, juce::uint32 value, int numBytes, bool bigEndian);
    bool hasPatches() const noexcept { return ! bytes.empty(); }
    ~PatchedInputStream() override;

    void adoptSource() noexcept { ownsSource = true; }

    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return source.isExhausted(); }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return source.getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source.setPosition (newPosition); }

private:
    juce::InputStream& source;
    bool ownsSource = false;
    std::vector<std::pair<juce::int64, juce::uint8>> bytes;

    JUCE_DECLARE_NON_COPYABLE (PatchedInputStream)
};
} // namespace ktr
