/*
 * Opens the audio device, decides when the engine is one of its callbacks, and readies the render
 * state for each device start or offline render. Both opening commands and both ends of an offline
 * render take deviceRoutingLock, under which the offlineRender flag decides who may call the
 * engine. A starting device enters through audioDeviceAboutToStart(), which records its figures in
 * the mirrors and goes on to prepareRendering(). An offline render goes through
 * beginOfflineRender(), prepareOfflineRender() if needed, then endOfflineRender(), and meets the
 * same preparation without touching the mirrors.
 */
#include "studio/StudioEngine.h"

// The audio device: the start-up open, re-routing with its fallbacks and status texts, what a
// device start prepares, the device lists and the hardware getters.
//
// The framework's initialise answers no error and opens no device when there is nothing to
// open (a machine without sound): every open here counts "no current device" as a failure
// and names the reason.

namespace ktr
{
namespace
{
using Setup = juce::AudioDeviceManager::AudioDeviceSetup;

// Both values are only requests. The rate and block size the device really runs at are read back
// in audioDeviceAboutToStart().
constexpr double routingSampleRate = 48000.0;
constexpr int routingBufferSize = 128;

// juce::String's plain char constructor expects ASCII, so literals with accents or symbols have to
// be decoded as UTF-8.
juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

/** Why the manager has no device although it reported no error. */
juce::String describeMissingDevice (juce::AudioDeviceManager& manager)
{
    juce::StringArray typeNames;

    for (auto* type : manager.getAvailableDeviceTypes())
        typeNames.add (type->getTypeName());

    auto* current = manager.getCurrentDeviceTypeObject();

    // Without a single output name the machine has nothing to open, so the tried types are listed.
    // Otherwise devices exist but none stayed open, and naming the current type is enough.
    if (current == nullptr || current->getDeviceNames (false).isEmpty())
        return text ("nenhum dispositivo de áudio disponível (tipos: ")
             + (typeNames.isEmpty() ? text ("nenhum") : typeNames.joinIntoString (", ")) + ")";

    return text ("nenhum dispositivo ") + current->getTypeName() + text (" ficou aberto");
}

/** initialise() with a preferred setup, counting "no device" as a failure. */
juce::String initialiseWith (juce::AudioDeviceManager& manager, int numIns, int numOuts, const Setup& setup)
{
    auto error = manager.initialise (numIns, numOuts, nullptr, true, {}, &setup);

    if (error.isEmpty() && manager.getCurrentAudioDevice() == nullptr)
        error = describeMissingDevice (manager);

    return error;
}

// Counts the input channels the open device really activated, which can be fewer than the setup
// asked for; 0 without a device.
int activeInputs (juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr ? device->getActiveInputChannels().countNumberOfSetBits() : 0;
}
} // namespace

void StudioEngine::addAsCallbackUnlessRenderedElsewhere()
{
    // Caller holds deviceRoutingLock. While an offline render runs the engine itself, adding
    // it to the device would make two threads render it at once.
    if (! offlineRender)
        deviceManager.addAudioCallback (this);
}

//==============================================================================
void StudioEngine::openDesktopAudio()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const std::lock_guard<std::mutex> routing (deviceRoutingLock);

    deviceManager.closeAudioDevice();
    auto error = deviceManager.initialise (0, 2, nullptr, true, {}, nullptr);

    if (error.isEmpty() && deviceManager.getCurrentAudioDevice() == nullptr)
        error = describeMissingDevice (deviceManager);

    // The status is recorded before the engine becomes a callback (the first blocks overwrite
    // it with their start-up diagnostic).
    setStatus (error.isEmpty() ? text ("✅ KTR Engine Ready (Desktop — saida estereo, entradas via Studio I/O).")
                               : text ("❌ Desktop: falha ao abrir a saida de audio: ") + error);

    // Runs even after a failed open: the manager keeps the callback and starts it with whichever
    // device opens later.
    addAsCallbackUnlessRenderedElsewhere();
}

void StudioEngine::setAudioRouting (const juce::String& inputName, const juce::String& outputName)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const std::lock_guard<std::mutex> routing (deviceRoutingLock);

    // Both engines stay registered; their callbacks stop until the new device starts.
    deviceManager.closeAudioDevice();

    // An empty name or one containing "None", in any case, selects the output-only path.
    const bool wantInput = inputName.isNotEmpty() && ! inputName.containsIgnoreCase ("None");

    Setup setup;
    // An empty device name leaves the choice of the default device to JUCE.
    setup.outputDeviceName = outputName.containsIgnoreCase ("System Default") ? juce::String() : outputName;
    setup.inputDeviceName = (! wantInput || inputName.containsIgnoreCase ("System Default")) ? juce::String() : inputName;
    setup.sampleRate = routingSampleRate;
    setup.bufferSize = routingBufferSize;
    setup.outputChannels.setRange (0, 2, true);
    // While these flags are set JUCE uses its own default channels and ignores the masks, so both
    // must be off for the ranges chosen here to count.
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;

    setStatus (wantInput ? openWithInputs (setup) : openOutputOnly (setup));

    if (deviceManager.getCurrentAudioDevice() != nullptr)
        addAsCallbackUnlessRenderedElsewhere();
}

// Tries the named input with fewer and fewer channels, then the driver's default inputs, then
// output alone, and returns the status text. The setup is a by-value copy, so changing it does not
// reach the caller. Runs with deviceRoutingLock held by setAudioRouting().
juce::String StudioEngine::openWithInputs (Setup setup)
{
    juce::String error;
    int active = 0;

    for (const int n : { 4, 3, 2, 1 })
    {
        setup.inputChannels.clear();
        // Sets bits 0 to n - 1: n = 3 asks for inputs 0, 1 and 2.
        setup.inputChannels.setRange (0, n, true);

        error = initialiseWith (deviceManager, n, 2, setup);
        active = activeInputs (deviceManager);

        // An open can succeed with no active input, so the count is checked as well as the error.
        // Asking for 4 and getting 2 active ends the search with 2.
        if (error.isEmpty() && active > 0)
            break;

        // Each failed attempt closes the device, so after four failures none is open and the
        // fallbacks below run; a success leaves it open and skips them. The pauses add up to at
        // most 120 ms on the message thread.
        deviceManager.closeAudioDevice();
        juce::Thread::sleep (30);
    }

    juce::String result;

    // After four failures, error and active describe the last attempt, the one with a single
    // channel.
    if (error.isEmpty() && active > 0)
        result = text ("✅ Audio Discrete Mode Active — ") + juce::String (active) + text (" entrada(s) real(is) detectada(s).");
    else if (error.isNotEmpty())
        result = text ("❌ Erro ao abrir entradas: ") + error;
    else
        result = text ("❌ Erro ao abrir entradas: hardware não confirmou canais ativos");

    if (deviceManager.getCurrentAudioDevice() == nullptr)
    {
        auto withDefaultInputs = setup;
        withDefaultInputs.inputChannels.clear();
        withDefaultInputs.useDefaultInputChannels = true;

        // Fallback outcomes are appended to the failure text, so the status keeps the first reason
        // beside what was recovered.
        if (initialiseWith (deviceManager, 1, 2, withDefaultInputs).isEmpty())
            result << text (" | recuperado com entrada default do driver.");
    }

    if (deviceManager.getCurrentAudioDevice() == nullptr)
    {
        // Starts from a fresh setup so that no input name or input mask is carried over; only the
        // chosen output is kept.
        Setup outputOnly;
        outputOnly.outputDeviceName = setup.outputDeviceName;
        outputOnly.outputChannels.setRange (0, 2, true);
        outputOnly.sampleRate = routingSampleRate;
        outputOnly.bufferSize = routingBufferSize;
        outputOnly.useDefaultInputChannels = false;
        outputOnly.useDefaultOutputChannels = false;

        const auto outputError = initialiseWith (deviceManager, 0, 2, outputOnly);

        if (outputError.isNotEmpty())
            result << text (" | FALHA ao reabrir saída-only: ") << outputError;
        else
            result << text (" | saída-only reativada (entradas exigem permissão de microfone).");
    }

    return result;
}

juce::String StudioEngine::openOutputOnly (Setup setup)
{
    auto error = initialiseWith (deviceManager, 0, 2, setup);

    if (error.isNotEmpty())
    {
        // The second try drops the named output and its channel mask for the defaults, but still
        // asks for the same rate and block size.
        setup.outputDeviceName.clear();
        setup.useDefaultOutputChannels = true;
        error = initialiseWith (deviceManager, 0, 2, setup);
    }

    return error.isEmpty() ? text ("✅ Saída-only ativa (playback).") : text ("❌ Falha ao abrir saída: ") + error;
}

//==============================================================================
bool StudioEngine::beginOfflineRender()
{
    const std::lock_guard<std::mutex> routing (deviceRoutingLock);

    // The flag is tested first, so a repeated call returns before it can claim the recorder again.
    if (offlineRender || ! masterRecorder.claimExport())
        return false;

    offlineRender = true;
    deviceManager.removeAudioCallback (this);

    // The device calls the engine no more (the removal waited for its last block): from here
    // the offline thread is the only caller, and it may wait where the device may not.
    setOfflineWaits (true);
    return true;
}

void StudioEngine::endOfflineRender()
{
    const std::lock_guard<std::mutex> routing (deviceRoutingLock);

    // Without a matching begin there is no claim to release and no callback to put back.
    if (! offlineRender)
        return;

    offlineRender = false;
    setOfflineWaits (false); // before the device may call again
    masterRecorder.releaseExport();
    // With a device open, JUCE calls audioDeviceAboutToStart() from here, which prepares
    // everything again for the device's own rate and block size after an offline render at others.
    deviceManager.addAudioCallback (this);
}

void StudioEngine::setOfflineWaits (bool wait)
{
    offlineWaits.store (wait, std::memory_order_release);
    chains.setWaitForFxMutex (wait);

    for (auto& player : padPlayers)
        player.diskWaitMs.store (wait ? offlineDiskWaitMs : 0, std::memory_order_relaxed);
}

//==============================================================================
void StudioEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return;

    const auto rate = device->getCurrentSampleRate();
    const auto blockSize = device->getCurrentBufferSizeSamples();

    // The mirrors hold the device's figures for the getters, while sampleRate, set in
    // prepareRendering(), also follows an offline render.
    sampleRateMirror.store (rate);
    blockSizeMirror.store (blockSize);
    prepareRendering (rate, blockSize);
}

void StudioEngine::prepareOfflineRender (double rate, int blockSize)
{
    jassert (offlineWaits.load()); // the device calls the engine no more
    prepareRendering (rate, blockSize);
}

void StudioEngine::prepareRendering (double rate, int blockSize)
{
    sampleRate.store (rate);
    tuner.reset (rate); // before the first block, so never during an analysis
    // Reserves bytes up front so that filling the buffers within this size allocates nothing
    // during a block.
    collectedMidi.ensureSize (392);

    for (auto& events : channelEvents)
        events.ensureSize (3080);

    // Room for two blocks, but never below scratchSamples: a block of 128 gives 8192 and a block
    // of 6000 gives 12000.
    const auto capacity = juce::jmax (scratchSamples, 2 * blockSize);

    for (auto* buffer : { &mixBuffer, &channelScratch, &inputScratch })
        if (buffer->getNumChannels() != 2 || buffer->getNumSamples() != capacity)
            buffer->setSize (2, capacity);

    // At a rate of 0 the synths keep the rate they had.
    if (rate > 0.0)
        for (auto& synth : channelSynths)
            synth.setCurrentPlaybackSampleRate (rate);

    // prepareSpec and the chains are guarded by the FX mutex. The jmax keeps a negative size from
    // wrapping in the unsigned cast, where -1 would become 4294967295.
    const std::lock_guard<std::mutex> hold (fxMutex);
    prepareSpec = { rate, static_cast<juce::uint32> (juce::jmax (0, blockSize)), 2 };
    chains.prepareAllLocked (prepareSpec);
}

//==============================================================================
int StudioEngine::getCurrentBitDepth() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr ? device->getCurrentBitDepth() : 0;
}

int StudioEngine::getNumInputChannels() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr ? device->getActiveInputChannels().countNumberOfSetBits() : 0;
}

// Counts stereo pairs, not channels: 8 active channels give 4, while 1 or none gives 1 through the
// jmax. Only a missing device gives 0.
int StudioEngine::getNumOutputChannels() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr ? juce::jmax (1, device->getActiveOutputChannels().countNumberOfSetBits() / 2) : 0;
}

// An empty name is shown as "System Default", the text that setAudioRouting() turns back into an
// empty name.
juce::String StudioEngine::getInputDeviceName() const
{
    const auto name = deviceManager.getAudioDeviceSetup().inputDeviceName;
    return name.isEmpty() ? juce::String ("System Default") : name;
}

juce::String StudioEngine::getOutputDeviceName() const
{
    const auto name = deviceManager.getAudioDeviceSetup().outputDeviceName;
    return name.isEmpty() ? juce::String ("System Default") : name;
}

// Names are dropped when they contain one of these words anywhere, in any case. Without a current
// device type the list is empty.
juce::StringArray StudioEngine::getAvailableDevices (bool inputs) const
{
    juce::StringArray names;

    if (auto* type = deviceManager.getCurrentDeviceTypeObject())
        for (auto& name : type->getDeviceNames (inputs))
            if (! (name.containsIgnoreCase ("telephony") || name.containsIgnoreCase ("FM")
                   || name.containsIgnoreCase ("System Default")))
                names.add (name);

    return names;
}

// Rate and block size come from the last device start, the other figures from the manager now, so
// with the device closed the first two stay while bit depth and channel counts read 0.
StudioEngine::HardwareInfo StudioEngine::getHardwareInfo() const
{
    HardwareInfo info;
    info.inputName = getInputDeviceName();
    info.outputName = getOutputDeviceName();
    info.sampleRate = getSampleRate();
    info.bufferSize = getBufferSize();
    info.bitDepth = getCurrentBitDepth();
    info.numInputs = getNumInputChannels();
    info.numOutputs = getNumOutputChannels();
    return info;
}
} // namespace ktr
