#include "studio/export/Mp3BlockEncoder.h"

#include <lame/lame.h>

#include <cmath>
#include <mutex>

namespace ktr
{
namespace
{
/** lame_init and lame_init_params fill tables that every LAME encoder of the process shares;
    two exports opening at once would race on them. */
std::mutex& lameStartupMutex()
{
    static std::mutex mutex;
    return mutex;
}

constexpr int flushBytes = 7200;

/** LAME asserts (and so aborts the process) on a NaN or an infinity, and on finite samples far
    beyond full scale (a float file holding 1e26 does it). 16 leaves 24 dB above full scale
    untouched, far more than any decoder plays back; LAME was tried safe to 10000. */
constexpr float maxSample = 16.0f;

bool isSafeSample (float x) noexcept
{
    return x >= -maxSample && x <= maxSample; // false for NaN too
}
} // namespace

Mp3BlockEncoder::~Mp3BlockEncoder()
{
    if (lame != nullptr)
        lame_close (lame);
}

bool Mp3BlockEncoder::open (int channels, double sampleRate, int kbps)
{
    if (lame != nullptr || (channels != 1 && channels != 2) || ! (sampleRate >= 1.0) || sampleRate > 1.0e6)
        return false;

    const std::lock_guard<std::mutex> startup (lameStartupMutex());
    lame = lame_init();

    if (lame == nullptr)
        return false;

    lame_set_num_channels (lame, channels);
    lame_set_in_samplerate (lame, (int) sampleRate);
    lame_set_brate (lame, kbps);
    lame_set_mode (lame, channels == 1 ? MONO : STEREO);
    lame_set_quality (lame, 2);
    lame_set_bWriteVbrTag (lame, 1); // the info tag, written over the first frame by flush()

    return lame_init_params (lame) >= 0;
}

const float* Mp3BlockEncoder::scrubbed (const float* samples, int n, std::vector<float>& scratch)
{
    int firstBad = 0;

    while (firstBad < n && isSafeSample (samples[firstBad]))
        ++firstBad;

    if (firstBad == n)
        return samples;

    if (scratch.size() < (size_t) n)
        scratch.resize ((size_t) n);

    for (int i = 0; i < n; ++i)
        scratch[(size_t) i] = std::isfinite (samples[i]) ? juce::jlimit (-maxSample, maxSample, samples[i]) : 0.0f;

    return scratch.data();
}

bool Mp3BlockEncoder::encode (const float* left, const float* right, int n, juce::OutputStream& out)
{
    if (lame == nullptr || n < 0 || left == nullptr || right == nullptr)
        return false;

    if (n == 0)
        return true;

    const auto required = requiredBytes (n);

    if (buffer.size() < (size_t) required)
        buffer.resize ((size_t) required);

    const auto* l = scrubbed (left, n, leftScratch);
    const auto* r = right == left ? l : scrubbed (right, n, rightScratch);

    const auto produced = lame_encode_buffer_ieee_float (lame, l, r, n, buffer.data(), required);

    if (produced < 0)
        return false;

    return produced == 0 || writeBytes (produced, out);
}

bool Mp3BlockEncoder::flush (juce::OutputStream& out)
{
    if (lame == nullptr)
        return false;

    if (buffer.size() < (size_t) flushBytes)
        buffer.resize ((size_t) flushBytes);

    const auto produced = lame_encode_flush (lame, buffer.data(), flushBytes);

    if (produced < 0 || (produced > 0 && ! writeBytes (produced, out)))
        return false;

    // The info tag goes where LAME left its blank first frame.
    const auto tagBytes = lame_get_lametag_frame (lame, buffer.data(), buffer.size());

    if (tagBytes == 0 || tagBytes > buffer.size() || firstFramePosition < 0)
        return true;

    const auto end = out.getPosition();

    if (! out.setPosition (firstFramePosition))
        return true; // a stream that cannot seek keeps the blank frame

    const bool ok = out.write (buffer.data(), tagBytes);
    return out.setPosition (end) && ok;
}

bool Mp3BlockEncoder::writeBytes (int count, juce::OutputStream& out)
{
    if (firstFramePosition < 0)
        firstFramePosition = out.getPosition();

    return out.write (buffer.data(), (size_t) count);
}
} // namespace ktr
