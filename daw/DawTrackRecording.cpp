#include "daw/DawTrack.h"

#include <thread>
#include <utility>

// The take a track records: published to the audio thread, withdrawn from it, finished.

namespace ktr
{
DawTrack::FinishedTake DawTrack::setRecordingWriter (std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer,
                                                     const juce::String& path)
{
    auto finished = finishRecording();

    if (writer == nullptr)
        return finished;

    const std::lock_guard<std::mutex> hold (writerMutex);
    recordingPath = path;
    recordingWriter = std::move (writer);
    takeFramesRefused.store (0);
    publishedWriter.store (recordingWriter.get()); // complete before the audio thread sees it
    return finished;
}

DawTrack::FinishedTake DawTrack::finishRecording()
{
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer;
    FinishedTake finished;

    {
        const std::lock_guard<std::mutex> hold (writerMutex);

        if (recordingWriter == nullptr)
            return finished;

        publishedWriter.store (nullptr);

        // A block's write is a copy into the FIFO: this waits microseconds, never for a lock.
        while (writingTake.load())
            std::this_thread::yield();

        writer = std::move (recordingWriter);
        finished.path = std::exchange (recordingPath, {});
        finished.framesRefused = takeFramesRefused.exchange (0);
    }

    writer = nullptr; // writes out what the disk thread still holds, then closes the file
    return finished;
}

bool DawTrack::hasRecordingWriter() const
{
    return publishedWriter.load() != nullptr;
}

void DawTrack::writeTakeBlock (const float* const* inputs, int numInputChannels, int numSamples) noexcept
{
    writingTake.store (true);

    if (auto* writer = publishedWriter.load())
    {
        const auto input = inputChannel.load (std::memory_order_relaxed);

        if (numSamples > 0 && input >= 0 && input < numInputChannels && inputs[input] != nullptr)
        {
            const float* const channel[] = { inputs[input] };

            // A full FIFO takes none of the block; the loss is counted for the stop message.
            if (! writer->write (channel, numSamples))
                takeFramesRefused.fetch_add (numSamples, std::memory_order_relaxed);
        }
    }

    writingTake.store (false);
}
} // namespace ktr
