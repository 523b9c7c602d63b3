#include "studio/StudioEngine.h"
#include "studio/midi/MidiFileReader.h"
#include "studio/pads/PadLoopEdits.h"

#include "instruments/UserPathResolver.h"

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

void StudioEngine::loadPadLoop (int channel, int pad, const juce::String& path, const juce::String& name)
{
    if (! PadsEngine::isChannel (channel) || ! PadsEngine::isPad (pad))
        return;

    if (path.isEmpty())
    {
        // Stopped here at once; the loop is emptied by the worker.
        auto& record = livePads.pad (channel, pad);
        record.playing.store (false);
        record.queued.store (false);
        record.loopCount.store (0);
        launchPadWorker ([this, channel, pad] { livePads.clearPadMidi (channel, pad); });
        return;
    }

    launchPadWorker ([this, channel, pad, path, name] { loadPadLoopWorker (channel, pad, path, name); });
}

void StudioEngine::loadPadLoopWorker (int channel, int pad, const juce::String& path, const juce::String& name)
{
    // A failed load (path, read, parse) leaves the pad with its loop and state: a typo must not
    // wipe a loop. The status tells the error.
    const auto file = resolveUserPath (path);

    if (file == juce::File() || ! file.existsAsFile())
    {
        const auto shown = file == juce::File() ? juce::String() : file.getFullPathName().fromLastOccurrenceOf ("\\", false, false).fromLastOccurrenceOf ("/", false, false);
        setStatus (juce::String::fromUTF8 ("❌ ERRO DE CAMINHO: Arquivo nao encontrado: ") + shown);
        return;
    }

    auto read = MidiFileReader::read (file);

    if (read.error == MidiFileError::unreadable)
    {
        setStatus (juce::String::fromUTF8 ("❌ ERRO DE LEITURA: Sem permissao ou arquivo trancado."));
        return;
    }

    if (! read.ok())
    {
        setStatus (juce::String::fromUTF8 ("❌ ERRO DE PARSE: Estrutura binaria do MIDI invalida."));
        return;
    }

    auto loop = padloops::importedLoop (read.contents, padloops::isDrumLoopName (name) ? 10 : channel + 1);
    livePads.replacePadLoop (channel, pad, std::move (loop));
    livePads.raisePadRowCount (pad);
    setStatus ("Pad " + juce::String (pad) + " sanitizado e carregado com sucesso!");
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
    // Built from the pad's current loop outside the engine mutex; a loop replaced meanwhile is
    // reversed afresh rather than overwritten with the reverse of the old one.
    livePads.editPadLoop (channel, pad, PadsEngine::LoopSwap::restart,
                          [] (const juce::MidiMessageSequence& loop) -> std::optional<juce::MidiMessageSequence>
                          {
                              if (loop.getNumEvents() == 0)
                                  return std::nullopt;
                              return padloops::reversed (loop);
                          });
}

void StudioEngine::scalePadMidiTimeWorker (int channel, int pad, double factor)
{
    // A factor that is not a finite number above 0 (0 would stack the loop at 0, so its scene
    // never ends; NaN breaks the ordering) changes nothing.
    livePads.editPadLoop (channel, pad, PadsEngine::LoopSwap::restart,
                          [factor] (const juce::MidiMessageSequence& loop) -> std::optional<juce::MidiMessageSequence>
                          {
                              if (loop.getNumEvents() == 0)
                                  return std::nullopt;
                              return padloops::scaled (loop, factor);
                          });
}

bool StudioEngine::isDrumMaterial (int channel) const
{
    return PadsEngine::isChannel (channel)
           && (channel == 9 || liveMidi.drumMapSelectors[(size_t) channel].load() > 0 || isDrumChannel (channel));
}
} // namespace ktr
