#include "studio/pads/PadsEngine.h"
#include "studio/pads/PadLoopEdits.h"
#include "studio/BlockWindow.h"

#include "instruments/ClipPlayer.h"
#include "instruments/KTRSynthesiser.h"

#include <algorithm>
#include <cmath>
#include <utility>

// The pad and scene commands of the page (message thread). The per-block work is in
// PadSequencer.cpp.

namespace ktr
{
PadsEngine::PadsEngine (Wiring w)
    : wiring (w), pads (new LivePad[(size_t) numPads])
{
    for (int i = 0; i < numPads; ++i)
        pads[(size_t) i].player = wiring.players + i;

    for (auto& flag : scenes.loopPads)
        flag.store (false);

    for (auto& pending : scenes.pendingPad)
        pending.store (-1);
}

PadsEngine::~PadsEngine() = default;

ClipPlayer& PadsEngine::playerOf (int channel, int padIndex) const noexcept
{
    return *pad (channel, padIndex).player;
}

bool PadsEngine::hasAudio (int channel, int padIndex) const noexcept
{
    return playerOf (channel, padIndex).isLoaded();
}

void PadsEngine::releaseChannel (int channel, bool allowTailOff) noexcept
{
    // Every MIDI channel at once: the same voices stop as when channels 1..16 go in turn.
    wiring.synths[channel].allNotesOff (0, allowTailOff);
}

void PadsEngine::startFromTop (LivePad& p) noexcept
{
    p.position.store (0.0, std::memory_order_relaxed);
    p.eventCursor = 0;
    p.loopCount.store (0);
    p.playing.store (true);
}

void PadsEngine::raisePadRowCount (int padIndex) noexcept
{
    const auto wanted = juce::jmin (padIndex + 1, padsPerChannel);
    auto current = padRowCount.load();

    while (current < wanted && ! padRowCount.compare_exchange_weak (current, wanted)) {}
}

//==============================================================================
void PadsEngine::stopPadChannel (int channel)
{
    if (! isChannel (channel))
        return;

    // Under the engine mutex: the bar clock, which turns a queued pad into a playing one,
    // cannot run between these stores and bring a pad back after the stop.
    const std::lock_guard<std::mutex> hold (wiring.engineMutex);

    for (int p = 0; p < padsPerChannel; ++p)
    {
        auto& record = pad (channel, p);
        record.playing.store (false);
        record.queued.store (false);
    }

    releaseChannel (channel, true);
}

void PadsEngine::clearPadMidi (int channel, int padIndex)
{
    swapPadLoop (channel, padIndex, {}, LoopSwap::clear, std::nullopt);
}

void PadsEngine::copyPadMidi (int sourceChannel, int sourcePad, int targetChannel, int targetPad)
{
    if (! isChannel (sourceChannel) || ! isPad (sourcePad) || ! isChannel (targetChannel) || ! isPad (targetPad))
        return;

    auto& source = pad (sourceChannel, sourcePad);
    auto& target = pad (targetChannel, targetPad);

    if (&source != &target)
    {
        // The source's loop is copied from its snapshot outside the mutex; a source changed
        // meanwhile is copied again.
        for (int attempt = 0; attempt < maxEditAttempts; ++attempt)
        {
            const auto snapshot = loopSnapshot (sourceChannel, sourcePad);
            auto copy = *snapshot.loop;
            auto published = std::make_shared<const juce::MidiMessageSequence> (copy);
            std::shared_ptr<const juce::MidiMessageSequence> retired;
            const std::lock_guard<std::mutex> hold (wiring.engineMutex);

            if (source.loopVersion != snapshot.version)
                continue;

            target.loop.swapWith (copy); // copy now holds the target's old loop, freed after the mutex
            publish (target, std::move (published), retired);

            target.repeatCount.store (source.repeatCount.load());
            target.length.store (source.length.load());
            target.playFraction.store (source.playFraction.load());
            target.volume.store (source.volume.load());
            target.fadeIn.store (source.fadeIn.load());
            target.fadeOut.store (source.fadeOut.load());
            target.fadeMode.store (source.fadeMode.load());
            target.octave.store (source.octave.load());
            target.semitone.store (source.semitone.load());
            stopAtTop (targetChannel, target);
            return;
        }

        return; // the source kept changing: the target stays as it was
    }

    const std::lock_guard<std::mutex> hold (wiring.engineMutex);
    stopAtTop (targetChannel, target);
}

void PadsEngine::stopAtTop (int channel, LivePad& record) noexcept
{
    // A stopped pad must not leave the notes it was sounding hanging.
    const bool wasSounding = record.playing.exchange (false);
    record.queued.store (false);
    record.position.store (0.0);
    record.eventCursor = 0;
    record.loopCount.store (0);

    if (wasSounding)
        releaseChannel (channel, true);
}

void PadsEngine::publish (LivePad& record, std::shared_ptr<const juce::MidiMessageSequence> loop,
                          std::shared_ptr<const juce::MidiMessageSequence>& retired)
{
    const std::lock_guard<std::mutex> hold (snapshotLock);
    retired = std::exchange (record.published, std::move (loop));
    ++record.loopVersion;
}

int PadsEngine::firstEventAfter (const juce::MidiMessageSequence& loop, double position) noexcept
{
    const auto* first = loop.begin();
    const auto* found = std::upper_bound (first, loop.end(), position,
                                          [] (double t, const juce::MidiMessageSequence::MidiEventHolder* e)
                                          { return t < e->message.getTimeStamp(); });
    return (int) (found - first);
}

bool PadsEngine::swapPadLoop (int channel, int padIndex, juce::MidiMessageSequence newLoop, LoopSwap kind,
                              std::optional<juce::uint64> expectedVersion)
{
    if (! isChannel (channel) || ! isPad (padIndex))
        return false;

    // Built here, before the mutex: the readers' copy of the new loop.
    auto published = std::make_shared<const juce::MidiMessageSequence> (newLoop);
    const auto end = padloops::lastEventTime (newLoop);
    std::shared_ptr<const juce::MidiMessageSequence> retired; // freed after the mutex, with newLoop

    // Workers storm these swaps; held in the gap after an audio block, they never meet the
    // callback's single try of the mutex.
    if (wiring.blockWindow != nullptr)
        wiring.blockWindow->waitForGap();

    const std::lock_guard<std::mutex> hold (wiring.engineMutex);
    auto& record = pad (channel, padIndex);

    if (expectedVersion && *expectedVersion != record.loopVersion)
        return false; // stale: built from a loop that has been replaced since

    record.loop.swapWith (newLoop); // newLoop now holds the old loop
    publish (record, std::move (published), retired);
    record.length.store (end);

    switch (kind)
    {
        case LoopSwap::replace:
            stopAtTop (channel, record);
            break;

        case LoopSwap::clear:
            record.playing.store (false); // released below, once, sounding or not
            stopAtTop (channel, record);
            releaseChannel (channel, true);
            break;

        case LoopSwap::inject:
            record.eventCursor = firstEventAfter (record.loop, record.position.load());
            break;

        case LoopSwap::restart:
            record.eventCursor = 0;
            record.position.store (0.0);

            if (record.playing.load())
                releaseChannel (channel, true);
            break;
    }

    return true;
}

void PadsEngine::replacePadLoop (int channel, int padIndex, juce::MidiMessageSequence newLoop)
{
    swapPadLoop (channel, padIndex, std::move (newLoop), LoopSwap::replace, std::nullopt);
}

void PadsEngine::injectPadLoop (int channel, int padIndex, juce::MidiMessageSequence newLoop)
{
    swapPadLoop (channel, padIndex, std::move (newLoop), LoopSwap::inject, std::nullopt);
}

void PadsEngine::restartPadLoop (int channel, int padIndex, juce::MidiMessageSequence newLoop)
{
    swapPadLoop (channel, padIndex, std::move (newLoop), LoopSwap::restart, std::nullopt);
}

bool PadsEngine::editPadLoop (int channel, int padIndex, LoopSwap kind, const LoopEdit& build)
{
    if (! isChannel (channel) || ! isPad (padIndex))
        return false;

    for (int attempt = 0; attempt < maxEditAttempts; ++attempt)
    {
        const auto snapshot = loopSnapshot (channel, padIndex);
        auto result = build (*snapshot.loop);

        if (! result)
            return false;

        if (swapPadLoop (channel, padIndex, std::move (*result), kind, snapshot.version))
            return true;
    }

    return false;
}

PadsEngine::LoopSnapshot PadsEngine::loopSnapshot (int channel, int padIndex) const
{
    static const auto empty = std::make_shared<const juce::MidiMessageSequence>();

    if (! isChannel (channel) || ! isPad (padIndex))
        return { empty, 0 };

    const std::lock_guard<std::mutex> hold (snapshotLock);
    const auto& record = pad (channel, padIndex);
    return { record.published != nullptr ? record.published : empty, record.loopVersion };
}

juce::MidiMessageSequence PadsEngine::copyPadLoop (int channel, int padIndex) const
{
    return *loopSnapshot (channel, padIndex).loop;
}

//==============================================================================
// Settings. A value that is not a number is refused (the stored one stays): once stored it
// would pass every clamp and reach the velocity and gain arithmetic.
void PadsEngine::setPadVolume (int channel, int padIndex, float volume)
{
    if (isChannel (channel) && isPad (padIndex) && ! std::isnan (volume))
        pad (channel, padIndex).volume.store (juce::jlimit (0.0f, 2.0f, volume));
}

void PadsEngine::setPadFades (int channel, int padIndex, float fadeIn, float fadeOut)
{
    if (! isChannel (channel) || ! isPad (padIndex))
        return;

    auto& record = pad (channel, padIndex);

    if (! std::isnan (fadeIn))
        record.fadeIn.store (juce::jlimit (0.0f, 1.0f, fadeIn));

    if (! std::isnan (fadeOut))
        record.fadeOut.store (juce::jlimit (0.0f, 1.0f, fadeOut));
}

void PadsEngine::setPadFadeMode (int channel, int padIndex, int mode)
{
    if (isChannel (channel) && isPad (padIndex))
        pad (channel, padIndex).fadeMode.store (mode == 1 ? 1 : 0);
}

void PadsEngine::setPadOctave (int channel, int padIndex, int octave)
{
    if (isChannel (channel) && isPad (padIndex))
        pad (channel, padIndex).octave.store (juce::jlimit (-3, 3, octave));
}

void PadsEngine::setPadSemitone (int channel, int padIndex, int semitone)
{
    if (isChannel (channel) && isPad (padIndex))
        pad (channel, padIndex).semitone.store (juce::jlimit (-12, 12, semitone));
}

void PadsEngine::setPadRepeatCount (int channel, int padIndex, double count)
{
    if (! isChannel (channel) || ! isPad (padIndex))
        return;

    auto& record = pad (channel, padIndex);

    if (count < 1.0) // false for NaN: a NaN gives one full pass
    {
        record.playFraction.store ((float) juce::jlimit (0.1, 0.999, count));
        record.repeatCount.store (1);
        return;
    }

    // Clamped while still a double, so a huge or infinite count never overflows the int.
    const auto rounded = std::isnan (count) ? 1.0 : juce::jlimit (1.0, (double) maxRepeatCount, std::round (count));
    record.playFraction.store (1.0f);
    record.repeatCount.store ((int) rounded);
}

bool PadsEngine::getPadIsPlaying (int channel, int padIndex) const
{
    return isChannel (channel) && isPad (padIndex) && pad (channel, padIndex).playing.load();
}

bool PadsEngine::getPadIsQueued (int channel, int padIndex) const
{
    return isChannel (channel) && isPad (padIndex) && pad (channel, padIndex).queued.load();
}

double PadsEngine::getPadProgress (int channel, int padIndex) const
{
    if (! isChannel (channel) || ! isPad (padIndex))
        return 0.0;

    const auto& record = pad (channel, padIndex);

    if (! record.playing.load())
        return 0.0;

    if (hasAudio (channel, padIndex))
        return (double) playerOf (channel, padIndex).getProgress();

    const auto pass = record.passLength (record.length.load());

    if (pass <= padtime::minPassLength)
        return 0.0;

    return juce::jlimit (0.0, 1.0, record.position.load() / pass);
}

//==============================================================================
void PadsEngine::playPad (int channel, int padIndex)
{
    if (! isChannel (channel) || ! isPad (padIndex))
        return;

    const bool running = scenes.projectRunning.load();
    const bool paused = scenes.paused.load();
    const auto padText = juce::String (padIndex);
    const auto channelText = juce::String (channel);

    if (padIndex == LivePad::previewPad && running && ! paused)
    {
        {
            const std::lock_guard<std::mutex> hold (wiring.engineMutex);
            auto& scenePad = pad (channel, scenes.globalScenePad.load());
            auto& preview = pad (channel, padIndex);
            const auto x = scenePad.position.load();

            scenePad.playing.store (false);
            releaseChannel (channel, false);

            // A shorter preview loop than the scene pad's position wraps at its next block
            // (the sequencer clamps the segment), keeping the phase of the bar.
            preview.position.store (x);
            preview.eventCursor = firstEventAfter (preview.loop, x);
            preview.loopCount.store (0);
            preview.playing.store (true);
        }

        setStatus ("PREVIEW_PAD injetado em sync perfeito (Modo CANAL)!");
        return;
    }

    if (running && ! paused)
    {
        scenes.pendingPad[(size_t) channel].store (padIndex);
        setStatus ("Pad " + padText + " agendado p/ o downbeat da cena (Canal " + channelText + ").");
        return;
    }

    if (! paused && anyPadPlaying())
    {
        scenes.pendingPad[(size_t) channel].store (padIndex);
        setStatus ("Pad " + padText + " agendado p/ o downbeat do loop (Canal " + channelText + ").");
        return;
    }

    pad (channel, padIndex).queued.store (true);
    setStatus ("Pad " + padText + " (Canal " + channelText + ") na Fila de Sincronia.");
}

void PadsEngine::stopEverything() noexcept
{
    // As stopPadChannel: no block starts a queued pad halfway through the stop.
    const std::lock_guard<std::mutex> hold (wiring.engineMutex);

    for (int c = 0; c < numChannels; ++c)
    {
        scenes.pendingPad[(size_t) c].store (-1);

        for (int p = 0; p < padsPerChannel; ++p)
        {
            auto& record = pad (c, p);
            record.playing.store (false);
            record.queued.store (false);
            record.loopCount.store (0);
        }

        releaseChannel (c, true);
    }
}

void PadsEngine::playAllChannels()
{
    if (scenes.paused.load())
    {
        scenes.paused.store (false);
        setStatus (juce::String::fromUTF8 ("▶ Projecto retomado."));
        return;
    }

    stopEverything();
    scenes.barPosition.store (0.0);
    scenes.metronomeResetRequested.store (true);

    int start = 0;

    if (scenes.loopListActive.load())
        for (int s = 0; s < padsPerChannel; ++s)
            if (scenes.loopPads[(size_t) s].load())
            {
                start = s;
                break;
            }

    scenes.globalScenePad.store (start);
    scenes.projectRunning.store (true);
    scenes.projectFinished.store (false);

    {
        const std::lock_guard<std::mutex> hold (wiring.engineMutex);
        triggerScene (start);
    }

    setStatus (juce::String::fromUTF8 ("▶ Projecto iniciado (cena ") + juce::String (start) + ", modo global).");
}

void PadsEngine::stopAllChannels()
{
    scenes.projectRunning.store (false);
    scenes.paused.store (false);
    scenes.projectFinished.store (false);
    scenes.globalScenePad.store (0);
    scenes.barPosition.store (0.0);
    stopEverything();
    setStatus (juce::String::fromUTF8 ("⏹ Projecto parado. Relógio reiniciado."));
}

void PadsEngine::setGlobalBPM (double bpm)
{
    // A tempo that is not a positive finite number would freeze every pad or poison the
    // clock's arithmetic; it is refused and the running tempo stays.
    if (! std::isfinite (bpm) || bpm <= 0.0)
    {
        setStatus (juce::String::fromUTF8 ("⚠️ BPM Global recusado: ") + juce::String (bpm)
                   + juce::String::fromUTF8 (" (mantém-se ") + juce::String (scenes.tempo.load()) + ").");
        return;
    }

    scenes.tempo.store (bpm);
    setStatus (juce::String::fromUTF8 ("⏱️ BPM Global ajustado para: ") + juce::String (bpm));
}

void PadsEngine::setGlobalScenePad (int padIndex)
{
    if (isPad (padIndex))
        scenes.globalScenePad.store (padIndex);
}

void PadsEngine::setLoopPads (const juce::String& jsonText)
{
    // The new list is read completely first, then replaces the old one in a single step under
    // the engine mutex: the scene advance never sees a list half cleared or half set.
    std::array<bool, padsPerChannel> wanted {};
    const auto parsed = juce::JSON::parse (jsonText);
    const auto* list = parsed.getArray();
    const bool active = list != nullptr && ! list->isEmpty();

    if (active)
    {
        for (const auto& element : *list)
        {
            // Range-checked as a double first: converting a huge number to int is undefined.
            const auto value = (double) element;

            if (value > -1.0 && value < (double) padsPerChannel)
                wanted[(size_t) (int) value] = true;
        }
    }

    publishLoopPads (wanted, active);
}

void PadsEngine::clearLoopPads()
{
    publishLoopPads ({}, false);
}

void PadsEngine::publishLoopPads (const std::array<bool, padsPerChannel>& flags, bool active)
{
    const std::lock_guard<std::mutex> hold (wiring.engineMutex);

    for (size_t s = 0; s < flags.size(); ++s)
        scenes.loopPads[s].store (flags[s]);

    scenes.loopListActive.store (active);
}
} // namespace ktr
