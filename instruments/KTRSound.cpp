/*
 * Turns one SFZ region and its decoded data into the fixed values a voice reads while playing.
 * Both constructors end in the one taking a rate, where numbers are limited and text options
 * become an enum and flags, so playback needs no string comparison. No method changes a sound
 * afterwards.
 */
#include "instruments/KTRSound.h"

#include <cmath>

namespace ktr
{
namespace
{
// The envelope takes no negative times and a sustain between 0 and 100 %; a time beyond about
// eleven days is forever already, and stays representable in the envelope's floats.
constexpr double maxEnvelopeSeconds = 1.0e6;

// Infinity and NaN become 0, not the maximum.
double envelopeTime (double seconds)
{
    return std::isfinite (seconds) ? juce::jlimit (0.0, maxEnvelopeSeconds, seconds) : 0.0;
}
} // namespace

// Takes only the sample rate from the reader and keeps no reference to it.
KTRSound::KTRSound (const juce::AudioFormatReader& reader, const juce::BigInteger& noteSet, int root,
                    const SfzRegion& region, const juce::String& mode, std::shared_ptr<const KTRSampleData> sampleData)
    : KTRSound (reader.sampleRate, noteSet, root, region, mode, std::move (sampleData))
{
}

// Volume becomes a linear factor: 0 dB gives 1.0 and 20 dB gives 10. A rate that is not finite and
// positive falls back to 44100, so it can be divided by. Trigger words must match whole, ignoring
// case, while loop modes only need to contain theirs. Loop points, velocities, cutoff and pan are
// copied unchecked, so their users must handle odd values.
KTRSound::KTRSound (double rate, const juce::BigInteger& noteSet, int root, const SfzRegion& region,
                    const juce::String& mode, std::shared_ptr<const KTRSampleData> sampleData)
    : data (std::move (sampleData)),
      notes (noteSet),
      loopMode (mode),
      gain ((float) std::pow (10.0, juce::jlimit (minVolumeDb, maxVolumeDb, region.volume) / 20.0)),
      attack (envelopeTime (region.ampeg_attack)),
      hold (envelopeTime (region.ampeg_hold)),
      decay (envelopeTime (region.ampeg_decay)),
      sustain (std::isfinite (region.ampeg_sustain) ? juce::jlimit (0.0, 100.0, region.ampeg_sustain) : 100.0),
      release (envelopeTime (region.ampeg_release)),
      pan (region.pan),
      velocityTracking (juce::jlimit (-100.0f, 100.0f, region.amp_veltrack)),
      group (region.group),
      offBy (region.off_by),
      loopStart (region.loop_start),
      loopEnd (region.loop_end),
      cutoff (region.cutoff),
      lowVelocity (region.lovel),
      highVelocity (region.hivel),
      rootNote (root),
      sourceRate (std::isfinite (rate) && rate > 0.0 ? rate : 44100.0),
      sequencePosition (region.seq_position),
      sequenceLength (region.seq_length),
      randomLow (region.lorand),
      randomHigh (region.hirand),
      trigger (region.trigger.equalsIgnoreCase ("release") ? Trigger::release
               : region.trigger.equalsIgnoreCase ("release_key") ? Trigger::releaseKey : Trigger::attack),
      oneShot (mode.containsIgnoreCase ("one_shot")),
      looping (mode.containsIgnoreCase ("loop_continuous") || mode.containsIgnoreCase ("loop_sustain")),
      normalOff (region.off_mode.equalsIgnoreCase ("normal"))
{
}

KTRSound::~KTRSound() = default;

bool KTRSound::appliesToNote (int midiNoteNumber)
{
    // An empty set has a highest bit of -1, so it matches no note.
    return midiNoteNumber >= 0 && midiNoteNumber <= notes.getHighestBit() && notes[midiNoteNumber];
}

// Channels are not told apart here; every one may play the sound.
bool KTRSound::appliesToChannel (int) { return true; }
} // namespace ktr
