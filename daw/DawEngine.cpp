/*
 * Builds the engine, connects it to the audio device and the studio engine's MIDI hook, and takes
 * it down again. Registering with a device manager leads to prepare, which passes the rate and
 * block size to the buffers, tuner, tracks and effects. Teardown depends on order: outside callers
 * are cut off first, then background jobs end, then disk users let go, and the disk thread stops
 * last. The path helpers turn the page's text into files, using the root path kept here.
 */
#include "daw/DawEngine.h"

#include "daw/DawMediaPaths.h"
#include "daw/export/DawOfflineRender.h"
#include "daw/json/DawStatusJson.h"
#include "instruments/AudioFormats.h"
#include "studio/StudioEngine.h"

namespace ktr
{
DawEngine::DawEngine()
{
    // The array has no initialiser in the class, so this makes getInputPeak answer 0 before the
    // first block is measured.
    for (auto& peak : inputPeaks)
        peak.store (0.0f);

    liveBuffers.midi.ensureSize (DawTrack::midiBufferBytes);
    offlineRender = std::make_unique<DawOfflineRender> (*this);

    registerAudioFormats (formatManager);
    diskThread->startThread (juce::Thread::Priority::normal);
}

DawEngine::~DawEngine()
{
    // The hook and the device go first, so no MIDI or audio thread can enter the engine while the
    // steps below dismantle it.
    detachFromStudioEngine();
    detachFromAudioDeviceManager();

    instrumentLoader.shutdown();

    // removeAllJobs gives up after 15 seconds and returns false if a job still runs. The loop then
    // waits again, since a job outliving the engine would use freed members.
    while (! decodePool.removeAllJobs (true, 15000))
    {
    }

    recorder.stopMasterRec();

    // Clip readers read ahead and take writers write on the disk thread: they must all be
    // gone before it stops, or each would leave its work on a dead thread.
    tracks.releaseDiskWork();
    filePreview.releaseReader();

    diskThread->stopThread (2000);
    diskThread = nullptr;
}

//==============================================================================
void DawEngine::setAudioDeviceManager (juce::AudioDeviceManager* manager)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (manager == nullptr)
        return;

    deviceManager.store (manager);
    // With a device already open, this calls audioDeviceAboutToStart before it returns, so prepare
    // can run inside this line.
    manager->addAudioCallback (this);
    registered.store (true);

    // An engine attached earlier is kept; the lookup only fills an empty place.
    if (studioEngine.load() == nullptr)
        if (auto* studio = StudioEngine::findByDeviceManager (manager))
            attachToStudioEngine (studio);
}

void DawEngine::detachFromAudioDeviceManager()
{
    // The exchange lets one call through, so the destructor's call does nothing after an explicit
    // detach.
    if (! registered.exchange (false))
        return;

    if (auto* manager = deviceManager.exchange (nullptr))
        manager->removeAudioCallback (this);
}

void DawEngine::attachToStudioEngine (StudioEngine* studio)
{
    // Attaching the same engine again must stop here, or the lines below would forget notes that
    // are still held.
    if (studio == nullptr || studio == studioEngine.load())
        return;

    liveMidi.forgetHeldInputNotes();

    detachFromStudioEngine();

    studioEngine.store (studio);
    studio->setExternalMidiHook (&DawEngine::handleStudioMidi, this);
}

void DawEngine::detachFromStudioEngine()
{
    if (auto* studio = studioEngine.exchange (nullptr))
        studio->setExternalMidiHook (nullptr, nullptr);
}

bool DawEngine::handleStudioMidi (void* engine, const juce::MidiMessage& message)
{
    // The hook stores a plain function and a void pointer, so the engine passed at attachment
    // comes back through this cast.
    return engine != nullptr && static_cast<DawEngine*> (engine)->liveMidi.handleMessage (message);
}

//==============================================================================
void DawEngine::setRootPath (const juce::String& pathOrAddress)
{
    auto path = pathOrAddress;

    if (path.startsWithIgnoreCase ("file://"))
        path = path.substring (7);

    path = juce::URL::removeEscapeChars (path);

    if (path.length() > 2 && path[0] == '/' && path[2] == ':')
        path = path.substring (1);

    rootPath.set (path);
}

juce::File DawEngine::urlToPath (const juce::String& text)
{
    return DawMediaPaths::urlToPath (text);
}

juce::File DawEngine::resolveMediaPath (const juce::String& text) const
{
    const auto root = getRootPath();
    // juce::File expects an absolute path, so an unset or relative root is passed on as an empty
    // File.
    return DawMediaPaths::resolveMediaPath (text, juce::File::isAbsolutePath (root) ? juce::File (root) : juce::File());
}

juce::File DawEngine::findFileToRead (const juce::String& text) const
{
    const auto root = getRootPath();
    const auto file = juce::File::isAbsolutePath (text) ? juce::File (text)
                    : juce::File::isAbsolutePath (root) ? juce::File (root).getChildFile (text)
                                                        : juce::File();

    return file.existsAsFile() ? file : resolveMediaPath (text);
}

bool DawEngine::startPreview (const juce::String& path, bool loop, double startSeconds)
{
    // An empty path skips the lookup, which would otherwise try the root folder itself and then
    // media-path resolution.
    return filePreview.start (path.isEmpty() ? juce::File() : findFileToRead (path), path, loop, startSeconds);
}

//==============================================================================
void DawEngine::setTunerActive (bool on, int input)
{
    // The input is stored before the switch, so a block that sees the tuner turned on also sees
    // its new input.
    tunerInput.store (input);
    tunerOn.store (on);
}

juce::String DawEngine::getDawStatus()
{
    return buildDawStatusJson (*this);
}

float DawEngine::getInputPeak (int input) const
{
    return input >= 0 && input < numInputPeaks ? inputPeaks[(size_t) input].load() : 0.0f;
}

void DawEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return;

    prepare (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
}

void DawEngine::BlockBuffers::prepare (int maxSamples)
{
    track.setSize (2, maxSamples);
    mix.setSize (2, maxSamples);
    midi.ensureSize (DawTrack::midiBufferBytes);
}

void DawEngine::prepare (double rate, int blockSize)
{
    deviceRate.store (rate);

    // sampleRate keeps the last usable rate, 48000 at first, while deviceRate takes even 0, which
    // makePrepared reads as no running device.
    if (rate > 0.0)
        sampleRate.store (rate);

    deviceBlockSize.store (blockSize);

    // Twice the block size, but at least 8192: a block of 256 gives 8192, one of 6000 gives 12000.
    liveBuffers.prepare (juce::jmax (8192, 2 * blockSize));

    // The tuner analyses at the device's rate; built for 48 kHz it would read A440 as about
    // 479 Hz on a 44.1 kHz device.
    tuner.reset (rate);

    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) juce::jmax (1024, blockSize), 2 };

    for (auto& track : tracks)
    {
        track.prepareToPlay (rate, 2 * blockSize); // as the engine's own buffers
        track.prepareEffects (spec);
    }
}
} // namespace ktr
