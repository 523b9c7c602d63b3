/*
 * Keeps the play position in beats and samples and advances it block by block. Seeks from other
 * threads are left as a pending request that the next beginBlock() applies. The caller pairs
 * beginBlock() with endBlock(), which moves the position on and requests the jump back at the loop
 * end.
 */
#include "daw/DawTransport.h"

namespace ktr
{
void DawTransport::requestSeek (double beats)
{
    // The target is written before the flag, so a block that sees the flag also sees the target. A
    // second request before the next block replaces the first.
    seekTarget.store (beats, std::memory_order_release);
    seekPending.store (true, std::memory_order_release);
}

void DawTransport::seekBeats (double beats)
{
    requestSeek (juce::jmax (0.0, beats));
}

void DawTransport::seekSeconds (double seconds)
{
    // Converted at the current tempo: 2 seconds at 120 BPM become beat 4.
    requestSeek (juce::jmax (0.0, seconds) * bpm.load() / 60.0);
}

void DawTransport::setBpm (double newBpm)
{
    bpm.store (juce::jlimit (minBpm, maxBpm, newBpm));
}

// Each half is checked by itself: 7/3 sets the numerator to 7 and keeps the old denominator.
void DawTransport::setTimeSignature (int newNumerator, int newDenominator)
{
    if (newNumerator >= 1 && newNumerator <= 32)
        numerator.store (newNumerator);

    if (newDenominator == 1 || newDenominator == 2 || newDenominator == 4 || newDenominator == 8 || newDenominator == 16)
        denominator.store (newDenominator);
}

void DawTransport::setLoopRegion (double startBeats, double endBeats)
{
    loopStart.store (juce::jmax (0.0, startBeats));
    loopEnd.store (juce::jmax (0.0, endBeats));
}

DawTransport::Block DawTransport::beginBlock (int numSamples, double rate)
{
    Block block;
    block.bpm = bpm.load();

    if (seekPending.exchange (false, std::memory_order_acq_rel))
    {
        const auto target = seekTarget.load (std::memory_order_acquire);
        position.store (target);
        positionSamples.store (block.bpm <= 0.0 ? 0 : (juce::int64) (target * 60.0 / block.bpm * rate));
        anchorBeat = target;
        anchorSamples = 0;
        anchorBpm = block.bpm;
        anchorRate = rate;
        block.seekApplied = true;
    }

    // Samples counted at the old tempo must not be read at the new one: 48000 samples at 48 kHz
    // are 2 beats at 120 BPM but 1 at 60, so the position would jump. Counting restarts from the
    // current beat instead.
    if (block.bpm != anchorBpm || rate != anchorRate)
    {
        anchorBeat = position.load();
        anchorSamples = 0;
        anchorBpm = block.bpm;
        anchorRate = rate;
    }

    block.rolling = state.load() == playing;
    // True for one block per stop, because endBlock() then records that the transport is not
    // rolling.
    block.justStopped = wasRolling && ! block.rolling;

    if (block.bpm > 0.0 && rate > 0.0)
        block.samplesPerBeat = 60.0 / block.bpm * rate;

    block.anchorBeat = anchorBeat;
    block.anchorSamples = anchorSamples;
    block.startBeat = position.load();
    block.endBeat = block.samplesPerBeat > 0.0 ? block.beatAt (numSamples) : block.startBeat;
    return block;
}

void DawTransport::endBlock (const Block& block, int numSamples, double rate)
{
    if (block.rolling && rate > 0.0 && numSamples > 0 && block.samplesPerBeat > 0.0)
    {
        anchorSamples += numSamples;
        // Computed from the anchor and a whole sample count, so rounding errors do not add up over
        // many blocks.
        position.store (anchorBeat + (double) anchorSamples / block.samplesPerBeat);
        positionSamples.fetch_add (numSamples);
    }

    const auto end = loopEnd.load();

    // The wrap takes effect at the start of the next block. A loop end of 0 disables it.
    if (block.rolling && loopOn.load() && end > 0.0 && position.load() >= end)
        requestSeek (juce::jmax (0.0, loopStart.load()));

    wasRolling = block.rolling;
}
} // namespace ktr
