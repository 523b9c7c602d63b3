#pragma once

#include "daw/DawAudioClipJobs.h"
#include "daw/DawEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace ktr::test
{
/** A sample that holds one value: every voice of it is a plateau. */
class ConstantReader final : public juce::AudioFormatReader
{
public:
    ConstantReader (double rate, int frames, float value = 0.5f)
        : juce::AudioFormatReader (nullptr, "dc"), level (value)
    {
        sampleRate = rate;
        bitsPerSample = 32;
        lengthInSamples = frames;
        numChannels = 1;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64, int numSamples) override
    {
        for (int ch = 0; ch < numDest; ++ch)
            if (dest[ch] != nullptr)
                juce::FloatVectorOperations::fill (reinterpret_cast<float*> (dest[ch]) + offset, level, numSamples);
        return true;
    }

private:
    float level;
};

/** A decode pool of its own whose threads wait at a gate until released: a clip "decodes" or
    "reverses" for as long as the test wants, and what the test does meanwhile happens before
    any decoding, however fast the machine. */
struct GatedJobs
{
    explicit GatedJobs (DawEngine& engine) : jobs (engine, pool)
    {
        for (int i = 0; i < 2; ++i)
            pool.addJob ([this] { gate.wait (20000); });
    }

    ~GatedJobs() { open(); }

    void open()
    {
        gate.signal();
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (pool.getNumJobs() > 0 && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (2);
    }

    juce::WaitableEvent gate { true };
    juce::ThreadPool pool { 2 };
    DawAudioClipJobs jobs;
};
} // namespace ktr::test
