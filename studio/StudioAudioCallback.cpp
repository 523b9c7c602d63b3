#include "studio/StudioEngine.h"

#include <cmath>
#include <utility>

// The studio engine's block. Real-time code: no blocking lock, no allocation (beyond the
// start-up diagnostic of the process's first three blocks and buffers that must grow for a
// block longer than the device announced), no file or log I/O.

namespace ktr
{
namespace
{
using FVO = juce::FloatVectorOperations;

/** Blocks rendered since the process started; the first three leave a diagnostic status. */
std::atomic<int> startupDiagnosticBlocks { 0 };

/** Grows a working buffer for a block longer than planned; never shrinks it. */
void ensureCapacity (juce::AudioBuffer<float>& buffer, int channels, int numSamples)
{
    if (buffer.getNumChannels() < channels || buffer.getNumSamples() < numSamples)
        buffer.setSize (juce::jmax (channels, buffer.getNumChannels()),
                        juce::jmax (numSamples, buffer.getNumSamples()), false, false, true);
}
} // namespace

void StudioEngine::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputChannels,
                                                     float* const* outputs, int numOutputChannels,
                                                     int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // 1. Denormals flushed for the block; restored last (declared first, destroyed last).
    const juce::ScopedNoDenormals noDenormals;

    // 2. Counters.
    callbackCount.fetch_add (1, std::memory_order_relaxed);

    if (startupDiagnosticBlocks.fetch_add (1, std::memory_order_relaxed) < 3)
        status.trySet (juce::String::fromUTF8 ("🔊 Callback: outCh=") + juce::String (numOutputChannels)
                       + " inCh=" + juce::String (numInputChannels) + " samples=" + juce::String (numSamples));

    if (numSamples <= 0)
        return;

    // 3. Outputs cleared.
    for (int k = 0; k < numOutputChannels; ++k)
        if (auto* out = outputs[k])
            FVO::clear (out, numSamples);

    // 4. Tuner input, before anything else touches the block.
    feedTuner (inputs, numInputChannels, numSamples);

    // 5. Mix buffer: 2 x numSamples, keeping its allocation.
    mixBuffer.setSize (2, numSamples, false, false, true);
    mixBuffer.clear();

    blockWindow.blockStarted (numSamples, sampleRate.load (std::memory_order_relaxed));

    // 6. One try of the engine mutex, held to the end of the block when taken. When busy, this
    //    block collects no MIDI, plays no pad or MIDI-file event and renders no channel.
    //    An offline render (no device calls meanwhile) waits for it instead: its thread may
    //    wait, and every block it renders goes into a file.
    std::unique_lock<std::mutex> engineLock (engineMutex, std::defer_lock);

    if (offlineWaits.load (std::memory_order_acquire))
        engineLock.lock();
    else
        engineLock.try_lock();

    if (engineLock.owns_lock())
        runLockedSteps (numSamples); // 7 to 13
    else
        engineLockMisses.fetch_add (1, std::memory_order_relaxed);

    // 14. Synth bus volume and the mix clamp.
    mixBuffer.applyGain (mix.synthBusVolume.load (std::memory_order_relaxed) * MixSettings::synthBusFactor);

    for (int c = 0; c < 2; ++c)
    {
        auto* samples = mixBuffer.getWritePointer (c);
        FVO::clip (samples, samples, -1.0f, 1.0f, numSamples);
    }

    // 15. Input monitoring.
    if (mix.liveInput.load (std::memory_order_relaxed) && mix.inputMonitoring.load (std::memory_order_relaxed))
        monitorInputs (inputs, numInputChannels, outputs, numOutputChannels, numSamples);

    // 16. The stereo mix onto the first two outputs; outputs 2 and up carry only monitored
    //     inputs and the click.
    for (int k = 0; k < juce::jmin (numOutputChannels, 2); ++k)
        if (auto* out = outputs[k])
            FVO::add (out, mixBuffer.getReadPointer (k), numSamples);

    // 17. Soft clip.
    for (int k = 0; k < numOutputChannels; ++k)
        if (auto* out = outputs[k])
            for (int i = 0; i < numSamples; ++i)
                out[i] = std::tanh (out[i]);

    // 18. Master recording (before the click, so recordings hold none).
    writeMasterRecording (outputs, numOutputChannels, numSamples);

    // 19. Metronome click.
    addMetronomeClick (outputs, numOutputChannels, numSamples);

    // 20. The engine mutex is released, then the denormal mode restored (scope end).
    if (engineLock.owns_lock())
        engineLock.unlock();

    blockWindow.blockEnded();
}

void StudioEngine::feedTuner (const float* const* inputs, int numInputChannels, int numSamples)
{
    // A reset asked for by "setTunerActive" runs here, between two analyses.
    if (tunerResetRequested.exchange (false, std::memory_order_acquire))
        tuner.reset (sampleRate.load (std::memory_order_relaxed));

    if (! tunerOn.load (std::memory_order_relaxed))
        return;

    const auto input = tunerInput.load (std::memory_order_relaxed);

    if (input < 0 || input >= numInputChannels || inputs[input] == nullptr)
        return;

    tuner.process (inputs[input], numSamples);
}

void StudioEngine::runLockedSteps (int numSamples)
{
    // Sound lists built by loads are swapped in first (O(1) each; nothing freed here).
    for (int c = 0; c < numChannels; ++c)
        soundInstallers[(size_t) c].takePending (channelSynths[(size_t) c]);

    // 7. MIDI collection. Note recording takes the block's clock here, before the pads move;
    //    the live notes reach the armed takes as they are delivered, at their offsets.
    collectedMidi.clear();
    const auto padRate = sampleRate.load (std::memory_order_relaxed);
    noteRecorder.beginBlock (padRate);

    // 8. Pad clock: queued pads start on the bar boundary. 9. MIDI-file playback: the file's
    //    notes of this block, at the block start, at the project tempo.
    livePads.runBarClock (numSamples, padRate);
    midiPlayback.renderBlock (numSamples, padRate, livePads.getScenes().tempo.load (std::memory_order_relaxed), channelSynths.data());

    // 10. Channel event buffers emptied.
    for (auto& events : channelEvents)
        events.clear();

    // 11. Pad sequencing (not while paused, not without a rate), 12. scene advance and
    //     project end.
    livePads.sequenceBlock (numSamples, padRate);
    livePads.advanceScenes();

    // Live notes, controllers and bends from the page and the MIDI inputs, at their offsets.
    deliverLiveMidi (numSamples);

    // 13. Channels.
    renderChannels (numSamples);

    noteRecorder.endBlock (numSamples);
}

void StudioEngine::renderChannels (int numSamples)
{
    channelScratch.setSize (2, numSamples, false, false, true);
    const auto rate = sampleRate.load (std::memory_order_relaxed);

    for (int c = 0; c < numChannels; ++c)
    {
        auto& synth = channelSynths[(std::size_t) c];
        auto* pads = padPlayers.data() + c * padsPerChannel;

        // Audio pads follow the pad's playing flag (every stop path clears it); the player of
        // a stopped pad is stopped here with it, so it cannot sound on.
        bool audioPadPlays = false;
        for (int p = 0; p < padsPerChannel; ++p)
        {
            auto& record = livePads.pad (c, p);
            record.launchSample = -1; // the sequencer's, for this block only (none while paused)

            if (record.playing.load (std::memory_order_relaxed))
            {
                audioPadPlays = audioPadPlays || pads[p].isLoaded();
                continue;
            }

            record.audioStartSample = -1;

            if (pads[p].playing.load (std::memory_order_relaxed))
                pads[p].playing.store (false, std::memory_order_relaxed);
        }

        // Nothing to play: the channel is skipped whole, its chain included, so an effect tail
        // stops when the last source stops. Pads with effects keep it running (their tails).
        const bool padEffects = chains.getPadFxCount (c) > 0;

        if (synth.getNumSounds() == 0 && ! audioPadPlays && ! padEffects)
            continue;

        channelScratch.clear();
        synth.renderNextBlock (channelScratch, channelEvents[(std::size_t) c], 0, numSamples);

        // Audio pads: through their pad chains when the channel has any, else dry.
        if (padEffects)
            renderChannelPads (c, numSamples, rate);
        else if (audioPadPlays)
            for (int p = 0; p < padsPerChannel; ++p)
                renderPadPlayer (livePads.pad (c, p), pads[p], channelScratch, numSamples, rate);

        // The channel chain, under one try of the FX mutex (dry when busy).
        chains.processChannelChain (c, channelScratch, numSamples);

        // Gain and mute. A channel driven by the MIDI file plays unmuted at unity; otherwise the
        // first playing pad's fade (squared) also shapes the gain.
        const bool drivenByMidiFile = midiFileChannels[(std::size_t) c].load (std::memory_order_relaxed);
        const bool muted = ! drivenByMidiFile && mix.muted[(std::size_t) c].load (std::memory_order_relaxed);
        const float gain = drivenByMidiFile ? 1.0f : mix.volume[(std::size_t) c].load (std::memory_order_relaxed) * livePads.channelFadeGain (c);

        if (! muted)
            for (int k = 0; k < 2; ++k)
                FVO::addWithMultiply (mixBuffer.getWritePointer (k), channelScratch.getReadPointer (k), gain, numSamples);
    }
}

void StudioEngine::renderPadPlayer (LivePad& record, ClipPlayer& player, juce::AudioBuffer<float>& target,
                                    int numSamples, double rate) noexcept
{
    if (! record.playing.load (std::memory_order_relaxed) || ! player.isLoaded())
        return;

    const auto start = std::exchange (record.audioStartSample, -1);

    if (start <= 0)
    {
        if (start == 0)
            player.start();

        player.renderAdding (target, numSamples, rate);
        return;
    }

    // A start inside the block: what played before goes on up to that sample, the new pass
    // begins on it. The views refer to the target (no allocation for two channels).
    const auto first = juce::jmin (start, numSamples);
    float* const channels[2] = { target.getWritePointer (0), target.getWritePointer (1) };

    juce::AudioBuffer<float> before (channels, 2, 0, first);
    player.renderAdding (before, first, rate);
    player.start();

    if (first < numSamples)
    {
        juce::AudioBuffer<float> after (channels, 2, first, numSamples - first);
        player.renderAdding (after, numSamples - first, rate);
    }
}

void StudioEngine::monitorInputs (const float* const* inputs, int numInputChannels,
                                  float* const* outputs, int numOutputChannels, int numSamples)
{
    ensureCapacity (inputScratch, 1, numSamples);
    auto* scratch = inputScratch.getWritePointer (0);

    const auto tunerListensTo = tunerOn.load (std::memory_order_relaxed) ? tunerInput.load (std::memory_order_relaxed) : -1;

    for (int i = 0; i < numInputs; ++i)
    {
        auto& storedPeak = mix.inputPeak[(size_t) i];
        const auto previousPeak = storedPeak.load (std::memory_order_relaxed);

        if (i >= numInputChannels || inputs[i] == nullptr)
        {
            // A missing input decays to silence.
            storedPeak.store (previousPeak <= MixSettings::peakFloor ? 0.0f : previousPeak * MixSettings::peakDecay,
                              std::memory_order_relaxed);
            continue;
        }

        // The block's largest value (signed, as the meter has always read it).
        const auto blockPeak = FVO::findMaximum (inputs[i], numSamples);
        storedPeak.store (blockPeak > previousPeak ? blockPeak : previousPeak * MixSettings::peakDecay,
                          std::memory_order_relaxed);

        if (mix.muted[(size_t) i].load (std::memory_order_relaxed))
            continue;

        FVO::copy (scratch, inputs[i], numSamples);
        FVO::multiply (scratch, mix.inputGain[(size_t) i].load (std::memory_order_relaxed), numSamples);

        // The tuner hears its input dry.
        if (tunerListensTo != i)
            runInputChain (i, numSamples);

        FVO::multiply (scratch, mix.volume[(size_t) i].load (std::memory_order_relaxed), numSamples);
        FVO::multiply (scratch, MixSettings::monitoredInputFactor, numSamples);

        for (int k = 0; k < numOutputChannels; ++k)
            if (auto* out = outputs[k])
                FVO::add (out, scratch, numSamples);
    }
}

void StudioEngine::runInputChain (int input, int numSamples)
{
    // One try of the FX mutex (dry when busy); each effect is followed by the NaN and
    // infinity scrub.
    chains.processInputChain (input, inputScratch.getWritePointer (0), numSamples);
}

void StudioEngine::writeMasterRecording (float* const* outputs, int numOutputChannels, int numSamples)
{
    // The first two outputs; a device with one output (or a null second one) records its first
    // output as both sides. The recorder drops the block itself when no take runs.
    if (numOutputChannels >= 2 && outputs[0] != nullptr && outputs[1] != nullptr)
        masterRecorder.writeBlock (outputs[0], outputs[1], numSamples);
    else if (numOutputChannels >= 1 && outputs[0] != nullptr)
        masterRecorder.writeBlock (outputs[0], outputs[0], numSamples);
}

void StudioEngine::addMetronomeClick (float* const* outputs, int numOutputChannels, int numSamples)
{
    auto& scenes = livePads.getScenes();
    const auto rate = sampleRate.load (std::memory_order_relaxed);

    if (! scenes.projectRunning.load (std::memory_order_relaxed) || scenes.paused.load (std::memory_order_relaxed) || ! (rate > 0.0))
    {
        metronome.idle();
        return;
    }

    const bool reset = scenes.metronomeResetRequested.exchange (false, std::memory_order_acq_rel);
    metronome.render (outputs, numOutputChannels, numSamples, rate, scenes.tempo.load (std::memory_order_relaxed), reset);
}
} // namespace ktr
