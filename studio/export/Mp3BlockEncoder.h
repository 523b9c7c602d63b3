#pragma once

#include <juce_core/juce_core.h>

#include <vector>

typedef struct lame_global_struct lame_global_flags;

namespace ktr
{
/** One LAME encoder and the byte buffer that receives its output: every MP3 the program writes
    goes through one of these (the WAV-to-MP3 conversion, the live-pads export, the DAW export).

    Life: open() once, encode() block after block, flush() once, destroy. flush() also writes
    LAME's info tag over the first frame, which LAME keeps free for it: the tag records the
    encoder's delay and padding, so a reader that honours it (ours does) returns exactly the
    samples that were encoded, from the first one on. The tag can only be written when the
    stream can seek back to where the first frame went; otherwise the file keeps LAME's blank
    first frame (still a valid MP3, one frame longer).

    Threads: an encoder belongs to one thread at a time; any number may run at once (LAME's
    start-up, which fills process-wide tables, is serialised inside open()). Not for the audio
    thread: encode() may grow its buffers when a block is longer than any before. */
class Mp3BlockEncoder
{
public:
    Mp3BlockEncoder() = default;
    ~Mp3BlockEncoder();

    /** channels 1 (mode MONO) or 2 (mode STEREO, not joint), the rate truncated to an integer,
        a constant bit rate in kbit/s, quality 2. False when LAME refuses any of it. */
    bool open (int channels, double sampleRate, int kbps);

    /** Encodes n samples per channel (a mono encoder takes the same samples as both sides).
        NaN and infinite samples are encoded as 0 and samples beyond 16 times full scale as
        that limit (LAME aborts the process on either); the caller's arrays are never changed. False when LAME or the stream fails. */
    bool encode (const float* left, const float* right, int n, juce::OutputStream& out);

    /** Writes the last frames, then the info tag over the first frame (see the class note).
        False when LAME or the stream fails. */
    bool flush (juce::OutputStream& out);

    bool isOpen() const noexcept { return lame != nullptr; }

    /** Bytes that LAME needs for n samples per channel (its documented bound). */
    static int requiredBytes (int n) noexcept { return n * 5 / 4 + 7200; }

private:
    bool writeBytes (int count, juce::OutputStream& out);
    const float* scrubbed (const float* samples, int n, std::vector<float>& scratch);

    lame_global_flags* lame = nullptr;
    std::vector<unsigned char> buffer;
    std::vector<float> leftScratch, rightScratch;
    juce::int64 firstFramePosition = -1; // where the first bytes went in the stream

    JUCE_DECLARE_NON_COPYABLE (Mp3BlockEncoder)
};
} // namespace ktr
