#include "instruments/KTRSynthesiser.h"

#include <limits>
#include <type_traits>

#include <cmath>

namespace ktr
{
namespace
{
// Shared by every synthesiser of the process, driven from several threads.
std::array<std::atomic<std::uint32_t>, 128> roundRobinCounters {};
std::atomic<float> lastRandomValue { 0.0f };

/** juce::Random's generator, sequence for sequence, kept in a trivially destructible
    thread-local: a thread_local juce::Random carries a leak detector in debug builds, so the
    thread registers a destructor for it, which allocates on the audio thread's first note. */
struct ThreadRandom
{
    juce::int64 seed = 0;
    bool seeded = false;

    void setSeed (juce::int64 newSeed) noexcept
    {
        seed = newSeed;
        seeded = true;
    }

    int nextInt() noexcept
    {
        if (! seeded)
        {
            static std::atomic<juce::uint64> threadsSeeded { 0 };
            const auto mixed = (juce::uint64) juce::Time::getHighResolutionTicks() ^ (juce::uint64) (juce::pointer_sized_int) this
                               ^ ((threadsSeeded.fetch_add (1) + 1) * 0x9e3779b97f4a7c15ULL);
            setSeed ((juce::int64) (mixed & 0xffffffffffffULL));
        }

        seed = (juce::int64) ((((juce::uint64) seed) * 0x5deece66dULL + 11) & 0xffffffffffffULL);
        return (int) (seed >> 16);
    }

    float nextFloat() noexcept
    {
        const auto result = static_cast<float> (static_cast<juce::uint32> (nextInt()))
                            / (static_cast<float> (std::numeric_limits<juce::uint32>::max()) + 1.0f);
        return result == 1.0f ? 1.0f - std::numeric_limits<float>::epsilon() : result;
    }
};

static_assert (std::is_trivially_destructible_v<ThreadRandom>);

ThreadRandom& threadRandom()
{
    thread_local ThreadRandom random; // seeded on the thread's first draw
    return random;
}

struct DrumSubstitute
{
    int missing, playedInstead;
};

constexpr DrumSubstitute drumSubstitutes[] = {
    { 35, 36 }, { 40, 38 }, { 39, 38 }, { 43, 41 }, { 47, 45 }, { 50, 48 }, { 44, 42 },
    { 46, 42 }, { 52, 49 }, { 55, 49 }, { 57, 49 }, { 59, 51 }, { 53, 51 }, { 54, 46 },
    { 56, 37 }, { 58, 37 }, { 51, 49 }, { 48, 45 }, { 45, 41 },
};

constexpr int maxDrumSubstitutions = 3;
} // namespace

KTRSynthesiser::KTRSynthesiser()
{
    for (auto& value : brightness)
        value.store (127.0f);

    for (auto& value : resonance)
        value.store (0.0f);
}

void KTRSynthesiser::storeChannelValue (ChannelValues& values, int midiChannel, float value) noexcept
{
    // Channel 0 or less reaches every channel, as it reaches every voice.
    for (int ch = 1; ch <= 16; ++ch)
        if (midiChannel <= 0 || midiChannel == ch)
            values[(size_t) ch - 1].store (value, std::memory_order_relaxed);
}

KTRSynthesiser::~KTRSynthesiser()
{
    // Voices go first so that every retired sound is released here, off the audio thread.
    clearVoices();
}

//==============================================================================
int KTRSynthesiser::getRoundRobinCounter (int note) noexcept
{
    return note >= 0 && note < 128 ? (int) roundRobinCounters[(size_t) note].load() : 0;
}

float KTRSynthesiser::getLastRandomValue() noexcept { return lastRandomValue.load(); }

void KTRSynthesiser::seedRandomForThisThread (juce::int64 seed) { threadRandom().setSeed (seed); }

int KTRSynthesiser::drumNoteFallback (int note) noexcept
{
    for (const auto& substitute : drumSubstitutes)
        if (substitute.missing == note)
            return substitute.playedInstead;

    return -1;
}

int KTRSynthesiser::velocityToMidi (float velocity) noexcept
{
    return juce::roundToInt (velocity * 127.0f);
}

float KTRSynthesiser::bendRatioFor (int wheelValue) noexcept
{
    // A value from outside the 14-bit wheel (a page command) bends as far as the wheel's end.
    const auto centred = juce::jlimit (0, 16383, wheelValue) - 8192;
    return (float) std::pow (2.0, (centred / 8192.0) * 2.0 / 12.0);
}

bool KTRSynthesiser::anySoundPlays (int midiChannel, int note)
{
    for (auto* sound : sounds)
        if (sound->appliesToNote (note) && sound->appliesToChannel (midiChannel))
            return true;

    return false;
}

int KTRSynthesiser::substituteDrumNote (int midiChannel, int note)
{
    if (midiChannel != 9 && midiChannel != 10)
        return note;

    for (int step = 0; step < maxDrumSubstitutions && ! anySoundPlays (midiChannel, note); ++step)
    {
        const auto substitute = drumNoteFallback (note);

        if (substitute < 0)
            break;

        note = substitute;
    }

    return note;
}

//==============================================================================
void KTRSynthesiser::noteOn (int midiChannel, int midiNoteNumber, float velocity)
{
    const juce::ScopedLock sl (lock);

    // The framework indexes its per-channel tables by channel - 1: anything else is no channel.
    if (midiChannel < 1 || midiChannel > 16 || midiNoteNumber < 0 || midiNoteNumber > 127)
        return;

    const auto note = substituteDrumNote (midiChannel, midiNoteNumber);

    const auto r = juce::jmin (threadRandom().nextFloat(), 0.9999999f);
    lastRandomValue.store (r);

    const auto counter = roundRobinCounters[(size_t) note].fetch_add (1) + 1;
    heldVelocity[(size_t) midiChannel - 1][(size_t) midiNoteNumber] = velocity;
    pedalledVelocity[(size_t) midiChannel - 1][(size_t) midiNoteNumber] = 0.0f; // pressed again: no release yet
    startSounds (midiChannel, note, velocity, counter, r, KTRSound::Trigger::attack);
    nextNoteTranspose.store (1.0f, std::memory_order_relaxed);
}

void KTRSynthesiser::startSounds (int midiChannel, int note, float velocity, std::uint32_t counter, float r, KTRSound::Trigger trigger)
{
    const auto v = velocityToMidi (velocity);

    for (int index = 0; index < sounds.size(); ++index)
    {
        auto* sound = dynamic_cast<KTRSound*> (sounds.getObjectPointerUnchecked (index));

        if (sound == nullptr || sound->getTrigger() != trigger || ! sound->appliesToNote (note)
            || ! sound->appliesToChannel (midiChannel))
            continue;

        if (v < sound->getLowVelocity() || v > sound->getHighVelocity())
            continue;

        const auto length = sound->getSequenceLength();

        if (length >= 2 && (std::int64_t) sound->getSequencePosition() != (std::int64_t) (counter % (std::uint32_t) length) + 1)
            continue;

        const auto low = sound->getRandomLow();
        const auto high = sound->getRandomHigh();

        if (! ((low <= 0.001f && high >= 0.999f) || (low <= r && r < high)))
            continue;

        auto* voice = findFreeVoice (sound, midiChannel, note, true);
        startVoice (voice, sound, midiChannel, note, velocity);

        // Nothing releases a release-trigger voice later (its key is already up): a looping one
        // goes straight into its release instead of looping for ever.
        if (trigger != KTRSound::Trigger::attack && voice != nullptr && sound->hasLoopMode())
            voice->stopNote (0.0f, true);
    }
}

void KTRSynthesiser::noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff)
{
    const juce::ScopedLock sl (lock);
    const auto note = substituteDrumNote (midiChannel, midiNoteNumber);
    juce::Synthesiser::noteOff (midiChannel, note, velocity, allowTailOff);

    if (midiChannel < 1 || midiChannel > 16 || midiNoteNumber < 0 || midiNoteNumber > 127)
        return;

    auto& held = heldVelocity[(size_t) midiChannel - 1][(size_t) midiNoteNumber];
    const auto noteOnVelocity = held;
    held = 0.0f;

    // A hard stop (no tail-off) is no release of the key: it triggers nothing.
    if (noteOnVelocity <= 0.0f || ! allowTailOff)
        return;

    startReleaseSounds (midiChannel, note, noteOnVelocity, KTRSound::Trigger::releaseKey);

    if (pedalDown[(size_t) midiChannel - 1])
        pedalledVelocity[(size_t) midiChannel - 1][(size_t) midiNoteNumber] = noteOnVelocity;
    else
        startReleaseSounds (midiChannel, note, noteOnVelocity, KTRSound::Trigger::release);
}

void KTRSynthesiser::startReleaseSounds (int midiChannel, int note, float velocity, KTRSound::Trigger trigger)
{
    const auto r = juce::jmin (threadRandom().nextFloat(), 0.9999999f);
    startSounds (midiChannel, note, velocity, roundRobinCounters[(size_t) note].load(), r, trigger);
}

void KTRSynthesiser::handleSustainPedal (int midiChannel, bool isDown)
{
    const juce::ScopedLock sl (lock);
    juce::Synthesiser::handleSustainPedal (midiChannel, isDown);

    if (midiChannel < 1 || midiChannel > 16)
        return;

    pedalDown[(size_t) midiChannel - 1] = isDown;

    if (isDown)
        return;

    auto& pedalled = pedalledVelocity[(size_t) midiChannel - 1];

    for (int note = 0; note < 128; ++note)
    {
        if (pedalled[(size_t) note] > 0.0f)
        {
            startReleaseSounds (midiChannel, substituteDrumNote (midiChannel, note), pedalled[(size_t) note], KTRSound::Trigger::release);
            pedalled[(size_t) note] = 0.0f;
        }
    }
}

void KTRSynthesiser::handlePitchWheel (int midiChannel, int wheelValue)
{
    juce::Synthesiser::handlePitchWheel (midiChannel, wheelValue);
    bendRatio.store (bendRatioFor (wheelValue), std::memory_order_relaxed);
}

void KTRSynthesiser::handleController (int midiChannel, int controllerNumber, int controllerValue)
{
    if (controllerNumber == 102)
    {
        // Transposes the next note alone (sent before a note by the DAW).
        nextNoteTranspose.store ((float) std::pow (2.0, (controllerValue - 64) / 12.0), std::memory_order_relaxed);
        return;
    }

    juce::Synthesiser::handleController (midiChannel, controllerNumber, controllerValue);

    if (controllerNumber == 74)
        storeChannelValue (brightness, midiChannel, (float) controllerValue);
    else if (controllerNumber == 71)
        storeChannelValue (resonance, midiChannel, (float) controllerValue);
    else if (controllerNumber == 7)
        volume.store ((float) controllerValue / 127.0f, std::memory_order_relaxed);
    else if (controllerNumber == 1)
        modulation.store ((float) controllerValue / 127.0f, std::memory_order_relaxed);
}

//==============================================================================
juce::SynthesiserVoice* KTRSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int,
                                                          int midiNoteNumber) const
{
    // Same choice as juce::Synthesiser::findVoiceToSteal, which sorts candidates by age into a
    // growing array: here each rule picks the oldest voice that satisfies it, with no array.
    const juce::ScopedLock sl (lock);

    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;

    for (auto* voice : voices)
    {
        if (! voice->canPlaySound (soundToPlay) || voice->isPlayingButReleased())
            continue;

        const auto note = voice->getCurrentlyPlayingNote();

        if (low == nullptr || note < low->getCurrentlyPlayingNote())
            low = voice;

        if (top == nullptr || note > top->getCurrentlyPlayingNote())
            top = voice;
    }

    if (top == low)
        top = nullptr;

    const auto oldestWhere = [&] (auto&& rule) -> juce::SynthesiserVoice*
    {
        juce::SynthesiserVoice* oldest = nullptr;

        for (auto* voice : voices)
            if (voice->canPlaySound (soundToPlay) && rule (voice)
                && (oldest == nullptr || voice->wasStartedBefore (*oldest)))
                oldest = voice;

        return oldest;
    };

    if (auto* v = oldestWhere ([&] (auto* voice) { return voice->getCurrentlyPlayingNote() == midiNoteNumber; }))
        return v;

    if (auto* v = oldestWhere ([&] (auto* voice) { return voice != low && voice != top && voice->isPlayingButReleased(); }))
        return v;

    if (auto* v = oldestWhere ([&] (auto* voice) { return voice != low && voice != top && ! voice->isKeyDown(); }))
        return v;

    if (auto* v = oldestWhere ([&] (auto* voice) { return voice != low && voice != top; }))
        return v;

    return top != nullptr ? top : low;
}

//==============================================================================
void KTRSynthesiser::clearSounds()
{
    juce::ReferenceCountedArray<juce::SynthesiserSound> removed;

    {
        const juce::ScopedLock rl (retireLock);
        const juce::ScopedLock sl (lock);
        removed.swapWith (sounds);

        // Voices change their references only under the lock, so a count above one (ours) means
        // a voice, or a caller, still holds the sound.
        for (auto* sound : removed)
            if (sound->getReferenceCount() > 1)
                retired.add (sound);
    }

    removed.clear(); // frees the unused sounds here, outside the synthesiser lock
    releaseRetiredSounds();
}

void KTRSynthesiser::removeSound (int index)
{
    juce::SynthesiserSound::Ptr removed;

    {
        const juce::ScopedLock rl (retireLock);
        const juce::ScopedLock sl (lock);

        if (! juce::isPositiveAndBelow (index, sounds.size()))
            return;

        removed = sounds.removeAndReturn (index);

        if (removed->getReferenceCount() > 1)
            retired.add (removed);
    }

    removed = nullptr;
    releaseRetiredSounds();
}

juce::SynthesiserSound* KTRSynthesiser::addSound (const juce::SynthesiserSound::Ptr& newSound)
{
    auto* added = juce::Synthesiser::addSound (newSound);
    releaseRetiredSounds();
    return added;
}

void KTRSynthesiser::swapSounds (juce::ReferenceCountedArray<juce::SynthesiserSound>& newSounds) noexcept
{
    const juce::ScopedLock sl (lock);
    sounds.swapWith (newSounds);
}

void KTRSynthesiser::retireSounds (juce::ReferenceCountedArray<juce::SynthesiserSound>& removed)
{
    {
        const juce::ScopedLock rl (retireLock);

        // A sound out of the list gains no new voice, so a count of one (the caller's) means no
        // voice holds it any more; a higher count means a voice, or another caller, still does.
        for (auto* sound : removed)
            if (sound->getReferenceCount() > 1)
                retired.add (sound);
    }

    removed.clear(); // frees the unused sounds here
    releaseRetiredSounds();
}

void KTRSynthesiser::releaseRetiredSounds()
{
    juce::ReferenceCountedArray<juce::SynthesiserSound> unused;

    {
        // Reference counts are atomic: the synthesiser lock, which the audio thread takes to
        // render, is not needed to read them.
        const juce::ScopedLock rl (retireLock);

        for (int i = retired.size(); --i >= 0;)
            if (retired.getObjectPointerUnchecked (i)->getReferenceCount() == 1)
                unused.add (retired.removeAndReturn (i));
    }
}

int KTRSynthesiser::getNumRetiredSounds() const
{
    const juce::ScopedLock rl (retireLock);
    return retired.size();
}
} // namespace ktr
