#pragma once

#include "daw/DawEngine.h"
#include "daw/commands/DawCommands.h"
#include "tests/studio/ToneSound.h"
#include "tests/support/JucePrinters.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ktr::test
{
/** A DAW engine prepared as a device start would, driven by direct callback calls. */
struct DawRig
{
    explicit DawRig (double rate = 48000.0, int blockSize = 128)
        : engine (std::make_shared<DawEngine>())
    {
        engine->prepare (rate, blockSize);
    }

    juce::var command (const juce::String& name, const CommandParams& params = {})
    {
        bool handled = false;
        auto result = handleDawCommand (*engine, name, params, handled);
        lastHandled = handled;
        return result;
    }

    /** One block: `numOutputs` outputs, the given inputs (each at least numSamples long). */
    std::vector<std::vector<float>> render (int numSamples, int numOutputs = 2,
                                            const std::vector<std::vector<float>>& inputs = {})
    {
        std::vector<std::vector<float>> outs ((size_t) numOutputs, std::vector<float> ((size_t) numSamples, 0.5f));
        std::vector<float*> outPointers;
        for (auto& c : outs)
            outPointers.push_back (c.data());

        std::vector<const float*> inPointers;
        for (auto& c : inputs)
            inPointers.push_back (c.data());

        engine->audioDeviceIOCallbackWithContext (inPointers.data(), (int) inPointers.size(), outPointers.data(),
                                                  (int) outPointers.size(), numSamples, {});
        return outs;
    }

    /** Renders `totalSamples` in blocks of blockSize and returns the left output as one track. */
    std::vector<float> renderLeft (int totalSamples, int blockSize)
    {
        std::vector<float> left;
        left.reserve ((size_t) totalSamples);

        for (int done = 0; done < totalSamples; done += blockSize)
        {
            const auto n = juce::jmin (blockSize, totalSamples - done);
            const auto outs = render (n);
            left.insert (left.end(), outs[0].begin(), outs[0].end());
        }

        return left;
    }

    /** Waits until the instrument pool has run every queued load. */
    void waitForLoads (int timeoutMs = 20000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (engine->getInstrumentLoader().getNumJobs() > 0 && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (2);
    }

    /** Waits until `count` loads wait for the loading flag. */
    bool waitForWaitingLoads (int count, int timeoutMs = 10000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (engine->getInstrumentLoader().getNumWaitingLoads() < count)
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::Thread::sleep (1);
        }
        return true;
    }

    /** A MIDI track that plays a sine (440 Hz on note 69) at full velocity; its slot. */
    int addToneTrack (double rate = 48000.0, double seconds = 4.0)
    {
        const auto slot = (int) command ("dawAddMidiTrack", { "tone" });
        auto& track = engine->getTracks()[slot];
        const std::lock_guard<std::mutex> hold (engine->getTracks().getTracksMutex());
        track.addSound (makeToneSound (rate, 440.0, seconds).get());
        return slot;
    }

    std::shared_ptr<DawEngine> engine;
    bool lastHandled = false;
};

/** Holds a mutex on a thread of its own (the audio callback under test runs on the test
    thread, and a try-lock of a mutex the same thread owns is undefined). */
class MutexHolder
{
public:
    explicit MutexHolder (std::mutex& m)
        : thread ([this, &m]
          {
              const std::lock_guard<std::mutex> hold (m);
              std::unique_lock<std::mutex> gate (gateMutex);
              held = true;
              changed.notify_all();
              changed.wait (gate, [this] { return released; });
          })
    {
        std::unique_lock<std::mutex> gate (gateMutex);
        changed.wait (gate, [this] { return held; });
    }

    ~MutexHolder() { release(); }

    void release()
    {
        {
            const std::lock_guard<std::mutex> gate (gateMutex);
            released = true;
        }
        changed.notify_all();

        if (thread.joinable())
            thread.join();
    }

private:
    std::mutex gateMutex;
    std::condition_variable changed;
    bool held = false, released = false;
    std::thread thread;
};

/** Onsets of the metronome's clicks in a rendered channel that holds nothing else: a click's
    first sample is sin(0) = 0, its second is not; between clicks the channel is silent. */
inline std::vector<int> clickOnsets (const std::vector<float>& samples)
{
    std::vector<int> onsets;

    for (size_t i = 0; i + 1 < samples.size(); ++i)
        if (samples[i] == 0.0f && samples[i + 1] != 0.0f && (i == 0 || samples[i - 1] == 0.0f))
            onsets.push_back ((int) i);

    return onsets;
}

/** The second sample of a click of this frequency (its first is 0). */
inline float clickSecondSample (double frequency, double rate)
{
    const auto length = (int) (rate * 0.03);
    const auto phase = frequency * juce::MathConstants<double>::twoPi / rate;
    return std::sin ((float) phase) * ((float) (length - 1) / (float) length) * 0.8f;
}

inline const std::vector<int>& blockSizes()
{
    static const std::vector<int> sizes { 64, 128, 256, 512, 1024 };
    return sizes;
}
} // namespace ktr::test
