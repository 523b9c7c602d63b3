#include "daw/export/DawOfflineRender.h"

#include "daw/DawEngine.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace ktr
{
/** One render's hold on the tracks (the caller holds the tracks mutex for its whole life):
    live MIDI kept out, every active track prepared when no device did it, switched to blocking
    locks and waiting reads, and reset before the first block and after the last. */
class DawOfflineRender::Session
{
public:
    Session (DawEngine& e, double rate, bool noDevice, int readTimeoutMs) : engine (e)
    {
        engine.getLiveMidi().closeGate();

        for (auto& track : engine.getTracks())
        {
            if (! track.active.load())
                continue;

            if (noDevice)
                track.prepareForRenderRate (rate, blockSamples);

            track.beginOfflineRender (readTimeoutMs);
            track.resetPlaybackState();
        }
    }

    ~Session()
    {
        for (auto& track : engine.getTracks())
        {
            if (! track.active.load())
                continue;

            track.resetPlaybackState();
            track.endOfflineRender();
        }

        engine.getLiveMidi().openGate();
    }

    bool readsMissedFrames()
    {
        for (auto& track : engine.getTracks())
            if (track.active.load() && track.offlineReadMissedFrames())
                return true;

        return false;
    }

private:
    DawEngine& engine;
};

DawOfflineRender::DawOfflineRender (DawEngine& e) : engine (e) {}

void DawOfflineRender::fail (const char* utf8Message)
{
    engine.setLastLoadLog (juce::String::fromUTF8 (utf8Message));
}

bool DawOfflineRender::clipsReadyLocked()
{
    for (auto& track : engine.getTracks())
    {
        if (! track.active.load() || track.type.load() != 1)
            continue;

        const std::lock_guard<std::mutex> hold (track.getClipsMutex());

        for (const auto& clip : track.audioClipsLocked())
            if (! clip->ready.load() || clip->reversePending)
                return false;
    }

    return true;
}

bool DawOfflineRender::waitForClipsReady()
{
    // Decoding and reversing are the decode pool's jobs: while any runs, nothing is locked (the
    // live output keeps playing untouched); the clips are looked at once the pool is idle.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + clipsReadyWaitMs.load();

    while (! cancelled.load())
    {
        if (engine.getNumDecodeJobs() == 0)
        {
            const std::lock_guard<std::mutex> hold (engine.getTracks().getTracksMutex());

            if (clipsReadyLocked())
                return true;
        }

        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::Thread::sleep (10);
    }

    return false;
}

double DawOfflineRender::projectEndBeatsLocked (double bpm)
{
    double end = 0.0;

    for (auto& track : engine.getTracks())
    {
        if (! track.active.load())
            continue;

        const std::lock_guard<std::mutex> hold (track.getClipsMutex());

        for (const auto& clip : track.midiClipsLocked())
            end = std::max (end, clip.start + clip.length);

        for (const auto& clip : track.audioClipsLocked())
            end = std::max (end, clip->endBeat (bpm));
    }

    return end;
}

double DawOfflineRender::computeProjectEndBeats()
{
    const std::lock_guard<std::mutex> hold (engine.getTracks().getTracksMutex());
    return projectEndBeatsLocked (engine.getTransport().getBpm());
}

bool DawOfflineRender::renderProject (const Sink& sink)
{
    const Running guard (running);

    if (cancelled.load())
    {
        fail ("EXPORT ERRO: exportação cancelada.");
        return false;
    }

    const bool ready = waitForClipsReady();

    // Held to the last block: the live output is silent meanwhile and no track changes.
    const std::lock_guard<std::mutex> hold (engine.getTracks().getTracksMutex());

    // Read once: the whole file is at one tempo and one rate.
    const auto deviceRate = engine.getDeviceRate();
    const auto engineRate = engine.getSampleRate();
    const auto rate = deviceRate > 0.0 ? deviceRate : (engineRate > 0.0 ? engineRate : 48000.0);
    const auto bpm = engine.getTransport().getBpm();

    if (! (std::isfinite (bpm) && bpm > 0.0))
    {
        fail ("EXPORT ERRO: BPM inválido.");
        return false;
    }

    if (! ready || ! clipsReadyLocked())
    {
        fail (cancelled.load() ? "EXPORT ERRO: exportação cancelada."
                               : "EXPORT ERRO: clips de áudio ainda em preparação; tente de novo.");
        return false;
    }

    const auto endBeats = projectEndBeatsLocked (bpm);

    if (! (endBeats > 0.0))
    {
        fail ("EXPORT ERRO: projeto vazio (sem clips).");
        return false;
    }

    const auto samplesPerBeat = 60.0 / bpm * rate;
    const auto projectSamples = std::ceil (endBeats * samplesPerBeat);

    // A clip end no file can hold (an infinite or absurd position) is refused, not rendered.
    if (! std::isfinite (projectSamples) || projectSamples > (double) std::numeric_limits<int>::max())
    {
        fail ("EXPORT ERRO: fim do projeto inválido.");
        return false;
    }

    const auto total = (juce::int64) projectSamples + (juce::int64) (tailSeconds * rate);

    if (! sink.open (rate, total))
        return false;

    Session session (engine, rate, deviceRate <= 0.0, readWaitMs.load());

    DawEngine::BlockBuffers buffers;
    buffers.prepare (blockSamples);
    DawEngine::BlockSources sources;
    sources.live = false;

    for (juce::int64 t = 0; t < total;)
    {
        const auto count = (int) std::min<juce::int64> (blockSamples, total - t);

        DawTransport::Block block;
        block.rolling = true;
        block.bpm = bpm;
        block.samplesPerBeat = samplesPerBeat;
        block.anchorBeat = 0.0;
        block.anchorSamples = t;
        block.startBeat = block.beatAt (0);
        block.endBeat = block.beatAt (count);

        engine.renderTracksBlock (buffers, sources, count, block);

        if (session.readsMissedFrames())
        {
            fail ("EXPORT ERRO: o disco não entregou o áudio dos clips a tempo.");
            return false;
        }

        if (! sink.write (buffers.mix, count))
            return false;

        if (cancelled.load())
        {
            fail ("EXPORT ERRO: exportação cancelada.");
            return false;
        }

        t += count;
    }

    return true;
}

bool DawOfflineRender::cancelAndWait (int timeoutMs)
{
    cancelled.store (true);
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (running.load() > 0)
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}
} // namespace ktr
