/*
 * Holds the effect chains of inputs, channels and pads, changes them on request and runs the input
 * and channel chains over audio. Changing a chain's list takes the edit mutex and then the FX
 * mutex, so holding either one is enough to read the list. New effects are built and prepared
 * before those locks are taken, and replaced ones are destroyed after release. Parameter changes
 * and bypass resets go through a FIFO instead, which the next holder of the FX mutex to call
 * applyPendingEditsLocked() drains. Queued edits carry raw effect pointers, so the queue must be
 * drained before an effect leaves its chain.
 */
#include "studio/chains/StudioChains.h"

#include "effects/EffectFactory.h"

namespace ktr
{
namespace
{
bool isPad (int channel, int pad)
{
    return channel >= 0 && channel < StudioChains::numChannels && pad >= 0 && pad < StudioChains::padsPerChannel;
}

// Pads lie channel after channel: channel 1, pad 3 gives padsPerChannel + 3. Check isPad() first,
// because a negative result would wrap to a huge size_t.
size_t padIndex (int channel, int pad) { return (size_t) (channel * StudioChains::padsPerChannel + pad); }
} // namespace

StudioChains::StudioChains (std::mutex& fxMutexToUse, const juce::dsp::ProcessSpec& prepareSpec)
    : fxMutex (fxMutexToUse), spec (prepareSpec), padRecords ((size_t) (numChannels * padsPerChannel))
{
    // Reserved up front so that addEffect() does not reallocate the list while it holds the FX
    // mutex, as long as the chain stays within this capacity.
    for (auto& chain : inputChains)
        chain.effects.reserve (reservedInputEffects);

    for (auto& count : padFxCounts)
        count.store (0);
}

StudioChains::~StudioChains() = default;

EffectChain* StudioChains::chainFor (Kind kind, int index) noexcept
{
    if (kind == Kind::input)
        return index >= 0 && index < numInputs ? &inputChains[(size_t) index] : nullptr;

    // Every kind other than input is looked up among the channel chains.
    return index >= 0 && index < numChannels ? &channelChains[(size_t) index] : nullptr;
}

const EffectChain* StudioChains::chainFor (Kind kind, int index) const noexcept
{
    return const_cast<StudioChains*> (this)->chainFor (kind, index);
}

// Returns null for a type the factory does not make. Takes the FX mutex briefly to copy the spec,
// so the caller must not hold it already. The copy goes back through preparedWith for
// catchUpWithSpecLocked() to compare once the effect is about to join a chain.
std::unique_ptr<AudioEffect> StudioChains::makePrepared (Kind kind, const juce::String& type,
                                                       juce::dsp::ProcessSpec& preparedWith) const
{
    auto effect = kind == Kind::input ? createEffect (type) : createSynthEffect (type);

    if (effect == nullptr)
        return nullptr;

    {
        const std::lock_guard<std::mutex> hold (fxMutex);
        preparedWith = spec;
    }

    // A pedal made before any device started stays unprepared until the next device start.
    if (preparedWith.sampleRate > 0.0)
        effect->prepare ({ preparedWith.sampleRate, preparedWith.maximumBlockSize, 2 });

    return effect;
}

// Closes the gap between makePrepared() and the insertion. If the effect was prepared at 44100 Hz
// and the spec now says 48000, it is prepared again; with the same rate and block size nothing
// happens. The caller holds the FX mutex.
void StudioChains::catchUpWithSpecLocked (AudioEffect& effect, const juce::dsp::ProcessSpec& preparedWith)
{
    // The device start prepared every pedal already in a chain; this one was not in one yet.
    if (spec.sampleRate > 0.0
        && (spec.sampleRate != preparedWith.sampleRate || spec.maximumBlockSize != preparedWith.maximumBlockSize))
        effect.prepare ({ spec.sampleRate, spec.maximumBlockSize, 2 });
}

// The caller holds the edit mutex, which makes it the FIFO's single writer and keeps the effect in
// its chain until the edit is queued. The FX mutex is needed only when the queue is full, so an
// ordinary edit does not hold up audio processing.
void StudioChains::queueEdit (AudioEffect& effect, const juce::String& name, float value, bool reset)
{
    if (pendingEditFifo.getFreeSpace() == 0)
    {
        // No chain stage ran for a long while (no device, or nothing sounding): apply here.
        const std::lock_guard<std::mutex> hold (fxMutex);
        applyPendingEditsLocked();
    }

    // The free space checked above can only grow meanwhile, since readers just remove entries. The
    // scope publishes the slot when it ends, after the fields below are filled in, so a reader
    // cannot see a half-written edit.
    const auto scope = pendingEditFifo.write (1);
    auto& slot = pendingEdits[(size_t) scope.startIndex1];
    slot.effect = &effect;
    slot.name = name;
    slot.value = value;
    slot.reset = reset;
}

void StudioChains::setBypassQueued (AudioEffect& effect, bool bypass)
{
    // The flag changes at once, without the FX mutex, while the reset waits in the queue because
    // it touches state that process() may be using. Switching the effect back on queues nothing.
    effect.enabled.exchange (! bypass);

    // A bypassed pedal leaves the block untouched, so its state waits unchanged for the reset.
    if (bypass)
        queueEdit (effect, {}, 0.0f, true);
}

// The caller holds the FX mutex, which allows one FIFO reader at a time and keeps edits from
// overlapping process(). Edits run in the order they were queued, whichever chain they belong to.
void StudioChains::applyPendingEditsLocked() noexcept
{
    const auto scope = pendingEditFifo.read (pendingEditFifo.getNumReady());

    scope.forEach ([this] (int index)
    {
        // Taken by reference, so the name stays in its slot until queueEdit() overwrites it there.
        const auto& edit = pendingEdits[(size_t) index];

        if (edit.reset)
            edit.effect->reset();
        else
            edit.effect->setParameter (edit.name, edit.value);
    });
}

//==============================================================================
bool StudioChains::addEffect (Kind kind, int index, const juce::String& type)
{
    auto* chain = chainFor (kind, index);

    if (chain == nullptr)
        return false;

    juce::dsp::ProcessSpec preparedWith;
    auto effect = makePrepared (kind, type, preparedWith);

    if (effect == nullptr)
        return false;

    const std::lock_guard<std::mutex> edit (editMutex);
    const std::lock_guard<std::mutex> hold (fxMutex);
    applyPendingEditsLocked();
    catchUpWithSpecLocked (*effect, preparedWith);
    chain->effects.push_back (std::move (effect));
    return true;
}

void StudioChains::clearEffects (Kind kind, int index)
{
    auto* chain = chainFor (kind, index);

    if (chain == nullptr)
        return;

    // Declared outside the locked scope so the old effects are destroyed after both mutexes are
    // released.
    EffectChain::Effects old;
    {
        const std::lock_guard<std::mutex> edit (editMutex);
        const std::lock_guard<std::mutex> hold (fxMutex);
        // Queued edits may point at the effects about to leave. With both mutexes held, none can
        // be added between this call and the swap.
        applyPendingEditsLocked();
        old.swap (chain->effects);

        // The swap handed the reserved storage to `old`, so an input chain needs its capacity
        // again.
        if (kind == Kind::input)
            chain->effects.reserve (reservedInputEffects);
    }
}

void StudioChains::setEffectParameter (Kind kind, int index, int slot, const juce::String& name, float value)
{
    if (auto* chain = chainFor (kind, index))
    {
        // Keeps the effect found by at() from being removed before its edit is queued.
        const std::lock_guard<std::mutex> edit (editMutex);

        if (auto* effect = chain->at (slot))
            queueEdit (*effect, name, value, false);
    }
}

void StudioChains::setEffectBypass (Kind kind, int index, int slot, bool bypass)
{
    if (auto* chain = chainFor (kind, index))
    {
        const std::lock_guard<std::mutex> edit (editMutex);

        if (auto* effect = chain->at (slot))
            setBypassQueued (*effect, bypass);
    }
}

void StudioChains::toggleEffectBypass (Kind kind, int index, int slot)
{
    if (auto* chain = chainFor (kind, index))
    {
        // Read and flipped under the edit mutex: two toggles in a row always end where they began.
        const std::lock_guard<std::mutex> edit (editMutex);

        // The current enabled state is the new bypass state: an enabled effect passes true and
        // gets switched off.
        if (auto* effect = chain->at (slot))
            setBypassQueued (*effect, effect->enabled.load());
    }
}

// Replaces the whole chain from a JSON array and returns the number of effects built, or -1, with
// the chain untouched, for an unknown chain or JSON that is not an array. Elements of unknown type
// are skipped: three elements with one unknown give 2. An empty array clears the chain and returns
// 0.
int StudioChains::applyChain (Kind kind, int index, const juce::String& json)
{
    auto* chain = chainFor (kind, index);

    if (chain == nullptr)
        return -1;

    const auto parsed = juce::JSON::parse (json);

    if (! parsed.isArray())
        return -1;

    EffectChain::Effects built;
    built.reserve (juce::jmax ((size_t) parsed.size(), kind == Kind::input ? (size_t) reservedInputEffects : (size_t) 0));

    // Runs parallel to `built`: both grow together, after the skip, so index i means the same
    // effect in each.
    std::vector<juce::dsp::ProcessSpec> preparedWith;
    preparedWith.reserve (built.capacity());

    for (const auto& element : *parsed.getArray())
    {
        juce::dsp::ProcessSpec used;
        auto effect = makePrepared (kind, element.getProperty ("type", juce::var()).toString(), used);

        if (effect == nullptr)
            continue;

        effect->enabled.store (static_cast<bool> (element.getProperty ("enabled", true)));

        // Set directly rather than queued, since no other thread can reach the effect before the
        // swap.
        if (auto* params = element.getProperty ("params", juce::var()).getDynamicObject())
            for (const auto& property : params->getProperties())
                effect->setParameter (property.name.toString(), static_cast<float> (static_cast<double> (property.value)));

        built.push_back (std::move (effect));
        preparedWith.push_back (used);
    }

    // Counted before the swap, after which `built` holds the old chain.
    const auto count = static_cast<int> (built.size());
    {
        const std::lock_guard<std::mutex> edit (editMutex);
        const std::lock_guard<std::mutex> hold (fxMutex);
        applyPendingEditsLocked();

        for (size_t i = 0; i < built.size(); ++i)
            catchUpWithSpecLocked (*built[i], preparedWith[i]);

        chain->effects.swap (built);
    }
    // `built` now holds the old effects, destroyed here outside the mutex.
    return count;
}

std::vector<StudioChains::EffectInfo> StudioChains::describe (Kind kind, int index) const
{
    std::vector<EffectInfo> infos;

    if (auto* chain = chainFor (kind, index))
    {
        const std::lock_guard<std::mutex> edit (editMutex);

        for (auto& effect : chain->effects)
            infos.push_back ({ effect->getName(), effect->enabled.load() });
    }

    return infos;
}

//==============================================================================
void StudioChains::addPadEffect (int channel, int pad, const juce::String& type)
{
    if (! isPad (channel, pad))
        return;

    juce::dsp::ProcessSpec preparedWith;
    auto effect = makePrepared (Kind::synth, type, preparedWith);

    if (effect == nullptr)
        return;

    // Clears the effect's state before it joins the pad's chain.
    effect->reset();

    // The record (with its 8192-sample buffer) is built outside the mutex too.
    auto fresh = std::make_unique<PadEffectRecord>();

    const std::lock_guard<std::mutex> edit (editMutex);
    const std::lock_guard<std::mutex> hold (fxMutex);
    applyPendingEditsLocked();
    catchUpWithSpecLocked (*effect, preparedWith);
    auto& record = padRecords[padIndex (channel, pad)];

    // A pad that already has a record keeps it with its buffer and countdown. The spare one is
    // freed after the locks, having been declared before them.
    if (record == nullptr)
        record = std::move (fresh);

    record->chain.effects.push_back (std::move (effect));
    updatePadFxCountsLocked (channel);
}

void StudioChains::removePadEffect (int channel, int pad, int slot)
{
    if (! isPad (channel, pad))
        return;

    std::unique_ptr<AudioEffect> removed;
    std::unique_ptr<PadEffectRecord> removedRecord;

    const std::lock_guard<std::mutex> edit (editMutex);
    const std::lock_guard<std::mutex> hold (fxMutex);
    applyPendingEditsLocked();
    auto& record = padRecords[padIndex (channel, pad)];

    if (record == nullptr || record->chain.at (slot) == nullptr)
        return;

    auto& effects = record->chain.effects;
    removed = std::move (effects[(size_t) slot]);
    // Later effects move down one slot: removing slot 1 makes the former slot 2 the new slot 1.
    effects.erase (effects.begin() + slot);

    // A pad's record goes with its last effect, so getPadRecordLocked() then returns null for it.
    if (effects.empty())
        removedRecord = std::move (record);

    updatePadFxCountsLocked (channel);
    // The lock guard goes first (declared last), then the removed effect and record.
}

void StudioChains::clearPadEffects (int channel, int pad)
{
    if (! isPad (channel, pad))
        return;

    std::unique_ptr<PadEffectRecord> removedRecord;

    const std::lock_guard<std::mutex> edit (editMutex);
    const std::lock_guard<std::mutex> hold (fxMutex);
    applyPendingEditsLocked();
    // Moving the record out leaves a null entry, which the recount below treats as a pad without
    // effects.
    removedRecord = std::move (padRecords[padIndex (channel, pad)]);
    updatePadFxCountsLocked (channel);
}

void StudioChains::setPadEffectParameter (int channel, int pad, int slot, const juce::String& name, float value)
{
    if (! isPad (channel, pad))
        return;

    const std::lock_guard<std::mutex> edit (editMutex);

    if (auto& record = padRecords[padIndex (channel, pad)])
        if (auto* effect = record->chain.at (slot))
            queueEdit (*effect, name, value, false);
}

void StudioChains::setPadEffectBypass (int channel, int pad, int slot, bool bypass)
{
    if (! isPad (channel, pad))
        return;

    const std::lock_guard<std::mutex> edit (editMutex);

    if (auto& record = padRecords[padIndex (channel, pad)])
        if (auto* effect = record->chain.at (slot))
            setBypassQueued (*effect, bypass);
}

std::vector<StudioChains::EffectInfo> StudioChains::describePad (int channel, int pad) const
{
    std::vector<EffectInfo> infos;

    if (! isPad (channel, pad))
        return infos;

    const std::lock_guard<std::mutex> edit (editMutex);

    if (auto& record = padRecords[padIndex (channel, pad)])
        for (auto& effect : record->chain.effects)
            infos.push_back ({ effect->getName(), effect->enabled.load() });

    return infos;
}

bool StudioChains::hasPadRecord (int channel, int pad) const
{
    if (! isPad (channel, pad))
        return false;

    const std::lock_guard<std::mutex> edit (editMutex);
    return padRecords[padIndex (channel, pad)] != nullptr;
}

// Reads the published count without a lock; a channel out of range gives 0.
int StudioChains::getPadFxCount (int channel) const noexcept
{
    return channel >= 0 && channel < numChannels ? padFxCounts[(size_t) channel].load (std::memory_order_relaxed) : 0;
}

// Counts pads with at least one effect, not effects: a pad with three counts once. It recounts the
// whole channel, so it must run after each change to a pad chain, under the FX mutex.
void StudioChains::updatePadFxCountsLocked (int channel) noexcept
{
    int count = 0;

    for (int pad = 0; pad < padsPerChannel; ++pad)
        if (auto& record = padRecords[padIndex (channel, pad)])
            count += record->chain.empty() ? 0 : 1;

    padFxCounts[(size_t) channel].store (count, std::memory_order_relaxed);
}

//==============================================================================
void StudioChains::prepareAllLocked (const juce::dsp::ProcessSpec& newSpec)
{
    const juce::dsp::ProcessSpec stereo { newSpec.sampleRate, newSpec.maximumBlockSize, 2 };

    // Without a valid sample rate the effects keep their previous preparation.
    if (stereo.sampleRate <= 0.0)
        return;

    for (auto* chains : { inputChains.data(), channelChains.data() })
    {
        // The two arrays are walked through plain pointers, so the length has to be chosen by
        // which one this is.
        const auto count = chains == inputChains.data() ? numInputs : numChannels;

        for (int i = 0; i < count; ++i)
            for (auto& effect : chains[i].effects)
                effect->prepare (stereo);
    }

    for (auto& record : padRecords)
        if (record != nullptr)
            for (auto& effect : record->chain.effects)
                effect->prepare (stereo);
}

//==============================================================================
void StudioChains::processInputChain (int input, float* samples, int numSamples) noexcept
{
    if (input < 0 || input >= numInputs || samples == nullptr || numSamples <= 0)
        return;

    // If the lock is not obtained, this block passes through unprocessed and the miss is counted.
    auto hold = lockForStage();

    if (! hold.owns_lock())
    {
        fxLockMisses.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    // Done before the empty check, because the queue is shared: a stage whose own chain is empty
    // still delivers edits meant for other chains.
    applyPendingEditsLocked();
    auto& chain = inputChains[(size_t) input];

    if (chain.empty())
        return;

    // Wraps the caller's samples as a one-channel block without copying, so the effects write
    // straight into them.
    float* channels[] = { samples };
    juce::dsp::AudioBlock<float> block (channels, 1, (size_t) numSamples);
    chain.process (block);
}

void StudioChains::processChannelChain (int channel, juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (channel < 0 || channel >= numChannels || numSamples <= 0 || buffer.getNumChannels() < 2)
        return;

    auto hold = lockForStage();

    if (! hold.owns_lock())
    {
        fxLockMisses.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    applyPendingEditsLocked();
    auto& chain = channelChains[(size_t) channel];

    if (chain.empty())
        return;

    // Covers the first two channels from sample 0; further channels stay untouched. The caller
    // must keep numSamples within the buffer's length.
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 2, 0, (size_t) numSamples);
    chain.process (block);
}

// The pointer stays valid only while the FX mutex is held, since removing or clearing pad effects
// can destroy the record. Null means a pad out of range or one without a record.
PadEffectRecord* StudioChains::getPadRecordLocked (int channel, int pad) noexcept
{
    return isPad (channel, pad) ? padRecords[padIndex (channel, pad)].get() : nullptr;
}

// Grows the buffer when needed and never shrinks it. With 8192 samples, a request for 512 clears
// just the first 512, while 10000 enlarges it first. Growing drops the old contents, which the
// clear would wipe anyway.
void StudioChains::preparePadFxBuffer (PadEffectRecord& record, int numSamples)
{
    if (record.buffer.getNumSamples() < numSamples)
        record.buffer.setSize (2, numSamples, false, false, true);

    record.buffer.clear (0, juce::jmin (numSamples, record.buffer.getNumSamples()));
}
} // namespace ktr
