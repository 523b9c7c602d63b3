/*
 * Turns effect commands that name a slot into calls on that slot's track. Adding takes the longer
 * path: activeTrack finds the track, makePrepared builds the effect, and ownership then moves to
 * the track. The other commands look the slot up directly, so they also reach an inactive track,
 * and a slot without a track is ignored.
 */
#include "daw/DawEffects.h"

#include "effects/EffectFactory.h"

namespace ktr
{
// Keeps references only, so the track list, both atomics and the log must outlive this object. In
// return, each new effect is prepared with the device settings of that moment.
DawEffects::DawEffects (DawTrackList& t, const std::atomic<double>& rate, const std::atomic<int>& blockSize,
                        SharedText& log)
    : tracks (t), deviceRate (rate), deviceBlockSize (blockSize), lastLoadLog (log)
{
}

std::unique_ptr<AudioEffect> DawEffects::createFx (const juce::String& type)
{
    return createSynthEffect (type);
}

DawTrack* DawEffects::activeTrack (int slot)
{
    auto* track = tracks.get (slot);
    return track != nullptr && track->active.load() ? track : nullptr;
}

std::unique_ptr<AudioEffect> DawEffects::makePrepared (const juce::String& type)
{
    auto effect = createFx (type);

    // The adding commands log success only for a non-null effect, so this message is not
    // overwritten by theirs.
    if (effect == nullptr)
    {
        lastLoadLog.set (juce::String::fromUTF8 ("❌ FX desconhecido: ") + type);
        return nullptr;
    }

    // The rate is loaded once, so the value tested is the value prepared with, even if the device
    // changes in between.
    if (const auto rate = deviceRate.load(); rate > 0.0)
    {
        // A device block of 256 is prepared as 1024, one of 2048 as 2048. DawEngine::prepare
        // builds the same spec; keep the two in step, or an effect's limits would depend on
        // whether it was added before or after the device start.
        effect->prepare ({ rate, (juce::uint32) juce::jmax (1024, deviceBlockSize.load()), 2 });
        effect->reset();
    }

    return effect;
}

void DawEffects::addTrackFx (int slot, const juce::String& type)
{
    auto* track = activeTrack (slot);

    if (track == nullptr)
        return;

    if (auto effect = makePrepared (type))
    {
        track->appendTrackEffect (std::move (effect));
        lastLoadLog.set (juce::String::fromUTF8 ("🎛️ FX '") + type + "' inserido no slot " + juce::String (slot) + ".");
    }
}

void DawEffects::removeTrackFx (int slot, int index)
{
    if (auto* track = tracks.get (slot))
        track->takeTrackEffect (index); // destroyed here, after the FX mutex
}

void DawEffects::clearTrackFx (int slot)
{
    if (auto* track = tracks.get (slot))
        track->takeAllTrackEffects();
}

// Only the slot is checked here; index, name and value reach the track as given.
void DawEffects::setTrackFxParam (int slot, int index, const juce::String& name, float value)
{
    if (auto* track = tracks.get (slot))
        track->setTrackEffectParameter (index, name, value);
}

void DawEffects::setTrackFxBypass (int slot, int index, bool bypass)
{
    if (auto* track = tracks.get (slot))
        track->setTrackEffectBypass (index, bypass);
}

void DawEffects::addClipFx (int slot, int clipId, const juce::String& type)
{
    auto* track = activeTrack (slot);

    // A negative id is refused because -1 marks a clip not yet added to a track, which can own no
    // effects.
    if (track == nullptr || clipId < 0)
        return;

    if (auto effect = makePrepared (type))
    {
        track->addClipFx (clipId, std::move (effect));
        lastLoadLog.set (juce::String::fromUTF8 ("🎛️ FX '") + type + "' no clipe " + juce::String (clipId) + " (slot "
                         + juce::String (slot) + ").");
    }
}

void DawEffects::removeClipFx (int slot, int clipId, int index)
{
    if (auto* track = tracks.get (slot))
        track->removeClipFx (clipId, index);
}

void DawEffects::clearClipFx (int slot, int clipId)
{
    if (auto* track = tracks.get (slot))
        track->removeClipFxChain (clipId);
}

void DawEffects::setClipFxParam (int slot, int clipId, int index, const juce::String& name, float value)
{
    if (auto* track = tracks.get (slot))
        track->setClipFxParameter (clipId, index, name, value);
}

void DawEffects::setClipFxBypass (int slot, int clipId, int index, bool bypass)
{
    if (auto* track = tracks.get (slot))
        track->setClipFxBypass (clipId, index, bypass);
}
} // namespace ktr
