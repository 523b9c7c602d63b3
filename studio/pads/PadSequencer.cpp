#include "studio/pads/PadsEngine.h"

#include "instruments/ClipPlayer.h"
#include "instruments/KTRSynthesiser.h"

#include <cmath>
#include <utility>

// The pads' share of the audio callback: bar clock, sequencing, pending pads, audio-loop
// resync, scene advance. Audio thread, engine mutex held: no allocation, no waiting.

namespace ktr
{
namespace
{
constexpr double minAdvance = 1e-9;
constexpr double passEndTolerance = 1e-9;
constexpr int drumChannel = 10;
constexpr double barSampleTolerance = 1e-6; ///< a time this close before a sample lies on it

int sampleOffset (double blockTime, double advance, int numSamples) noexcept
{
    if (advance <= 1e-12)
        return 0;

    // A time on a sample (a launch sample turned into pad time and back) lands on that sample,
    // not one before it for the rounding of the round trip.
    const auto offset = blockTime / advance * (double) numSamples + barSampleTolerance;
    return offset >= (double) numSamples ? numSamples - 1 : juce::jmax (0, (int) offset);
}
} // namespace

bool PadsEngine::anyPadPlaying() const noexcept
{
    for (int i = 0; i < numPads; ++i)
        if (pads[(size_t) i].playing.load (std::memory_order_relaxed))
            return true;

    return false;
}

bool PadsEngine::anyPadPlayingOrQueued() const noexcept
{
    for (int i = 0; i < numPads; ++i)
        if (pads[(size_t) i].playing.load (std::memory_order_relaxed) || pads[(size_t) i].queued.load (std::memory_order_relaxed))
            return true;

    return false;
}

//==============================================================================
void PadsEngine::runBarClock (int numSamples, double sampleRate) noexcept
{
    auto tempo = scenes.tempo.load (std::memory_order_relaxed);
    if (! (tempo > 0.0))
        tempo = padtime::referenceBpm;

    const auto barLength = SceneState::beatsPerBar * (60.0 / tempo * sampleRate);

    if (! anyPadPlayingOrQueued())
    {
        // Idle: the clock waits at the full bar, so a pad queued now starts in the next block.
        scenes.barPosition.store (barLength, std::memory_order_relaxed);
        scenes.launchAtNextBlock = false;
    }
    else
    {
        const auto before = scenes.barPosition.load (std::memory_order_relaxed);
        auto position = before + numSamples;
        int launchAt = std::exchange (scenes.launchAtNextBlock, false) ? 0 : -1;

        if (position >= barLength)
        {
            position -= barLength;

            // The bar begins on the first sample at or after its boundary inside this block; a
            // boundary on the block's end is the next block's first sample.
            const auto boundary = std::ceil (barLength - before - barSampleTolerance);

            if (boundary >= (double) numSamples)
                scenes.launchAtNextBlock = true;
            else
                launchAt = juce::jmax (0, (int) boundary);
        }

        if (launchAt >= 0)
            launchQueuedPads (launchAt);

        scenes.barPosition.store (position, std::memory_order_relaxed);
    }

    if (sampleRate > 0.0)
        scenes.barPhase.store (scenes.barPosition.load (std::memory_order_relaxed) / sampleRate, std::memory_order_relaxed);
}

void PadsEngine::launchQueuedPads (int sample) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        for (int p = 0; p < padsPerChannel; ++p)
        {
            auto& queued = pad (c, p);

            if (! queued.queued.load (std::memory_order_relaxed))
                continue;

            for (int q = 0; q < padsPerChannel; ++q)
                if (auto& other = pad (c, q); other.playing.exchange (false, std::memory_order_relaxed))
                {
                    other.launchSample = -1;
                    releaseChannel (c, false);
                }

            queued.queued.store (false, std::memory_order_relaxed);
            queued.position.store (0.0, std::memory_order_relaxed);
            queued.eventCursor = 0;
            queued.playing.store (true, std::memory_order_relaxed);
            queued.launchSample = sample; // the sequencer plays it from there

            if (queued.player->isLoaded())
                queued.audioStartSample = sample; // the channel render starts the player there
        }
    }
}

//==============================================================================
void PadsEngine::sequenceBlock (int numSamples, double sampleRate) noexcept
{
    if (! (sampleRate > 0.0) || numSamples <= 0 || scenes.paused.load (std::memory_order_relaxed))
        return;

    const auto advance = (double) numSamples / sampleRate * scenes.tempo.load (std::memory_order_relaxed) / padtime::referenceBpm;
    const bool running = scenes.projectRunning.load (std::memory_order_relaxed);

    bool anyPending = false;
    if (! running)
        for (const auto& pending : scenes.pendingPad)
            anyPending = anyPending || pending.load (std::memory_order_relaxed) != -1;

    // The downbeat reference: the longest playing loop (the first one on a tie).
    int refChannel = -1, refPad = -1, refCount = 0;

    if (anyPending)
    {
        double best = 0.0;

        for (int c = 0; c < numChannels; ++c)
            for (int p = 0; p < padsPerChannel; ++p)
                if (const auto& record = pad (c, p); record.playing.load (std::memory_order_relaxed))
                    if (const auto end = record.loopEnd(); end > best)
                    {
                        best = end;
                        refChannel = c;
                        refPad = p;
                        refCount = record.loopCount.load (std::memory_order_relaxed);
                    }
    }

    for (int c = 0; c < numChannels; ++c)
        for (int p = 0; p < padsPerChannel; ++p)
            if (auto& record = pad (c, p); record.playing.load (std::memory_order_relaxed))
            {
                // A pad the bar clock launched inside this block moves from its launch sample.
                const auto launched = std::exchange (record.launchSample, -1);
                sequencePad (c, record, advance, numSamples, launched > 0 ? advance * launched / numSamples : 0.0);
            }

    if (anyPending)
        startPendingPads (refChannel, refPad, refCount, advance, numSamples);

    if (! running)
        resyncAudioLoops (advance, numSamples);
}

void PadsEngine::sequencePad (int channel, LivePad& p, double advance, int numSamples, double blockStart) noexcept
{
    const auto n = p.loop.getNumEvents();
    const auto end = p.loopEnd();
    const auto pass = p.passLength (end);
    const bool cut = pass < end;

    if (pass <= padtime::minPassLength || n <= 0 || advance <= minAdvance)
        return;

    auto position = p.position.load (std::memory_order_relaxed);
    auto remaining = advance - blockStart; // a pad started inside the block moves from there

    for (int segment = 0; segment < maxSegmentsPerBlock && remaining > minAdvance; ++segment)
    {
        // A position already past the pass (the fraction lowered, a shorter loop swapped in,
        // the preview pad joining a longer loop) gives an empty segment that ends the pass
        // right here: the pad wraps instead of firing its whole loop at sample 0.
        const auto length = juce::jmax (0.0, juce::jmin (pass - position, remaining));
        const auto segmentEnd = position + length;
        const auto segmentStart = position;
        const auto blockTime = advance - remaining;

        while (p.eventCursor < n)
        {
            const auto& message = p.loop.getEventPointer (p.eventCursor)->message;
            const auto t = message.getTimeStamp();

            if (t >= segmentEnd || t >= pass)
                break;

            if (t >= segmentStart)
                emitEvent (channel, p, message, sampleOffset (t - segmentStart + blockTime, advance, numSamples));

            ++p.eventCursor;
        }

        position = segmentEnd;
        remaining -= length;

        if (segmentEnd >= pass - passEndTolerance)
        {
            const auto offset = sampleOffset (advance - remaining, advance, numSamples);

            // Notes cut by the fraction or ending on the loop's end are released at the wrap.
            for (int i = p.eventCursor; i < n; ++i)
                if (const auto& message = p.loop.getEventPointer (i)->message; message.isNoteOff (true))
                    emitEvent (channel, p, message, offset);

            if (cut)
                releaseChannel (channel, true);

            p.loopCount.fetch_add (1, std::memory_order_relaxed);
            position = 0.0;
            p.eventCursor = 0;

            if (p.player->isLoaded())
                p.audioStartSample = offset;
        }
    }

    p.position.store (position, std::memory_order_relaxed);
}

void PadsEngine::emitEvent (int channel, const LivePad& p, const juce::MidiMessage& message, int offset) noexcept
{
    const auto midiChannel = message.getChannel(); // 1..16
    const bool noteOn = message.isNoteOn (false);

    if (! noteOn && ! message.isNoteOff (true))
        return; // controllers, programs, pitch bend and meta events are not sent

    auto note = message.getNoteNumber();

    if (midiChannel != drumChannel)
        note = juce::jlimit (0, 127, note + 12 * p.octave.load (std::memory_order_relaxed) + p.semitone.load (std::memory_order_relaxed));

    juce::uint8 bytes[3];
    bytes[1] = (juce::uint8) note;

    if (noteOn)
    {
        const auto scaled = p.volume.load (std::memory_order_relaxed) * (float) message.getVelocity() / 127.0f * 127.0f;
        bytes[0] = (juce::uint8) (0x90 + midiChannel - 1);
        bytes[2] = (juce::uint8) juce::jlimit (0, 127, (int) std::nearbyint (scaled));
    }
    else
    {
        bytes[0] = (juce::uint8) (0x80 + midiChannel - 1);
        bytes[2] = message.getVelocity(); // the release velocity; volume does not apply
    }

    wiring.events[channel].addEvent (bytes, 3, offset);
}

void PadsEngine::startPendingPads (int refChannel, int refPad, int refCount, double advance, int numSamples) noexcept
{
    if (refChannel >= 0 && pad (refChannel, refPad).loopCount.load (std::memory_order_relaxed) <= refCount)
        return; // the longest loop has not wrapped yet

    // The downbeat lies inside this block, where the reference loop wrapped: its position is
    // now the pad time played since then. Pending pads start on that sample, not at the next
    // block boundary (without a reference they start with the next block, as before).
    const bool hasReference = refChannel >= 0;
    const auto downbeat = hasReference
                            ? juce::jlimit (0.0, advance, advance - pad (refChannel, refPad).position.load (std::memory_order_relaxed))
                            : advance;
    const auto downbeatSample = sampleOffset (downbeat, advance, numSamples);

    for (int c = 0; c < numChannels; ++c)
    {
        const auto pending = scenes.pendingPad[(size_t) c].load (std::memory_order_relaxed);

        if (pending == -1)
            continue;

        if (isPad (pending))
        {
            auto& record = pad (c, pending);
            const bool hasEvents = record.loop.getNumEvents() > 0;
            const bool audioOnly = ! hasEvents && record.player->isLoaded();

            // An audio-only pad lands on the same downbeat as a MIDI pad; having no MIDI pass
            // end to start its player later, it starts the player here.
            if (hasEvents || audioOnly)
            {
                bool stoppedAny = false;

                for (int q = 0; q < padsPerChannel; ++q)
                    if (q != pending && pad (c, q).playing.exchange (false, std::memory_order_relaxed))
                        stoppedAny = true;

                if (stoppedAny)
                    releaseChannel (c, false);

                startFromTop (record);

                if (audioOnly)
                    record.audioStartSample = downbeatSample;
                else if (hasReference)
                    sequencePad (c, record, advance, numSamples, downbeat);
            }
        }

        scenes.pendingPad[(size_t) c].store (-1, std::memory_order_relaxed);
    }
}

void PadsEngine::resyncAudioLoops (double advance, int numSamples) noexcept
{
    const auto rows = juce::jlimit (1, padsPerChannel, padRowCount.load (std::memory_order_relaxed));
    int refChannel = -1, refPad = -1;
    double best = 0.0;

    for (int c = 0; c < numChannels; ++c)
        for (int p = 0; p < rows; ++p)
            if (const auto& record = pad (c, p); record.playing.load (std::memory_order_relaxed))
                if (const auto end = record.loopEnd(); end > best)
                {
                    best = end;
                    refChannel = c;
                    refPad = p;
                }

    if (refChannel < 0)
    {
        scenes.resyncChannel = scenes.resyncPad = -1;
        scenes.resyncCount = -1;
        return;
    }

    const juce::int64 count = pad (refChannel, refPad).loopCount.load (std::memory_order_relaxed);

    if (refChannel != scenes.resyncChannel || refPad != scenes.resyncPad)
    {
        scenes.resyncChannel = refChannel;
        scenes.resyncPad = refPad;
        scenes.resyncCount = count;
        return;
    }

    if (count <= scenes.resyncCount)
        return;

    scenes.resyncCount = count;

    // The audio loops restart where the reference loop wrapped inside this block.
    const auto& reference = pad (refChannel, refPad);
    const auto wrapSample = sampleOffset (juce::jlimit (0.0, advance, advance - reference.position.load (std::memory_order_relaxed)),
                                          advance, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int p = 0; p < rows; ++p)
            if (auto& record = pad (c, p); record.playing.load (std::memory_order_relaxed)
                                           && record.player->isLoaded() && record.player->mode.load (std::memory_order_relaxed) == 0)
                record.audioStartSample = juce::jmax (wrapSample, record.audioStartSample); // a later start in this block stands
}

//==============================================================================
void PadsEngine::advanceScenes() noexcept
{
    if (! scenes.projectRunning.load (std::memory_order_relaxed) || scenes.paused.load (std::memory_order_relaxed))
        return;

    const auto current = scenes.globalScenePad.load (std::memory_order_relaxed);
    bool anyMidiPad = false;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto& record = pad (c, current);

        if (! record.playing.load (std::memory_order_relaxed) || record.player->isLoaded())
            continue;

        anyMidiPad = true;

        if (record.loopCount.load (std::memory_order_relaxed) < juce::jmax (1, record.repeatCount.load (std::memory_order_relaxed)))
            return;
    }

    if (! anyMidiPad)
        return;

    const auto next = nextScene (current);

    if (next >= 0)
    {
        scenes.globalScenePad.store (next, std::memory_order_relaxed);
        triggerScene (next);
        return;
    }

    // The last scene ended.
    for (int c = 0; c < numChannels; ++c)
    {
        for (int p = 0; p < padsPerChannel; ++p)
        {
            auto& record = pad (c, p);
            record.playing.store (false, std::memory_order_relaxed);
            record.queued.store (false, std::memory_order_relaxed);
            record.loopCount.store (0, std::memory_order_relaxed);
        }

        releaseChannel (c, true);
        wiring.events[c].clear();
    }

    scenes.projectRunning.store (false);
    scenes.projectFinished.store (true);
}

int PadsEngine::nextScene (int current) const noexcept
{
    auto sceneHasLoop = [this] (int s)
    {
        for (int c = 0; c < numChannels; ++c)
            if (pad (c, s).loop.getNumEvents() > 0)
                return true;
        return false;
    };

    if (scenes.loopListActive.load (std::memory_order_relaxed))
    {
        for (int k = 1; k <= padsPerChannel; ++k)
            if (const auto s = (current + k) % padsPerChannel; scenes.loopPads[(size_t) s].load (std::memory_order_relaxed))
                return s;

        return current;
    }

    if (! scenes.projectLoop.load (std::memory_order_relaxed))
    {
        for (int s = current + 1; s < padsPerChannel; ++s)
            if (sceneHasLoop (s))
                return s;

        return -1;
    }

    for (int k = 1; k <= padsPerChannel; ++k)
        if (const auto s = (current + k) % padsPerChannel; sceneHasLoop (s))
            return s;

    return current;
}

void PadsEngine::triggerScene (int scene) noexcept
{
    if (! isPad (scene))
        return;

    for (int c = 0; c < numChannels; ++c)
    {
        const bool previewPlays = pad (c, LivePad::previewPad).playing.load (std::memory_order_relaxed);

        releaseChannel (c, true);

        if (! previewPlays)
            wiring.events[c].clear();

        for (int p = 0; p < LivePad::previewPad; ++p)
            pad (c, p).playing.store (false, std::memory_order_relaxed);

        if (previewPlays)
            continue;

        auto& record = pad (c, scene);

        if (record.loop.getNumEvents() > 0)
            startFromTop (record);

        if (record.player->isLoaded())
        {
            record.playing.store (true, std::memory_order_relaxed);
            record.player->start();
        }
    }

    for (int c = 0; c < numChannels; ++c)
    {
        const auto pending = scenes.pendingPad[(size_t) c].load (std::memory_order_relaxed);

        if (pending == -1)
            continue;

        if (isPad (pending) && pending != scene)
        {
            auto& record = pad (c, pending);
            const bool hasEvents = record.loop.getNumEvents() > 0;

            // Audio-only pads join the scene change like MIDI pads do.
            if (hasEvents)
                startFromTop (record);
            else if (record.player->isLoaded())
            {
                startFromTop (record);
                record.player->start();
            }
        }

        scenes.pendingPad[(size_t) c].store (-1, std::memory_order_relaxed);
    }
}

//==============================================================================
float PadsEngine::channelFadeGain (int channel) const noexcept
{
    for (int p = 0; p < padsPerChannel; ++p)
    {
        const auto& record = pad (channel, p);

        if (! record.playing.load (std::memory_order_relaxed))
            continue;

        // Only the first playing pad shapes the channel.
        const auto fadeIn = (double) record.fadeIn.load (std::memory_order_relaxed);
        const auto fadeOut = (double) record.fadeOut.load (std::memory_order_relaxed);

        if (! (fadeIn > 0.0) && ! (fadeOut > 0.0))
            return 1.0f;

        const auto pass = record.passLength (record.loopEnd());

        if (! (pass > padtime::minPassLength))
            return 1.0f; // no loop to measure the pass by

        auto progress = juce::jlimit (0.0, 1.0, record.position.load (std::memory_order_relaxed) / pass);

        if (record.fadeMode.load (std::memory_order_relaxed) == 1)
            progress = juce::jlimit (0.0, 1.0, (progress + record.loopCount.load (std::memory_order_relaxed))
                                                   / juce::jmax (1, record.repeatCount.load (std::memory_order_relaxed)));

        auto factor = 1.0;

        if (fadeIn > 0.0 && progress < fadeIn)
            factor = progress / fadeIn;
        else if (fadeOut > 0.0 && progress > 1.0 - fadeOut)
            factor = (1.0 - progress) / fadeOut;

        factor = juce::jlimit (0.0, 1.0, factor);
        return (float) (factor * factor);
    }

    return 1.0f;
}
} // namespace ktr
