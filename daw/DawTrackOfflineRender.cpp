#include "daw/DawTrack.h"

// A track's side of an offline render. Every function here runs on the export worker while it
// holds the engine's tracks mutex, so no block of the audio thread runs on this track meanwhile.

namespace ktr
{
void DawTrack::beginOfflineRender (int readTimeoutMs)
{
    {
        const std::lock_guard<std::mutex> hold (clipsMutex);

        for (auto& clip : audioClips)
            clip->framesMissed = false;
    }

    offline = { true, juce::jmax (1, readTimeoutMs), false };
}

void DawTrack::endOfflineRender()
{
    offline = {};

    const std::lock_guard<std::mutex> hold (clipsMutex);

    for (auto& clip : audioClips)
    {
        clip->readTimeoutMs = 0;
        clip->framesMissed = false;
    }
}

void DawTrack::resetPlaybackState()
{
    allNotesOffEveryChannel (false);
    resetControllers();

    {
        const std::lock_guard<std::mutex> hold (clipsMutex);
        currentClipId = -1;
        currentClipEnd = 0.0;
        currentClipPan = 0.0f;
        forgetClipNotes();

        for (auto& clip : audioClips)
        {
            clip->continuous = false;
            clip->readPosition = -1;
            clip->leftInterpolator.reset();
            clip->rightInterpolator.reset();
        }
    }

    // Clips mutex released first: it is never held while the FX mutex is taken by a reset.
    {
        const std::lock_guard<std::mutex> hold (fxMutex);

        for (auto& effect : trackEffects.effects)
            effect->reset();
    }

    resetAllClipFx();
}

void DawTrack::prepareForRenderRate (double rate, int maxBlockSize)
{
    if (! juce::approximatelyEqual (getSampleRate(), rate) || clipBuffer.getNumSamples() < maxBlockSize)
        prepareToPlay (rate, maxBlockSize);

    prepareEffects ({ rate, (juce::uint32) juce::jmax (1024, maxBlockSize), 2 });
}
} // namespace ktr
