/*
 * Records mono takes per track and the stereo master mix to 24-bit WAV files. The start calls open
 * a file and wrap it in a ThreadedWriter, whose FIFO the shared disk thread empties; writeTakes()
 * and writeMaster() hand over the audio blocks, and the stop calls finish the file and return its
 * path. A track holds its own writer, while the master writer lives here behind masterFlag:
 * starting and stopping wait for that flag, writeMaster() only tries it. Errors and results go to
 * the last-load log.
 */
#include "daw/DawRecorder.h"

#include "daw/DawMediaPaths.h"

#include <cmath>
#include <thread>
#include <utility>

namespace ktr
{
namespace
{
juce::String plainRate (double rate)
{
    return juce::String ((juce::int64) std::llround (rate));
}

/** The text after the last backslash (or slash) of a path. */
juce::String fileNameOf (const juce::String& path)
{
    // Text without the separator comes back whole, so the two cuts can be chained: a\b/c.wav gives
    // b/c.wav, then c.wav.
    return path.fromLastOccurrenceOf ("\\", false, false).fromLastOccurrenceOf ("/", false, false);
}

/** A 24-bit WAV writer on a stream that really opened, or null (the stream freed). */
std::unique_ptr<juce::AudioFormatWriter> wavWriter (std::unique_ptr<juce::FileOutputStream> stream, double rate,
                                                    int channels)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels,
                                                                          24, {}, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now; a refusal leaves it to us

    return writer;
}

juce::String lossNote (juce::int64 frames)
{
    return frames > 0 ? juce::String::fromUTF8 (" ⚠️ ") + juce::String (frames)
                            + juce::String::fromUTF8 (" amostras perdidas (buffer do disco cheio).")
                      : juce::String();
}
} // namespace

DawRecorder::DawRecorder (DawTrackList& t, const SharedText& root, SharedText& log, const std::atomic<double>& device,
                          const std::atomic<double>& engine, juce::TimeSliceThread& disk)
    : tracks (t), rootPath (root), lastLoadLog (log), deviceRate (device), engineRate (engine), diskThread (disk)
{
}

DawRecorder::~DawRecorder()
{
    // Destroying the writer flushes its FIFO and completes the WAV file, so a master take still
    // running is kept. Takes on tracks are not finished here.
    stopMasterRec();
}

juce::File DawRecorder::uniqueTakeFile (const juce::File& folder, int slot, juce::Time time)
{
    const auto stem = "TrackRec_" + juce::String (slot) + "_" + time.formatted ("%Y%m%d_%H%M%S");
    auto file = folder.getChildFile (stem + ".wav");

    // Counting starts at 2 because the plain name is the first take; a second one for the same
    // slot and second ends in "_2.wav".
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile (stem + "_" + juce::String (n) + ".wav");

    return file;
}

void DawRecorder::startAudioRecording (int slot, int input)
{
    auto* track = tracks.get (slot);

    if (track == nullptr || ! track->active.load() || track->type.load() != 1)
    {
        lastLoadLog.set ("REC ERRO: slot " + juce::String (slot) + " invalido ou nao e faixa de audio.");
        return;
    }

    track->inputChannel.store (input);
    // Ends a take still running on this track before another begins. A failure further down
    // therefore leaves the track not recording, with the new input already set.
    track->finishRecording();

    // A root folder that cannot hold the takes gives way to the documents folder.
    juce::File folder;
    bool inDocuments = true;
    const auto root = rootPath.get();

    if (root.isNotEmpty() && juce::File::isAbsolutePath (root))
    {
        const auto candidate = juce::File (root).getChildFile ("KTR_Recordings");
        candidate.createDirectory();

        // The folder itself is tested rather than the result of createDirectory(), and a folder
        // that exists but refuses writing also falls back to the documents folder.
        if (candidate.isDirectory() && candidate.hasWriteAccess())
        {
            folder = candidate;
            inDocuments = false;
        }
    }

    if (inDocuments)
    {
        folder = documentsFolder.getChildFile ("KTR_Recordings");
        folder.createDirectory();
    }

    if (! folder.isDirectory())
    {
        lastLoadLog.set ("REC ERRO: nao foi possivel criar a pasta de gravacoes: " + folder.getFullPathName());
        return;
    }

    // Never deletes: a name already taken (a take of the same second) gets a counter.
    const auto file = uniqueTakeFile (folder, slot, juce::Time::getCurrentTime());
    auto stream = std::make_unique<juce::FileOutputStream> (file, takeStreamBytes);

    if (! stream->openedOk())
    {
        lastLoadLog.set ("REC ERRO: ficheiro nao criado em " + file.getFullPathName());
        return;
    }

    // The file header needs the rate at which the input arrives, or the take plays at the wrong
    // speed. The device rate comes first, then the engine rate: 0 and 44100 give 44100, and 48000
    // is used only when neither is positive.
    auto rate = deviceRate.load();
    if (rate <= 0.0)
        rate = engineRate.load();
    if (rate <= 0.0)
        rate = 48000.0;

    auto writer = wavWriter (std::move (stream), rate, 1);

    if (writer == nullptr)
    {
        file.deleteFile(); // the empty file this start created, never a take
        lastLoadLog.set ("REC ERRO: WavAudioFormat recusou (sr=" + plainRate (rate) + ").");
        return;
    }

    // The track receives the writer last, when file, format and FIFO are ready. Ownership passes
    // from the local pointer to the ThreadedWriter and with it to the track.
    track->setRecordingWriter (std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (writer.release(), diskThread,
                                                                                          fifoSamples),
                               file.getFullPathName());

    lastLoadLog.set ("REC OK: slot " + juce::String (slot) + " in=" + juce::String (input) + " sr=" + plainRate (rate)
                     + (inDocuments ? " [Documentos] " : " [rootPath] ") + file.getFullPathName());
}

juce::String DawRecorder::stopAudioRecording (int slot)
{
    auto* track = tracks.get (slot);

    if (track == nullptr)
        return {};

    const auto finished = track->finishRecording();

    // An empty path means there was no take to finish, and the log keeps its previous message.
    if (finished.path.isEmpty())
        return {};

    // A FIFO that overflowed lost frames: the stop says how many instead of plain success.
    lastLoadLog.set (finished.framesRefused > 0
                         ? juce::String::fromUTF8 ("⚠️ Gravação salva com perdas: ") + juce::String (finished.framesRefused)
                               + juce::String::fromUTF8 (" amostras perdidas (buffer do disco cheio).")
                         : juce::String::fromUTF8 ("✅ Gravação salva."));
    return finished.path;
}

// Spins until the flag is 0 and sets it to 1. Each caller must store 0 again on every way out, and
// must not call this while holding the flag, as it would then wait for itself forever.
void DawRecorder::takeMasterFlag()
{
    for (int tries = 0;; ++tries)
    {
        // A failed exchange writes the value it saw into expected. Without the reset the next try
        // would compare against 1 and succeed while another thread holds the flag.
        int expected = 0;
        if (masterFlag.compare_exchange_weak (expected, 1, std::memory_order_acquire))
            return;

        if (tries >= 20)
            std::this_thread::yield();
    }
}

bool DawRecorder::startMasterRec (const juce::String& pathOrAddress)
{
    // The running take is finished first, since the new path may name the same file, which is
    // deleted below.
    if (isMasterRecording())
        stopMasterRec();

    // Unlike a track take, a master take has no fallback rate: without a device rate it is refused
    // before any file is touched.
    const auto rate = deviceRate.load();

    if (rate <= 0.0)
    {
        lastLoadLog.set ("MASTER REC ERRO: device sem sample rate.");
        return false;
    }

    const auto file = DawMediaPaths::urlToPath (pathOrAddress); // its folder created

    // The page chose this path for the new recording: an old file there goes, a folder never.
    if (! file.isDirectory())
        file.deleteFile();

    // FileOutputStream appends to an existing file, so without the deletion above the new WAV data
    // would land behind the old.
    auto stream = std::make_unique<juce::FileOutputStream> (file, masterStreamBytes);

    if (file.isDirectory() || ! stream->openedOk())
    {
        lastLoadLog.set (juce::String::fromUTF8 ("MASTER REC ERRO: não abriu ") + file.getFullPathName());
        return false;
    }

    auto writer = wavWriter (std::move (stream), rate, 2);

    if (writer == nullptr)
    {
        lastLoadLog.set ("MASTER REC ERRO: WavAudioFormat recusou.");
        return false;
    }

    // Built before the flag is taken, so the allocation does not lengthen the time in which
    // writeMaster() finds the flag busy and skips blocks.
    auto threaded = std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (writer.release(), diskThread, fifoSamples);
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> older;
    auto path = file.getFullPathName();

    takeMasterFlag();
    // The previous path and writer move into locals and are freed only after the flag is released,
    // because destroying a ThreadedWriter writes out its FIFO and can take long.
    std::swap (masterPath, path);
    older = std::move (masterWriter);
    masterWriter = std::move (threaded);
    // Reset under the flag, so refusals counted from here on belong to the new take.
    masterFramesRefused.store (0);
    publishedMaster.store (masterWriter.get());
    masterFlag.store (0, std::memory_order_release);

    older = nullptr;

    lastLoadLog.set (juce::String::fromUTF8 ("⏺ MASTER REC (DAW): ") + fileNameOf (file.getFullPathName()));
    return true;
}

juce::String DawRecorder::stopMasterRec()
{
    takeMasterFlag();

    if (publishedMaster.load() == nullptr)
    {
        masterFlag.store (0, std::memory_order_release);
        return {};
    }

    // writeMaster() uses the pointer only while it holds the flag. Once it is cleared here and the
    // flag released, no call can still be inside the writer, and it can be destroyed without the
    // flag.
    publishedMaster.store (nullptr);
    auto writer = std::move (masterWriter);
    const auto path = std::exchange (masterPath, {});
    const auto refused = masterFramesRefused.exchange (0);
    masterFlag.store (0, std::memory_order_release);

    writer = nullptr; // FIFO written out, file finished

    const juce::File file (path);

    // Checked after the writer is gone, when the size on disk is final. A file of 64 bytes or less
    // counts as no take: the path comes back empty and nothing is logged, but the file stays.
    if (! file.existsAsFile() || file.getSize() <= 64)
        return {};

    lastLoadLog.set (juce::String::fromUTF8 ("⏹ MASTER REC (DAW) salvo: ") + fileNameOf (path) + lossNote (refused));
    return path;
}

void DawRecorder::writeTakes (const float* const* inputs, int numInputChannels, int numSamples) noexcept
{
    for (auto& track : tracks)
        track.writeTakeBlock (inputs, numInputChannels, numSamples);
}

void DawRecorder::writeMaster (const juce::AudioBuffer<float>& mix, int numSamples) noexcept
{
    int expected = 0;

    // A single try, so the caller never waits for a start or stop; a block that meets a busy flag
    // is skipped and not counted as refused. The strong exchange avoids losing a block to a
    // spurious failure.
    if (numSamples <= 0 || ! masterFlag.compare_exchange_strong (expected, 1, std::memory_order_acquire))
        return;

    // The writer was opened with two channels, so mix must hold at least two. A FIFO without
    // enough room refuses the whole block, hence the full count: two refused blocks of 512 add
    // 1024 frames, which stopMasterRec() reports.
    if (auto* writer = publishedMaster.load())
        if (! writer->write (mix.getArrayOfReadPointers(), numSamples))
            masterFramesRefused.fetch_add (numSamples, std::memory_order_relaxed);

    masterFlag.store (0, std::memory_order_release);
}
} // namespace ktr
