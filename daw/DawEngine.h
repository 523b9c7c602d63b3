#pragma once

#include "daw/DawAudioClipJobs.h"
#include "daw/DawClipEditor.h"
#include "daw/DawEffects.h"
#include "daw/DawFilePreview.h"
#include "daw/DawInstrumentLoader.h"
#include "daw/DawLiveMidi.h"
#include "daw/DawMetronome.h"
#include "daw/DawRecorder.h"
#include "daw/DawTrackList.h"
#include "daw/DawTransport.h"
#include "effects/pitch/PitchDetector.h"
#include "studio/SharedText.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>

namespace ktr
{
class StudioEngine;
class DawOfflineRender;

/** The multitrack timeline: 32 track slots played as the second audio callback on the studio
    engine's device, with transport, loop, tempo, metronome and tuner.

    Collaborators, each owning its state and lock discipline:
      - DawTransport: transport, tempo, signature, loop, positions (atomics; the audio thread
        owns the anchor the block positions are counted from);
      - DawMetronome: the click (audio thread only);
      - DawTrackList: the slots, the tracks mutex and the track-names mutex, track management
        and the mixer setters;
      - DawInstrumentLoader: SFZ loads with the loading flag and its one-thread pool;
      - DawLiveMidi: live notes from the controller hook and the page, the held-note owner
        table and the capture of played notes into clips;
      - DawRecorder: takes and the master recording (threaded writers on the disk thread);
      - DawEffects: the pedal commands of tracks and clips (the lists live in each DawTrack);
      - DawOfflineRender: the project rendered to WAV or MP3 on an export worker, through the
        same block code as the callback (renderTracksBlock), holding the tracks mutex.

    Threads:
      - Audio device thread: audioDeviceIOCallbackWithContext() never waits or allocates: it
        tries the tracks mutex once per block (a busy block renders silence while transport,
        loop and metronome advance) and a track's FX mutex around its effects.
        audioDeviceAboutToStart() runs before the device's callbacks start.
      - Message thread: commands, setAudioDeviceManager(), attach/detach, the status timer.
      - Router workers: heavy commands, holding shared ownership of the engine.
      - Instrument pool, decode pool, the disk thread "KTR DAW Disk" (readers and writers).
      - Lock order: tracks mutex, then a track's clips mutex, then its FX mutex; the
        track-names mutex after the tracks mutex. The root path and the last-load log are
        SharedText (a short spin lock, never held across an allocation).

    Teardown: the destructor leaves the studio engine's hook and the device, empties both
    pools (returning only when no job runs), drops every clip reader and finishes every take
    writer, and only then stops the disk thread; the members then go in reverse order. */
class DawEngine final : public juce::AudioIODeviceCallback
{
public:
    static constexpr int numSlots = DawTrackList::numSlots;
    static constexpr int numInputPeaks = 4;
    static constexpr int initialBufferSamples = 4096;

    DawEngine();
    ~DawEngine() override;

    //==============================================================================
    // Device and studio engine (message thread).

    /** Registers as an audio callback of manager (the second, after the studio engine), and
        attaches to the studio engine that owns that manager when none is attached yet. */
    void setAudioDeviceManager (juce::AudioDeviceManager* manager);

    /** Leaves the device manager; at most once. */
    void detachFromAudioDeviceManager();

    /** Installs the live-MIDI handler in the studio engine's external hook (nothing when that
        engine is already attached; another one is detached first). */
    void attachToStudioEngine (StudioEngine* studio);

    /** Clears the hook (returning once no hook call runs) and forgets the studio engine, so
        nothing of this engine touches it afterwards, even when a worker destroys this engine
        later. Safe to call more than once. */
    void detachFromStudioEngine();

    StudioEngine* getAttachedStudioEngine() const { return studioEngine.load(); }
    bool isRegistered() const { return registered.load(); }

    /** The external hook's entry (MIDI input threads): the DAW takes the target track's notes,
        controllers and bends and the note-offs of notes it holds (see DawLiveMidi). */
    static bool handleStudioMidi (void* engine, const juce::MidiMessage& message);

    //==============================================================================
    // Root path, last-load log, revision.
    void setRootPath (const juce::String& pathOrAddress);
    juce::String getRootPath() const { return rootPath.get(); }

    void setLastLoadLog (juce::String message) { lastLoadLog.set (std::move (message)); }
    juce::String getLastLoadLog() const { return lastLoadLog.get(); }

    int getRevision() const { return rev.load(); }
    void bumpRevision() { rev.fetch_add (1); }

    //==============================================================================
    // Media paths: a file about to be written (its folder created) and a file to read.
    static juce::File urlToPath (const juce::String& text);
    juce::File resolveMediaPath (const juce::String& text) const;

    /** The file a command reads: an absolute path as it stands, a relative one under the root
        path; when that is no existing file, media-path resolution. May not exist. */
    juce::File findFileToRead (const juce::String& text) const;

    //==============================================================================
    // Collaborators.
    DawTransport& getTransport() { return transport; }
    const DawTransport& getTransport() const { return transport; }
    DawTrackList& getTracks() { return tracks; }
    DawInstrumentLoader& getInstrumentLoader() { return instrumentLoader; }
    DawAudioClipJobs& getAudioClipJobs() { return audioClipJobs; }
    DawClipEditor& getClipEditor() { return clipEditor; }

    /** Decode-pool jobs queued or running (adding clips, reversed copies). */
    int getNumDecodeJobs() const { return decodePool.getNumJobs(); }
    DawLiveMidi& getLiveMidi() { return liveMidi; }
    DawRecorder& getRecorder() { return recorder; }
    DawEffects& getEffects() { return effects; }
    DawFilePreview& getFilePreview() { return filePreview; }

    /** Starts the file preview of the file the page names (findFileToRead); false, with the
        last-load message, when it cannot play. Message thread or a router worker. */
    bool startPreview (const juce::String& path, bool loop, double startSeconds);

    /** A pedal of the factory's synth-channel types, or null. */
    static std::unique_ptr<AudioEffect> createFx (const juce::String& type) { return DawEffects::createFx (type); }
    juce::AudioFormatManager& getFormatManager() { return formatManager; }
    juce::TimeSliceThread& getDiskThread() { return *diskThread; }

    void allTracksNotesOff (bool allowTailOff) { tracks.allTracksNotesOff (allowTailOff); }

    //==============================================================================
    // Tuner.
    void setTunerActive (bool on, int input);
    double getTunerFrequency() const { return tuner.frequency.load(); }
    double getTunerSampleRate() const { return tuner.getSampleRate(); }

    //==============================================================================
    // Status.

    /** The compact status JSON the page follows (daw/json/DawStatusJson.h). Message thread. */
    juce::String getDawStatus();

    //==============================================================================
    // Figures the status reads.
    double getSampleRate() const { return sampleRate.load(); }
    double getDeviceRate() const { return deviceRate.load(); }
    int getDeviceBlockSize() const { return deviceBlockSize.load(); }
    int getBlockCount() const { return blockCounter.load(); }
    int getInputCount() const { return inputCount.load(); }
    float getInputPeak (int input) const;
    double getCpuLoad() const { return cpuLoad.load(); }

    /** Blocks whose try of the tracks mutex failed. */
    int getTracksLockMisses() const { return tracksLockMisses.load(); }

    //==============================================================================
    // juce::AudioIODeviceCallback
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputChannels,
                                           float* const* outputs, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override {}

    /** Prepares as a device start at this rate and block size would (offline renders, tests). */
    void prepare (double rate, int blockSize);

    //==============================================================================
    // The tracks' part of a block, shared by the live callback and the offline render.

    /** The buffers one renderer of the tracks works in: the callback has its own, each offline
        render its own, so an export never writes what the audio thread reads. */
    struct BlockBuffers
    {
        juce::AudioBuffer<float> track { 2, initialBufferSamples }, mix { 2, initialBufferSamples };
        juce::MidiBuffer midi;

        /** Sized for blocks of up to maxSamples (off the audio thread). */
        void prepare (int maxSamples);
    };

    /** What a block of the tracks takes from outside: the device inputs (monitoring), the DAW
        loop the clips' readers are told about, and whether it is the live block (meters,
        previews) or an offline one (neither). */
    struct BlockSources
    {
        const float* const* inputs = nullptr;
        int numInputChannels = 0;
        DawAudioClip::Loop loop;
        bool live = true;
    };

    /** Steps 11 to 13 of the block, then the sanitising of step 15 for an offline block (the
        live one mixes its preview first): every active track rendered and mixed into
        buffers.mix. Caller holds the tracks mutex. */
    void renderTracksBlock (BlockBuffers& buffers, const BlockSources& sources, int numSamples,
                            const DawTransport::Block& block);

    /** NaN and infinite samples of both mix channels become 0, then all are clamped to -1..1. */
    static void sanitiseMix (juce::AudioBuffer<float>& mix, int numSamples);

    DawOfflineRender& getOfflineRender() { return *offlineRender; }

private:
    // Steps of the block (DawAudioCallback.cpp).
    void measureInputs (const float* const* inputs, int numInputChannels, int numSamples);
    void renderTrack (DawTrack& track, BlockBuffers& buffers, const BlockSources& sources, int numSamples,
                      const DawTransport::Block& block, bool anySolo);

    std::atomic<double> cpuLoad { 0.0 };
    std::atomic<int> rev { 1 };
    std::atomic<StudioEngine*> studioEngine { nullptr };

    DawTransport transport;
    DawMetronome metronome;

    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<double> deviceRate { 0.0 };
    std::atomic<int> deviceBlockSize { 0 };

    DawTrackList tracks { rev, deviceRate };

    juce::AudioFormatManager formatManager;
    SharedText rootPath;
    // Destroyed by the destructor itself, right after every reader and writer let go of it, so
    // nothing may use it later without touching freed memory.
    std::unique_ptr<juce::TimeSliceThread> diskThread = std::make_unique<juce::TimeSliceThread> ("KTR DAW Disk");

    BlockBuffers liveBuffers; // the audio thread's

    // Audio thread: a stop or seek whose notes-off still has to run in a block that holds the
    // tracks mutex.
    bool notesOffPending = false;

    std::atomic<int> blockCounter { 0 };
    std::atomic<int> tracksLockMisses { 0 };
    std::atomic<bool> registered { false };
    std::atomic<juce::AudioDeviceManager*> deviceManager { nullptr };

    std::atomic<int> inputCount { 0 };
    std::array<std::atomic<float>, numInputPeaks> inputPeaks;
    std::array<float, numInputPeaks> inputGains { 0.8f, 0.8f, 0.8f, 0.8f };

    SharedText lastLoadLog { juce::String::fromUTF8 ("Nenhum instrumento carregado ainda.") };

    DawFilePreview filePreview { formatManager, *diskThread, lastLoadLog };

    DawLiveMidi liveMidi { tracks, transport, lastLoadLog };
    DawRecorder recorder { tracks, rootPath, lastLoadLog, deviceRate, sampleRate, *diskThread };
    DawEffects effects { tracks, deviceRate, deviceBlockSize, lastLoadLog };

    std::atomic<bool> tunerOn { false };
    std::atomic<int> tunerInput { 0 };
    PitchDetector tuner;

    juce::ThreadPool decodePool { 2 };
    DawInstrumentLoader instrumentLoader { *this };
    DawAudioClipJobs audioClipJobs { *this, decodePool };
    DawClipEditor clipEditor { *this };
    std::unique_ptr<DawOfflineRender> offlineRender;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DawEngine)
};
} // namespace ktr
