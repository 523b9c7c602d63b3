#pragma once

#include "effects/pitch/PitchDetector.h"
#include "instruments/ClipPlayer.h"
#include "instruments/InstrumentCatalogue.h"
#include "instruments/KTRSynthesiser.h"
#include "studio/Metronome.h"
#include "studio/MidiFilePlayback.h"
#include "studio/MixSettings.h"
#include "studio/BlockWindow.h"
#include "studio/SharedText.h"
#include "studio/WorkInFlight.h"
#include "studio/pads/NoteRecorder.h"
#include "studio/pads/PadsEngine.h"
#include "studio/chains/StudioChains.h"
#include "studio/export/LivePadsExportState.h"
#include "studio/loading/SfzLoadTask.h"
#include "studio/loading/SoundSetInstaller.h"
#include "studio/midi/LiveEventQueue.h"
#include "studio/midi/LiveMidiState.h"
#include "studio/recording/MasterRecorder.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ktr
{
/** The live-performance engine: owner of the process's audio device manager (shared with the
    DAW engine, which is its second callback), first audio callback on it, MIDI input callback
    of every opened MIDI input, and holder of the live model in fixed-size arrays.

    Threads and locks:
      - Audio device thread: audioDeviceIOCallbackWithContext() and audioDeviceAboutToStart().
        The callback never waits: it tries the engine mutex once per block (holding it to the
        end of the block when it got it, skipping sequencing and all 16 channels when not) and
        tries the FX mutex around each chain stage (running that stage dry when busy).
        audioDeviceAboutToStart() locks the FX mutex.
      - MIDI input threads: handleIncomingMidiMessage(). It takes neither mutex for a note or a
        controller (the learn map has its own small lock); learn actions reach the chains
        without the FX mutex too.
      - Synthesisers: notes, controllers and bends from the page and the MIDI threads go
        through a lock-free queue that the audio thread drains at their sample offsets; sound
        lists are built off the audio thread and swapped in O(1) by it (SoundSetInstaller).
        So a synthesiser's voices and sounds are touched only by the audio thread, or by a
        thread holding the engine mutex, and the synthesiser's own lock is never contended.
      - Message thread: every command (through handleStudioCommand), device routing, the
        constructor and the destructor. Locks both mutexes blocking.
      - Export worker (live-pads export): between beginOfflineRender() and endOfflineRender()
        the device does not call the engine and the worker renders the callback itself; the
        callback then waits for the engine and FX mutexes, and audio pads for the disk.
      - Loader thread, detached pad workers, the job pool and export workers: loads and pad
        edits under the engine mutex (blocking). Detached work holds a WorkInFlight ticket
        (enterDetachedWork) so the destructor can wait for it.
      - Lock order: engine mutex, then FX mutex; never the engine mutex while holding the FX
        mutex. The device routing lock is taken only on non-audio threads and never while
        holding either of the two.
      - Values the page reads or writes one at a time are atomics (MixSettings, the mirrors,
        the counters). The status text, the root path and the MIDI log are SharedText.

    Teardown (destructor): MIDI inputs are closed first (their threads call into the
    synthesisers and the engine mutex), then the job pool is emptied, detached work is waited
    for, the instance pointer is cleared, the recorder and loader are finished, the disk thread
    stops, and the engine leaves its device before its members go. */
class StudioEngine final : public juce::AudioIODeviceCallback,
                           public juce::MidiInputCallback
{
public:
    static constexpr int numChannels = MixSettings::numChannels;
    static constexpr int numInputs = MixSettings::numInputs;
    static constexpr int scratchSamples = 8192;
    static constexpr int voicesPerChannel = 32;
    static constexpr int padsPerChannel = 128;
    static constexpr int numPads = numChannels * padsPerChannel;

    StudioEngine();
    ~StudioEngine() override;

    /** The live engine when `manager` is its own device manager, else null. */
    static StudioEngine* findByDeviceManager (const juce::AudioDeviceManager* manager);

    //==============================================================================
    // Status text, root path, logs.
    void setStatus (juce::String text) { status.set (std::move (text)); }
    juce::String getStatus() const { return status.get(); }

    /** Takes a path or "file://" address from the page; see the command "setRootPath". */
    void setRootPath (const juce::String& pathOrAddress);
    juce::String getRootPath() const { return rootPath.get(); }

    void setMidiLog (juce::String text) { midiLog.set (std::move (text)); }
    juce::String getMidiLog() const { return midiLog.get(); }

    /** The status text followed by the real-time diagnostic block. */
    juce::String getEngineLog() const;

    /** Opens an http, https or mailto address with the desktop's opener; anything else is
        refused with a status text. */
    void openExternal (const juce::String& pageText);

    /** Replaces what starts the desktop's opener (tests). */
    void setExternalLauncher (std::function<bool (const juce::String& address)> launcher);

    //==============================================================================
    // Audio device (StudioDeviceRouting.cpp).

    /** Start-up open: default device, 0 inputs and 2 outputs; records the status text, then
        becomes the device's first audio callback. */
    void openDesktopAudio();

    /** Closes and re-opens the device with the named input and output ("None" or an empty
        input name = output only; "System Default" = the type's default device). Reports the
        outcome through the status text. Message thread. */
    void setAudioRouting (const juce::String& inputName, const juce::String& outputName);

    double getSampleRate() const { return sampleRateMirror.load(); }
    int getBufferSize() const { return blockSizeMirror.load(); }
    int getCurrentBitDepth() const;
    int getNumInputChannels() const;
    int getNumOutputChannels() const;
    juce::String getInputDeviceName() const;
    juce::String getOutputDeviceName() const;
    juce::StringArray getAvailableDevices (bool inputs) const;

    struct HardwareInfo
    {
        juce::String inputName, outputName;
        double sampleRate = 0.0;
        int bufferSize = 0, bitDepth = 0, numInputs = 0, numOutputs = 0;
    };
    HardwareInfo getHardwareInfo() const;

    juce::AudioDeviceManager& getDeviceManager() { return deviceManager; }
    const juce::AudioDeviceManager& getDeviceManager() const { return deviceManager; }

    /** Takes the engine off its device so that another thread can call the audio callback
        itself (the live-pads export). False when that is already the case or a master
        recording runs (no rendered block may reach it; no take starts until the end). Routing never puts
        the engine back on the device while this lasts; endOfflineRender() does. Meanwhile the
        callback waits for the engine and FX mutexes instead of trying them, and audio pads
        wait for the disk, so no block is rendered silent, dry or with frames missing. */
    bool beginOfflineRender();
    void endOfflineRender();

    /** Prepares the synths, the chains and the clocks for an offline render at this rate and
        block size, as a device start does, when no device ever started (a render would otherwise
        run the synths at no rate and the pedals unprepared). Only between beginOfflineRender()
        and endOfflineRender(); the device figures (getSampleRate()) stay as they are. */
    void prepareOfflineRender (double rate, int blockSize);

    /** How long an offline block waits for one audio pad's frames before it plays them silent
        (a disk that stalls this long would otherwise hang the export). */
    static constexpr int offlineDiskWaitMs = 2000;

    /** The live-pads export's progress and its shutdown switch (studio/export/). */
    LivePadsExportState& getExportState() { return exportState; }

    /** Quitting: a running live-pads export stops at its next block and removes its partial
        file; none starts afterwards. Any thread; the destructor does it too. */
    void closeExports() { exportState.close(); }

    //==============================================================================
    // Mix settings (the audio callback reads them at its next block).
    void setLiveInputEnabled (bool on) { mix.liveInput.store (on); }
    void setInputMonitoringEnabled (bool on) { mix.inputMonitoring.store (on); }
    void setChannelMute (int channel, bool mute);
    void setChannelVolume (int channel, float volume);
    void setInputGain (int input, float gain);
    void setSynthBusVolume (float volume) { mix.synthBusVolume.store (volume); }
    float getInputPeak (int input) const;
    const MixSettings& getMixSettings() const { return mix; }

    /** "setActiveInputChannel": remembers the input the page works on and reports it. */
    void setActiveInputChannel (int input);
    int getActiveInputChannel() const { return activeInputChannel.load(); }

    //==============================================================================
    // Metronome and tuner (studio/LiveTools.cpp).
    Metronome& getMetronome() { return metronome; }

    /** Stores the input, then (switching on while a rate is known) asks the audio thread to
        reset the detector at its next block, before it feeds it; then stores the on flag. The
        detector is touched by the audio thread only, so a reset never overlaps an analysis. */
    void setTunerActive (bool on, int input);

    /** The tuner's pitch in Hz while it is on and trusts it (confidence above 0.4), else 0. */
    float getTunerFrequency() const;

    /** "ktr_arm": live input on, live MIDI to the synths on channel 0 at full volume, channel 0
        unmuted at volume 1, input monitoring off. */
    void armLiveInput();

    //==============================================================================
    // Notes on a synth channel (channel 0..15; others are ignored). Like every live note,
    // controller and pitch bend they are queued and reach the synthesiser at the next block.
    void noteOn (int channel, int note, float velocity127);
    void noteOff (int channel, int note);

    /** Applies the queued live MIDI now, under the engine mutex (any thread but the audio
        thread; every block does it itself). */
    void deliverQueuedLiveMidi();

    /** The clock that stamps live MIDI arrivals and block starts (tests put in their own). */
    void setLiveMidiClock (LiveEventQueue::Clock clock) { liveEvents.setClock (clock); }

    /** Removes every sound from a channel's synthesiser (swapped out by the audio thread's next
        block, or under the engine mutex when no block runs); the sounds are freed on the
        calling thread. */
    void clearChannelSounds (int channel);

    /** A channel's synthesiser (channel 0..15). Once blocks run, its sound list changes only
        through the engine's sound installers (clearChannelSounds and the loads), and its voices
        only on the audio thread or under the engine mutex. */
    KTRSynthesiser& getChannelSynth (int channel) { return channelSynths[(std::size_t) channel]; }

    /** A pad's audio player (index = channel x 128 + pad). */
    ClipPlayer& getPadPlayer (int index) { return padPlayers[(std::size_t) index]; }

    //==============================================================================
    // Live pads and scenes (studio/pads/StudioEnginePads.cpp; the model and the sequencer
    // are the PadsEngine collaborator).
    PadsEngine& getPads() { return livePads; }
    const PadsEngine& getPads() const { return livePads; }

    /** A channel's event buffer as the last block left it (channel 0..15). */
    const juce::MidiBuffer& getChannelEvents (int channel) const { return channelEvents[(std::size_t) channel]; }

    void stopPadChannel (int channel);
    void clearPadMidi (int channel, int pad);
    void copyPadMidi (int sourceChannel, int sourcePad, int targetChannel, int targetPad);
    void setPadVolume (int channel, int pad, float volume);
    void setPadFades (int channel, int pad, float fadeIn, float fadeOut);
    void setPadFadeMode (int channel, int pad, int mode);
    void setPadOctave (int channel, int pad, int octave);
    void setPadSemitone (int channel, int pad, int semitone);
    void setPadRepeatCount (int channel, int pad, double count);
    bool getPadIsPlaying (int channel, int pad) const;
    bool getPadIsQueued (int channel, int pad) const;
    double getPadProgress (int channel, int pad) const;
    void playPad (int channel, int pad);
    void playAllChannels();
    void stopAllChannels();
    void setGlobalBPM (double bpm);
    void resetTransport();
    void setGlobalScenePad (int pad);
    int getGlobalScenePad() const;
    void setLoopPads (const juce::String& jsonText);
    void clearLoopPads();
    void setProjectLoopEnabled (bool on);

    // Pad loop edits. Each command returns at once and runs its worker on a detached thread
    // holding a detached-work ticket; the worker builds without a lock and swaps under the
    // engine mutex. A worker that cannot start leaves the pad as it was. The worker bodies
    // are public so that they can also run in place.
    void loadPadLoop (int channel, int pad, const juce::String& path, const juce::String& name);
    void loadPadLoopWorker (int channel, int pad, const juce::String& path, const juce::String& name);
    void injectDrumGrid (int channel, int pad, const juce::String& gridJson);
    void reversePadMidi (int channel, int pad);
    void scalePadMidiTime (int channel, int pad, double factor);
    void applyDrumGrid (int channel, int pad, const juce::String& gridJson);
    void reversePadMidiWorker (int channel, int pad);
    void scalePadMidiTimeWorker (int channel, int pad, double factor);

    // Audio pads (studio/pads/StudioEnginePadAudio.cpp). Bad channel or pad numbers do nothing
    // (the getters answer "[]" or 0).
    void loadPadAudioFile (int channel, int pad, const juce::String& path);
    juce::String getPadAudioWaveform (int channel, int pad) const;
    double getPadAudioFileSeconds (int channel, int pad) const;
    void setPadAudioMode (int channel, int pad, int mode);
    void setPadAudioTrim (int channel, int pad, double start, double length);
    void setPadAudioStretch (int channel, int pad, double speed);
    void setPadAudioGain (int channel, int pad, float gain);
    void setPadAudioPan (int channel, int pad, float pan);
    void setPadAudioFades (int channel, int pad, double fadeIn, double fadeOut);
    void previewPadAudio (int channel, int pad);
    void setPadAudioReverse (int channel, int pad, bool reversed);

    /** The reverse job of one pad on the engine's pool: prepares the reversed copy; when a load
        replaced the file meanwhile (the result was dropped) and reverse is still wanted, it
        queues itself again for the new file. */
    void prepareReversedPadJob (int channel, int pad);

    // Note recording into pads (studio/pads/NoteRecorder.h).
    void startNoteRecording (int channel, int pad) { noteRecorder.start (channel, pad); }
    void stopNoteRecording (int channel) { noteRecorder.stop (channel); }
    void cancelNoteRecording (int channel) { noteRecorder.cancel (channel); }
    const NoteRecorder& getNoteRecorder() const { return noteRecorder; }

    /** Channel index 9, a drum-map selector (CC 119) above 0, or a drum instrument loaded. */
    bool isDrumMaterial (int channel) const;

    juce::String getBatchPadStatus() { return livePads.getBatchPadStatus(); }
    juce::String getPadGridJson (int channel, int pad) const { return livePads.getPadGridJson (channel, pad); }

    /** Blocks until every detached worker has finished (tests, shutdown). */
    void waitForDetachedWork() { detachedWork.waitUntilIdle(); }

    juce::AudioFormatManager& getFormatManager() { return formatManager; }
    juce::TimeSliceThread& getPadDiskThread() { return padDiskThread; }

    /** The master recording; the audio callback feeds it at step 18. */
    MasterRecorder& getMasterRecorder() { return masterRecorder; }

    /** Loads an instrument into a channel on the calling thread. Waits for the loader token
        up to the wait limit, then refuses with a status text (the running load keeps it). */
    void loadSFZSync (int channel, const juce::String& path);

    /** How long loadSFZSync waits for the loader token: 10 s (tests shorten it). */
    void setLoaderWaitLimitMs (int ms) { loaderWaitLimitMs.store (ms); }

    bool isLoaderBusy() const { return loaderBusy.load(); }

    //==============================================================================
    // Instrument loading (studio/loading/). One load at a time: the loader-busy flag is the
    // token, claimed by one compare-and-exchange and handed back at the end of every load.
    void loadInstrument (int channel, const juce::String& path);
    void loadInstrumentByProgram (int channel, int program);
    void loadSFZ (int channel, const juce::String& path);
    std::vector<std::string> getLoadedMidiInstruments();
    bool isDrumChannel (int channel) const;
    const InstrumentFolders& getInstrumentFolders() const { return instrumentFolders; }

    //==============================================================================
    // MIDI-file playback (studio/MidiFileLoading.cpp). loadMidi checks the path and the loader
    // token on the calling thread and returns at once; the loader thread reads the file, loads
    // the channels' instruments and installs the events. The file then waits for playMidi.
    void loadMidi (const juce::String& path);
    void playMidi();
    void stopMidi();
    void pauseMidi();
    void resumeMidi();
    const MidiFilePlayback& getMidiPlayback() const { return midiPlayback; }

    //==============================================================================
    // Effect chains of inputs, synth channels and pads (studio/chains/).
    StudioChains& getChains() { return chains; }

    /** Replaces input chain `input` from the JSON form and reports it in the status text. */
    void applyChain (int input, const juce::String& json);

    //==============================================================================
    // Live MIDI, MIDI learn, the external hook and MIDI devices (studio/midi/).
    void pitchBend (int channel, int value);
    void sendCC (int channel, int controller, int value);
    void setLiveMidiToSynths (bool on) { liveMidiToSynths.store (on); }
    void setActiveMidiChannel (int channel);
    int getActiveMidiChannel() const { return activeMidiChannel.load(); }
    void mapMidiCC (int key, const juce::String& type, int index, int slot, const juce::String& parameter);
    double getCCValue (int controller) const;
    int takeLastReceivedCC() { return liveMidi.lastReceivedCC.exchange (-1); }

    /** A null callback detaches and returns once no call into the old listener runs. */
    void setExternalMidiHook (ExternalMidiHook::Callback callback, void* userData) { liveMidi.hook.set (callback, userData); }
    bool callExternalMidiHook (const juce::MidiMessage& message) { return liveMidi.hook.call (message); }

    void connectMidiDevice();
    void scanMidi();
    void forceDisconnectMidi();
    void openBluetoothMidi();
    void onBluetoothMidiPermission (bool granted);
    int getNumOpenMidiInputs() const { return (int) midiInputs.size(); }

    /** Blocks whose single try of the engine mutex failed (they rendered no channel). */
    int getEngineLockMisses() const { return engineLockMisses.load (std::memory_order_relaxed); }
    void clearMidiFileChannel (int channel);

    //==============================================================================
    // Locks other parts of the engine take (see the class note for the order).
    std::mutex& getEngineMutex() { return engineMutex; }
    std::mutex& getFxMutex() { return fxMutex; }

    /** A ticket for work on a thread the engine does not join; the destructor waits for every
        ticket to come back. Take it before handing the work over. */
    WorkInFlight::Ticket enterDetachedWork() { return detachedWork.enter(); }

    /** The engine's one-thread pool (pad-audio work); emptied first thing at destruction. */
    juce::ThreadPool& getJobPool() { return jobPool; }

    /** The effect prepare spec stored at the last device start (sample rate 0 before). */
    juce::dsp::ProcessSpec getPrepareSpec();

    int getCallbackCount() const { return callbackCount.load(); }

    //==============================================================================
    // juce::AudioIODeviceCallback
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputChannels,
                                           float* const* outputs, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override {}

    // juce::MidiInputCallback
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

private:
    /** Runs body on a detached thread holding a detached-work ticket; false (body not run)
        when no thread could be started. */
    bool launchPadWorker (std::function<void()> body);

    //==============================================================================
    // Steps of the block (StudioAudioCallback.cpp).
    void feedTuner (const float* const* inputs, int numInputChannels, int numSamples);
    void runLockedSteps (int numSamples);
    void renderChannels (int numSamples);
    /** Adds a playing audio pad's player to target, starting it where the sequencer asked. */
    void renderPadPlayer (LivePad& record, ClipPlayer& player, juce::AudioBuffer<float>& target,
                          int numSamples, double rate) noexcept;

    /** The pad step of a channel with pad effects (studio/pads/PadChainPass.cpp): under one try
        of the FX mutex the MIDI-routed chain and every pad chain with its tail, else dry. */
    void renderChannelPads (int channel, int numSamples, double rate) noexcept;
    void monitorInputs (const float* const* inputs, int numInputChannels,
                        float* const* outputs, int numOutputChannels, int numSamples);
    void runInputChain (int input, int numSamples);
    void writeMasterRecording (float* const* outputs, int numOutputChannels, int numSamples);
    void addMetronomeClick (float* const* outputs, int numOutputChannels, int numSamples);

    // Device routing helpers (StudioDeviceRouting.cpp).
    juce::String openWithInputs (juce::AudioDeviceManager::AudioDeviceSetup setup);
    juce::String openOutputOnly (juce::AudioDeviceManager::AudioDeviceSetup setup);
    void addAsCallbackUnlessRenderedElsewhere();
    void setOfflineWaits (bool wait);
    void prepareRendering (double rate, int blockSize);

    void closeMidiInputs();

    friend struct SfzLoadTask;
    bool claimLoader() noexcept;
    void releaseLoader() noexcept { loaderBusy.store (false); }
    /** Sound-list changes of a channel: the new list is built on the calling thread and
        swapped in O(1) (SoundSetInstaller); the replaced sounds are freed on the calling
        thread, never the audio thread. */
    void removeChannelSounds (int channel);
    int addChannelSounds (int channel, const juce::ReferenceCountedArray<KTRSound>& sounds);
    SoundSetInstaller::Context installContext (int channel);
    void applyLearnAction (const MidiLearnBinding& binding, int value);

    void loadMidiWorker (const juce::String& fullPath);
    void prepareMidiPlayback (const juce::File& file);

    // The live MIDI road (StudioMidiInput.cpp): queued by any thread, drained by the audio
    // thread into the channel event buffers (deliverLiveMidi, engine mutex held).
    void queueLiveMidi (int channel, const juce::MidiMessage& message);
    void deliverLiveMidi (int numSamples);
    void applyLiveEvent (const LiveEvent& event) noexcept;

    //==============================================================================
    static std::atomic<StudioEngine*> liveInstance;

    SharedText midiLog { juce::String::fromUTF8 ("A aguardar Controlador MIDI...") };

    std::vector<std::unique_ptr<juce::MidiInput>> midiInputs; // message thread only

    juce::MidiBuffer collectedMidi; // the block's MIDI for note recording (audio thread)

    juce::AudioDeviceManager deviceManager;
    juce::AudioFormatManager formatManager;

    std::array<KTRSynthesiser, numChannels> channelSynths; // MIDI channel = index + 1
    std::array<SoundSetInstaller, numChannels> soundInstallers;

    juce::AudioBuffer<float> mixBuffer;
    std::array<juce::MidiBuffer, numChannels> channelEvents;

    juce::TimeSliceThread padDiskThread { "KTR Pad Disk" };
    std::array<ClipPlayer, numPads> padPlayers; // index = channel x 128 + pad
    juce::ThreadPool jobPool { 1 };

    SharedText rootPath;

    juce::AudioBuffer<float> channelScratch { 2, scratchSamples };

    juce::dsp::ProcessSpec prepareSpec { 0.0, 0, 2 }; // guarded by the FX mutex

    MixSettings mix;

    std::array<std::atomic<bool>, numChannels> midiFileChannels;

    std::mutex engineMutex;
    std::mutex fxMutex;

    std::atomic<double> sampleRate { 44100.0 };
    SharedText status { juce::String::fromUTF8 ("Motor a aguardar inicialização...") };

    std::atomic<bool> loaderBusy { false };
    std::thread loaderThread;
    static constexpr int loaderPollMs = 50;
    std::atomic<int> loaderWaitLimitMs { 10000 };

    std::atomic<int> activeMidiChannel { 9 };
    std::atomic<bool> liveMidiToSynths { true };

    juce::AudioBuffer<float> inputScratch { 1, scratchSamples };

    std::atomic<int> callbackCount { 0 };
    std::atomic<double> sampleRateMirror { 0.0 };
    std::atomic<int> blockSizeMirror { 0 };

    PitchDetector tuner;                       // audio thread only (reset included)
    std::atomic<bool> tunerOn { false };
    std::atomic<int> tunerInput { 0 };
    std::atomic<bool> tunerResetRequested { false }; // taken by the block before it feeds the tuner
    std::atomic<int> activeInputChannel { 0 };
    Metronome metronome;
    MidiFilePlayback midiPlayback; // events, cursor and position under the engine mutex

    juce::TimeSliceThread recorderThread { "AudioRecorderThread" };
    MasterRecorder masterRecorder { recorderThread }; // built after, destroyed before its thread

    // Routing and offline rendering agree through this lock on who may put the engine on the
    // device; offlineRender is true while another thread renders the engine itself.
    std::mutex deviceRoutingLock;
    bool offlineRender = false;
    std::atomic<bool> offlineWaits { false }; // the callback waits for its mutexes (offline render)
    LivePadsExportState exportState;

    std::function<bool (const juce::String&)> externalLauncher;
    WorkInFlight detachedWork;

    // The live pads; wired to the synths, event buffers, pad players, engine mutex and status
    // declared above, so it is built after and destroyed before them.
    BlockWindow blockWindow; // the callback marks its blocks; loop swaps keep clear of them
    PadsEngine livePads { { channelSynths.data(), channelEvents.data(), padPlayers.data(), engineMutex, status, &blockWindow } };

    // Note recording into pads; drum material is read at the seal.
    NoteRecorder noteRecorder { { livePads, engineMutex, status, [this] (int c) { return isDrumMaterial (c); } } };

    InstrumentFolders instrumentFolders;          // written by the constructor only
    std::array<std::atomic<bool>, numChannels> drumChannels;
    std::vector<std::string> loadedMidiInstruments; // engine mutex
    LiveMidiState liveMidi;
    LiveEventQueue liveEvents;
    StudioChains chains { fxMutex, prepareSpec };
    std::atomic<int> engineLockMisses { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StudioEngine)
};
} // namespace ktr
