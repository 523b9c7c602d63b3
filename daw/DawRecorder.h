#pragma once

#include "daw/DawTrackList.h"
#include "studio/SharedText.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace ktr
{
/** Takes (one device input of an audio track into a mono WAV) and the master recording (the
    DAW's mix before the metronome into a stereo WAV). Both write through threaded writers:
    the audio thread only copies into their FIFOs, the disk thread "KTR DAW Disk" writes.

    Threads: start and stop run on the message thread (and the engine's destructor); the
    block functions on the audio thread, which never waits: a take's writer is withdrawn by
    DawTrack::finishRecording, the master's under the spin flag that the audio thread tries
    once per block. Takes are written whether or not the block got the tracks mutex, and a
    master block whose mix was not rendered is written as silence (what was heard), so both
    files keep every frame in time. Messages go to the last-load log. */
class DawRecorder
{
public:
    static constexpr int fifoSamples = 32768;
    static constexpr int takeStreamBytes = 32768;
    static constexpr int masterStreamBytes = 16384;

    DawRecorder (DawTrackList& tracks, const SharedText& rootPath, SharedText& log,
                 const std::atomic<double>& deviceRate, const std::atomic<double>& engineRate,
                 juce::TimeSliceThread& diskThread);
    ~DawRecorder();

    // Message thread.
    void startAudioRecording (int slot, int input);
    juce::String stopAudioRecording (int slot);
    bool startMasterRec (const juce::String& pathOrAddress);
    juce::String stopMasterRec();
    bool isMasterRecording() const { return publishedMaster.load() != nullptr; }

    /** Where takes go when the root path gives no writable folder (the user's documents
        folder unless set). */
    void setDocumentsFolder (const juce::File& folder) { documentsFolder = folder; }

    /** The name a take started now would get in folder: the slot and the local time, with a
        counter suffix when that name is taken (two takes in one second both stay). */
    static juce::File uniqueTakeFile (const juce::File& folder, int slot, juce::Time time);

    // Audio thread.
    void writeTakes (const float* const* inputs, int numInputChannels, int numSamples) noexcept;
    void writeMaster (const juce::AudioBuffer<float>& mix, int numSamples) noexcept;

private:
    void takeMasterFlag();

    DawTrackList& tracks;
    const SharedText& rootPath;
    SharedText& lastLoadLog;
    const std::atomic<double>& deviceRate;
    const std::atomic<double>& engineRate;
    juce::TimeSliceThread& diskThread;
    juce::File documentsFolder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    // Master: the spin flag (0 free, 1 taken) guards the pointer hand-over and the path.
    std::atomic<int> masterFlag { 0 };
    std::atomic<juce::AudioFormatWriter::ThreadedWriter*> publishedMaster { nullptr };
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> masterWriter;
    juce::String masterPath;
    std::atomic<juce::int64> masterFramesRefused { 0 };

    JUCE_DECLARE_NON_COPYABLE (DawRecorder)
};
} // namespace ktr
