#include "daw/DawEngine.h"

#include <cmath>

// The DAW engine's block. Real-time code: no blocking lock, no allocation (buffers keep their
// allocation; only a block longer than the device announced may grow them), no file or log I/O.

namespace ktr
{
namespace
{
using FVO = juce::FloatVectorOperations;

constexpr float inputPeakDecay = 0.95f;
constexpr float inputPeakFloor = 0.001f;
constexpr float trackPeakDecay = 0.85f;
constexpr float monitorFactor = 1.5f;

void sanitiseAndClamp (float* samples, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;

    FVO::clip (samples, samples, -1.0f, 1.0f, numSamples);
}
} // namespace

void DawEngine::sanitiseMix (juce::AudioBuffer<float>& mix, int numSamples)
{
    for (int c = 0; c < 2; ++c)
        sanitiseAndClamp (mix.getWritePointer (c), numSamples);
}

void DawEngine::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputChannels,
                                                  float* const* outputs, int numOutputChannels, int numSamples,
                                                  const juce::AudioIODeviceCallbackContext&)
{
    const juce::ScopedNoDenormals noDenormals;
    auto& mixBuffer = liveBuffers.mix;

    // 1. Start time of the load measurement.
    const auto startMs = juce::Time::getMillisecondCounterHiRes();

    if (numSamples < 0)
        numSamples = 0;

    // 2. The device manager sums both engines' outputs: this one adds only the DAW's sound.
    for (int k = 0; k < numOutputChannels; ++k)
        if (auto* out = outputs[k])
            FVO::clear (out, numSamples);

    const auto rate = sampleRate.load (std::memory_order_relaxed);

    // 3. Tuner.
    if (tunerOn.load (std::memory_order_relaxed))
    {
        const auto input = tunerInput.load (std::memory_order_relaxed);

        if (input >= 0 && input < numInputChannels && inputs[input] != nullptr)
            tuner.process (inputs[input], numSamples);
    }

    // 4. Counters, 5. input peaks.
    blockCounter.fetch_add (1, std::memory_order_relaxed);
    inputCount.store (numInputChannels, std::memory_order_relaxed);
    measureInputs (inputs, numInputChannels, numSamples);

    // 6 to 8. Seek, rolling, the block's beats.
    const auto block = transport.beginBlock (numSamples, rate);

    if (block.seekApplied || block.justStopped)
        notesOffPending = true;

    // Takes need only their writers and the inputs: written before the try of the tracks
    //    mutex, so a busy lock (an export, an instrument install) never shortens a take.
    recorder.writeTakes (inputs, numInputChannels, numSamples);

    // 9. One try of the tracks mutex; busy: this block stays silent.
    std::unique_lock<std::mutex> tracksLock (tracks.getTracksMutex(), std::try_to_lock);

    if (tracksLock.owns_lock())
    {
        // 10. The notes-off of a stop or seek waits for a block that holds the lock: notes
        //     started before must never be left sounding.
        if (std::exchange (notesOffPending, false))
            tracks.allTracksNotesOff (true);

        const BlockSources sources { inputs, numInputChannels,
                                     { transport.isLoopEnabled(), transport.getLoopStart(), transport.getLoopEnd() }, true };
        renderTracksBlock (liveBuffers, sources, numSamples, block); // 11 to 13

        // 14. The file preview (device blocks only: an offline render never runs this step).
        filePreview.render (mixBuffer, numSamples, rate);

        // 15. Sanitise and clamp.
        sanitiseMix (mixBuffer, numSamples);

        // 17. Outputs 0 and 1 get left and right; every further output the right channel.
        for (int k = 0; k < numOutputChannels; ++k)
            if (auto* out = outputs[k])
                FVO::add (out, mixBuffer.getReadPointer (juce::jmin (k, 1)), numSamples);
    }
    else
    {
        tracksLockMisses.fetch_add (1, std::memory_order_relaxed);

        // What was heard: the master recording gets this block as silence, staying in time.
        mixBuffer.setSize (2, numSamples, false, false, true);
        mixBuffer.clear();
    }

    // 16. The master recording: the sanitised mix, without the metronome.
    recorder.writeMaster (mixBuffer, numSamples);

    // 18. Transport and loop (also when the lock was busy).
    transport.endBlock (block, numSamples, rate);

    // 19. Metronome, straight onto the outputs.
    metronome.render (outputs, numOutputChannels, numSamples, block, rate, transport.isMetronomeEnabled(),
                      transport.getNumerator(), transport.getDenominator());

    // 20. Load.
    if (rate > 0.0 && numSamples > 0)
    {
        const auto blockMs = numSamples / rate * 1000.0;
        const auto usedMs = juce::Time::getMillisecondCounterHiRes() - startMs;
        cpuLoad.store (0.95 * cpuLoad.load (std::memory_order_relaxed) + 0.05 * usedMs / blockMs,
                       std::memory_order_relaxed);
    }

    // 21. The tracks mutex is released at scope end.
}

void DawEngine::measureInputs (const float* const* inputs, int numInputChannels, int numSamples)
{
    for (int i = 0; i < numInputPeaks; ++i)
    {
        auto& stored = inputPeaks[(size_t) i];
        const auto previous = stored.load (std::memory_order_relaxed);

        if (i < numInputChannels && inputs[i] != nullptr && numSamples > 0)
        {
            // The signed maximum, as the meter has always read it.
            const auto m = FVO::findMaximum (inputs[i], numSamples);
            stored.store (m > previous ? m : previous * inputPeakDecay, std::memory_order_relaxed);
        }
        else
        {
            stored.store (previous > inputPeakFloor ? previous * inputPeakDecay : 0.0f, std::memory_order_relaxed);
        }
    }
}

void DawEngine::renderTracksBlock (BlockBuffers& buffers, const BlockSources& sources, int numSamples,
                                   const DawTransport::Block& block)
{
    // 11. Keeps the allocation whenever it is large enough.
    buffers.track.setSize (2, numSamples, false, false, true);
    buffers.mix.setSize (2, numSamples, false, false, true);
    buffers.mix.clear();

    // 12. Solo.
    bool anySolo = false;
    for (auto& track : tracks)
        anySolo = anySolo || (track.active.load (std::memory_order_relaxed) && track.solo.load (std::memory_order_relaxed));

    // 13. Tracks in slot order.
    for (auto& track : tracks)
        if (track.active.load (std::memory_order_relaxed))
            renderTrack (track, buffers, sources, numSamples, block, anySolo);

    if (! sources.live)
        sanitiseMix (buffers.mix, numSamples);
}

void DawEngine::renderTrack (DawTrack& track, BlockBuffers& buffers, const BlockSources& sources, int numSamples,
                             const DawTransport::Block& block, bool anySolo)
{
    auto& trackBuffer = buffers.track;
    auto& mixBuffer = buffers.mix;
    auto& blockMidi = buffers.midi;
    const auto* const* inputs = sources.inputs;
    const auto numInputChannels = sources.numInputChannels;

    trackBuffer.clear();

    if (track.type.load (std::memory_order_relaxed) == 1)
    {
        // Audio track: its clips, then the input.
        if (block.samplesPerBeat > 0.0)
        {
            track.renderAudioClips (trackBuffer, numSamples, block.startBeat, block.samplesPerBeat, 60.0 / block.bpm,
                                    block.bpm, block.rolling, sources.loop);
        }

        const auto input = track.inputChannel.load (std::memory_order_relaxed);

        if (input >= 0 && input < numInputChannels && inputs[input] != nullptr)
        {
            const auto gain = monitorFactor * (input < numInputPeaks ? inputGains[(size_t) input] : 1.0f);

            // A take of this input was written before the tracks mutex (DawRecorder::writeTakes).

            if (track.monitoring.load (std::memory_order_relaxed))
                for (int c = 0; c < 2; ++c)
                    trackBuffer.addFrom (c, 0, inputs[input], numSamples, gain);
        }
    }
    else
    {
        // MIDI track: the clips' and the preview's events of the block are collected into
        // MIDI track: the clips' and the preview's events of the block are collected into
        // blockMidi, transposed, and rendered. The preview plays whether or not the transport
        // rolls, in live blocks only (sources.live).
        blockMidi.clear();

        if (block.rolling && block.samplesPerBeat > 0.0)
            track.renderMidiClips (blockMidi, block.startBeat, block.endBeat, block.samplesPerBeat, numSamples);
        else
            track.stopMidiClips();

        if (sources.live && block.samplesPerBeat > 0.0)
            track.renderMidiPreview (blockMidi, block.samplesPerBeat, numSamples);

        track.transposeMidi (blockMidi);
        track.renderNextBlock (trackBuffer, blockMidi, 0, numSamples);

        // The current clip's chain takes the synthesiser's sound, the others ring out.
        track.processClipFx (trackBuffer, numSamples, block.rolling);
    }

    // Track effects (dry when the FX mutex is busy).
    track.processTrackEffects (trackBuffer, numSamples);

    const bool muted = track.mute.load (std::memory_order_relaxed)
                    || (anySolo && ! track.solo.load (std::memory_order_relaxed));

    // The meter reads muted tracks too; an offline render leaves it to the live blocks.
    if (sources.live)
    {
        const auto magnitude = trackBuffer.getMagnitude (0, numSamples);
        const auto previousPeak = track.peak.load (std::memory_order_relaxed);
        track.peak.store (magnitude > previousPeak ? magnitude : previousPeak * trackPeakDecay, std::memory_order_relaxed);
    }

    if (muted || trackBuffer.hasBeenCleared())
        return;

    const auto volume = track.volume.load (std::memory_order_relaxed);
    const auto pan = track.pan.load (std::memory_order_relaxed);
    const auto leftGain = (pan <= 0.0f ? 1.0f : 1.0f - pan) * volume;
    const auto rightGain = (pan >= 0.0f ? 1.0f : 1.0f + pan) * volume;

    FVO::addWithMultiply (mixBuffer.getWritePointer (0), trackBuffer.getReadPointer (0), leftGain, numSamples);
    FVO::addWithMultiply (mixBuffer.getWritePointer (1),
                          trackBuffer.getReadPointer (trackBuffer.getNumChannels() > 1 ? 1 : 0), rightGain, numSamples);
}
} // namespace ktr
