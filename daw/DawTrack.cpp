#include "daw/DawTrack.h"

#include "daw/DawClipFx.h"

#include <algorithm>
#include <cmath>

namespace ktr
{
DawTrack::DawTrack()
{
    for (int v = 0; v < numVoices; ++v)
        addVoice (new KTRVoice (this));

    clipNoteEnds.fill (DawMidiClip::noNoteEnd);
}

DawTrack::~DawTrack()
{
    releaseDiskWork();
}

void DawTrack::prepareToPlay (double rate, int maxBlockSamples)
{
    setCurrentPlaybackSampleRate (rate);

    if (rate > 0.0)
        trackSampleRate.store (rate);

    const auto clipSamples = juce::jmax (clipBufferSamples, maxBlockSamples, clipBuffer.getNumSamples());

    if (clipBuffer.getNumChannels() != 2 || clipBuffer.getNumSamples() != clipSamples)
        clipBuffer.setSize (2, clipSamples);

    // The transposition step rewrites a block's events into this buffer on the audio thread.
    transpositionBuffer.ensureSize (midiBufferBytes);
}

void DawTrack::prepareEffects (const juce::dsp::ProcessSpec& spec)
{
    const auto scratchSamples = juce::jmax (clipBufferSamples, (int) spec.maximumBlockSize);
    const std::lock_guard<std::mutex> hold (fxMutex);
    clipFxScratchSamples = scratchSamples;

    for (auto& effect : trackEffects.effects)
        effect->prepare (spec);

    // Every chain's scratch holds the device's largest block, so the audio thread never sizes
    // one (this allocation runs here, on the thread that starts the device).
    for (auto& entry : clipEffects)
    {
        auto& chain = entry.second;

        if (chain.scratch.getNumSamples() < scratchSamples)
            chain.scratch.setSize (2, scratchSamples);

        for (auto& effect : chain.effects)
            effect->prepare (spec);
    }
}

void DawTrack::processTrackEffects (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const std::unique_lock<std::mutex> hold = lockForBlock (fxMutex);

    // Busy (a command changing the pedals): the block plays dry rather than falling silent.
    if (! hold.owns_lock() || trackEffects.empty() || numSamples <= 0)
        return;

    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) buffer.getNumChannels(),
                                        (size_t) numSamples);
    trackEffects.process (block);
}

void DawTrack::updateClipCountLocked()
{
    clipCount.store ((int) (midiClips.size() + audioClips.size()));
}

void DawTrack::reset()
{
    // A take still running ends with its track: a new track in this slot must never append
    // its input to the old file.
    finishRecording();

    // What goes is destroyed after the locks are released, so no lock is held across a free
    // of a reader (which waits for the disk thread) or an effect.
    std::vector<DawMidiClip> oldMidi;
    std::vector<std::unique_ptr<DawAudioClip>> oldAudio;
    EffectChain::Effects oldEffects;
    std::map<int, DawClipFxChain> oldClipEffects;
    std::vector<DawCapturedEvent> oldCaptured;

    {
        const std::lock_guard<std::mutex> hold (clipsMutex);
        std::swap (oldMidi, midiClips);
        std::swap (oldAudio, audioClips);
        nextClipId = 1; // ids start again at 1 (under the lock that hands them out)
        version.fetch_add (1);

        // The audio thread writes these under the same lock.
        currentClipId = -1;
        currentClipEnd = 0.0;
        currentClipPan = 0.0f;
        forgetClipNotes();
    }

    {
        const std::lock_guard<std::mutex> hold (fxMutex);
        std::swap (oldEffects, trackEffects.effects);
        std::swap (oldClipEffects, clipEffects);
    }

    if (midiPreviewActive.exchange (false))
        allNotesOffEveryChannel (true);

    midiPreview.clear();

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
    clip.prepareNotes();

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

    // The clip's chain goes with it (no tail rings for a clip that is gone); destroyed here,
    // after the FX mutex is released.
    if (removed)
        removeClipFxChain (id);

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
    finishRecording();
}

void DawTrack::allNotesOffEveryChannel (bool allowTailOff)
{
    for (int channel = 1; channel <= 16; ++channel)
        allNotesOff (channel, allowTailOff);
}

std::optional<DawMidiClip> DawTrack::copyMidiClip (int id) const
{
    const std::lock_guard<std::mutex> hold (clipsMutex);

    for (const auto& clip : midiClips)
        if (clip.id == id)
            return clip;

    return std::nullopt;
}

void DawTrack::renderMidiClips (juce::MidiBuffer& buffer, double b0, double b1, double s, int n)
{
    std::unique_lock<std::mutex> hold = lockForBlock (clipsMutex);

    if (! hold.owns_lock())
        return;

    // A block that starts before the last one follows a seek or a loop wrap, whose block sent
    // every note off: nothing the clips started still sounds.
    if (b0 < lastClipBlockStart)
        forgetClipNotes();

    lastClipBlockStart = b0;

    if (clipNotesSounding && n > 0)
    {
        clipNotesSounding = false;

        for (int number = 0; number < 128; ++number)
        {
            auto& end = clipNoteEnds[(size_t) number];

            if (end < b0)
            {
                buffer.addEvent (juce::MidiMessage::noteOff (1, number, (juce::uint8) 0), 0);
                end = DawMidiClip::noNoteEnd;
            }
        }
    }

    const DawMidiClip* current = nullptr;

    for (const auto& clip : midiClips)
    {
        if (clip.mute)
            continue;

        clip.render (buffer, b0, b1, s, n, clipNoteEnds.data());

        if (clip.start <= b0 && b0 < clip.start + clip.length && (current == nullptr || clip.start >= current->start))
            current = &clip;
    }

    for (const auto end : clipNoteEnds)
        clipNotesSounding = clipNotesSounding || end != DawMidiClip::noNoteEnd;

    if (current != nullptr)
    {
        currentClipId = current->id;
        currentClipEnd = current->start + current->length;
        currentClipPan = current->pan;
    }
    else if (currentClipId != -1 && b0 >= currentClipEnd + 2.0)
    {
        currentClipId = -1;
        currentClipPan = 0.0f;
    }
}

void DawTrack::stopMidiClips()
{
    const std::unique_lock<std::mutex> hold = lockForBlock (clipsMutex);

    if (! hold.owns_lock())
        return;

    currentClipId = -1;
    currentClipPan = 0.0f;

    if (clipNotesSounding)
        forgetClipNotes();
}

void DawTrack::forgetClipNotes() noexcept
{
    clipNoteEnds.fill (DawMidiClip::noNoteEnd);
    clipNotesSounding = false;
    lastClipBlockStart = 0.0;
}

void DawTrack::transposeMidi (juce::MidiBuffer& buffer)
{
    const auto shift = octave.load (std::memory_order_relaxed) * 12 + semitone.load (std::memory_order_relaxed);

    if (shift == 0 || buffer.isEmpty())
        return;

    transpositionBuffer.clear();

    for (const auto metadata : buffer)
    {
        auto message = metadata.getMessage();

        if (message.isNoteOnOrOff())
            message.setNoteNumber (juce::jlimit (0, 127, message.getNoteNumber() + shift));

        transpositionBuffer.addEvent (message, metadata.samplePosition);
    }

    buffer.swapWith (transpositionBuffer);
}

void DawTrack::renderAudioClips (juce::AudioBuffer<float>& buffer, int n, double b0, double s, double sp, double bpm,
                                 bool rolling, const DawAudioClip::Loop& loop)
{
    const std::unique_lock<std::mutex> hold = lockForBlock (clipsMutex);

    if (! hold.owns_lock() || n <= 0)
        return;

    // Clips mutex, then FX mutex: the engine's lock order. Busy (a command changing pedals):
    // every clip plays dry this block, and the tails wait.
    const std::unique_lock<std::mutex> fx = lockForBlock (fxMutex);
    const bool chainsUsable = fx.owns_lock() && ! clipEffects.empty();
    const auto tail = DawClipFx::tailLength (trackSampleRate.load (std::memory_order_relaxed));
    const auto blockEndBeat = s > 0.0 ? b0 + n / s : b0;

    for (auto& clip : audioClips)
    {
        clip->readTimeoutMs = offline.readTimeoutMs;
        DawClipFxChain* chain = nullptr;

        if (chainsUsable)
            if (const auto found = clipEffects.find (clip->id); found != clipEffects.end() && ! found->second.effects.empty())
                chain = &found->second;

        if (! rolling || clip->mute)
        {
            clip->continuous = false;
            clip->updateHint (b0, sp, loop, false);

            // No new sound goes in: the chain rings out what it holds.
            if (chain != nullptr)
                DawClipFx::processTail (*chain, buffer, n, clip->pan);

            continue;
        }

        if (chain != nullptr)
        {
            DawClipFx::prepareScratch (*chain, n);
            clip->render (chain->scratch, n, b0, s, sp, bpm, loop);

            if (blockEndBeat > clip->start && b0 < clip->endBeat (bpm))
            {
                chain->active = true;
                chain->tailRemaining = tail;
            }
            else if (chain->tailRemaining < 1)
            {
                DawClipFx::resetOnce (*chain); // a later pass starts dry of this one's echoes
                continue;
            }
            else
            {
                chain->tailRemaining -= n;
            }

            DawClipFx::process (*chain, chain->scratch, n);
            DawClipFx::applyClipPan (chain->scratch, n, clip->pan);
            DawClipFx::addIntoTrackBuffer (buffer, chain->scratch, n);
            continue;
        }

        if (clip->pan == 0.0f)
        {
            clip->render (buffer, n, b0, s, sp, bpm, loop);
            continue;
        }

        // Keeps its allocation whenever it is large enough (prepared for 8192 samples).
        clipBuffer.setSize (2, n, false, false, true);
        clipBuffer.clear();
        clip->render (clipBuffer, n, b0, s, sp, bpm, loop);
        DawClipFx::applyClipPan (clipBuffer, n, clip->pan);
        DawClipFx::addIntoTrackBuffer (buffer, clipBuffer, n);
    }

    if (offline.on)
        for (const auto& clip : audioClips)
            offline.framesMissed = offline.framesMissed || clip->framesMissed;
}

bool DawTrack::replaceAudioClip (int id, std::unique_ptr<DawAudioClip> clip, int expectedVersion)
{
    std::unique_ptr<DawAudioClip> old;

    {
        const std::lock_guard<std::mutex> hold (clipsMutex);

        if (clip == nullptr || version.load() != expectedVersion)
            return false;

        const auto it = std::find_if (audioClips.begin(), audioClips.end(), [id] (const auto& c) { return c->id == id; });

        if (it == audioClips.end())
            return false;

        const auto& placeholder = **it;
        clip->id = placeholder.id;
        clip->start = placeholder.start;
        clip->gain = placeholder.gain;
        clip->stretch = juce::jlimit (0.25, 4.0, placeholder.stretch);
        clip->fadeIn = juce::jlimit (0.0f, 30.0f, placeholder.fadeIn);
        clip->fadeOut = juce::jlimit (0.0f, 30.0f, placeholder.fadeOut);
        clip->reversed = placeholder.reversed;
        clip->pan = placeholder.pan;
        clip->mute = placeholder.mute;

        if (placeholder.regionPending)
            clip->setRegion (placeholder.pendingOffset, placeholder.pendingDuration);

        old = std::move (*it);
        *it = std::move (clip);
    }

    return true; // the placeholder goes here, with no lock held
}

bool DawTrack::removeAudioClipIfVersion (int id, int expectedVersion)
{
    std::unique_ptr<DawAudioClip> removed;
    std::map<int, DawClipFxChain> removedChain;

    {
        const std::lock_guard<std::mutex> hold (clipsMutex);

        if (version.load() != expectedVersion)
            return false;

        const auto it = std::find_if (audioClips.begin(), audioClips.end(), [id] (const auto& c) { return c->id == id; });

        if (it == audioClips.end())
            return false;

        removed = std::move (*it);
        audioClips.erase (it);
        updateClipCountLocked();

        // Clips mutex, then FX mutex: the engine's lock order.
        const std::lock_guard<std::mutex> fx (fxMutex);
        if (const auto chain = clipEffects.find (id); chain != clipEffects.end())
            removedChain.insert (clipEffects.extract (chain));
    }

    return true;
}

int DawTrack::commitAudioSplit (int id, std::unique_ptr<DawAudioClip> clip, double leftSeconds, double offset)
{
    if (clip == nullptr || clip->reader == nullptr)
        return -1;

    const std::lock_guard<std::mutex> hold (clipsMutex);
    const auto it = std::find_if (audioClips.begin(), audioClips.end(), [id] (const auto& c) { return c->id == id; });

    if (it == audioClips.end())
        return -1; // the clone goes when this returns, after the mutex

    auto& split = **it;
    split.setRegion (offset < 0.0 ? split.offset : offset, leftSeconds);
    clip->pan = split.pan;
    clip->mute = split.mute;
    clip->id = nextClipId++;
    const auto newId = clip->id;
    audioClips.push_back (std::move (clip));
    updateClipCountLocked();
    return newId;
}

void DawTrack::clearReversePending (int id)
{
    editAudioClip (id, [] (DawAudioClip& clip) { clip.reversePending = false; });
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
