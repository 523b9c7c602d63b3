/*
 * Streams one trimmed clip from disk into an audio callback, looped or once, forwards or from a
 * reversed copy, with resampling, pan and fades. load() and prepareReverse() build and pre-read a
 * reader off the audio path, then publish it by swapping an atomic pointer under swapLock;
 * renderAdding() takes no lock. A reader that was swapped out is deleted only after renderSequence
 * shows that no render can still hold it. The generation counter lets a slow reverse preparation
 * notice that the clip has changed meanwhile. The readers call back into hintFor() to learn which
 * frames to keep in memory.
 */
#include "instruments/ClipPlayer.h"

#include "instruments/ReversedAudioCache.h"

#include <cmath>
#include <thread>

namespace ktr
{
namespace
{
constexpr int numPeaks = 100;
constexpr double startFadeSeconds = 0.006;
constexpr int interpolatorMargin = 8;
// Source frames per output sample are kept within these, whatever the rates say.
constexpr double minRatio = 1.0 / 1024.0;
constexpr double maxRatio = 1024.0;

// Maps 0..1 to 0..1 with a flat slope at both ends, so a fade starts and stops without a corner:
// 0.25 gives 0.156, 0.5 gives 0.5.
float smoothStep (double t) noexcept
{
    return (float) (t * t * (3.0 - 2.0 * t));
}

double finiteOr (double value, double fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

juce::int64 roundedFrame (double seconds, double rate, juce::int64 lo, juce::int64 hi) noexcept
{
    const auto frames = std::round (seconds * rate);

    // Written as a negation so that NaN also lands on lo. Both limits are tested as doubles before
    // the cast, because converting an out-of-range double to an integer is undefined.
    if (! (frames > (double) lo))
        return lo;

    if (frames >= (double) hi)
        return hi;

    return (juce::int64) frames;
}

/** 100 peaks of the first channel, read in bounded pieces (a hostile length cannot make this
    allocate more than one piece). Frames at or past length count as 0. */
std::vector<float> computePeaks (juce::AudioFormatReader& reader, juce::int64 length)
{
    // Whole frames per peak, so a remainder is left out: 1050 frames give blocks of 10, and the
    // last 50 frames belong to no peak.
    auto block = length / numPeaks;

    // Below 100 frames the division gives 0; blocks of one frame keep the loop meaningful, and
    // peaks past the end stay 0.
    if (block < 2)
        block = 1;

    constexpr int pieceFrames = 65536;
    juce::AudioBuffer<float> piece (1, (int) juce::jmin (block, (juce::int64) pieceFrames));
    std::vector<float> result ((size_t) numPeaks, 0.0f);

    for (int i = 0; i < numPeaks; ++i)
    {
        const auto from = (juce::int64) i * block;
        const auto to = juce::jmin (from + block, length);
        float peak = 0.0f;

        for (auto pos = from; pos < to;)
        {
            // A block longer than one piece takes several reads: 200,000 frames are read as three
            // times 65,536 and then 3,392.
            const auto count = (int) juce::jmin ((juce::int64) piece.getNumSamples(), to - pos);

            // A failed read adds nothing to the peak, so unreadable parts show as silence instead
            // of ending the scan.
            if (reader.read (&piece, 0, count, pos, true, false))
                peak = juce::jmax (peak, piece.getMagnitude (0, 0, count));

            pos += count;
        }

        result[(size_t) i] = peak;
    }

    return result;
}

/** Marks a render as running (odd sequence) for the lifetime of the scope. */
struct RenderScope
{
    // Both steps are sequentially consistent on purpose: the count must turn odd before the render
    // loads a reader pointer, or waitForRenderToLeave() could see an even count while a render
    // already holds the old reader.
    explicit RenderScope (std::atomic<juce::uint32>& s) noexcept : sequence (s) { sequence.fetch_add (1); }
    ~RenderScope() { sequence.fetch_add (1); }
    std::atomic<juce::uint32>& sequence;
};
} // namespace

ClipPlayer::ClipPlayer() = default;

ClipPlayer::~ClipPlayer()
{
    // The readers' hint callbacks capture this object, so the readers are destroyed here, while
    // the members those callbacks read still exist.
    retire (forward.exchange (nullptr), reversed.exchange (nullptr));
}

double ClipPlayer::usableSpeed (double storedSpeed) noexcept
{
    // Tested before the clamp because NaN passes through jlimit unchanged. Infinity also becomes
    // 1.0, not maxSpeed.
    if (! std::isfinite (storedSpeed))
        return 1.0;

    return juce::jlimit (minSpeed, maxSpeed, storedSpeed);
}

ClipPlayer::PlayRange ClipPlayer::computePlayRange (bool reversedFile, double rate, juce::int64 length,
                                                    double trimStartSeconds, double trimLengthSeconds) noexcept
{
    length = juce::jmax ((juce::int64) 0, length);
    const auto ts = finiteOr (trimStartSeconds, 0.0);
    const auto tl = finiteOr (trimLengthSeconds, 0.0);

    const auto s = roundedFrame (ts, rate, 0, length);
    // A trim length of zero or less means "to the end of the file". The lower limit s keeps the
    // range from turning negative: at worst it is empty.
    const auto e = tl > 0 ? roundedFrame (ts + tl, rate, s, length) : length;

    // Trim times refer to the forward file, so they are mirrored for the reversed copy: frames
    // 200..500 of 1000 become 500..800.
    if (reversedFile)
        return { length - e, length - s, true };

    return { s, e, false };
}

ClipPlayer::PlayRange ClipPlayer::getPlayRange (bool reversedFile) const noexcept
{
    return computePlayRange (reversedFile, fileRate.load(), fileLength.load(), trimStart.load(), trimLength.load());
}

float ClipPlayer::getProgress() const noexcept
{
    if (! playing.load() || ! (fileRate.load() > 0))
        return 0.0f;

    // Uses the direction of the last rendered block, not the requested one, because that is the
    // file the stored position counts in.
    const auto range = getPlayRange (rangeReversed.load());
    const auto span = range.end - range.start;

    if (span <= 0)
        return 0.0f;

    const auto progress = (double) (getPosition() - range.start) / (double) span;
    return (float) juce::jlimit (0.0, 1.0, progress);
}

juce::String ClipPlayer::getFilePath() const
{
    // load() and unload() replace the path and the peaks under this lock, so both getters copy
    // them while holding it.
    const std::lock_guard<std::mutex> lock (swapLock);
    return filePath;
}

std::vector<float> ClipPlayer::getPeaks() const
{
    const std::lock_guard<std::mutex> lock (swapLock);
    return peaks;
}

ReadAheadHint ClipPlayer::hintFor (const ReadAheadReader& reader, bool reversedFile) const noexcept
{
    // Length and rate come from the reader, not from the members: while load() warms up a new
    // reader, the members still describe the previous file.
    const auto length = reader.lengthInSamples;
    const auto range = computePlayRange (reversedFile, reader.sampleRate, length, trimStart.load(), trimLength.load());

    ReadAheadHint hint;
    hint.rangeStart = range.start;
    hint.rangeEnd = range.end;
    hint.looping = mode.load() == 0;
    // While stopped or not yet published, a reader stays at the range start, where the next start
    // will read.
    hint.position = range.start;

    // The reader being played follows the position; the other one (forward while reversed
    // plays, or the reverse) follows the mirrored position, so turning the direction over
    // mid-play finds its frames too.
    const auto* published = reversedFile ? reversed.load() : forward.load();

    if (published == &reader && playing.load())
    {
        const auto position = getPosition();
        // Mirroring example: at frame 300 of 1000 in the forward file, the reversed reader is told
        // 700.
        hint.position = rangeReversed.load() == reversedFile ? position : length - position;
        hint.moving = true;
    }

    return hint;
}

void ClipPlayer::waitForRenderToLeave() const noexcept
{
    // The pointer was swapped before this load: a render that starts now sees the new reader,
    // and one that is inside (odd sequence) has left once the sequence moves on.
    const auto sequence = renderSequence.load();

    if ((sequence & 1u) == 0)
        return;

    // Any change is enough, even to another odd value: with 7 noted, 9 means the old render has
    // left and a newer one runs, which can only have loaded the new pointer.
    while (renderSequence.load() == sequence)
        std::this_thread::yield();
}

// Takes ownership of readers that the caller has already swapped out of forward and reversed. It
// must not be called from inside a render, which would then wait for itself for ever.
void ClipPlayer::retire (ReadAheadReader* forwardReader, ReadAheadReader* reversedReader) noexcept
{
    if (forwardReader == nullptr && reversedReader == nullptr)
        return;

    waitForRenderToLeave();
    delete forwardReader;
    delete reversedReader;
}

bool ClipPlayer::load (juce::AudioFormatManager& formats, juce::TimeSliceThread& diskThread, const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> source (formats.createReaderFor (file));

    if (source == nullptr)
        return false;

    const auto rate = source->sampleRate;
    const auto length = lengthBoundedByFileSize (*source, file.getSize());
    const auto channels = (int) source->numChannels;

    // A refused file leaves the player exactly as it was: the old file keeps playing.
    if (! (rate > 0) || length <= 0 || channels <= 0)
        return false;

    // Has to come before the read-ahead reader is built, since that takes the source over.
    auto newPeaks = computePeaks (*source, length);

    auto fresh = std::make_unique<ReadAheadReader> (
        std::move (source), diskThread, length,
        [this] (const ReadAheadReader& r) { return hintFor (r, false); },
        framesAhead);

    // Pre-read before publishing, so the audio thread never meets a reader that is still
    // warming up; the first start then finds its frames in memory.
    const auto first = computePlayRange (false, rate, length, trimStart.load(), 0.0).start;
    // Nothing depends on the outcome: the reader is published even if the frames did not arrive in
    // time. The trim length above is passed as 0 because only the start matters and the stored one
    // belongs to the previous clip.
    fresh->waitUntilResident (first, (int) juce::jmin ((juce::int64) preReadFrames, length - first),
                              preReadTimeoutMs);

    if (scratch.getNumSamples() == 0)
        scratch.setSize (2, scratchFrames); // no reader was ever published, so no render reads it

    ReadAheadReader* oldForward = nullptr;
    ReadAheadReader* oldReversed = nullptr;

    {
        const std::lock_guard<std::mutex> lock (swapLock);
        // Tells a prepareReverse() that is still running for the old file to drop its result.
        ++generation;
        // The reverse request itself is kept, so the new clip plays forwards until its own
        // reversed copy is ready.
        reverseReady = false;
        oldReversed = reversed.exchange (nullptr);
        filePath = file.getFullPathName();
        fileRate = rate;
        fileLength = length;
        numChannels = channels;
        peaks = std::move (newPeaks);
        // The trim start is kept while the length becomes the whole file. With a start of 2 s in a
        // 10 s file the end works out at 12 s, which computePlayRange() clamps to 10 s.
        trimLength = (double) length / rate;
        oldForward = forward.exchange (fresh.release());
        // Set last, so start() is accepted on a fresh player only once there is a reader to play.
        // The playing flag and position are untouched: a clip replaced while playing carries on in
        // the new file.
        loaded = true;
    }

    // Done after the lock is released, so the getters are not held up while a render finishes.
    retire (oldForward, oldReversed);
    return true;
}

void ClipPlayer::unload()
{
    ReadAheadReader* oldForward = nullptr;
    ReadAheadReader* oldReversed = nullptr;

    {
        const std::lock_guard<std::mutex> lock (swapLock);
        ++generation;
        loaded = false;
        playing = false;
        reverseReady = false;
        // Unlike load(), unloading also forgets the reverse request.
        reverse = false;
        oldForward = forward.exchange (nullptr);
        oldReversed = reversed.exchange (nullptr);
        peaks.clear();
        filePath.clear();
        fileRate = 0.0;
        fileLength = 0;
        numChannels = 0;
    }

    retire (oldForward, oldReversed);
}

bool ClipPlayer::tryClaimReversePrep() noexcept
{
    bool expected = false;
    // Of several threads asking at once, exactly one turns false into true and wins. The winner
    // must call clearReversePrepFlag() afterwards, or later claims fail.
    return reversePrepBusy.compare_exchange_strong (expected, true);
}

void ClipPlayer::clearReversePrepFlag() noexcept
{
    reversePrepBusy.store (false, std::memory_order_release);
}

bool ClipPlayer::prepareReverse (juce::AudioFormatManager& formats, juce::TimeSliceThread& diskThread)
{
    if (reverseReady.load())
        return true;

    // Returns false while another preparation runs, and also when the caller holds the claim
    // itself, so it must not be claimed before calling this.
    if (! tryClaimReversePrep())
        return false;

    // Gives the claim back on every return below.
    struct ReleaseClaim
    {
        ClipPlayer& player;
        ~ReleaseClaim() { player.clearReversePrepFlag(); }
    } releaseClaim { *this };

    int noted = 0;
    juce::String path;
    juce::int64 length = 0;
    double rate = 0.0;

    {
        // Generation and file are read together, so the copy is made of the file that the
        // noted generation loaded.
        const std::lock_guard<std::mutex> lock (swapLock);
        noted = generation.load();
        path = filePath;
        length = fileLength.load();
        rate = fileRate.load();
    }

    if (path.isEmpty() || length < 1)
        return false;

    const auto copy = getOrCreateReversedFile (formats, juce::File (path), length);

    // Making the copy can take long and runs without the lock, so this check merely saves work.
    // The one that decides is repeated under the lock below.
    if (copy == juce::File() || generation.load() != noted)
        return false;

    std::unique_ptr<juce::AudioFormatReader> source (formats.createReaderFor (copy));

    if (source == nullptr)
        return false;

    const auto copyLength = juce::jmin (length, lengthBoundedByFileSize (*source, copy.getSize()));

    if (copyLength <= 0 || ! (source->sampleRate > 0))
        return false;

    auto fresh = std::make_unique<ReadAheadReader> (
        std::move (source), diskThread, copyLength,
        [this] (const ReadAheadReader& r) { return hintFor (r, true); },
        framesAhead);

    // Reversed play begins at the mirrored trim end, so this is the place to warm up, not the
    // start of the copy.
    const auto first = computePlayRange (true, rate, length, trimStart.load(), trimLength.load()).start;
    fresh->waitUntilResident (first, (int) juce::jmin ((juce::int64) preReadFrames, copyLength - first),
                              preReadTimeoutMs);

    ReadAheadReader* old = nullptr;
    bool installed = false;

    {
        const std::lock_guard<std::mutex> lock (swapLock);

        // After a load or unload in the meantime, fresh is not installed and is simply destroyed
        // on return. No render ever saw it, so there is nothing to wait for.
        if (generation.load() == noted)
        {
            old = reversed.exchange (fresh.release());
            reverseReady = true;
            installed = true;
        }
    }

    retire (nullptr, old);
    return installed;
}

// Only sets atomics; the fade flag, the interpolators and the position are changed by the next
// render, which applies the request.
void ClipPlayer::start() noexcept
{
    if (! loaded.load())
        return;

    // The request is stored before the flag, so a render that sees the flag sees the request.
    pendingStart.store (playing.load() ? PendingStart::retrigger : PendingStart::fresh);
    playing.store (true);
}

void ClipPlayer::applyPendingStart (PendingStart request, bool reversedNow, const PlayRange& range) noexcept
{
    // A fresh start follows silence, so it clears the interpolators and keeps the attack unfaded.
    // A retrigger cuts into sounding audio: the interpolators keep their history and a short
    // fade-in softens the jump.
    if (request == PendingStart::fresh)
    {
        startFade = false;
        leftInterpolator.reset();
        rightInterpolator.reset();
    }
    else
    {
        startFade = true;
    }

    // Stored here so that the direction check in renderAdding() does not mistake this start for a
    // turn in mid-play.
    rangeReversed = reversedNow;
    positionFrames.store (range.start, std::memory_order_relaxed);
}

void ClipPlayer::renderAdding (juce::AudioBuffer<float>& out, int numSamples, double deviceRate) noexcept
{
    // Must stand before any reader pointer is loaded; it is what keeps those readers alive until
    // this function returns.
    const RenderScope scope (renderSequence);

    if (! playing.load())
        return;

    auto* forwardReader = forward.load();

    if (forwardReader == nullptr || ! (deviceRate > 0) || out.getNumChannels() < 2)
        return;

    numSamples = juce::jmin (numSamples, out.getNumSamples());

    if (numSamples <= 0)
        return;

    auto* reversedReader = reversed.load();
    const bool reversedNow = reverse.load() && reverseReady.load() && reversedReader != nullptr;
    // Taken from the reader in hand, so they match the audio even while load() is changing the
    // members.
    const auto rate = forwardReader->sampleRate;
    const auto length = forwardReader->lengthInSamples;
    const auto range = computePlayRange (reversedNow, rate, length, trimStart.load(), trimLength.load());

    // The exchange empties the slot, so each request is applied once.
    if (const auto request = pendingStart.exchange (PendingStart::none); request != PendingStart::none)
        applyPendingStart (request, reversedNow, range);

    auto position = positionFrames.load (std::memory_order_relaxed);

    if (reversedNow != rangeReversed.load())
    {
        position = length - position; // the same moment in the other file
        leftInterpolator.reset();
        rightInterpolator.reset();
        startFade = true;
        rangeReversed = reversedNow;
    }

    // Happens when the trim start is moved past the play position.
    if (position < range.start)
    {
        position = range.start;
        leftInterpolator.reset();
        rightInterpolator.reset();
        startFade = true;
    }

    if (range.end - position > 0)
    {
        // Speed divides the ratio: a 48 kHz file on a 48 kHz device at speed 2 uses 0.5 source
        // frames per output sample and so lasts twice as long.
        const auto ratio = juce::jlimit (minRatio, maxRatio, rate / deviceRate / usableSpeed (speed.load()));
        renderRange (out, numSamples, ratio, reversedNow ? *reversedReader : *forwardReader, range, position);
    }

    if (position >= range.end)
    {
        if (mode.load() == 0)
        {
            // An empty range, or one that moved behind the position: a jump, so it fades in.
            position = range.start;
            startFade = true;
        }
        else
        {
            playing = false;

            // start() stores its request before setting the playing flag, so a start whose flag
            // was just overwritten above is still visible here. The next block applies it.
            if (pendingStart.load() != PendingStart::none)
                playing = true; // a start arrived while this one-shot ended
        }
    }

    positionFrames.store (position, std::memory_order_relaxed);
}

void ClipPlayer::renderRange (juce::AudioBuffer<float>& out, int numSamples, double ratio, ReadAheadReader& reader,
                              const PlayRange& range, juce::int64& position) noexcept
{
    const auto storedGain = gain.load();
    // A gain that is not finite gives silence; a pan that is not finite counts as centre.
    const auto level = std::isfinite (storedGain) ? storedGain : 0.0f;
    const auto storedPan = pan.load();
    const auto angle = ((std::isfinite (storedPan) ? juce::jlimit (-1.0f, 1.0f, storedPan) : 0.0f) + 1.0f)
                       * 0.25f * juce::MathConstants<float>::pi;
    // Constant-power pan: the angle runs from 0 to a quarter turn, so full left gives 1 and 0, and
    // the centre gives 0.707 on both sides.
    const auto gainLeft = std::cos (angle) * level;
    const auto gainRight = std::sin (angle) * level;

    // Fades are fractions of the range, at most half each, so the two can meet but not overlap.
    // 0.1 of 48,000 frames is 4,800.
    const auto fadeInFraction = juce::jlimit (0.0, 0.5, finiteOr (fadeIn.load(), 0.0));
    const auto fadeOutFraction = juce::jlimit (0.0, 0.5, finiteOr (fadeOut.load(), 0.0));
    const auto rangeLength = range.end - range.start;
    const bool regionFades = (fadeInFraction > 0 || fadeOutFraction > 0) && rangeLength > 0;
    const auto fadeInFrames = (juce::int64) std::round ((double) rangeLength * fadeInFraction);
    const auto fadeOutFrames = (juce::int64) std::round ((double) rangeLength * fadeOutFraction);

    // The interpolator may pull up to one ratio's worth of frames beyond chunk × ratio.
    const auto capacity = scratch.getNumSamples();
    const auto margin = interpolatorMargin + (int) std::ceil (ratio);
    // Chosen so that chunk × ratio plus the margin fits the scratch. With 4096 frames and ratio 2
    // the margin is 10 and the chunk 2042, needing 4094 frames. At least 1, so the render loop
    // always advances.
    const auto maxChunk = juce::jmax (1, (int) ((capacity - margin - 1) / ratio));
    const bool stereo = reader.numChannels > 1;
    float* source[2] = { scratch.getWritePointer (0), scratch.getWritePointer (1) };
    auto* outLeft = out.getWritePointer (0);
    auto* outRight = out.getWritePointer (1);

    // In loop mode the frames after the range end are the range start again, so the
    // interpolator sees one unbroken stream and a pass lasts exactly the range, wherever in a
    // block it ends.
    const bool looping = mode.load() == 0 && rangeLength > 0;
    const auto diskWait = diskWaitMs.load (std::memory_order_relaxed);

    // Fills the scratch from position without moving it, since only the interpolator knows how
    // many frames it uses. Looping over 100..1100 from 1090, a request for 30 takes 10 frames
    // there and 20 from 100. It returns fewer than needed only when a one-shot reaches its end.
    const auto readSource = [&] (int needed)
    {
        int count = 0;

        for (auto from = position; count < needed;)
        {
            const auto n = (int) juce::jmin ((juce::int64) (needed - count), range.end - from);

            if (n <= 0)
            {
                if (! looping)
                    break;

                from = range.start;
                continue;
            }

            // With a wait of 0 the render does not stop for the disk here.
            if (diskWait > 0)
                reader.waitUntilResident (from, n, diskWait);

            float* dest[2] = { source[0] + count, source[1] + count };
            reader.readFrames (dest, stereo ? 2 : 1, from, n);

            if (! stereo)
                juce::FloatVectorOperations::copy (dest[1], dest[0], n);

            count += n;
            from += n;
        }

        return count;
    };

    // A block that needs more source frames than the scratch holds is rendered in pieces.
    for (int done = 0; done < numSamples && (looping || position < range.end);)
    {
        const auto chunk = juce::jmin (numSamples - done, maxChunk);
        const auto needed = juce::jmin (capacity, (int) std::ceil (chunk * ratio) + margin);
        const auto count = readSource (needed);

        // Past the end of a one-shot the interpolator is fed silence.
        if (needed > count)
        {
            juce::FloatVectorOperations::clear (source[0] + count, needed - count);
            juce::FloatVectorOperations::clear (source[1] + count, needed - count);
        }

        if (startFade)
        {
            // 0.006 s at 44,100 Hz is 264 frames. The fade has to finish within this chunk, so a
            // smaller count shortens it.
            const auto fadeFrames = juce::jmin (count, (int) (reader.sampleRate * startFadeSeconds));

            for (int k = 0; k < fadeFrames; ++k)
            {
                const auto w = smoothStep ((double) k / fadeFrames);
                source[0][k] *= w;
                source[1][k] *= w;
            }

            startFade = false;
        }

        if (regionFades)
        {
            auto p = position - range.start;

            // p is the place within the range and wraps with the loop, so frames read beyond the
            // end already get the fade-in of the next pass.
            for (int k = 0; k < count; ++k, p = (looping && p + 1 == rangeLength) ? 0 : p + 1)
            {
                auto g = 1.0f;

                if (fadeInFrames >= 1 && p >= 0 && p < fadeInFrames)
                    g = smoothStep ((double) p / (double) fadeInFrames);

                // Multiplied, so a frame touched by both fades gets both.
                if (const auto toEnd = rangeLength - p; fadeOutFrames >= 1 && toEnd >= 0 && toEnd < fadeOutFrames)
                    g *= smoothStep ((double) toEnd / (double) fadeOutFrames);

                if (g < 1.0f)
                {
                    source[0][k] *= g;
                    source[1][k] *= g;
                }
            }
        }

        // Both channels run with the same ratio and are always reset together, so the left count
        // of used frames serves for both.
        const auto used = leftInterpolator.processAdding (ratio, source[0], outLeft + done, chunk, gainLeft);
        rightInterpolator.processAdding (ratio, source[1], outRight + done, chunk, gainRight);

        position += used;

        // A remainder, not one subtraction, because a short loop can pass several times in a
        // chunk: 35 frames into a range of 10 lands on frame 5.
        if (looping)
            position = range.start + (position - range.start) % rangeLength;

        done += chunk;
    }
}
} // namespace ktr
