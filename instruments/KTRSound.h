#pragma once

#include "instruments/KTRSampleData.h"
#include "instruments/SfzRegion.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace ktr
{
/** One playable sample of an instrument: its notes, velocity range, envelope, loop settings and
    the shared 16-bit data. Made by SfzLoader on a loader thread and read-only afterwards, so
    voices on the audio thread read it without locks.
*/
class KTRSound : public juce::SynthesiserSound
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<KTRSound>;

    /** The source rate is the reader's sample rate. */
    KTRSound (const juce::AudioFormatReader& reader, const juce::BigInteger& notes, int rootNote,
              const SfzRegion& region, const juce::String& loopMode, std::shared_ptr<const KTRSampleData> data);

    /** The same from a known source rate (Hz, including any tuning factor). */
    KTRSound (double sourceRate, const juce::BigInteger& notes, int rootNote,
              const SfzRegion& region, const juce::String& loopMode, std::shared_ptr<const KTRSampleData> data);

    ~KTRSound() override;

    bool appliesToNote (int midiNoteNumber) override;
    bool appliesToChannel (int midiChannel) override;

    const KTRSampleData* getData() const noexcept { return data.get(); }
    const std::shared_ptr<const KTRSampleData>& getSharedData() const noexcept { return data; }
    const juce::BigInteger& getNotes() const noexcept { return notes; }
    const juce::String& getLoopMode() const noexcept { return loopMode; }

    /** The loop mode holds "one_shot" (any case): a note-off with tail-off does not stop it (an
        exclusive group still turns it off). */
    bool isOneShot() const noexcept { return oneShot; }

    /** The loop mode holds "loop_continuous" or "loop_sustain" (any case). */
    bool hasLoopMode() const noexcept { return looping; }

    /** When a note starts the sound: at note-on (trigger=attack, the default, or any other
        value), when the note is released (release: a held sustain pedal delays it to the
        pedal's release, as it delays the note's end) or when its key is released (release_key:
        whatever the pedal does). */
    enum class Trigger { attack, release, releaseKey };

    Trigger getTrigger() const noexcept { return trigger; }
    bool playsAtRelease() const noexcept { return trigger != Trigger::attack; }

    /** off_mode=normal: a voice turned off by an exclusive group goes into its own release;
        otherwise (fast, the default) it fades out within fastOffSeconds. */
    bool hasNormalOffMode() const noexcept { return normalOff; }

    /** The fade of a voice turned off in fast off mode: short enough to cut a ringing hi-hat,
        long enough not to click. */
    static constexpr float fastOffSeconds = 0.006f;

    float getGain() const noexcept { return gain; }
    double getAttack() const noexcept { return attack; }
    double getHold() const noexcept { return hold; }
    double getDecay() const noexcept { return decay; }
    double getSustain() const noexcept { return sustain; }
    double getRelease() const noexcept { return release; }
    float getPan() const noexcept { return pan; }
    float getVelocityTracking() const noexcept { return velocityTracking; }
    int getGroup() const noexcept { return group; }
    int getOffBy() const noexcept { return offBy; }
    int getLoopStart() const noexcept { return loopStart; }
    int getLoopEnd() const noexcept { return loopEnd; }
    float getCutoff() const noexcept { return cutoff; }
    int getLowVelocity() const noexcept { return lowVelocity; }
    int getHighVelocity() const noexcept { return highVelocity; }
    int getRootNote() const noexcept { return rootNote; }
    double getSourceRate() const noexcept { return sourceRate; }
    int getSequencePosition() const noexcept { return sequencePosition; }
    int getSequenceLength() const noexcept { return sequenceLength; }
    float getRandomLow() const noexcept { return randomLow; }
    float getRandomHigh() const noexcept { return randomHigh; }

    /** The range a sound's volume is used in: below it is silence, above it the gain would
        overflow the mix. */
    static constexpr float minVolumeDb = -144.0f, maxVolumeDb = 48.0f;

private:
    std::shared_ptr<const KTRSampleData> data;
    juce::BigInteger notes;
    juce::String loopMode;
    float gain = 1.0f;
    double attack = 0.0, hold = 0.0, decay = 0.0, sustain = 100.0, release = 0.0;
    float pan = 0.0f;
    float velocityTracking = 100.0f;
    int group = 0, offBy = 0;
    int loopStart = 0, loopEnd = 0;
    float cutoff = 0.0f;
    int lowVelocity = 0, highVelocity = 127;
    int rootNote = 60;
    double sourceRate = 44100.0;
    int sequencePosition = 1, sequenceLength = 1;
    float randomLow = 0.0f, randomHigh = 1.0f;
    Trigger trigger = Trigger::attack;
    bool oneShot = false, looping = false, normalOff = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTRSound)
};
} // namespace ktr
