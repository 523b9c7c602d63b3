#include "studio/recording/MasterRecorder.h"

#include <thread>

namespace ktr
{
using FVO = juce::FloatVectorOperations;

/** One recording: its FIFO (one writer, the audio thread; one reader at a time, the disk thread
    while the take runs, then the control thread that finishes it) and its WAV writer. */
class MasterRecorder::Take final : public juce::TimeSliceClient
{
public:
    Take (juce::File f, std::unique_ptr<juce::AudioFormatWriter> w, juce::FileOutputStream& s)
        : file (std::move (f)), writer (std::move (w)), stream (s)
    {
        ring.clear();
    }

    void push (const float* left, const float* right, int n) noexcept
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToWrite (n, start1, size1, start2, size2);

        if (size1 + size2 < n)
        {
            dropped.fetch_add (n, std::memory_order_relaxed);
            return;
        }

        FVO::copy (ring.getWritePointer (0, start1), left, size1);
        FVO::copy (ring.getWritePointer (1, start1), right, size1);

        if (size2 > 0)
        {
            FVO::copy (ring.getWritePointer (0, start2), left + size1, size2);
            FVO::copy (ring.getWritePointer (1, start2), right + size1, size2);
        }

        fifo.finishedWrite (n);
    }

    /** Moves what the FIFO holds into the file. */
    void drain()
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);

        if (size1 > 0 && ! writer->writeFromAudioSampleBuffer (ring, start1, size1))
            writeFailed = true;

        if (size2 > 0 && ! writer->writeFromAudioSampleBuffer (ring, start2, size2))
            writeFailed = true;

        written += size1 + size2;
        fifo.finishedRead (size1 + size2);
    }

    int useTimeSlice() override
    {
        drain();
        return 10;
    }

    FinishedTake close()
    {
        drain();

        FinishedTake result;
        result.existed = true;
        result.file = file;
        result.framesWritten = written;
        result.framesDropped = dropped.load();
        result.writtenOk = ! writeFailed && stream.getStatus().wasOk();

        writer.reset(); // writes the final header and closes the file

        return result;
    }

private:
    const juce::File file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream& stream; // owned by the writer

    juce::AbstractFifo fifo { fifoFrames };
    juce::AudioBuffer<float> ring { 2, fifoFrames };
    std::atomic<juce::int64> dropped { 0 };
    juce::int64 written = 0;
    bool writeFailed = false;
};

MasterRecorder::MasterRecorder (juce::TimeSliceThread& thread) : diskThread (thread) {}

MasterRecorder::~MasterRecorder()
{
    stop();
}

juce::File MasterRecorder::recordingFolder (const juce::String& rootPath)
{
    if (rootPath.isNotEmpty() && juce::File::isAbsolutePath (rootPath))
    {
        const juce::File root (rootPath);

        if (root.isDirectory() && root.hasWriteAccess())
            return root;
    }

    auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    documents.createDirectory();
    return documents;
}

MasterRecorder::StartResult MasterRecorder::start (const juce::File& file, double sampleRate)
{
    const std::lock_guard<std::mutex> control (controlLock);

    if (exportClaimed)
        return StartResult::refusedDuringExport;

    // The old take still writes this very file: it is finished before the file goes.
    finish (retireLiveTake());

    if (file.isDirectory())
        return StartResult::cannotOpen;

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file, 16384);

    if (stream->failedToOpen() || ! stream->getStatus().wasOk())
        return StartResult::cannotOpen;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));

    if (writer == nullptr)
        return StartResult::cannotOpen;

    auto& streamRef = *stream.release(); // the writer owns it now
    owned = std::make_unique<Take> (file, std::move (writer), streamRef);
    diskThread.addTimeSliceClient (owned.get());
    live.store (owned.get(), std::memory_order_seq_cst);
    return StartResult::started;
}

MasterRecorder::FinishedTake MasterRecorder::stop()
{
    const std::lock_guard<std::mutex> control (controlLock);
    return finish (retireLiveTake());
}

bool MasterRecorder::claimExport()
{
    const std::lock_guard<std::mutex> control (controlLock);

    if (exportClaimed || owned != nullptr)
        return false;

    exportClaimed = true;
    return true;
}

void MasterRecorder::releaseExport()
{
    const std::lock_guard<std::mutex> control (controlLock);
    exportClaimed = false;
}

std::unique_ptr<MasterRecorder::Take> MasterRecorder::retireLiveTake()
{
    if (owned == nullptr)
        return {};

    live.exchange (nullptr, std::memory_order_seq_cst);

    // The audio thread may have picked the take up just before the exchange: wait only for that
    // one call to leave writeBlock(). A later call finds null, so this ends within one block's
    // copy, and at once when the device is not calling.
    const auto entries = audioEntries.load (std::memory_order_seq_cst);

    if ((entries & 1u) != 0)
        while (audioEntries.load (std::memory_order_seq_cst) == entries)
            std::this_thread::yield();

    return std::move (owned);
}

MasterRecorder::FinishedTake MasterRecorder::finish (std::unique_ptr<Take> take)
{
    if (take == nullptr)
        return {};

    diskThread.removeTimeSliceClient (take.get()); // waits for a drain in progress
    return take->close();
}

void MasterRecorder::writeBlock (const float* left, const float* right, int numSamples) noexcept
{
    audioEntries.fetch_add (1, std::memory_order_seq_cst);

    if (auto* take = live.load (std::memory_order_seq_cst); take != nullptr && numSamples > 0 && left != nullptr && right != nullptr)
        take->push (left, right, numSamples);

    audioEntries.fetch_add (1, std::memory_order_seq_cst);
}
} // namespace ktr
