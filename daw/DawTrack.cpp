#include "daw/DawTrack.h"

#include <algorithm>
#include <cmath>

namespace ktr
{
DawTrack::DawTrack()
{
    for (int v = 0; v < numVoices; ++v)
        addVoice (new KTRVoice (this));
}

DawTrack::~DawTrack()
{
    releaseDiskWork();
}

void DawTrack::prepareToPlay (double rate)
{
    setCurrentPlaybackSampleRate (rate);

    if (rate > 0.0)
        trackSampleRate.store (rate);

    if (clipBuffer.getNumChannels() != 2 || clipBuffer.getNumSamples() != clipBufferSamples)
        clipBuffer.setSize (2, clipBufferSamples);

    // The transposition step rewrites a block's events into this buffer on the audio thread.
    transpositionBuffer.ensureSize (midiBufferBytes);
}

void DawTrack::prepareEffects (const juce::dsp::ProcessSpec& spec)
{
    const std::lock_guard<std::mutex> hold (fxMutex);

    for (auto& effect : trackEffects)
        effect->prepare (spec);

    for (auto& entry : clipEffects)
        for (auto& effect : entry.second.effects)
            effect->prepare (spec);
}

void DawTrack::scrubNonFinite (juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);

        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}

void DawTrack::processTrackEffects (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const std::unique_lock<std::mutex> hold (fxMutex, std::try_to_lock);

    if (! hold.owns_lock() || trackEffects.empty())
        return;

    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) buffer.getNumChannels(),
                                        (size_t) numSamples);

    for (auto& effect : trackEffects)
    {
        effect->process (block);
        scrubNonFinite (buffer, numSamples);
    }
}

void DawTrack::updateClipCountLocked()
{
    clipCount.store ((int) (midiClips.size() + audioClips.size()));
}

void DawTrack::reset()
{
    // What goes is destroyed after the locks are released, so no lock is held across a free
    // of a reader (which waits for the disk thread) or an effect.
    std::vector<DawMidiClip> oldMidi;
    std::vector<std::unique_ptr<DawAudioClip>> oldAudio;
    std::vector<std::unique_ptr<AudioEffect>> oldEffects;
    std::map<int, DawClipFxChain> oldClipEffects;
    std::vector<DawCapturedEvent> oldCaptured;

    {
        const std::lock_guard<std::mutex> hold (clipsMutex);
        std::swap (oldMidi, midiClips);
        std::swap (oldAudio, audioClips);
        nextClipId = 1; // ids start again at 1 (under the lock that hands them out)
        version.fetch_add (1);
    }

    {
        const std::lock_guard<std::mutex> hold (fxMutex);
        std::swap (oldEffects, trackEffects);
        std::swap (oldClipEffects, clipEffects);
    }

    currentClipId = -1;
    currentClipEnd = 0.0;
    currentClipPan = 0.0f;

    if (midiPreviewActive.exchange (false))
        allNotesOffEveryChannel (true);

    captureArmed.store (false);

    {
        const std::lock_guard<std::mutex> hold (captureMutex);
        std::swap (oldCaptured, capturedEvents);
    }

    clipCount.store (0);
    volume.store (defaultVolume);
    pan.store (0.0f);
    mute.store (false);
    solo.store (false);
    peak.store (0.0f);
    octave.store (0);
    semitone.store (0);
    pitch.store (0.0f);
    setPitchFactor (1.0f);
    inputChannel.store (-1);
    monitoring.store (false);

    resetControllers();
}

void DawTrack::resetControllers()
{
    // A track that reuses a slot starts as a fresh synthesiser would: the previous track's
    // controllers (a volume of 0, a held bend or pedal) must not carry over into its notes.
    const juce::ScopedLock sl (getLock());

    for (int channel = 1; channel <= 16; ++channel)
    {
        handlePitchWheel (channel, 8192);
        handleController (channel, 7, 127);
        handleController (channel, 1, 0);
        handleController (channel, 64, 0);
        handleController (channel, 66, 0);
        handleController (channel, 67, 0);
    }

    handleController (1, 102, 64); // no pending next-note transposition
}

std::vector<DawMidiClip> DawTrack::copyMidiClips() const
{
    const std::lock_guard<std::mutex> hold (clipsMutex);
    return midiClips;
}

int DawTrack::addMidiClip (DawMidiClip clip)
{
    std::stable_sort (clip.notes.begin(), clip.notes.end(),
                      [] (const DawNote& a, const DawNote& b) { return a.start < b.start; });

    const std::lock_guard<std::mutex> hold (clipsMutex);
    clip.id = nextClipId++;
    const auto id = clip.id;
    midiClips.push_back (std::move (clip));
    updateClipCountLocked();
    return id;
}

int DawTrack::addAudioClip (std::unique_ptr<DawAudioClip> clip, int& versionOut)
{
    if (clip == nullptr)
        return -1;

    const std::lock_guard<std::mutex> hold (clipsMutex);
    clip->id = nextClipId++;
    const auto id = clip->id;
    audioClips.push_back (std::move (clip));
    updateClipCountLocked();
    versionOut = version.load();
    return id;
}

bool DawTrack::removeClip (int id)
{
    std::vector<std::unique_ptr<DawAudioClip>> removedAudio;
    bool removed = false;

    {
        const std::lock_guard<std::mutex> hold (clipsMutex);
        const auto midiBefore = midiClips.size();
        midiClips.erase (std::remove_if (midiClips.begin(), midiClips.end(),
                                         [id] (const DawMidiClip& c) { return c.id == id; }),
                         midiClips.end());
        removed = midiClips.size() != midiBefore;

        for (auto it = audioClips.begin(); it != audioClips.end();)
        {
            if ((*it)->id == id)
            {
                removedAudio.push_back (std::move (*it));
                it = audioClips.erase (it);
                removed = true;
            }
            else
            {
                ++it;
            }
        }

        updateClipCountLocked();
    }

    return removed;
}

void DawTrack::clearClips()
{
    std::vector<DawMidiClip> oldMidi;
    std::vector<std::unique_ptr<DawAudioClip>> oldAudio;
    std::map<int, DawClipFxChain> oldClipEffects;

    {
        const std::lock_guard<std::mutex> hold (clipsMutex);
        std::swap (oldMidi, midiClips);
        std::swap (oldAudio, audioClips);
        clipCount.store (0);
    }

    const std::lock_guard<std::mutex> hold (fxMutex);
    std::swap (oldClipEffects, clipEffects);
}

void DawTrack::releaseDiskWork()
{
    clearClips();

    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer;
    {
        const std::lock_guard<std::mutex> hold (writerMutex);
        std::swap (writer, recordingWriter);
    }
    writer = nullptr; // flushes what the disk thread still holds, then closes the file
}

void DawTrack::allNotesOffEveryChannel (bool allowTailOff)
{
    for (int channel = 1; channel <= 16; ++channel)
        allNotesOff (channel, allowTailOff);
}

void DawTrack::setRecordingWriter (std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer)
{
    {
        const std::lock_guard<std::mutex> hold (writerMutex);
        std::swap (writer, recordingWriter);
    }
    writer = nullptr;
}

bool DawTrack::hasRecordingWriter() const
{
    const std::lock_guard<std::mutex> hold (writerMutex);
    return recordingWriter != nullptr;
}

int DawTrack::getNumMidiClips() const
{
    const std::lock_guard<std::mutex> hold (clipsMutex);
    return (int) midiClips.size();
}

int DawTrack::getNumAudioClips() const
{
    const std::lock_guard<std::mutex> hold (clipsMutex);
    return (int) audioClips.size();
}
} // namespace ktr
