#include "daw/DawFilePreview.h"

#include <cmath>

namespace ktr
{
namespace
{
// Source frames read beyond what the interpolator needs for a chunk: the Lagrange kernel looks
// a few frames ahead, and the count of frames a chunk uses varies by one with the phase.
constexpr int guardFrames = 8;

juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }
} // namespace

DawFilePreview::DawFilePreview (juce::AudioFormatManager& formatsToUse, juce::TimeSliceThread& thread, SharedText& log)
    : formats (formatsToUse), diskThread (thread), lastLoadLog (log)
{
}

DawFilePreview::~DawFilePreview()
{
    releaseReader();
}

bool DawFilePreview::start (const juce::File& file, const juce::String& pathReceived, bool shouldLoop, double startSeconds)
{
    stop();

    if (pathReceived.isEmpty() || ! file.existsAsFile())
    {
        lastLoadLog.set (text ("❌ ERRO (preview): Áudio não encontrado: ") + pathReceived);
        return false;
    }

    std::unique_ptr<juce::AudioFormatReader> source (formats.createReaderFor (file));

    if (source == nullptr)
    {
        lastLoadLog.set (text ("❌ ERRO (preview): formato não suportado: ") + file.getFileName());
        return false;
    }

    const auto rate = std::isfinite (source->sampleRate) && source->sampleRate > 0.0 ? source->sampleRate : 0.0;
    const auto frames = lengthBoundedByFileSize (*source, file.getSize());
    const auto numChannels = (int) source->numChannels;

    // A NaN start counts as 0 (the command refuses it before; this keeps the contract whole).
    // Compared as a double first: a start far past the end must not overflow the frame count.
    const auto startFrame = rate > 0.0 && std::isfinite (startSeconds) ? std::round (std::max (0.0, startSeconds) * rate) : 0.0;
    const auto d = startFrame < (double) frames ? (juce::int64) startFrame : (juce::int64) 0;

    // The new reader fetches from the start position and keeps the loop start resident, so a
    // pass always finds its first frames in memory.
    auto newHint = std::make_shared<DawAudioClip::Hint>();
    newHint->set (d, frames, d, shouldLoop, true);
    auto newReader = std::make_unique<ReadAheadReader> (std::move (source), diskThread, frames, [newHint] (const ReadAheadReader&)
                                                        { return newHint->get(); });

    std::unique_ptr<ReadAheadReader> oldReader;

    {
        const std::lock_guard<std::mutex> hold (mutex);
        sourceRate = rate;
        length = frames;
        channels = numChannels;
        position = loopStart = d;
        resetInterpolators();
        std::swap (oldReader, reader);
        reader = std::move (newReader);
        hint = std::move (newHint);
        awaitingData = true;

        lengthSeconds.store (rate > 0.0 ? (double) frames / rate : 0.0);
        positionSeconds.store (rate > 0.0 ? (double) d / rate : 0.0);
    }

    // The old reader leaves the disk thread here, outside the lock.
    oldReader = nullptr;

    loop.store (shouldLoop);
    playing.store (true);

    lastLoadLog.set (text ("🎧 Preview: ") + file.getFileName() + (shouldLoop ? " (loop)" : ""));
    return true;
}

void DawFilePreview::seek (double seconds)
{
    if (! std::isfinite (seconds))
        seconds = 0.0;

    const std::lock_guard<std::mutex> hold (mutex);

    if (! (sourceRate > 0.0))
        return;

    const auto frame = std::round (sourceRate * std::max (0.0, seconds));
    const auto p = frame < (double) length ? (juce::int64) frame : (juce::int64) 0;

    position = loopStart = p;
    resetInterpolators();
    awaitingData = true;

    if (hint != nullptr)
        hint->set (loopStart, length, position, loop.load(), playing.load());

    publishPosition();
}

void DawFilePreview::stop()
{
    playing.store (false);
    loop.store (false);

    // The reader stays; its disk thread may rest (it polls rarely for a reader that is not
    // moving).
    const std::lock_guard<std::mutex> hold (mutex);

    if (hint != nullptr)
        hint->moving.store (false);
}

void DawFilePreview::releaseReader()
{
    stop();

    std::unique_ptr<ReadAheadReader> oldReader;

    {
        const std::lock_guard<std::mutex> hold (mutex);
        std::swap (oldReader, reader);
    }
}

bool DawFilePreview::waitUntilBuffered (int numFrames, int timeoutMs)
{
    const std::lock_guard<std::mutex> hold (mutex);

    if (reader == nullptr)
        return false;

    const auto frames = (int) std::min<juce::int64> (numFrames, length - position);
    return frames <= 0 || reader->waitUntilResident (position, frames, timeoutMs);
}

void DawFilePreview::resetInterpolators() noexcept
{
    leftInterpolator.reset();
    rightInterpolator.reset();
}

void DawFilePreview::publishPosition() noexcept
{
    positionSeconds.store (sourceRate > 0.0 ? (double) position / sourceRate : 0.0);
}

void DawFilePreview::render (juce::AudioBuffer<float>& mix, int n, double engineRate) noexcept
{
    if (! playing.load (std::memory_order_relaxed) || n <= 0 || mix.getNumChannels() < 2)
        return;

    const std::unique_lock<std::mutex> hold (mutex, std::try_to_lock);

    if (! hold.owns_lock() || reader == nullptr || ! (sourceRate > 0.0) || ! (engineRate > 0.0))
        return;

    const bool looping = loop.load (std::memory_order_relaxed);
    const auto ratio = sourceRate / engineRate;

    // Output samples per chunk, so that a chunk's source frames fit the read buffer: a block of
    // any length at any ratio is played in chunks, never by growing the buffer here.
    const auto maxChunk = (int) std::min ((double) n, std::floor ((readBufferFrames - guardFrames - 1) / ratio));

    if (maxChunk < 1)
        return;

    // Right after a start or seek the disk may not have brought the first frames yet: the
    // preview waits (silent) rather than running past the file's beginning.
    if (awaitingData)
    {
        const auto wanted = (int) std::min<juce::int64> (length - position, (juce::int64) std::ceil (n * ratio) + guardFrames);

        if (wanted > 0 && ! reader->isResident (position, wanted))
            return;

        awaitingData = false;
    }

    // A looping preview reads on across the file's end into the loop start, so the
    // interpolator sees one continuous signal: every pass lasts the loop's length whatever the
    // block size, with neither a gap nor a restarted interpolator (a click) at the seam.
    const bool loops = looping && loopStart < length;
    const auto loopFrames = length - loopStart;
    const auto wrap = [&] (juce::int64 frame)
    { return frame < length ? frame : loopStart + (frame - loopStart) % loopFrames; };

    float* const read[] = { readBuffer.getWritePointer (0), readBuffer.getWritePointer (1) };
    const auto readChannels = channels > 1 ? 2 : 1;
    int done = 0;

    while (done < n)
    {
        if (position >= length)
        {
            if (! loops)
                break;

            position = wrap (position);
        }

        const auto m = std::min (n - done, maxChunk);
        const auto k = std::min (readBufferFrames, (int) std::ceil (m * ratio) + guardFrames);

        // Frames past the end of a file played once read as silence.
        readBuffer.clear (0, k);
        auto from = position;

        for (int filled = 0; filled < k;)
        {
            const auto take = loops ? (int) std::min<juce::int64> (k - filled, length - from) : k - filled;
            float* const dest[] = { read[0] + filled, read[1] + filled };
            reader->readFrames (dest, readChannels, from, take);
            filled += take;
            from = loops ? wrap (from + take) : from + take;
        }

        if (channels == 1)
            readBuffer.copyFrom (1, 0, readBuffer, 0, 0, k);

        const auto used = leftInterpolator.processAdding (ratio, readBuffer.getReadPointer (0), mix.getWritePointer (0) + done, m, gain);
        rightInterpolator.processAdding (ratio, readBuffer.getReadPointer (1), mix.getWritePointer (1) + done, m, gain);

        position = loops ? wrap (position + used) : position + used;
        done += m;
    }

    if (position >= length && ! loops)
        playing.store (false);

    publishPosition();

    if (hint != nullptr)
        hint->set (loopStart, length, position, looping, playing.load (std::memory_order_relaxed));
}
} // namespace ktr
