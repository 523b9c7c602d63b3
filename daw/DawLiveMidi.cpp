/*
 * Plays live input on DAW tracks and arms, ends or drops their MIDI captures. handleMessage()
 * routes incoming messages to the target track; owner and mapped remember, per input key, the slot
 * that took it and the note sounded there, so the release finds the same note after the target or
 * drum map has changed. Both arrays hold atomics, because a target change on another thread may
 * release keys too.
 */
#include "daw/DawLiveMidi.h"

#include "studio/midi/MidiEventText.h"

#include <cmath>
#include <thread>

namespace ktr
{
DawLiveMidi::DawLiveMidi (DawTrackList& t, const DawTransport& tr, SharedText& log)
    : tracks (t), transport (tr), lastLoadLog (log)
{
    // -1 marks a key nobody holds; 0 would read as held by slot 0.
    for (auto& o : owner)
        o.store (-1);

    for (auto& m : mapped)
        m.store (-1);
}

DawTrack* DawLiveMidi::activeTrack (int slot)
{
    auto* track = tracks.get (slot);
    return track != nullptr && track->active.load() ? track : nullptr;
}

void DawLiveMidi::noteOn (int slot, int note, float velocity)
{
    const GateEntry entry (*this);

    if (! entry.open())
        return;

    auto* track = activeTrack (slot);

    if (track == nullptr || note < 0 || note >= numNotes || ! std::isfinite (velocity))
        return;

    // NaN is refused above because it would pass through this clamp. The capture takes the
    // velocity as 0 to 127: 0.5 gives 63.5, rounded to 64.
    velocity = juce::jlimit (0.0f, 1.0f, velocity);
    track->noteOn (1, note, velocity);

    if (track->captureArmed.load())
        track->captureMidiEvent (transport.getPositionBeats(), note, (int) std::lround (velocity * 127.0f), true);
}

void DawLiveMidi::noteOff (int slot, int note)
{
    const GateEntry entry (*this);

    if (! entry.open())
        return;

    auto* track = activeTrack (slot);

    if (track == nullptr || note < 0 || note >= numNotes)
        return;

    track->noteOff (1, note, 0.0f, true);

    if (track->captureArmed.load())
        track->captureMidiEvent (transport.getPositionBeats(), note, 1, false);
}

bool DawLiveMidi::handleMessage (const juce::MidiMessage& message)
{
    const GateEntry entry (*this);

    if (! entry.open())
        return false;

    // The argument makes a note-on with velocity 0 count as a release. Handled before the target
    // is looked at, since the key belongs to the slot that started it.
    if (message.isNoteOff (true))
    {
        const auto note = message.getNoteNumber();
        // The exchange lets just one thread take the key, so its release is sent once even if a
        // target change comes at the same moment.
        const auto held = owner[(size_t) note].exchange (-1, std::memory_order_acq_rel);

        if (held < 0)
            return false;

        noteOff (held, mapped[(size_t) note].load (std::memory_order_relaxed));
        return true;
    }

    const auto slot = target.load();
    const auto* track = activeTrack (slot);

    if (track == nullptr || track->type.load() != 0)
        return false;

    if (message.isNoteOn())
    {
        const auto note = message.getNoteNumber();
        const auto m = remapDrumNote (noteMapMode.load(), note);

        // A key struck again without a release ends its earlier note first; otherwise mapped would
        // be overwritten and a note started under another map mode could not be released.
        if (const auto old = owner[(size_t) note].exchange (-1, std::memory_order_acq_rel); old >= 0)
            noteOff (old, mapped[(size_t) note].load (std::memory_order_relaxed));

        // Played before it is published: a target change on another thread that takes the
        // owner then always releases a note that has started (published first, its release
        // could come before the note-on and leave the note hanging).
        noteOn (slot, m, message.getFloatVelocity());
        mapped[(size_t) note].store (m, std::memory_order_relaxed);
        owner[(size_t) note].store (slot, std::memory_order_release);
        return true;
    }

    if (message.isController())
    {
        // Controller 102 is kept from the track, yet reported as handled like the others.
        if (message.getControllerNumber() != 102)
            tracks[slot].handleController (1, message.getControllerNumber(), message.getControllerValue());

        return true;
    }

    if (message.isPitchWheel())
    {
        tracks[slot].handlePitchWheel (1, message.getPitchWheelValue());
        return true;
    }

    return false;
}

void DawLiveMidi::closeGate()
{
    gateClosed.store (true);

    while (callsInside.load() > 0)
        std::this_thread::yield();
}

void DawLiveMidi::setTarget (int slot, int mode)
{
    noteMapMode.store (juce::jlimit (0, 3, mode));

    const auto newTarget = DawTrackList::isSlot (slot) ? slot : -1;

    // Choosing the same slot again leaves held keys sounding. A new mode does not disturb them
    // either, because mapped keeps the note each one started.
    if (target.exchange (newTarget) != newTarget)
        releaseHeldInputNotes();
}

void DawLiveMidi::releaseHeldInputNotes()
{
    for (int note = 0; note < numNotes; ++note)
        if (const auto held = owner[(size_t) note].exchange (-1, std::memory_order_acq_rel); held >= 0)
            noteOff (held, mapped[(size_t) note].load (std::memory_order_relaxed));
}

void DawLiveMidi::forgetHeldInputNotes()
{
    // No note-offs are sent. mapped may keep old values, as it is read only after owner has
    // yielded a slot.
    for (auto& o : owner)
        o.store (-1);
}

double DawLiveMidi::barBeats (int numerator, int denominator)
{
    // The length is in quarter notes: 6/8 gives 4 / 8 * 6 = 3. A denominator below 1 counts as 1.
    return 4.0 / (double) juce::jmax (1, denominator) * (double) numerator;
}

void DawLiveMidi::startCapture (int slot)
{
    auto* track = activeTrack (slot);

    if (track == nullptr)
        return;

    if (track->type.load() != 0)
    {
        lastLoadLog.set (juce::String::fromUTF8 ("❌ ERRO (rec): captura MIDI só em faixas MIDI."));
        return;
    }

    track->armMidiCapture();
    lastLoadLog.set (juce::String::fromUTF8 ("⏺️ Captura MIDI armada no slot ") + juce::String (slot) + ".");
}

int DawLiveMidi::stopCapture (int slot, double gridBeats)
{
    auto* track = activeTrack (slot);

    if (track == nullptr)
        return -1;

    const auto id = track->finishMidiCapture (barBeats (transport.getNumerator(), transport.getDenominator()), gridBeats);

    lastLoadLog.set (id < 0 ? juce::String::fromUTF8 ("ℹ️ Captura encerrada sem notas — nenhum clip criado.")
                            : juce::String::fromUTF8 ("✅ Take gravado: clip ") + juce::String (id) + " no slot "
                                  + juce::String (slot) + ".");
    return id;
}

void DawLiveMidi::cancelCapture (int slot)
{
    // Uses get() rather than activeTrack(), so a capture can also be dropped on an inactive track.
    if (auto* track = tracks.get (slot))
        track->cancelMidiCapture();
}
} // namespace ktr
