/*
 * Edits the effects of a track and of its single clips, and runs the clip chains on the audio
 * path. Chains sit in a map keyed by clip id: the first effect added creates one, and taking the
 * last one out removes it. Removed effects go back to the caller, so their destructors need not
 * run under the mutex. For each block, processClipFx() moves the playing clip's sound out of the
 * track buffer, through its chain and back in, while the other chains play out their tails.
 */
#include "daw/DawTrack.h"

#include "daw/DawClipFx.h"

// The track's effect list and clip-effect map as the commands change them (message thread,
// under the FX mutex; the audio thread only tries that mutex).

namespace ktr
{
namespace
{
// Callers hold the FX mutex, so the reset cannot overlap a block running through the clip chains.
void applyBypass (AudioEffect& effect, bool bypass)
{
    effect.enabled.exchange (! bypass);

    // A bypassed pedal forgets its state, so turning it back on starts clean.
    if (bypass)
        effect.reset();
}
} // namespace

// Takes ownership. A null effect is dropped here because the loops over this list call through its
// entries unchecked.
void DawTrack::appendTrackEffect (std::unique_ptr<AudioEffect> effect)
{
    if (effect == nullptr)
        return;

    const std::lock_guard<std::mutex> hold (fxMutex);
    trackEffects.effects.push_back (std::move (effect));
}

// Hands the effect to the caller, or null for an index outside the list. Later effects move down
// one place: after taking index 1 of three, the former index 2 answers to 1.
std::unique_ptr<AudioEffect> DawTrack::takeTrackEffect (int index)
{
    const std::lock_guard<std::mutex> hold (fxMutex);

    if (index < 0 || index >= trackEffects.size())
        return nullptr;

    auto effect = std::move (trackEffects.effects[(size_t) index]);
    trackEffects.effects.erase (trackEffects.effects.begin() + index);
    return effect;
}

// Swapping with an empty list keeps the lock short however many effects there are; the caller then
// frees them without the mutex.
EffectChain::Effects DawTrack::takeAllTrackEffects()
{
    EffectChain::Effects taken;
    const std::lock_guard<std::mutex> hold (fxMutex);
    std::swap (taken, trackEffects.effects);
    return taken;
}

int DawTrack::getNumTrackEffects() const
{
    const std::lock_guard<std::mutex> hold (fxMutex);
    return trackEffects.size();
}

void DawTrack::setTrackEffectParameter (int index, const juce::String& parameter, float value)
{
    const std::lock_guard<std::mutex> hold (fxMutex);

    if (auto* effect = trackEffects.at (index))
        effect->setParameter (parameter, value);
}

void DawTrack::setTrackEffectBypass (int index, bool bypass)
{
    const std::lock_guard<std::mutex> hold (fxMutex);

    if (auto* effect = trackEffects.at (index))
        applyBypass (*effect, bypass);
}

void DawTrack::addClipFx (int clipId, std::unique_ptr<AudioEffect> effect)
{
    if (effect == nullptr)
        return;

    // A new chain's scratch is allocated before the lock (for the largest block of the device
    // last started), and the lock only moves it into the map.
    DawClipFxChain fresh;
    auto scratchSamples = clipBufferSamples;

    {
        // The size is read under a short lock of its own, so that the allocation below does not
        // make the audio thread miss the mutex.
        const std::lock_guard<std::mutex> hold (fxMutex);
        scratchSamples = clipFxScratchSamples;
    }

    if (fresh.scratch.getNumSamples() < scratchSamples)
        fresh.scratch.setSize (2, scratchSamples);

    // The mutex was free during the allocation, so the lookup has to happen under this second
    // lock. If the clip already has a chain, the fresh one stays out of the map and is freed after
    // the unlock, being declared before the guard.
    const std::lock_guard<std::mutex> hold (fxMutex);
    auto found = clipEffects.find (clipId);

    if (found == clipEffects.end())
        found = clipEffects.emplace (clipId, std::move (fresh)).first;

    found->second.effects.push_back (std::move (effect));
}

// Extracting the node unlinks the chain without freeing anything under the mutex; the heap
// allocation for the result also waits until the lock is gone. Null when the clip has no chain.
std::unique_ptr<DawClipFxChain> DawTrack::removeClipFxChain (int clipId)
{
    decltype (clipEffects)::node_type taken;

    {
        const std::lock_guard<std::mutex> hold (fxMutex);
        const auto found = clipEffects.find (clipId);

        if (found == clipEffects.end())
            return nullptr;

        taken = clipEffects.extract (found);
    }

    return std::make_unique<DawClipFxChain> (std::move (taken.mapped()));
}

std::unique_ptr<AudioEffect> DawTrack::removeClipFx (int clipId, int index)
{
    std::unique_ptr<AudioEffect> taken;
    decltype (clipEffects)::node_type emptied; // freed after the FX mutex, with its scratch

    const std::lock_guard<std::mutex> hold (fxMutex);
    const auto found = clipEffects.find (clipId);

    if (found == clipEffects.end())
        return nullptr;

    auto& effects = found->second.effects;

    if (index >= 0 && index < (int) effects.size())
    {
        taken = std::move (effects[(size_t) index]);
        effects.erase (effects.begin() + index);
    }

    // An empty chain leaves the map, so a clip whose single effect is removed at index 0 then
    // counts as having no chain. An index out of range removes nothing and returns null.
    if (effects.empty())
        emptied = clipEffects.extract (found);

    return taken;
}

// Locks the FX mutex itself, and std::mutex is not recursive, so callers must have released it, as
// resetPlaybackState() does.
void DawTrack::resetAllClipFx()
{
    const std::lock_guard<std::mutex> hold (fxMutex);

    for (auto& entry : clipEffects)
    {
        auto& chain = entry.second;

        for (auto& effect : chain.effects)
            effect->reset();

        chain.active = false;
        chain.tailRemaining = 0;
    }
}

void DawTrack::setClipFxParameter (int clipId, int index, const juce::String& parameter, float value)
{
    const std::lock_guard<std::mutex> hold (fxMutex);
    const auto found = clipEffects.find (clipId);

    if (found != clipEffects.end() && index >= 0 && index < (int) found->second.effects.size())
        found->second.effects[(size_t) index]->setParameter (parameter, value);
}

void DawTrack::setClipFxBypass (int clipId, int index, bool bypass)
{
    const std::lock_guard<std::mutex> hold (fxMutex);
    const auto found = clipEffects.find (clipId);

    if (found != clipEffects.end() && index >= 0 && index < (int) found->second.effects.size())
        applyBypass (*found->second.effects[(size_t) index], bypass);
}

void DawTrack::processClipFx (juce::AudioBuffer<float>& trackBuffer, int numSamples, bool rolling)
{
    // A stopped transport routes nothing into any chain. The current clip itself is cleared by
    // stopMidiClips(), under the clips mutex that reset() writes it under too.
    const auto clipId = rolling ? currentClipId : -1;
    const auto clipPan = rolling ? currentClipPan : 0.0f;

    // When the mutex is busy the block goes on unchanged, with neither clip effects nor clip pan,
    // rather than making the audio thread wait.
    const std::unique_lock<std::mutex> hold = lockForBlock (fxMutex);

    if (! hold.owns_lock() || numSamples <= 0)
        return;

    if (clipEffects.empty())
    {
        if (clipId >= 0 && clipPan != 0.0f)
            DawClipFx::applyClipPan (trackBuffer, numSamples, clipPan);
        return;
    }

    // Points into the map, which stays valid because the mutex is held until the end of the block.
    DawClipFxChain* routed = nullptr;

    if (clipId >= 0)
        if (const auto found = clipEffects.find (clipId); found != clipEffects.end() && ! found->second.effects.empty())
            routed = &found->second;

    if (routed != nullptr)
    {
        DawClipFx::prepareScratch (*routed, numSamples);

        // The scratch is stereo: for a mono track jmin (1, 0) picks channel 0 again, so both sides
        // get the same signal.
        if (! trackBuffer.hasBeenCleared())
            for (int c = 0; c < 2; ++c)
                routed->scratch.copyFrom (c, 0, trackBuffer, juce::jmin (c, trackBuffer.getNumChannels() - 1), 0, numSamples);

        // Renewed on every block routed here, so the tail is measured from the last block in which
        // the clip played.
        routed->tailRemaining = DawClipFx::tailLength (trackSampleRate.load (std::memory_order_relaxed));
        routed->active = true;
        // Must follow the copy. The chain's output is added to this buffer below, and without the
        // clear the dry sound would be heard along with it.
        trackBuffer.clear (0, numSamples);
    }
    else if (clipId >= 0 && clipPan != 0.0f)
    {
        DawClipFx::applyClipPan (trackBuffer, numSamples, clipPan);
    }

    for (auto& [id, chain] : clipEffects)
    {
        if (chain.effects.empty())
            continue;

        // Clip pan comes after the effects here, so they receive the unpanned signal.
        if (&chain == routed)
        {
            DawClipFx::process (chain, chain.scratch, numSamples);
            DawClipFx::applyClipPan (chain.scratch, numSamples, clipPan);
            DawClipFx::addIntoTrackBuffer (trackBuffer, chain.scratch, numSamples);
        }
        else
        {
            DawClipFx::processTail (chain, trackBuffer, numSamples, 0.0f);
        }
    }
}

// Returns -1 for a clip without a chain, which callers can tell apart from a count.
int DawTrack::getNumClipEffects (int clipId) const
{
    const std::lock_guard<std::mutex> hold (fxMutex);
    const auto found = clipEffects.find (clipId);
    return found == clipEffects.end() ? -1 : (int) found->second.effects.size();
}
} // namespace ktr
