#include "studio/StudioEngine.h"

#include "instruments/AudioFormats.h"
#include "studio/ExternalAddress.h"

namespace ktr
{
std::atomic<StudioEngine*> StudioEngine::liveInstance { nullptr };

namespace
{
bool isChannel (int channel) { return channel >= 0 && channel < StudioEngine::numChannels; }
bool isInput (int input) { return input >= 0 && input < StudioEngine::numInputs; }
} // namespace

StudioEngine::StudioEngine()
    : externalLauncher ([] (const juce::String& address) { return launchExternalAddress (address); })
{
    for (auto& flag : midiFileChannels)
        flag.store (false);

    liveInstance.store (this, std::memory_order_release);

    registerAudioFormats (formatManager);

    recorderThread.startThread (juce::Thread::Priority::normal);
    padDiskThread.startThread (juce::Thread::Priority::low);

    for (auto& synth : channelSynths)
        for (int v = 0; v < voicesPerChannel; ++v)
            synth.addVoice (new KTRVoice (&synth));

    instrumentFolders = buildInstrumentCatalogue();

    for (auto& flag : drumChannels)
        flag.store (false);

    connectMidiDevice();
}

StudioEngine::~StudioEngine()
{
    // MIDI input threads call into the synthesisers and take the engine mutex: no message may
    // arrive once anything below starts coming apart.
    closeMidiInputs();

    jobPool.removeAllJobs (true, 5000);

    // Pad workers and exports run on threads the engine does not join; a running export stops
    // at its next block.
    closeExports();
    detachedWork.waitUntilIdle();

    auto* expected = this;
    liveInstance.compare_exchange_strong (expected, nullptr, std::memory_order_acq_rel);

    // The device may still call the engine: the recorder takes its writer back without waiting
    // for a block, then closes the file with everything written so far.
    masterRecorder.stop();
    recorderThread.stopThread (1000);

    if (loaderThread.joinable())
        loaderThread.join();

    padDiskThread.stopThread (2000);

    deviceManager.removeAudioCallback (this);
}

StudioEngine* StudioEngine::findByDeviceManager (const juce::AudioDeviceManager* manager)
{
    auto* engine = liveInstance.load (std::memory_order_acquire);
    return engine != nullptr && manager != nullptr && &engine->deviceManager == manager ? engine : nullptr;
}

void StudioEngine::closeMidiInputs()
{
    for (auto& input : midiInputs)
        input->stop();

    midiInputs.clear();
}

//==============================================================================
void StudioEngine::setRootPath (const juce::String& pathOrAddress)
{
    auto path = pathOrAddress;

    if (path.startsWithIgnoreCase ("file://"))
        path = path.substring (7);

    path = juce::URL::removeEscapeChars (path);

    if (path.length() > 2 && path[0] == '/' && path[2] == ':')
        path = path.substring (1);

    if (path != rootPath.get())
        rootPath.set (path);
}

juce::String StudioEngine::getEngineLog() const
{
    float loudestInput = 0.0f;

    for (auto& peak : mix.inputPeak)
        loudestInput = juce::jmax (loudestInput, peak.load());

    // juce::String's number forms use the classic locale: "48000" for 48000.0, five decimals
    // for the peak, whatever the user's locale says.
    juce::String log = getStatus();
    log << "\n\n"
        << juce::String::fromUTF8 ("--- DIAGNÓSTICO EM TEMPO REAL ---") << "\n"
        << juce::String::fromUTF8 ("Ciclos de Áudio: ") << juce::String (callbackCount.load()) << "\n"
        << "Sample Rate Real: " << juce::String (sampleRateMirror.load()) << " Hz\n"
        << "Buffer Size: " << juce::String (blockSizeMirror.load()) << " samples\n"
        << "Sinal de Entrada (Pico): " << juce::String (loudestInput, 5) << "\n";
    return log;
}

void StudioEngine::openExternal (const juce::String& pageText)
{
    const auto address = checkExternalAddress (pageText);

    if (address.isEmpty())
    {
        setStatus (juce::String::fromUTF8 ("❌ Endereço externo recusado: só se abrem endereços http, https ou mailto."));
        return;
    }

    if (externalLauncher)
        externalLauncher (address);
}

void StudioEngine::setExternalLauncher (std::function<bool (const juce::String&)> launcher)
{
    externalLauncher = std::move (launcher);
}

//==============================================================================
void StudioEngine::setChannelMute (int channel, bool mute)
{
    if (! isChannel (channel))
        return;

    mix.muted[(size_t) channel].store (mute);

    if (mute)
        clearMidiFileChannel (channel);
}

void StudioEngine::setChannelVolume (int channel, float volume)
{
    if (isChannel (channel))
        mix.volume[(size_t) channel].store (std::isfinite (volume) ? volume : 0.0f);
}

void StudioEngine::setInputGain (int input, float gain)
{
    if (! isInput (input))
        return;

    // A NaN gain would pass a clamp unchanged; it is stored as silence like a bad volume.
    const auto clamped = std::isnan (gain) ? 0.0f : juce::jlimit (0.0f, MixSettings::maxInputGain, gain);
    mix.inputGain[(size_t) input].store (clamped); // read by the audio thread, no lock needed
}

float StudioEngine::getInputPeak (int input) const
{
    return isInput (input) ? mix.inputPeak[(size_t) input].load() : 0.0f;
}

void StudioEngine::armLiveInput()
{
    mix.liveInput.store (true);
    liveMidiToSynths.store (true);
    activeMidiChannel.store (0);
    mix.synthBusVolume.store (1.0f);
    mix.muted[0].store (false);
    mix.volume[0].store (1.0f);
    mix.inputMonitoring.store (false);
}

void StudioEngine::clearMidiFileChannel (int channel)
{
    if (isChannel (channel))
        midiFileChannels[(size_t) channel].store (false);
}

//==============================================================================
void StudioEngine::noteOn (int channel, int note, float velocity127)
{
    if (! isChannel (channel))
        return;

    if (note < 0 || note > 127)
        return;

    const auto velocity = std::isfinite (velocity127) ? juce::jlimit (0.0f, 1.0f, velocity127 / 127.0f) : 0.0f;
    queueLiveMidi (channel, juce::MidiMessage::noteOn (channel + 1, note, velocity));
    // An armed note-recording take gets the note from the live queue as it is delivered.
}

void StudioEngine::noteOff (int channel, int note)
{
    if (! isChannel (channel))
        return;

    if (note >= 0 && note <= 127)
        queueLiveMidi (channel, juce::MidiMessage::noteOff (channel + 1, note));
    // An armed note-recording take gets the note-off from the live queue likewise.
}

void StudioEngine::clearChannelSounds (int channel)
{
    if (! isChannel (channel))
        return;

    removeChannelSounds (channel);
}

juce::dsp::ProcessSpec StudioEngine::getPrepareSpec()
{
    const std::lock_guard<std::mutex> hold (fxMutex);
    return prepareSpec;
}
} // namespace ktr
