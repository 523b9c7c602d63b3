#include "studio/StudioEngine.h"
#include "studio/pads/PadLoopEdits.h"

#include <system_error>
#include <thread>

// The studio engine's pad and scene operations: the page's doors into the PadsEngine, plus the
// engine-wide effects of a project stop.

namespace ktr
{
void StudioEngine::stopPadChannel (int channel) { livePads.stopPadChannel (channel); }
void StudioEngine::clearPadMidi (int channel, int pad) { livePads.clearPadMidi (channel, pad); }

void StudioEngine::copyPadMidi (int sourceChannel, int sourcePad, int targetChannel, int targetPad)
{
    livePads.copyPadMidi (sourceChannel, sourcePad, targetChannel, targetPad);
}

void StudioEngine::setPadVolume (int channel, int pad, float volume) { livePads.setPadVolume (channel, pad, volume); }
void StudioEngine::setPadFades (int channel, int pad, float fadeIn, float fadeOut) { livePads.setPadFades (channel, pad, fadeIn, fadeOut); }
void StudioEngine::setPadFadeMode (int channel, int pad, int mode) { livePads.setPadFadeMode (channel, pad, mode); }
void StudioEngine::setPadOctave (int channel, int pad, int octave) { livePads.setPadOctave (channel, pad, octave); }
void StudioEngine::setPadSemitone (int channel, int pad, int semitone) { livePads.setPadSemitone (channel, pad, semitone); }
void StudioEngine::setPadRepeatCount (int channel, int pad, double count) { livePads.setPadRepeatCount (channel, pad, count); }
bool StudioEngine::getPadIsPlaying (int channel, int pad) const { return livePads.getPadIsPlaying (channel, pad); }
bool StudioEngine::getPadIsQueued (int channel, int pad) const { return livePads.getPadIsQueued (channel, pad); }
double StudioEngine::getPadProgress (int channel, int pad) const { return livePads.getPadProgress (channel, pad); }
void StudioEngine::playPad (int channel, int pad) { livePads.playPad (channel, pad); }
void StudioEngine::playAllChannels() { livePads.playAllChannels(); }

void StudioEngine::stopAllChannels()
{
    livePads.stopAllChannels();

    for (int c = 0; c < numChannels; ++c)
        clearMidiFileChannel (c);
}

void StudioEngine::setGlobalBPM (double bpm) { livePads.setGlobalBPM (bpm); }
void StudioEngine::resetTransport() { livePads.resetTransport(); }
void StudioEngine::setGlobalScenePad (int pad) { livePads.setGlobalScenePad (pad); }
int StudioEngine::getGlobalScenePad() const { return livePads.getGlobalScenePad(); }
void StudioEngine::setLoopPads (const juce::String& jsonText) { livePads.setLoopPads (jsonText); }
void StudioEngine::clearLoopPads() { livePads.clearLoopPads(); }
void StudioEngine::setProjectLoopEnabled (bool on) { livePads.setProjectLoopEnabled (on); }

//==============================================================================
bool StudioEngine::launchPadWorker (std::function<void()> body)
{
    try
    {
        std::thread ([ticket = enterDetachedWork(), body = std::move (body)]() mutable
                     {
                         body();
                         ticket.release();
                     })
            .detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false; // the ticket went back with the lambda; the pad is as it was
    }
}

void StudioEngine::injectDrumGrid (int channel, int pad, const juce::String& gridJson)
{
    if (PadsEngine::isChannel (channel) && PadsEngine::isPad (pad))
        launchPadWorker ([this, channel, pad, gridJson] { applyDrumGrid (channel, pad, gridJson); });
}

void StudioEngine::reversePadMidi (int channel, int pad)
{
    if (PadsEngine::isChannel (channel) && PadsEngine::isPad (pad))
        launchPadWorker ([this, channel, pad] { reversePadMidiWorker (channel, pad); });
}

void StudioEngine::scalePadMidiTime (int channel, int pad, double factor)
{
    if (PadsEngine::isChannel (channel) && PadsEngine::isPad (pad))
        launchPadWorker ([this, channel, pad, factor] { scalePadMidiTimeWorker (channel, pad, factor); });
}

void StudioEngine::applyDrumGrid (int channel, int pad, const juce::String& gridJson)
{
    // Not an object: the pad keeps its loop. A playing pad goes on from where it is.
    if (auto loop = padloops::drumGrid (gridJson, channel))
        livePads.injectPadLoop (channel, pad, std::move (*loop));
}

void StudioEngine::reversePadMidiWorker (int channel, int pad)
{
    const auto loop = livePads.copyPadLoop (channel, pad);

    if (loop.getNumEvents() > 0)
        livePads.restartPadLoop (channel, pad, padloops::reversed (loop));
}

void StudioEngine::scalePadMidiTimeWorker (int channel, int pad, double factor)
{
    // A factor that is not a finite number above 0 (0 would stack the loop at 0, so its scene
    // never ends; NaN breaks the ordering) changes nothing.
    const auto loop = livePads.copyPadLoop (channel, pad);

    if (loop.getNumEvents() > 0)
        if (auto result = padloops::scaled (loop, factor))
            livePads.restartPadLoop (channel, pad, std::move (*result));
}

bool StudioEngine::isDrumMaterial (int channel) const
{
    return PadsEngine::isChannel (channel)
           && (channel == 9 || liveMidi.drumMapSelectors[(size_t) channel].load() > 0 || isDrumChannel (channel));
}
} // namespace ktr
