/*
 * Turns live MIDI input into pad loops, one take per channel. The message thread arms a take with
 * start; for each audio block beginBlock fixes the time base, record stamps and stores the short
 * messages, and endBlock moves the time on by the block's length. Stamps are pad time when the pad
 * already held a loop (overdub), otherwise seconds since arming. stop disarms, copies the events
 * out under the engine mutex, seals them outside it, then either merges them into the existing
 * loop or injects a new one.
 */
#include "studio/pads/NoteRecorder.h"
#include "studio/pads/NoteRecordingSeal.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ktr
{
namespace
{
// A loop length at or below this counts as no length: beginBlock stops following the pad and
// record refuses overdub events.
constexpr double minTakeLength = 1.0e-9;

// Scans the grid up to the first hit. Queued pads count too, because they already wait on the bar
// clock, and seal then aligns a free take to that clock's bars instead of to its first note.
bool anyPadPlayingOrQueued (const PadsEngine& pads)
{
    for (int c = 0; c < PadsEngine::numChannels; ++c)
        for (int p = 0; p < PadsEngine::padsPerChannel; ++p)
            if (pads.pad (c, p).playing.load() || pads.pad (c, p).queued.load())
                return true;
    return false;
}
} // namespace

// Pad time gained per elapsed second: 90 BPM gives 0.75. A tempo of zero or less yields 1.0, so an
// overdub's clock still moves.
double NoteRecorder::tempoFactor() const noexcept
{
    const auto tempo = wiring.pads.getScenes().tempo.load (std::memory_order_relaxed);
    return tempo > 0.0 ? tempo / padtime::referenceBpm : 1.0;
}

//==============================================================================
void NoteRecorder::start (int channel, int pad)
{
    if (! PadsEngine::isChannel (channel) || ! PadsEngine::isPad (pad))
        return;

    auto& t = takes[(size_t) channel];
    t.armed.store (false);
    bool overdub = false;

    {
        const std::lock_guard<std::mutex> hold (wiring.engineMutex);
        const auto& record = wiring.pads.pad (channel, pad);

        if (record.loop.getNumEvents() > 0)
        {
            overdub = true;
            const auto end = record.loopEnd();
            // A loop whose events all sit at time 0 has no usable length, so one 4/4 bar of pad
            // time stands in.
            t.takeLength.store (end > 0.0 ? end : 2.0);
            t.startLoopIndex.store (record.loopCount.load());
            // The overdub clock begins at the pad's present position. Together with the pass count
            // stored above, this puts a note played mid-loop at its place in the loop.
            t.clock = t.blockClock = record.position.load();
        }

        t.count = 0;
        t.dropped = 0;
        t.targetPad = pad;
        t.sampleCounter.store (0);
        t.barPhaseAtStart = wiring.pads.getScenes().barPhase.load();
        t.transportRunningAtStart = anyPadPlayingOrQueued (wiring.pads);
        t.loopSynced.store (overdub);
        // Armed last and still under the mutex, so a block sees either no take or one whose store,
        // target and clocks are all reset.
        t.armed.store (true);
    }

    const auto where = juce::String (channel) + " Pad " + juce::String (pad);
    wiring.status.set (juce::String::fromUTF8 (overdub ? "🟠 OVERDUB Canal " : "🔴 REC Canal ") + where);
}

// Drops the events without sealing; the target pad's loop is not touched.
void NoteRecorder::cancel (int channel)
{
    if (! PadsEngine::isChannel (channel))
        return;

    auto& t = takes[(size_t) channel];
    t.armed.store (false);
    t.loopSynced.store (false);
    {
        const std::lock_guard<std::mutex> hold (wiring.engineMutex);
        t.count = 0;
        t.dropped = 0;
    }

    wiring.status.set (juce::String::fromUTF8 ("🚫 REC CANCELADO Canal ") + juce::String (channel) + " (take descartado)");
}

void NoteRecorder::stop (int channel)
{
    if (! PadsEngine::isChannel (channel))
        return;

    auto& t = takes[(size_t) channel];
    t.armed.store (false);
    const bool synced = t.loopSynced.exchange (false);
    const int pad = t.targetPad;

    // The recorded events are copied out under the engine mutex without allocating (the copy is
    // sized before); the take is built from them after it.
    noterecording::SealInput input;
    std::vector<NoteRecordingTake::Event> recorded ((size_t) NoteRecordingTake::capacity);
    int count = 0, dropped = 0;
    {
        const std::lock_guard<std::mutex> hold (wiring.engineMutex);
        count = t.count;
        std::copy (t.events.begin(), t.events.begin() + count, recorded.begin());
        dropped = t.dropped;
        t.count = 0;
        t.dropped = 0;
        // Read under the mutex because the loop may only be read there; seal needs it as the
        // overdub's pass length.
        input.padLoopEnd = wiring.pads.pad (channel, pad).loopEnd();
    }

    for (int i = 0; i < count; ++i)
        input.take.addEvent (juce::MidiMessage (recorded[(size_t) i].bytes, recorded[(size_t) i].numBytes, recorded[(size_t) i].time));

    input.take.sort();
    input.synced = synced;
    input.tempo = wiring.pads.getScenes().tempo.load();
    input.drum = wiring.isDrumMaterial (channel);
    input.barPhase = t.barPhaseAtStart;
    input.transportRunning = t.transportRunningAtStart;

    // Sealing allocates and sorts, so it runs after the mutex is released and does not hold up the
    // audio thread.
    const auto result = noterecording::seal (input);
    const auto where = "Canal " + juce::String (channel + 1) + " Pad " + juce::String (pad + 1);
    const auto lost = dropped > 0 ? juce::String::fromUTF8 (" (⚠️ ") + juce::String (dropped) + " eventos perdidos: take cheio)" : juce::String();

    // Without a note-on nothing is written to the pad, even if controller or note-off events were
    // recorded.
    if (result.empty)
    {
        wiring.status.set (juce::String::fromUTF8 ("⚪ Nada gravado (pad vazio) Canal ") + juce::String (channel + 1) + lost);
        return;
    }

    if (synced)
    {
        // The merge starts from the loop handed to the callback, not from a copy taken at arming.
        // The lambda holds `result` by reference, so it has to run before stop returns.
        wiring.pads.editPadLoop (channel, pad, PadsEngine::LoopSwap::inject,
                                 [&result] (const juce::MidiMessageSequence& current) -> std::optional<juce::MidiMessageSequence>
                                 { return noterecording::mergeOverdub (current, result); });
        wiring.status.set (juce::String::fromUTF8 ("✅ Overdub somado (x") + juce::String (result.P) + "): " + where + lost);
    }
    else
    {
        wiring.pads.injectPadLoop (channel, pad, result.loop); // the pad is not started or moved
        wiring.status.set (juce::String::fromUTF8 ("✅ Gravação selada e quantizada: ") + where + lost);
    }
}

//==============================================================================
void NoteRecorder::beginBlock (double sampleRate) noexcept
{
    blockRate = sampleRate;
    const auto& scenes = wiring.pads.getScenes();
    // While paused or at zero tempo the pad's position stands still, so the take keeps the time
    // that endBlock advanced.
    const bool advancing = ! scenes.paused.load (std::memory_order_relaxed) && scenes.tempo.load (std::memory_order_relaxed) > 0.0;

    for (int c = 0; c < numChannels; ++c)
    {
        auto& t = takes[(size_t) c];

        if (! t.armed.load (std::memory_order_relaxed) || ! t.loopSynced.load (std::memory_order_relaxed))
            continue;

        auto& record = wiring.pads.pad (c, t.targetPad);
        const auto L = t.takeLength.load (std::memory_order_relaxed);

        if (advancing && record.playing.load (std::memory_order_relaxed) && L > minTakeLength)
        {
            // Passes count from the pad's start: a pad launched after arming starts again at 0.
            auto passes = record.loopCount.load (std::memory_order_relaxed) - t.startLoopIndex.load (std::memory_order_relaxed);
            // A negative difference means the pad's pass counter restarted after arming: armed at
            // 7 and now 0 gives -7. The base becomes 0, and passes are counted from the relaunch.
            if (passes < 0)
            {
                t.startLoopIndex.store (0, std::memory_order_relaxed);
                passes = record.loopCount.load (std::memory_order_relaxed);
            }

            // Unrolls the looping position into one rising time. Armed at pass 3, now in pass 5 at
            // 0.5 of a 2.0 loop: 2 * 2.0 + 0.5 = 4.5.
            t.clock = passes * L + record.position.load (std::memory_order_relaxed);
        }

        t.blockClock = t.clock;
    }
}

void NoteRecorder::record (int channel, const juce::uint8* bytes, int numBytes, int sampleOffset) noexcept
{
    // The store holds three bytes per event, and system messages (status 0xF0 and up) carry no
    // channel, so both longer and system messages are skipped. The negated comparison also rejects
    // a NaN rate.
    if (! (blockRate > 0.0) || numBytes <= 0 || numBytes > 3 || (bytes[0] & 0xf0) == 0xf0)
        return;

    const auto k = bytes[0] & 0x0f;
    juce::ignoreUnused (channel);
    auto& t = takes[(size_t) k];

    if (! t.armed.load (std::memory_order_relaxed))
        return;

    double time = 0.0;

    if (t.loopSynced.load (std::memory_order_relaxed))
    {
        if (! (t.takeLength.load (std::memory_order_relaxed) > minTakeLength))
            return;

        // The offset is converted to pad time: 480 samples at 48000 Hz and 90 BPM add 0.01 * 0.75
        // = 0.0075.
        time = t.blockClock + sampleOffset / blockRate * tempoFactor();
    }
    else
    {
        // Free takes stay in real seconds; seal converts them with the tempo read at stop.
        time = (double) (t.sampleCounter.load (std::memory_order_relaxed) + sampleOffset) / blockRate;
    }

    // A full store keeps its earliest events and counts the rest. A note whose note-off is lost
    // here gets an end from seal.
    if (t.count >= NoteRecordingTake::capacity)
    {
        ++t.dropped;
        return;
    }

    auto& e = t.events[(size_t) t.count++];
    e.time = time;
    e.numBytes = numBytes;
    for (int i = 0; i < numBytes; ++i)
        e.bytes[i] = bytes[i];
}

void NoteRecorder::endBlock (int numSamples) noexcept
{
    for (auto& t : takes)
    {
        if (! t.armed.load (std::memory_order_relaxed))
            continue;

        if (t.loopSynced.load (std::memory_order_relaxed))
        {
            // Advances from the block's start time, not from the running clock. If the pad is
            // moving, the next beginBlock replaces this value with the pad's own position;
            // otherwise it carries on from here.
            if (blockRate > 0.0)
                t.clock = t.blockClock + numSamples / blockRate * tempoFactor();
        }
        else
        {
            // Counted after the block's events, since their offsets are relative to the block's
            // first sample.
            t.sampleCounter.fetch_add (numSamples, std::memory_order_relaxed);
        }
    }
}
} // namespace ktr
