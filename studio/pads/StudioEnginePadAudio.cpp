#include "studio/StudioEngine.h"

#include "instruments/ClipPlayer.h"
#include "instruments/UserPathResolver.h"

#include <cmath>
#include <cstdio>

// The audio pads' commands: loading a file into a pad's player, its overview, its settings, the
// audition and the reversed copy. Loads and the waveform run on the host's job pool; reverse
// jobs on the engine's one-thread pool; the rest on the message thread.

namespace ktr
{
namespace
{
constexpr double minTrimLength = 0.02;
constexpr double maxRegionFade = 0.5;

bool isPadOf (int channel, int pad) { return PadsEngine::isChannel (channel) && PadsEngine::isPad (pad); }

double fadeValue (double value) { return std::isfinite (value) ? juce::jlimit (0.0, maxRegionFade, value) : 0.0; }
} // namespace

void StudioEngine::loadPadAudioFile (int channel, int pad, const juce::String& path)
{
    if (! isPadOf (channel, pad))
        return;

    auto& record = livePads.pad (channel, pad);
    auto& player = *record.player;

    if (path.isEmpty())
    {
        player.unload();
        record.fileSeconds.store (0.0);
        return;
    }

    const auto file = resolveUserPath (path);

    if (file == juce::File() || ! file.existsAsFile())
        return; // nothing to load, nothing reported

    double seconds = 0.0;
    if (std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file)); reader != nullptr && reader->sampleRate > 0.0)
        seconds = (double) reader->lengthInSamples / reader->sampleRate;

    // A refused file leaves the pad with what it had (the player keeps playing the old file):
    // the old seconds stay and the status says so.
    if (! player.load (formatManager, padDiskThread, file))
    {
        setStatus (juce::String::fromUTF8 ("❌ Áudio recusado no Pad ") + juce::String (pad) + ": " + file.getFileName());
        return;
    }

    record.fileSeconds.store (std::isfinite (seconds) ? seconds : 0.0);
    setStatus (juce::String::fromUTF8 ("🎵 Áudio carregado no Pad ") + juce::String (pad));

    if (player.reverse.load())
        setPadAudioReverse (channel, pad, true);
}

juce::String StudioEngine::getPadAudioWaveform (int channel, int pad) const
{
    if (! isPadOf (channel, pad))
        return "[]";

    const auto peaks = livePads.pad (channel, pad).player->getPeaks();
    juce::String text ("[");
    char number[32];

    for (size_t i = 0; i < peaks.size(); ++i)
    {
        const auto v = std::isfinite (peaks[i]) ? peaks[i] : 0.0f; // the page parses this as JSON
        std::snprintf (number, sizeof (number), "%s%.3f", i == 0 ? "" : ",", (double) v);
        text += number;
    }

    return text + "]";
}

double StudioEngine::getPadAudioFileSeconds (int channel, int pad) const
{
    return isPadOf (channel, pad) ? livePads.pad (channel, pad).fileSeconds.load() : 0.0;
}

void StudioEngine::setPadAudioMode (int channel, int pad, int mode)
{
    if (isPadOf (channel, pad))
        livePads.pad (channel, pad).player->mode.store (mode);
}

void StudioEngine::setPadAudioTrim (int channel, int pad, double start, double length)
{
    if (! isPadOf (channel, pad))
        return;

    auto& player = *livePads.pad (channel, pad).player;
    player.trimStart.store (start > 0.0 ? start : 0.0); // NaN gives 0
    player.trimLength.store (length > minTrimLength ? length : minTrimLength);
}

void StudioEngine::setPadAudioStretch (int channel, int pad, double speed)
{
    if (isPadOf (channel, pad))
        livePads.pad (channel, pad).player->speed.store (speed); // the player uses it clamped
}

void StudioEngine::setPadAudioGain (int channel, int pad, float gain)
{
    if (isPadOf (channel, pad))
        livePads.pad (channel, pad).player->gain.store (gain); // not finite plays silent
}

void StudioEngine::setPadAudioPan (int channel, int pad, float pan)
{
    if (isPadOf (channel, pad))
        livePads.pad (channel, pad).player->pan.store (std::isnan (pan) ? 0.0f : juce::jlimit (-1.0f, 1.0f, pan));
}

void StudioEngine::setPadAudioFades (int channel, int pad, double fadeIn, double fadeOut)
{
    if (! isPadOf (channel, pad))
        return;

    auto& player = *livePads.pad (channel, pad).player;
    player.fadeIn.store (fadeValue (fadeIn));
    player.fadeOut.store (fadeValue (fadeOut));
}

void StudioEngine::previewPadAudio (int channel, int pad)
{
    if (! isPadOf (channel, pad))
        return;

    auto& record = livePads.pad (channel, pad);

    if (record.player->isLoaded())
    {
        record.playing.store (true);
        record.player->start();
    }
}

void StudioEngine::setPadAudioReverse (int channel, int pad, bool reversed)
{
    if (! isPadOf (channel, pad))
        return;

    auto& player = *livePads.pad (channel, pad).player;
    player.reverse.store (reversed);

    if (reversed && ! player.isReverseReady() && ! player.isReversePrepBusy() && player.isLoaded())
        jobPool.addJob ([this, channel, pad] { prepareReversedPadJob (channel, pad); });
}

void StudioEngine::prepareReversedPadJob (int channel, int pad)
{
    if (! isPadOf (channel, pad))
        return;

    auto& player = *livePads.pad (channel, pad).player;
    const auto generation = player.getGeneration();
    player.prepareReverse (formatManager, padDiskThread);

    // A reload while this job ran found it busy and queued nothing; the job dropped its result.
    if (player.getGeneration() != generation && player.reverse.load() && player.isLoaded() && ! player.isReverseReady())
        jobPool.addJob ([this, channel, pad] { prepareReversedPadJob (channel, pad); });
}
} // namespace ktr
