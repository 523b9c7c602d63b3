#pragma once

#include "tests/studio/StudioTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ktr::test
{
/** One MIDI event as the pad sequencer placed it, on the clock of the first rendered block. */
struct PadEvent
{
    int channel = 0;     ///< the engine channel whose event buffer held it
    juce::int64 sample = 0;
    int status = 0, data1 = 0, data2 = 0;

    bool isNoteOn() const { return (status & 0xf0) == 0x90 && data2 > 0; }
    bool isNoteOff() const { return (status & 0xf0) == 0x80; }
};

/** A note inside a loop, in pad time. */
struct LoopNote
{
    double start = 0.0;
    double end = 0.1;
    int note = 60;
    int velocity = 100;
    int midiChannel = 1;
    int releaseVelocity = 0;
};

/** A loop as loaders build it: note-ons and note-offs, closed by an end-of-track event at its
    length. */
inline juce::MidiMessageSequence makeLoop (double length, const std::vector<LoopNote>& notes)
{
    juce::MidiMessageSequence loop;

    for (const auto& n : notes)
    {
        loop.addEvent (juce::MidiMessage::noteOn (n.midiChannel, n.note, (juce::uint8) n.velocity), n.start);
        loop.addEvent (juce::MidiMessage::noteOff (n.midiChannel, n.note, (juce::uint8) n.releaseVelocity), n.end);
    }

    loop.addEvent (juce::MidiMessage::endOfTrack(), length);
    loop.sort();
    return loop;
}

/** The studio engine on the fake device at 48 kHz with a fixed block size, opened as at
    start-up (no inputs, two outputs) and rendered past its first idle blocks. Every block's
    channel event buffers are collected. */
struct PadRig
{
    explicit PadRig (int blockSize = 375, double rate = 48000.0)
        : rig (makeDriver (blockSize, rate)), numSamples (blockSize)
    {
        rig.engine->openDesktopAudio();
        EXPECT_NE (rig.device(), nullptr);

        for (int i = 0; i < 3; ++i)
            render();

        events.clear();
        left.clear();
        blocksRendered = 0;
    }

    static FakeDriver makeDriver (int blockSize, double rate)
    {
        FakeDriver driver;
        driver.sampleRate = rate;
        driver.blockSize = blockSize;
        return driver;
    }

    StudioEngine& engine() { return *rig.engine; }
    PadsEngine& pads() { return rig.engine->getPads(); }
    juce::var command (const juce::String& name, const CommandParams& params = {}) { return rig.command (name, params); }

    void load (int channel, int pad, juce::MidiMessageSequence loop) { pads().replacePadLoop (channel, pad, std::move (loop)); }

    /** One block; returns the events it placed. */
    std::vector<PadEvent> render()
    {
        const auto outputs = rig.renderThroughDevice ({}, numSamples);
        if (! outputs.empty())
            left.insert (left.end(), outputs[0].begin(), outputs[0].end());
        else
            left.resize (left.size() + (size_t) numSamples, 0.0f);

        std::vector<PadEvent> placed;

        for (int c = 0; c < StudioEngine::numChannels; ++c)
            for (const auto metadata : rig.engine->getChannelEvents (c))
            {
                const auto* bytes = metadata.data;
                placed.push_back ({ c, blocksRendered * numSamples + metadata.samplePosition, bytes[0],
                                    metadata.numBytes > 1 ? bytes[1] : 0, metadata.numBytes > 2 ? bytes[2] : 0 });
            }

        events.insert (events.end(), placed.begin(), placed.end());
        ++blocksRendered;
        return placed;
    }

    void renderBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
            render();
    }

    std::vector<PadEvent> noteOns (int channel) const
    {
        std::vector<PadEvent> found;
        for (const auto& e : events)
            if (e.channel == channel && e.isNoteOn())
                found.push_back (e);
        return found;
    }

    StudioRig rig;
    int numSamples;
    juce::int64 blocksRendered = 0;
    std::vector<PadEvent> events;
    std::vector<float> left; ///< the first output, every block since the rig was ready
};

/** The first sample index of `audio` at or after `from` whose magnitude exceeds `floor`, -1 when none. */
inline juce::int64 firstSound (const std::vector<float>& audio, size_t from = 0, float floor = 1.0e-4f)
{
    for (size_t i = from; i < audio.size(); ++i)
        if (std::abs (audio[i]) > floor)
            return (juce::int64) i;
    return -1;
}

/** A mono-in-stereo WAV of constant level (the first sample sounds at full level), or of a ramp. */
inline juce::File writeLevelWav (const juce::File& file, int frames, float level, bool ramp = false, double rate = 48000.0)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    juce::AudioBuffer<float> samples (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto v = ramp ? level * (float) (i + 1) / (float) frames : level;
        samples.setSample (0, i, v);
        samples.setSample (1, i, v);
    }
    writer->writeFromAudioSampleBuffer (samples, 0, frames);
    return file;
}
} // namespace ktr::test
