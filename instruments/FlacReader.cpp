/*
 * Decodes FLAC through libFLAC into one buffered block of 32-bit samples and answers reads at any
 * position by copying from that block. Opening runs the decoder through the metadata, where
 * metadataCallback fills in the format fields. After that readSamples drives everything: it
 * decodes on or seeks, libFLAC pulls bytes through the stream callbacks and passes audio to
 * writeCallback, and useBlock stores it with its start frame. The callbacks run inside the libFLAC
 * calls, on the calling thread, so the buffer fields can change under any decode or seek.
 */
#include "instruments/FlacReader.h"

#include "instruments/ReaderOpening.h"

#include <FLAC/stream_decoder.h>

#include <cstring>
#include <limits>
#include <vector>

namespace ktr
{
namespace
{
constexpr int maxChannels = 8; // FLAC's own limit

// Samples go out as ints that fill the 32-bit range, which is what JUCE expects of a reader that
// leaves usesFloatingPointData off.
class ExactFlacReader final : public juce::AudioFormatReader
{
public:
    explicit ExactFlacReader (juce::InputStream* in) : juce::AudioFormatReader (in, "FLAC file")
    {
        decoder = FLAC__stream_decoder_new();

        if (decoder == nullptr)
            return;

        // Callbacks already run during these calls and write to this object, which works because
        // the member initialisers are done by then. The base class starts with a zero rate and
        // channel count, so a stream without an accepted STREAMINFO fails the last two tests.
        ok = FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback,
                                               eofCallback, writeCallback, metadataCallback, errorCallback, this)
                 == FLAC__STREAM_DECODER_INIT_STATUS_OK
             && FLAC__stream_decoder_process_until_end_of_metadata (decoder) && sampleRate > 0 && numChannels > 0;

        if (ok && lengthInSamples == 0)
        {
            // No length in the stream info: count the frames once.
            while (decodeNext())
                lengthInSamples = bufferStart + bufferFrames;

            ok = restart();
        }
    }

    ~ExactFlacReader() override
    {
        // The decoder has to go before the base class destructor deletes the input stream its
        // callbacks use.
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    bool isOk() const noexcept { return ok; }

    // Each pass copies what the buffer holds at position, seeks, or decodes one more block.
    // Failure is never reported to the caller: frames that cannot be had are zeroed and the result
    // is still true.
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);
        auto position = startSampleInFile;
        auto offset = startOffsetInDestBuffer;
        // With a length of 1000, a read of 512 frames at 900 leaves 100 to decode; the call above
        // has zeroed the rest. A start past the end gives a negative difference, which the inner
        // jmax turns into 0.
        auto remaining = (int) juce::jmin ((juce::int64) numSamples, juce::jmax ((juce::int64) 0, lengthInSamples - position));
        bool jumped = false;

        while (ok && remaining > 0 && position < decodableEnd)
        {
            // The buffer covers bufferStart up to, but not including, bufferStart + bufferFrames;
            // with no frames this never matches.
            if (position >= bufferStart && position < bufferStart + bufferFrames)
            {
                const auto from = (int) (position - bufferStart);
                const auto count = juce::jmin (remaining, bufferFrames - from);

                // Destination channels beyond the file's own repeat its last channel, so a mono
                // file fills both sides of a stereo buffer.
                for (int ch = 0; ch < numDestChannels; ++ch)
                    if (destChannels[ch] != nullptr)
                        std::memcpy (destChannels[ch] + offset, channelData (juce::jmin (ch, (int) numChannels - 1)) + from,
                                     sizeof (int) * (size_t) count);

                position += count;
                offset += count;
                remaining -= count;
                continue;
            }

            const auto end = bufferStart + bufferFrames;
            // Decoding on is used for gaps under four blocks: with maxBlock 4096, up to 16383
            // frames past the end of the buffer. A sequential read has a gap of 0 and so never
            // seeks.
            const bool shortHopAhead = position >= end && position - end < (juce::int64) maxBlock * 4;

            if (! shortHopAhead && ! jumped)
            {
                // One seek per call: if it fails, the passes that follow decode forward from the
                // start however far position is, instead of seeking again without end.
                jumped = true;
                seekTo (position);
                continue;
            }

            if (bufferFrames > 0 && position < bufferStart)
                break; // the decoder passed the frame asked for: it cannot be reached

            if (! decodeNext())
            {
                // Later reads at or past this frame skip the loop and return silence at once,
                // without another seek and decode. An empty buffer proves nothing about where the
                // audio ends, so it sets no limit.
                if (bufferFrames > 0)
                    decodableEnd = juce::jmin (decodableEnd, end); // nothing decodes past here

                break;
            }
        }

        // offset has moved past the copied frames, so only the part that could not be decoded is
        // cleared.
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destChannels[ch] != nullptr && remaining > 0)
                std::memset (destChannels[ch] + offset, 0, sizeof (int) * (size_t) remaining);

        return true;
    }

private:
    // Channels lie one after another, capacity frames apart, whatever the size of the current
    // block: with capacity 4096, channel 1 starts at index 4096.
    const int* channelData (int ch) const noexcept { return samples.data() + (size_t) ch * (size_t) capacity; }

    /** Decodes one more block; false at the end or when the stream stops making progress. */
    bool decodeNext()
    {
        // writeCallback runs inside process_single, so a change in this counter is the sign that
        // audio arrived; a successful call alone does not prove it.
        const auto before = blocksDecoded;

        for (;;)
        {
            const auto bytesBefore = input->getPosition();

            if (! FLAC__stream_decoder_process_single (decoder))
                return false;

            if (blocksDecoded != before)
                return true;

            // No block: metadata or a damaged frame was skipped. Go on only while bytes move.
            const auto state = FLAC__stream_decoder_get_state (decoder);

            if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED
                || input->getPosition() == bytesBefore)
                return false;
        }
    }

    // Empties the buffer and brings the decoder back to the first audio frame. With start and size
    // both 0, any position counts as ahead of the buffer, so readSamples can decode up to it.
    bool restart()
    {
        bufferStart = 0;
        bufferFrames = 0;
        return FLAC__stream_decoder_reset (decoder) && FLAC__stream_decoder_process_until_end_of_metadata (decoder);
    }

    void seekTo (juce::int64 target)
    {
        // The old block must not pass for current data if the seek delivers nothing.
        bufferFrames = 0;

        if (FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) target))
            return; // the block holding target was delivered, starting at target

        // A failed seek leaves the decoder unusable until it is reset: decode forward from
        // the start, the one exact point every stream has.
        ok = restart();
    }

    // Copies the block, since libFLAC's buffers are only valid during the callback. Position comes
    // from the frame itself, not from a running count, so skipped damaged frames do not shift what
    // follows.
    void useBlock (const FLAC__Frame* frame, const FLAC__int32* const buffer[])
    {
        const auto frames = (int) frame->header.blocksize;
        const auto channels = juce::jmin ((int) numChannels, (int) frame->header.channels);

        // Storage only grows. The contents are discarded because a new capacity moves the start of
        // every channel after the first.
        if (frames > capacity)
        {
            capacity = frames;
            samples.assign ((size_t) capacity * numChannels, 0);
        }

        // Moves the sample's top bit to bit 31: 16-bit audio shifts by 16, so 1 becomes 65536;
        // 24-bit audio shifts by 8.
        const auto shift = 32 - juce::jlimit (4, 32, (int) frame->header.bits_per_sample);

        for (int ch = 0; ch < (int) numChannels; ++ch)
        {
            auto* dest = samples.data() + (size_t) ch * (size_t) capacity;
            const auto* src = buffer[juce::jmin (ch, channels - 1)];

            // The shift is done unsigned because shifting a negative int left is undefined before
            // C++20.
            for (int i = 0; i < frames; ++i)
                dest[i] = (int) ((juce::uint32) src[i] << shift);
        }

        bufferStart = (juce::int64) frame->header.number.sample_number;
        bufferFrames = frames;
        ++blocksDecoded;
    }

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* self)
    {
        auto& reader = *static_cast<ExactFlacReader*> (self);
        // The cap of 1 MiB keeps the size within the int that read takes. A failed read returns no
        // positive count and is passed on as the end of the stream.
        const auto n = reader.input->read (buffer, (int) juce::jmin (*bytes, (size_t) (1 << 20)));
        *bytes = n > 0 ? (size_t) n : 0;
        return n > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self)
    {
        auto& reader = *static_cast<ExactFlacReader*> (self);
        return reader.input->setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                 : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self)
    {
        *offset = (FLAC__uint64) static_cast<ExactFlacReader*> (self)->input->getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* self)
    {
        const auto total = static_cast<ExactFlacReader*> (self)->input->getTotalLength();

        // JUCE gives a negative length when the size is unknown.
        if (total < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;

        *length = (FLAC__uint64) total;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* self)
    {
        return static_cast<ExactFlacReader*> (self)->input->isExhausted();
    }

    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* self)
    {
        auto& reader = *static_cast<ExactFlacReader*> (self);

        // Zero channels would make useBlock index buffer[-1].
        if (reader.numChannels == 0 || frame->header.channels == 0)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;

        reader.useBlock (frame, buffer);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
    {
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;

        auto& reader = *static_cast<ExactFlacReader*> (self);
        const auto& info = metadata->data.stream_info;

        // Returning early leaves the fields untouched, so on opening the constructor's checks
        // reject the stream.
        if (info.channels < 1 || info.channels > maxChannels || info.sample_rate == 0)
            return;

        reader.sampleRate = info.sample_rate;
        reader.bitsPerSample = info.bits_per_sample;
        reader.lengthInSamples = (juce::int64) info.total_samples;
        reader.numChannels = info.channels;
        // The floor of 16 keeps the short-hop window in readSamples above zero.
        reader.maxBlock = juce::jmax (16, (int) info.max_blocksize);
    }

    // libFLAC refuses to initialise without an error callback. decodeNext notices trouble from
    // return values, decoder state and stream position instead.
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    FLAC__StreamDecoder* decoder = nullptr;
    bool ok = false;
    std::vector<int> samples;
    int capacity = 0;
    int maxBlock = 4096;
    juce::int64 bufferStart = 0;
    int bufferFrames = 0;
    juce::int64 blocksDecoded = 0;
    // First frame known to be out of reach; it only ever moves down.
    juce::int64 decodableEnd = std::numeric_limits<juce::int64>::max();
};
} // namespace

juce::AudioFormatReader* FlacAudioFormat::createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails)
{
    if (in == nullptr)
        return nullptr;

    auto reader = std::make_unique<ExactFlacReader> (in);
    // Asked before the call below, because std::move may empty reader before another argument is
    // evaluated.
    const auto opened = reader->isOk();
    return keepIfOpened (std::move (reader), opened, deleteStreamIfOpeningFails);
}
} // namespace ktr
