#pragma once

#include "instruments/KTRSound.h"
#include "instruments/KTRVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace ktr
{
/** The sampler instrument: picks the sounds of each note-on (velocity layers, round robin,
    random alternatives), substitutes drum notes a kit lacks on MIDI channels 9 and 10, and
    keeps the controller state that new notes start with (controllers 74 and 71 per MIDI
    channel). Sounds with a release trigger play at the note-off of a note that was on, with
    that note-on's velocity, and never at note-on.

    Threads: the framework's synthesiser lock (recursive) guards the voice and sound lists;
    noteOn, noteOff, the controller and pitch-wheel handlers and block rendering all hold it.
    Note events come from the audio thread (MIDI buffers), the message thread and MIDI input
    threads. (The studio engine queues its live notes for the audio thread and swaps whole sound
    lists in there with swapSounds, so no other thread contends for the lock while it renders.)
    The controller fields are relaxed atomics written and read from any thread.

    Sounds are replaced through clearSounds / removeSound / addSound of this class (they hide
    the framework's, so call them on a KTRSynthesiser, not through a juce::Synthesiser&): a
    removed sound that a voice still plays is kept in a retirement list, so the voice, which
    ends on the audio thread, never drops the last reference to it (and so never frees sample
    memory there). Retired sounds are released by the next of these calls, by
    releaseRetiredSounds (call it from a timer on the message thread) and by the destructor.
*/
class KTRSynthesiser : public juce::Synthesiser
{
public:
    KTRSynthesiser();
    ~KTRSynthesiser() override;

    void noteOn (int midiChannel, int midiNoteNumber, float velocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff) override;
    void handlePitchWheel (int midiChannel, int wheelValue) override;
    void handleController (int midiChannel, int controllerNumber, int controllerValue) override;

    /** The framework's pedal handling, then (at the pedal's release) the release-trigger sounds of
        the notes released while it was held. */
    void handleSustainPedal (int midiChannel, bool isDown) override;

    /** Removes every sound; any still played by a voice is retired, the rest freed here.
        Never call on the audio thread. */
    void clearSounds();

    /** Removes one sound, retiring it when a voice still plays it. Never on the audio thread. */
    void removeSound (int index);

    /** Adds a sound and releases retired sounds no voice plays any more. Never on the audio thread. */
    juce::SynthesiserSound* addSound (const juce::SynthesiserSound::Ptr& newSound);

    /** Replaces the whole sound list in O(1): `sounds` becomes the list and receives the old
        one. No allocation and no freeing here, so the audio thread may call it (the studio
        engine installs a sound set built elsewhere at the start of a block). Whoever calls it
        must keep every other user of the sound list out meanwhile. Hand the old list to
        retireSounds on another thread. */
    void swapSounds (juce::ReferenceCountedArray<juce::SynthesiserSound>& sounds) noexcept;

    /** Drops the caller's references to sounds that left the list (for example after
        swapSounds): a sound a voice still plays is retired, the rest are freed here. Never call
        on the audio thread. */
    void retireSounds (juce::ReferenceCountedArray<juce::SynthesiserSound>& removed);

    /** Frees the retired sounds that no voice plays any more, on the calling thread (never the
        audio thread). */
    void releaseRetiredSounds();

    /** Retired sounds still held because a voice was playing them. */
    int getNumRetiredSounds() const;

    /** The synthesiser lock that guards the voice and sound lists (recursive). */
    const juce::CriticalSection& getLock() const noexcept { return lock; }

    // Controller state given to notes started later (and the pitch factor, read by every voice
    // at every block).
    float getVolume() const noexcept { return volume.load (std::memory_order_relaxed); }
    float getBendRatio() const noexcept { return bendRatio.load (std::memory_order_relaxed); }
    float getModulation() const noexcept { return modulation.load (std::memory_order_relaxed); }
    float getPitchFactor() const noexcept { return pitchFactor.load (std::memory_order_relaxed); }
    float getNextNoteTranspose() const noexcept { return nextNoteTranspose.load (std::memory_order_relaxed); }

    /** The last controller 74 (brightness) and 71 (resonance) values of a MIDI channel 1..16,
        given to notes started later on it (127 and 0 until one arrives, and for any other
        channel). */
    float getBrightness (int midiChannel) const noexcept { return channelValue (brightness, midiChannel, 127.0f); }
    float getResonance (int midiChannel) const noexcept { return channelValue (resonance, midiChannel, 0.0f); }

    /** Multiplies the playback speed of every voice (the DAW sets it from a track's pitch). */
    void setPitchFactor (float factor) noexcept { pitchFactor.store (factor, std::memory_order_relaxed); }

    /** The process-wide round-robin counter of a MIDI note (0 outside 0..127). */
    static int getRoundRobinCounter (int note) noexcept;

    /** The last random draw of any note-on in the process. */
    static float getLastRandomValue() noexcept;

    /** Seeds the calling thread's random generator (tests use it for a repeatable sequence). */
    static void seedRandomForThisThread (juce::int64 seed);

    /** The substitute of a drum note the kit lacks, or -1 when the note has none. */
    static int drumNoteFallback (int note) noexcept;

    /** MIDI velocity byte recovered from a velocity 0..1 (rounded, so b / 127 gives b back). */
    static int velocityToMidi (float velocity) noexcept;

    /** Bend ratio of a pitch-wheel value: +-2 semitones over the wheel's range; a value
        outside 0..16383 counts as the nearer end. */
    static float bendRatioFor (int wheelValue) noexcept;

protected:
    /** The framework's stealing rule (oldest first, protecting the lowest and highest held
        notes), without the heap allocations of juce::Synthesiser's own version, because it runs
        on the audio thread whenever every voice is busy. */
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound*, int midiChannel, int midiNoteNumber) const override;

private:
    using ChannelValues = std::array<std::atomic<float>, 16>;

    static float channelValue (const ChannelValues& values, int midiChannel, float otherwise) noexcept
    {
        return midiChannel >= 1 && midiChannel <= 16 ? values[(size_t) midiChannel - 1].load (std::memory_order_relaxed) : otherwise;
    }

    static void storeChannelValue (ChannelValues& values, int midiChannel, float value) noexcept;

    bool anySoundPlays (int midiChannel, int note);
    int substituteDrumNote (int midiChannel, int note);

    /** Starts a voice for every sound of this trigger that plays this note at this velocity
        (0..1), draw and round-robin count. */
    void startSounds (int midiChannel, int note, float velocity, std::uint32_t counter, float r, KTRSound::Trigger trigger);

    /** Starts the sounds of a released note that waited for this moment. */
    void startReleaseSounds (int midiChannel, int note, float velocity, KTRSound::Trigger trigger);

    std::atomic<float> volume { 1.0f };
    std::atomic<float> bendRatio { 1.0f };
    std::atomic<float> modulation { 0.0f };
    std::atomic<float> pitchFactor { 1.0f };
    std::atomic<float> nextNoteTranspose { 1.0f };
    ChannelValues brightness, resonance;

    // Under the lock, per channel and note: the note-on velocity of each held note, and of each
    // note released while the sustain pedal was down (0 = none). A release trigger plays with it.
    std::array<std::array<float, 128>, 16> heldVelocity {}, pedalledVelocity {};
    std::array<bool, 16> pedalDown {};

    juce::CriticalSection retireLock; // taken before the synthesiser lock, never on the audio thread
    juce::ReferenceCountedArray<juce::SynthesiserSound> retired;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTRSynthesiser)
};
} // namespace ktr
