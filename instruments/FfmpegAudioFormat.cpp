/*
 * Reads MP3 and MP4-family audio through FFmpeg and hands it to JUCE as 32-bit float samples.
 * Opening runs two passes over the same stream: a first Decoder walks the packets to learn the
 * length in frames, and once it is gone a second one stays to serve reads. A read copies from the
 * one decoded block kept in memory, decodes forwards when the wanted frame is a little ahead, and
 * seeks when it is behind or far ahead. Positions are counted by adding up decoded frames; a time
 * stamp is trusted only for the first block after a seek. Both passes move the same input stream,
 * so they must never overlap.
 */
#include "instruments/FfmpegAudioFormat.h"

#include "instruments/ReaderOpening.h"

// The FFmpeg headers declare plain C functions without a C++ guard, so without this block the
// linker would look for mangled names.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <cstring>
#include <limits>
#include <mutex>

namespace ktr
{
const char* const FfmpegAudioFormat::formatName = "FFmpeg MP3/M4A file";

namespace
{
constexpr int ioBufferBytes = 32768;
// Bounds the plane array in convert(). open() checks the stream against it, and convert() checks
// each frame again because a frame carries its own layout.
constexpr int maxChannels = 64;

bool isAcceptedContainer (const AVInputFormat* format)
{
    if (format == nullptr || format->name == nullptr)
        return false;

    const juce::String name (format->name);
    // FFmpeg names its MP4 demuxer with a comma-separated list of containers, hence the substring
    // test, while the MP3 demuxer's name is matched whole.
    return name == "mp3" || name.contains ("mp4");
}

// Needs b to be zero or more, otherwise the subtraction itself would overflow. With a at max - 5
// and b at 10 the result is max instead of a wrapped negative number.
juce::int64 saturatingAdd (juce::int64 a, juce::int64 b)
{
    return a > std::numeric_limits<juce::int64>::max() - b ? std::numeric_limits<juce::int64>::max() : a + b;
}

//==============================================================================
/** One demuxer and decoder over a JUCE stream, from the stream's start. */
class Decoder
{
public:
    // Borrows the stream, which must outlive this object. All offsets FFmpeg sees are counted from
    // originInStream.
    Decoder (juce::InputStream& in, juce::int64 originInStream) : input (in), origin (originInStream) {}

    ~Decoder()
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&codec);
        swr_free (&converter);

        // Must come before the I/O context is freed, since the demuxer still points to it through
        // pb.
        if (format != nullptr)
            avformat_close_input (&format); // custom I/O: our context stays ours

        if (io != nullptr)
        {
            // FFmpeg may have replaced the buffer allocated in open(), so the pointer is taken
            // from the context. Freeing the context does not free the buffer.
            av_freep (&io->buffer);
            avio_context_free (&io);
        }
    }

    // Call once, before anything else. A false return may leave some members set; the destructor
    // releases whatever was made, so a failed Decoder is simply dropped.
    bool open()
    {
        if (! input.setPosition (origin))
            return false;

        auto* buffer = static_cast<unsigned char*> (av_malloc (ioBufferBytes));

        if (buffer == nullptr)
            return false;

        // The callbacks get this as their opaque pointer, so the object must stay at one address
        // for as long as io exists. The null argument is the write callback: the stream is only
        // read.
        io = avio_alloc_context (buffer, ioBufferBytes, 0, this, &Decoder::readPacket, nullptr, &Decoder::seekStream);

        if (io == nullptr)
        {
            // Until the I/O context exists nothing else owns the buffer, so the destructor would
            // not find it.
            av_free (buffer);
            return false;
        }

        format = avformat_alloc_context();

        if (format == nullptr)
            return false;

        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;

        if (avformat_open_input (&format, nullptr, nullptr, nullptr) < 0)
            return false; // the context was freed by the failed open

        if (! isAcceptedContainer (format->iformat) || avformat_find_stream_info (format, nullptr) < 0)
            return false;

        const AVCodec* decoder = nullptr;
        streamIndex = av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);

        if (streamIndex < 0 || decoder == nullptr)
            return false;

        // Other streams, such as cover art, are dropped by the demuxer, which saves reading them
        // as packets.
        for (unsigned int i = 0; i < format->nb_streams; ++i)
            if ((int) i != streamIndex)
                format->streams[i]->discard = AVDISCARD_ALL;

        stream = format->streams[streamIndex];
        codec = avcodec_alloc_context3 (decoder);

        if (codec == nullptr || avcodec_parameters_to_context (codec, stream->codecpar) < 0)
            return false;

        codec->pkt_timebase = stream->time_base; // lets the decoder trim the encoder's delay exactly

        if (avcodec_open2 (codec, decoder, nullptr) < 0)
            return false;

        sampleRate = codec->sample_rate;
        numChannels = codec->ch_layout.nb_channels;
        // Stream time of frame 0. seekBefore() adds it and decodeNext() subtracts it, so callers
        // only see positions that begin at 0.
        startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        packet = av_packet_alloc();
        frame = av_frame_alloc();

        return sampleRate > 0 && numChannels > 0 && numChannels <= maxChannels && packet != nullptr && frame != nullptr;
    }

    bool isMp4Family() const { return juce::String (format->iformat->name).contains ("mp4"); }

    /** The real length in frames: every packet's duration, less the delay and padding the
        encoder recorded, read with a pass over the packets (no decoding). Consumes the demuxer. */
    juce::int64 countFrames()
    {
        juce::int64 durationInTimeBase = 0, trimmed = 0;

        while (av_read_frame (format, packet) >= 0)
        {
            if (packet->stream_index == streamIndex)
            {
                if (packet->duration > 0)
                    durationInTimeBase = saturatingAdd (durationInTimeBase, packet->duration);

                size_t size = 0;

                // The side data begins with two little-endian 32-bit counts, frames to drop at the
                // start and at the end; 8 bytes are needed to read both.
                if (const auto* skip = av_packet_get_side_data (packet, AV_PKT_DATA_SKIP_SAMPLES, &size); skip != nullptr && size >= 8)
                    trimmed = saturatingAdd (trimmed, (juce::int64) AV_RL32 (skip) + (juce::int64) AV_RL32 (skip + 4));
            }

            av_packet_unref (packet);
        }

        // Converting the total once avoids a rounding error per packet. With a time base of
        // 1/14112000 at 44100 Hz, 100 packets of 368640 ticks give 115200 frames; 1105 skipped at
        // the start and 500 at the end leave 113595.
        auto frames = av_rescale_q (durationInTimeBase, stream->time_base, AVRational { 1, sampleRate });

        // av_rescale_q reports a result it cannot represent as the minimum value, and subtracting
        // from that would overflow.
        if (frames == std::numeric_limits<juce::int64>::min())
            frames = 0;

        frames -= trimmed;

        // The MP4 edit list may end the track before its last packet does.
        if (isMp4Family() && stream->duration > 0)
            frames = juce::jmin (frames, av_rescale_q (stream->duration, stream->time_base, AVRational { 1, sampleRate }));

        return juce::jmax ((juce::int64) 0, (juce::int64) frames);
    }

    /** Seeks to a key point at or before frame; the next decoded block then says where it is. */
    bool seekBefore (juce::int64 targetFrame)
    {
        const auto ts = startTime + av_rescale_q (targetFrame, AVRational { 1, sampleRate }, stream->time_base);

        if (av_seek_frame (format, streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;

        // The decoder may still hold frames from the old place, and a decoder that has been
        // drained accepts no packets until it is flushed.
        avcodec_flush_buffers (codec);
        draining = false;
        return true;
    }

    /** Decodes the next block into out (float, one channel per stream channel); returns its
        frame count (0 at the end) and, in framePosition, where it lies by its time stamp
        (-1 when it carries none). */
    int decodeNext (juce::AudioBuffer<float>& out, juce::int64& framePosition)
    {
        for (;;)
        {
            // Output is taken before input is given: a packet is sent only after the decoder has
            // asked for one, so it is not refused for being full.
            const auto received = avcodec_receive_frame (codec, frame);

            if (received == 0)
            {
                // Has to run before the frame is unreferenced, because the conversion reads the
                // frame's own sample memory.
                const auto n = convert (out);
                const auto pts = frame->best_effort_timestamp;
                framePosition = pts == AV_NOPTS_VALUE ? -1
                                                      : av_rescale_q (pts - startTime, stream->time_base, AVRational { 1, sampleRate });
                av_frame_unref (frame);

                if (n > 0)
                    return n;

                continue;
            }

            // Besides the normal end, this covers a decoding error, and a drained decoder asking
            // for more input, which would otherwise loop for ever.
            if (received != AVERROR (EAGAIN) || draining)
                return 0;

            if (av_read_frame (format, packet) < 0)
            {
                // A null packet tells the decoder that no more input follows. The loop then goes
                // on to collect the frames it still holds back. A read error is treated the same
                // way as the end of the file.
                avcodec_send_packet (codec, nullptr);
                draining = true;
                continue;
            }

            if (packet->stream_index == streamIndex)
                avcodec_send_packet (codec, packet); // a damaged packet is skipped

            av_packet_unref (packet);
        }
    }

    int sampleRate = 0, numChannels = 0;

private:
    int convert (juce::AudioBuffer<float>& out)
    {
        const auto frames = frame->nb_samples;
        const auto channels = frame->ch_layout.nb_channels;

        if (frames <= 0 || channels <= 0 || channels > maxChannels)
            return 0;

        // The converter is kept from block to block and rebuilt only when the sample format or
        // channel layout changes. Input and output use the same rate and layout, so it changes
        // only the sample format and the frame count is kept.
        if (converter == nullptr || frame->format != converterFormat
            || av_channel_layout_compare (&frame->ch_layout, &converterLayout) != 0)
        {
            swr_free (&converter);
            av_channel_layout_uninit (&converterLayout);

            if (swr_alloc_set_opts2 (&converter, &frame->ch_layout, AV_SAMPLE_FMT_FLTP, frame->sample_rate,
                                     &frame->ch_layout, (AVSampleFormat) frame->format, frame->sample_rate, 0, nullptr) < 0
                || swr_init (converter) < 0)
            {
                // Leaves the pointer null, so the next frame tries to build a converter again.
                swr_free (&converter);
                return 0;
            }

            converterFormat = frame->format;
            av_channel_layout_copy (&converterLayout, &frame->ch_layout);
        }

        // The last argument keeps the existing allocation when it is large enough, so blocks of
        // equal size do not allocate again.
        out.setSize (channels, frames, false, false, true);
        uint8_t* planes[maxChannels] {};

        for (int ch = 0; ch < channels; ++ch)
            planes[ch] = reinterpret_cast<uint8_t*> (out.getWritePointer (ch));

        // extended_data is used because the frame's data array has too few entries for planar
        // audio with more than 8 channels.
        const auto converted = swr_convert (converter, planes, frames, const_cast<const uint8_t**> (frame->extended_data), frames);
        return juce::jmax (0, converted);
    }

    static int readPacket (void* opaque, uint8_t* buffer, int size)
    {
        auto& self = *static_cast<Decoder*> (opaque);
        const auto n = self.input.read (buffer, size);
        // FFmpeg expects an error code, not 0, at the end of the data. A failed read is reported
        // as the end too.
        return n > 0 ? n : AVERROR_EOF;
    }

    // Translates between FFmpeg's offsets and the stream's. With origin 100, SEEK_SET to 50 moves
    // the stream to 150 and returns 50.
    static int64_t seekStream (void* opaque, int64_t offset, int whence)
    {
        auto& self = *static_cast<Decoder*> (opaque);
        const auto total = self.input.getTotalLength();
        const auto size = total >= 0 ? total - self.origin : (juce::int64) -1;
        juce::int64 target = 0;

        // AVSEEK_FORCE is only a hint that may be combined with the mode, so it is masked off
        // before the comparison.
        switch (whence & ~AVSEEK_FORCE)
        {
            // Only a question about the size: the stream does not move.
            case AVSEEK_SIZE: return size >= 0 ? size : AVERROR (ENOSYS);
            case SEEK_SET:    target = offset; break;
            case SEEK_CUR:    target = self.input.getPosition() - self.origin + offset; break;
            case SEEK_END:    if (size < 0) return AVERROR (ENOSYS); target = size + offset; break;
            default:          return AVERROR (EINVAL);
        }

        if (target < 0 || ! self.input.setPosition (self.origin + target))
            return AVERROR (EIO);

        return target;
    }

    juce::InputStream& input;
    const juce::int64 origin;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* converter = nullptr;
    // No valid sample format is -1, so the first frame builds a converter.
    int converterFormat = -1;
    AVChannelLayout converterLayout {};
    int streamIndex = -1;
    juce::int64 startTime = 0;
    bool draining = false;

    JUCE_DECLARE_NON_COPYABLE (Decoder)
};

//==============================================================================
class FfmpegReader : public juce::AudioFormatReader
{
public:
    // The base class takes ownership of the stream. Its position at this moment counts as the
    // start of the file, so audio embedded further into a stream works too.
    explicit FfmpegReader (juce::InputStream* in)
        : juce::AudioFormatReader (in, FfmpegAudioFormat::formatName), origin (in->getPosition())
    {
    }

    bool initialise()
    {
        {
            // The inner scope destroys this decoder before reopen() makes the next one on the same
            // stream. Counting uses up the packets, so it could not serve reads without going
            // back.
            Decoder counter (*input, origin);

            if (! counter.open())
                return false;

            lengthInSamples = counter.countFrames();
        }

        if (! reopen())
            return false;

        sampleRate = decoder->sampleRate;
        numChannels = (unsigned int) decoder->numChannels;
        // Together with the next line this tells JUCE that the int destination buffers really hold
        // floats, whatever precision the file was encoded with.
        bitsPerSample = 32;
        usesFloatingPointData = true;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Zeroes the part of the request outside the file and reduces numSamples, passed by
        // reference, to what remains.
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);

        auto position = startSampleInFile;
        auto offset = startOffsetInDestBuffer;
        bool sought = false; // one seek per read: a demuxer may land well before the target

        while (numSamples > 0)
        {
            // With blockStart 1000, blockFrames 1152, position 1100 and 2000 frames wanted, from
            // is 100 and count 1052; the next pass needs frame 2152, the first of the following
            // block.
            if (position >= blockStart && position < blockStart + blockFrames)
            {
                const auto from = (int) (position - blockStart);
                const auto count = juce::jmin (numSamples, blockFrames - from);
                copyOut (destChannels, numDestChannels, offset, from, count);
                position += count;
                offset += count;
                numSamples -= count;
                continue;
            }

            const bool behind = position < nextPosition;
            // A short gap is crossed by decoding blocks and dropping them, which keeps the counted
            // position exact. At 44100 Hz a seek is tried only beyond 176400 frames.
            const bool farAhead = position > nextPosition + maxFramesDecodedToSkip();

            if ((behind || farAhead || decoder == nullptr) && ! sought)
            {
                sought = true;

                if (! seekTo (position))
                    break;

                continue;
            }

            // Failure leaves numSamples above 0, and the code after the loop fills that remainder
            // with silence.
            if (! decodeBlock())
                break;
        }

        if (numSamples > 0) // past the real end of the stream, or it could not be decoded
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (destChannels[ch] != nullptr)
                    std::memset (destChannels[ch] + offset, 0, sizeof (int) * (size_t) numSamples);

        return true;
    }

private:
    juce::int64 maxFramesDecodedToSkip() const { return (juce::int64) sampleRate * 4; }

    // Starts again at frame 0 with a fresh decoder. The old one is destroyed first because both
    // would move the same stream. On failure decoder stays null, and the next read tries again.
    bool reopen()
    {
        decoder.reset();
        auto fresh = std::make_unique<Decoder> (*input, origin);

        if (! fresh->open())
            return false;

        decoder = std::move (fresh);
        blockStart = 0;
        blockFrames = 0;
        nextPosition = 0;
        anchorNextBlock = false;
        return true;
    }

    // On success the wanted frame lies at or after blockStart, or decoding begins again at frame
    // 0, so readSamples() can reach it by going forwards only.
    bool seekTo (juce::int64 target)
    {
        // Near the start, decoding from the very beginning is both cheap and exact.
        if (target < (juce::int64) sampleRate * 2 || decoder == nullptr)
            return reopen();

        // Decoding starts early so that codec state carried over from earlier packets is rebuilt
        // before the target. For target 200000 the seek asks for frame 191808.
        const auto preRoll = (juce::int64) 8192;

        if (decoder->seekBefore (juce::jmax ((juce::int64) 0, target - preRoll)))
        {
            blockStart = 0;
            blockFrames = 0;
            anchorNextBlock = true;

            // A block without a time stamp, or one that starts after the target, is no use here:
            // the frames before it would be missing.
            if (decodeBlock() && blockStart <= target)
                return true;
        }

        // Slow for a late target, since everything before it is decoded and dropped, but the
        // position is certain.
        return reopen();
    }

    bool decodeBlock()
    {
        if (decoder == nullptr)
            return false;

        juce::int64 stamped = -1;
        const auto frames = decoder->decodeNext (block, stamped);

        if (frames <= 0)
            return false;

        // After a seek the running count means nothing until a stamp sets it. A stamp of 191232
        // with 1152 frames gives blockStart 191232 and nextPosition 192384.
        if (anchorNextBlock)
        {
            if (stamped < 0)
                return false;

            nextPosition = stamped;
            anchorNextBlock = false;
        }

        blockStart = nextPosition;
        blockFrames = frames;
        nextPosition += frames;
        return true;
    }

    // Copies the float bits unchanged into the int buffers. A block may have fewer channels than
    // requested, in which case the rest are zeroed; null destinations are channels the caller does
    // not want.
    void copyOut (int* const* destChannels, int numDestChannels, int offset, int from, int count)
    {
        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            if (destChannels[ch] == nullptr)
                continue;

            auto* dest = destChannels[ch] + offset;

            if (ch < block.getNumChannels())
                std::memcpy (dest, block.getReadPointer (ch, from), sizeof (float) * (size_t) count);
            else
                std::memset (dest, 0, sizeof (int) * (size_t) count);
        }
    }

    const juce::int64 origin;
    // Declared in the derived class, so it is destroyed before the base class deletes the stream
    // it reads from.
    std::unique_ptr<Decoder> decoder;
    juce::AudioBuffer<float> block;
    // blockStart is the file position of the block in memory; nextPosition is that of the first
    // frame not yet decoded. Between blocks nextPosition equals blockStart + blockFrames, except
    // right after a seek.
    juce::int64 blockStart = 0, nextPosition = 0;
    int blockFrames = 0;
    bool anchorNextBlock = false;
};
} // namespace

//==============================================================================
FfmpegAudioFormat::FfmpegAudioFormat() : juce::AudioFormat (formatName, juce::StringArray { ".mp3", ".m4a" })
{
    // The log level is global to the process, so one call serves all instances, and call_once
    // makes constructing them on several threads at once harmless.
    static std::once_flag quietLibraries;
    std::call_once (quietLibraries, [] { av_log_set_level (AV_LOG_FATAL); });
}

FfmpegAudioFormat::~FfmpegAudioFormat() = default;

// General capabilities only; opening does not check a file against them, and the reader reports
// the rate the codec gives.
juce::Array<int> FfmpegAudioFormat::getPossibleSampleRates() { return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000 }; }
juce::Array<int> FfmpegAudioFormat::getPossibleBitDepths() { return { 16, 24, 32 }; }
bool FfmpegAudioFormat::canDoStereo() { return true; }
bool FfmpegAudioFormat::canDoMono() { return true; }
bool FfmpegAudioFormat::isCompressed() { return true; }

juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    // The reader owns the stream from here on, so a failed open must still respect the caller's
    // wish to keep it; the flag is passed on for that.
    auto reader = std::make_unique<FfmpegReader> (sourceStream);
    const auto opened = reader->initialise();
    return keepIfOpened (std::move (reader), opened, deleteStreamIfOpeningFails);
}

juce::AudioFormatWriter* FfmpegAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    // Reading only: a null writer tells JUCE that this format cannot encode.
    return nullptr;
}
} // namespace ktr
