/*
 * Opens an audio file as a timeline clip and mixes the part that falls in the current block into
 * an output buffer. Loading fills in rate, length and peaks and opens a read-ahead reader; the
 * region then limits which seconds of the file are heard. Rendering turns beats into file frames,
 * reads them forwards or from the reversed copy, fades them and resamples them. Both readers take
 * guidance from shared hints, which must be set before a reader opens and refreshed as playback
 * moves.
 */
#include "daw/DawClips.h"

#include <cmath>

namespace ktr
{
namespace
{
constexpr int peakCount = 100;
constexpr int primeFrames = 2048;
constexpr int primeTimeoutMs = 2000;
constexpr double minFadeInSeconds = 0.006, minFadeOutSeconds = 0.04;

// Smooth fade curve, flat at both ends: u = 0.25 gives 2.5 * 0.0625 = 0.156 and u = 0.5 gives 0.5.
float smooth (double u) noexcept
{
    u = juce::jlimit (0.0, 1.0, u);
    return (float) ((3.0 - 2.0 * u) * u * u);
}

/** Frames of the clip's region, [w, c), as the data model rounds them. */
struct Region
{
    juce::int64 w = 0, c = 0;
    juce::int64 frames() const noexcept { return c - w; }
};

// Rounding may carry the end past the last frame, hence the cap at length. An offset beyond the
// file leaves c <= w, which render treats as nothing to play.
Region regionOf (const DawAudioClip& clip) noexcept
{
    const auto w = (juce::int64) std::llround (clip.offset * clip.sourceRate);
    const auto c = std::min ((juce::int64) std::llround ((clip.offset + clip.playableSeconds()) * clip.sourceRate), clip.length);
    return { w, c };
}
} // namespace

// Counts source seconds, before stretch: a 10 s file with offset 4 and duration 8 gives 6. A
// duration of zero or below runs to the file's end.
double DawAudioClip::playableSeconds() const noexcept
{
    auto seconds = std::max (fileSeconds() - offset, 0.0);

    if (duration > 0.0)
        seconds = std::min (seconds, duration);

    return seconds;
}

bool DawAudioClip::loadFromFile (juce::AudioFormatManager& formats, juce::TimeSliceThread& diskThread,
                                 const juce::String& fullPath, const std::vector<float>* givenPeaks)
{
    const juce::File file (fullPath);

    if (! file.existsAsFile())
        return false;

    std::unique_ptr<juce::AudioFormatReader> source (formats.createReaderFor (file));

    if (source == nullptr)
        return false;

    sourceRate = source->sampleRate;
    length = lengthBoundedByFileSize (*source, file.getSize());
    channels = (int) source->numChannels;
    path = fullPath;

    if (! (std::isfinite (sourceRate) && sourceRate > 0.0 && length > 0 && channels > 0))
        return false;

    // Given peaks come from a clip of the same file and span the whole file, not a region, so a
    // split can reuse them.
    if (givenPeaks != nullptr)
    {
        peaks = *givenPeaks;
    }
    else
    {
        // The scan needs the source before it is moved into the reader below. A 40-frame file has
        // one-frame segments, so the loop stops at k = 40 and the other 60 peaks stay 0.
        peaks.assign ((size_t) peakCount, 0.0f);
        const auto segment = std::max<juce::int64> (1, length / peakCount);

        for (int k = 0; k < peakCount; ++k)
        {
            const auto from = k * segment;
            const auto count = std::min (segment, length - from);

            if (count <= 0)
                break;

            juce::Range<float> level;
            source->readMaxLevels (from, count, &level, 1);
            peaks[(size_t) k] = std::max (std::abs (level.getStart()), std::abs (level.getEnd()));
        }
    }

    // The reader's callback returns whatever the hint holds, so the hint covers the whole file
    // before the reader exists.
    forwardHint->set (0, length, 0, false, false);
    reader = std::make_unique<ReadAheadReader> (std::move (source), diskThread, length,
                                                [hint = forwardHint] (const ReadAheadReader&) { return hint->get(); });

    if (length >= primeFrames)
        reader->waitUntilResident (0, primeFrames, primeTimeoutMs);

    return true;
}

// The hint must already describe the reversed region, because priming starts at its rangeStart.
// With 100000 frames and a start of 99000, the wait covers the 1000 frames left.
std::unique_ptr<ReadAheadReader> DawAudioClip::openReversedReader (juce::AudioFormatManager& formats,
                                                                   juce::TimeSliceThread& diskThread,
                                                                   const juce::File& file, std::shared_ptr<Hint> hint)
{
    std::unique_ptr<juce::AudioFormatReader> source (formats.createReaderFor (file));

    if (source == nullptr || hint == nullptr)
        return {};

    const auto frames = lengthBoundedByFileSize (*source, file.getSize());
    auto reversed = std::make_unique<ReadAheadReader> (std::move (source), diskThread, frames,
                                                       [hint] (const ReadAheadReader&) { return hint->get(); });

    // As a loaded file: where the reversed region starts is in memory before it can play.
    const auto from = juce::jlimit<juce::int64> (0, frames, hint->rangeStart.load());
    reversed->waitUntilResident (from, (int) std::min<juce::int64> (primeFrames, frames - from), primeTimeoutMs);
    return reversed;
}

// Clamps the region to the file: in a 10 s file, offset 4 and duration 20 are stored as 4 and 6.
// Before a file is loaded there is no length to clamp against, so the request is kept as pending.
void DawAudioClip::setRegion (double offsetSeconds, double durationSeconds)
{
    if (! std::isfinite (offsetSeconds))
        offsetSeconds = 0.0;

    if (! std::isfinite (durationSeconds))
        durationSeconds = 0.0;

    if (length < 1)
    {
        pendingOffset = offsetSeconds;
        pendingDuration = durationSeconds;
        regionPending = true;
        return;
    }

    const auto f = fileSeconds();
    offset = std::min (std::max (offsetSeconds, 0.0), std::max (f - minRegionSeconds, 0.0));
    duration = durationSeconds > 0.0
                 ? std::min (std::max (durationSeconds, minRegionSeconds), std::max (f - offset, minRegionSeconds))
                 : -1.0; // to the file's end

    resetHints();
    continuous = false;
}

// The reversed copy mirrors the file, so region [200, 500) of 1000 frames lies at [500, 800)
// there.
void DawAudioClip::resetHints() noexcept
{
    const auto region = regionOf (*this);
    forwardHint->set (region.w, region.c, region.w, false, false);
    reversedHint->set (length - region.c, length - region.w, length - region.c, false, false);
}

void DawAudioClip::updateHint (double b0, double sp, const Loop& loop, bool moving) noexcept
{
    if (sourceRate <= 0.0 || sp <= 0.0 || stretch <= 0.0)
        return;

    const auto region = regionOf (*this);
    const auto frames = std::max<juce::int64> (0, region.frames());
    const auto end = start + playableSeconds() / sp * stretch;
    // Source frames from the region's start to a beat. With sp = 0.5, 48000 Hz and stretch 2, four
    // beats give 4 * 0.5 * 48000 / 2 = 48000.
    const auto elapsedAt = [&] (double beat)
    { return juce::jlimit<juce::int64> (0, frames, (juce::int64) std::llround ((beat - start) * sp * sourceRate / stretch)); };

    // Where a pass begins stays resident: the region start, or the loop start when it falls
    // inside the clip.
    const bool loopInside = loop.on && loop.endBeat > loop.startBeat && loop.startBeat >= start && loop.startBeat < end;
    const auto headFrom = loopInside ? elapsedAt (loop.startBeat) : 0;
    const auto headTo = loopInside && loop.endBeat < end ? elapsedAt (loop.endBeat) : frames;
    // Before the clip, the next frame is the region's first; past its end, it is where the coming
    // pass begins.
    const auto next = b0 < start ? 0 : (b0 < end ? elapsedAt (b0) : headFrom);
    const bool looping = loop.on && loopInside;

    forwardHint->set (region.w + headFrom, region.w + headTo, region.w + next, looping, moving);
    const auto mirrored = length - region.c;
    reversedHint->set (mirrored + headFrom, mirrored + headTo, mirrored + next, looping, moving);
}

// Adds n samples from beat b0 to dest; s is samples per beat and sp seconds per beat. Each early
// return clears continuous, so playback resumes from a freshly computed position.
void DawAudioClip::render (juce::AudioBuffer<float>& dest, int n, double b0, double s, double sp, double bpm,
                           const Loop& loop)
{
    if (! ready.load (std::memory_order_acquire) || reader == nullptr || s <= 0.0 || sp <= 0.0 || n <= 0
        || dest.getNumChannels() < 1)
    {
        continuous = false;
        return;
    }

    const auto region = regionOf (*this);

    if (region.c <= region.w)
    {
        continuous = false;
        return;
    }

    // Until the reversed reader is installed, a reversed clip plays forwards.
    const bool backwards = reversed && reversedReader != nullptr;
    auto* source = backwards ? reversedReader.get() : reader.get();
    const auto playFrom = backwards ? length - region.c : region.w; // region start in the file read
    const auto playTo = playFrom + region.frames();

    if (backwards != lastDirectionReversed)
    {
        continuous = false;
        lastDirectionReversed = backwards;
    }

    const auto playable = playableSeconds();
    const auto clipEnd = start + playable / sp * stretch;
    const auto from = std::max (start, b0);
    const auto to = std::min (clipEnd, b0 + n / s);

    // Runs before the overlap test, so the readers also follow a clip that has yet to start.
    updateHint (b0, sp, loop, true);

    if (to <= from)
    {
        continuous = false;
        return;
    }

    const auto first = juce::jlimit (0, n, (int) std::floor ((from - b0) * s + 0.5));
    const auto last = juce::jlimit (0, n, (int) std::floor ((to - b0) * s + 0.5));
    const auto count = last - first;

    if (count < 1)
    {
        continuous = false;
        return;
    }

    const auto expected = playFrom + (juce::int64) std::llround ((from - start) * sp * sourceRate / stretch);

    // A drift of up to three frames is rounding, and the resampler keeps its own position, since a
    // restart would break the waveform between blocks. A seek, loop jump or tempo change restarts
    // it.
    if (! continuous || std::abs (bpm - lastBpm) > 1.0e-9 || std::abs (readPosition - expected) > 3)
    {
        leftInterpolator.reset();
        rightInterpolator.reset();
        readPosition = expected;
    }

    lastBpm = bpm;

    if (playTo - readPosition < 1)
    {
        continuous = false;
        return;
    }

    // Source frames per output sample: s = 24000 and sp = 0.5 mean 48000 Hz, so a 44100 Hz file
    // gives 0.91875 at stretch 1. For 512 samples, 471 + 8 frames are wanted.
    const auto ratio = sourceRate / (s / sp) / stretch;
    const auto wanted = std::min<juce::int64> (playTo - readPosition, (juce::int64) std::ceil (count * ratio) + 8);
    const auto toRead = (int) std::min<juce::int64> (wanted, scratch.getNumSamples());

    scratch.clear (0, toRead);
    float* channelsOut[] = { scratch.getWritePointer (0), scratch.getWritePointer (1) };
    if (readTimeoutMs > 0 && ! source->waitUntilResident (readPosition, toRead, readTimeoutMs))
        framesMissed = true;

    source->readFrames (channelsOut, channels > 1 ? 2 : 1, readPosition, toRead);

    if (channels == 1)
        scratch.copyFrom (1, 0, scratch, 0, 0, toRead);

    // Fades in the order the region is heard, at least 6 ms in and 40 ms out.
    const auto regionFrames = std::max<juce::int64> (1, region.frames());
    const auto fadeInFrames = std::max (std::min (regionFrames, (juce::int64) (sourceRate * minFadeInSeconds)),
                                        std::min (regionFrames, (juce::int64) (fadeIn * sourceRate)));
    const auto fadeOutFrames = std::max (std::min (regionFrames, (juce::int64) (sourceRate * minFadeOutSeconds)),
                                         std::min (regionFrames, (juce::int64) (fadeOut * sourceRate)));

    // Fades apply before resampling, so stretch lengthens them too. With none set, a 1000-frame
    // region at 48000 Hz fades in over 288 frames and out over all 1000; at k = 144 the gains are
    // 0.5 and about 0.94, and the smaller wins.
    for (int i = 0; i < toRead; ++i)
    {
        const auto k = readPosition + i - playFrom;
        const auto gIn = k < fadeInFrames ? smooth ((double) k / (double) fadeInFrames) : 1.0f;
        const auto remaining = regionFrames - k;
        const auto gOut = fadeOutFrames >= 1 && remaining < fadeOutFrames ? smooth ((double) remaining / (double) fadeOutFrames) : 1.0f;
        const auto g = std::min (gIn, gOut);

        if (g < 1.0f)
        {
            channelsOut[0][i] *= g;
            channelsOut[1][i] *= g;
        }
    }

    // Returns the source frames consumed. Both channels use the same ratio and count, so the left
    // one's figure moves readPosition for both.
    const auto used = leftInterpolator.processAdding (ratio, scratch.getReadPointer (0), dest.getWritePointer (0) + first,
                                                      count, toRead, 0, gain);
    rightInterpolator.processAdding (ratio, scratch.getReadPointer (1),
                                     dest.getWritePointer (dest.getNumChannels() > 1 ? 1 : 0) + first, count, toRead, 0, gain);
    readPosition += used;
    continuous = true;
}
} // namespace ktr
