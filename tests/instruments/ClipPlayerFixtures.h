#pragma once

#include "instruments/AudioFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace ktr::test
{
/** A folder under the system temporary folder, removed with everything in it. */
class ScratchFolder
{
public:
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("ktr_clips_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File operator/ (const juce::String& relative) const { return folder.getChildFile (relative); }
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

/** Points the per-user cache folder at a scratch folder for the lifetime of the object. */
class CacheHomeOverride
{
public:
    explicit CacheHomeOverride (const juce::File& cacheHome)
    {
        if (const auto* old = std::getenv ("XDG_CACHE_HOME"))
            previous = juce::String::fromUTF8 (old);

        ::setenv ("XDG_CACHE_HOME", cacheHome.getFullPathName().toRawUTF8(), 1);
    }

    ~CacheHomeOverride()
    {
        if (previous.isNotEmpty())
            ::setenv ("XDG_CACHE_HOME", previous.toRawUTF8(), 1);
        else
            ::unsetenv ("XDG_CACHE_HOME");
    }

private:
    juce::String previous;
};

using SampleFunction = std::function<float (int channel, juce::int64 frame)>;

/** Writes a WAV file (32 bits = float, exact values) of the given frames. */
inline juce::File writeWav (const juce::File& file, int channels, double rate, juce::int64 frames,
                            const SampleFunction& sample, int bits = 32)
{
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));

    if (writer == nullptr)
        return {};

    stream.release();
    juce::AudioBuffer<float> buffer (channels, 8192);

    for (juce::int64 done = 0; done < frames;)
    {
        const auto count = (int) juce::jmin ((juce::int64) 8192, frames - done);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < count; ++i)
                buffer.setSample (ch, i, sample (ch, done + i));

        writer->writeFromAudioSampleBuffer (buffer, 0, count);
        done += count;
    }

    return file;
}

/** A level that never comes near zero, so any silent output frame is a gap. */
inline float steadyTone (int channel, juce::int64 frame, double rate = 48000.0)
{
    const auto phase = 2.0 * juce::MathConstants<double>::pi * 440.0 * (double) frame / rate;
    return (float) ((channel == 0 ? 0.3 : 0.25) + 0.2 * std::sin (phase));
}

/** A format manager filled the way the program fills every one. */
struct Formats
{
    Formats() { ktr::registerAudioFormats (manager); }
    juce::AudioFormatManager manager;
};

/**
    The disk thread, stepped on a virtual clock: the thread itself is stopped, and advance()
    gives its clients the slices the real loop would, once per millisecond of virtual time,
    honouring the wait each client asks for. Loads that need the real thread (their pre-read
    waits on it) run between startRunning() and stopRunning().
*/
class SteppedDisk
{
public:
    SteppedDisk() = default;
    ~SteppedDisk() { thread.stopThread (2000); }

    void startRunning() { thread.startThread(); }
    void stopRunning() { thread.stopThread (2000); }

    void advance (double milliseconds)
    {
        pending += milliseconds;

        while (pending >= 1.0)
        {
            pending -= 1.0;
            now += 1.0;
            runDueClients();
        }
    }

    juce::TimeSliceThread thread { "KTR Test Disk" };

private:
    void runDueClients()
    {
        std::vector<juce::TimeSliceClient*> clients;

        for (int i = 0; i < thread.getNumClients(); ++i)
            clients.push_back (thread.getClient (i));

        for (auto* client : clients)
        {
            auto& due = dueAt[client];

            if (due > now)
                continue;

            const auto wait = client->useTimeSlice();

            if (wait < 0)
            {
                thread.removeTimeSliceClient (client);
                dueAt.erase (client);
            }
            else
            {
                due = now + wait;
            }
        }
    }

    double now = 0.0, pending = 0.0;
    std::map<juce::TimeSliceClient*, double> dueAt;
};

/** Runs the clients of a stopped disk thread until none asks to be called at once, or the
    limit of slices is spent; returns the number of slices used. */
inline int drainDisk (juce::TimeSliceThread& thread, int limit = 100000)
{
    int slices = 0;

    for (bool busy = true; busy && slices < limit;)
    {
        busy = false;

        for (int i = thread.getNumClients(); --i >= 0;)
        {
            auto* client = thread.getClient (i);
            const auto wait = client->useTimeSlice();
            ++slices;

            if (wait < 0)
                thread.removeTimeSliceClient (client);
            else if (wait == 0)
                busy = true;
        }
    }

    return slices;
}
} // namespace ktr::test
