/*
 * Turns a float audio buffer into a compressed file on disk, so decoding can be tested on input
 * made on the spot. The M4A path feeds an encoder chunk by chunk, passes its packets to the muxer
 * and closes the file with a trailer. The MP3 path encodes the whole buffer in memory and writes
 * the file in one go at the end. The two functions share no state, and both return false on
 * failure, so check the result before opening the file.
 */
#pragma once

// Compressed audio fixtures made at test time: M4A (AAC or ALAC) with FFmpeg's libraries and MP3
// with LAME, each carrying the encoder's delay and padding as real files do.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

// FFmpeg's headers are plain C without linkage guards; outside this block the linker would look
// for C++-mangled names.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <lame/lame.h>

#include <cmath>
#include <vector>

namespace ktr::test
{
enum class M4aCodec
{
    aac,
    alac
};

/** Writes audio as an M4A file. The movie time scale is the sample rate, so the edit list that
    trims the encoder's priming and padding is exact. */
inline bool writeM4a (const juce::File& file, const juce::AudioBuffer<float>& audio, int rate, M4aCodec which)
{
    const auto channels = audio.getNumChannels();
    const auto frames = audio.getNumSamples();
    const auto path = file.getFullPathName().toStdString();
    file.deleteFile();

    AVFormatContext* format = nullptr;

    if (avformat_alloc_output_context2 (&format, nullptr, "ipod", path.c_str()) < 0)
        return false;

    const auto* encoder = avcodec_find_encoder (which == M4aCodec::aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_ALAC);
    auto* stream = avformat_new_stream (format, nullptr);
    auto* codec = avcodec_alloc_context3 (encoder);
    codec->sample_fmt = which == M4aCodec::aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16P;
    codec->sample_rate = rate;
    av_channel_layout_default (&codec->ch_layout, channels);
    codec->time_base = AVRational { 1, rate };

    if (which == M4aCodec::aac)
        codec->bit_rate = 192000;

    // Such containers keep the codec setup in the file header, so the flag must be set before
    // avcodec_open2 produces that data and avcodec_parameters_from_context copies it to the
    // stream.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    bool ok = avcodec_open2 (codec, encoder, nullptr) >= 0
              && avcodec_parameters_from_context (stream->codecpar, codec) >= 0;
    stream->time_base = AVRational { 1, rate };

    AVDictionary* options = nullptr;
    av_dict_set (&options, "movie_timescale", juce::String (rate).toRawUTF8(), 0);
    ok = ok && avio_open (&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0
         && avformat_write_header (format, &options) >= 0;
    av_dict_free (&options);

    auto* frame = av_frame_alloc();
    auto* packet = av_packet_alloc();

    // Takes out the packets that are ready, until the encoder wants more input or has ended. After
    // a failure it still empties the encoder but writes nothing more.
    const auto drain = [&]
    {
        while (avcodec_receive_packet (codec, packet) == 0)
        {
            // avformat_write_header may have replaced the stream's time base, so the timestamps
            // are converted from the encoder's.
            av_packet_rescale_ts (packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            ok = ok && av_interleaved_write_frame (format, packet) >= 0;
        }
    };

    // Known only once the codec is open; 4096 serves an encoder that sets no fixed size. With
    // 4096, 5000 frames go in as 4096 and then 904.
    const auto frameSize = codec->frame_size > 0 ? codec->frame_size : 4096;

    for (int start = 0; ok && start < frames; start += frameSize)
    {
        const auto count = juce::jmin (frameSize, frames - start);
        frame->nb_samples = count;
        frame->format = codec->sample_fmt;
        frame->sample_rate = rate;
        av_channel_layout_copy (&frame->ch_layout, &codec->ch_layout);
        ok = av_frame_get_buffer (frame, 0) >= 0;

        for (int ch = 0; ok && ch < channels; ++ch)
        {
            for (int i = 0; i < count; ++i)
            {
                const auto x = audio.getSample (ch, start + i);

                // ALAC takes 16-bit integers: 0.5 becomes 16384, while 1.0 would become 32768 and
                // is held at 32767.
                if (which == M4aCodec::aac)
                    reinterpret_cast<float*> (frame->data[ch])[i] = x;
                else
                    reinterpret_cast<int16_t*> (frame->data[ch])[i] = (int16_t) juce::jlimit (-32768, 32767, juce::roundToInt (x * 32768.0)); // as JUCE's writers
            }
        }

        // The time base is 1 / rate, so a timestamp is simply the index of the chunk's first
        // sample.
        frame->pts = start;
        ok = ok && avcodec_send_frame (codec, frame) >= 0;
        av_frame_unref (frame);
        drain();
    }

    // A null frame marks the end of input and makes the encoder release the packets it still holds
    // back.
    avcodec_send_frame (codec, nullptr);
    drain();

    // The output is open only if avio_open succeeded. The trailer has to follow the last packet,
    // and the file is closed even when an earlier step failed.
    if (format->pb != nullptr)
    {
        ok = ok && av_write_trailer (format) >= 0;
        avio_closep (&format->pb);
    }

    av_packet_free (&packet);
    av_frame_free (&frame);
    avcodec_free_context (&codec);
    avformat_free_context (format);
    return ok;
}

/** Writes audio (one or two channels) as a CBR MP3 with LAME's info tag, which records the
    encoder's delay and padding. */
inline bool writeMp3 (const juce::File& file, const juce::AudioBuffer<float>& audio, int rate)
{
    const auto frames = audio.getNumSamples();
    auto* lame = lame_init();
    lame_set_num_channels (lame, audio.getNumChannels());
    lame_set_in_samplerate (lame, rate);
    lame_set_out_samplerate (lame, rate);
    lame_set_brate (lame, 192);
    lame_set_mode (lame, audio.getNumChannels() == 1 ? MONO : JOINT_STEREO);
    lame_set_quality (lame, 2);
    lame_set_bWriteVbrTag (lame, 1);

    if (lame_init_params (lame) < 0)
    {
        lame_close (lame);
        return false;
    }

    // Room for the encoded stream plus the flush: 48000 frames get 112384 bytes, while one second
    // at 192 kbit/s needs about 24000.
    std::vector<unsigned char> bytes ((size_t) frames * 2 + 16384);
    const auto* left = audio.getReadPointer (0);
    const auto* right = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0);
    const auto written = lame_encode_buffer_ieee_float (lame, left, right, frames, bytes.data(), (int) bytes.size());
    const auto flushed = written >= 0 ? lame_encode_flush (lame, bytes.data() + written, (int) bytes.size() - written) : -1;

    // LAME leaves room for its info tag in the first frame and hands the tag over at the end.
    unsigned char tag[8192];
    const auto tagBytes = lame_get_lametag_frame (lame, tag, sizeof (tag));
    lame_close (lame);

    // The tag must fit within the encoded bytes, because it is copied over their start, not put in
    // front of them.
    if (written < 0 || flushed < 0 || tagBytes == 0 || tagBytes > (size_t) (written + flushed))
        return false;

    bytes.resize ((size_t) (written + flushed));
    std::copy (tag, tag + tagBytes, bytes.begin());
    file.deleteFile();
    return file.replaceWithData (bytes.data(), bytes.size());
}
} // namespace ktr::test
