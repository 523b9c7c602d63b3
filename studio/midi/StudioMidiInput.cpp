#include "studio/StudioEngine.h"

#include "studio/midi/MidiEventText.h"

// Live MIDI of the studio engine: messages from opened inputs (MIDI input threads), the page's
// pitch-bend, controller and learn commands (message thread).
//
// handleIncomingMidiMessage takes no engine mutex: the learn look-up has its own small lock, so a
// knob streaming controllers never makes the audio thread's single try of the engine mutex fail.
// Notes, controllers and pitch bends for the synthesisers, from the page or a device, go through
// the live event queue, which the audio thread drains at its sample offsets: no thread but the
// audio thread (or one holding the engine mutex) touches a synthesiser's voices.

namespace ktr
{
namespace
{
bool isChannel (int channel) { return channel >= 0 && channel < StudioEngine::numChannels; }

bool consumedByLearn (const std::optional<MidiLearnBinding>& binding)
{
    return binding.has_value() && (binding->type == "pad" || binding->type == "ui_macro");
}
} // namespace

void StudioEngine::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    const auto active = activeMidiChannel.load();
    const auto text = describeMidiEvent (message);

    if (text.code.has_value())
        liveMidi.lastReceivedCC.store (*text.code);

    // Notes: the code and the learn look-up before the log line, the hook and the synthesiser after.
    std::optional<MidiLearnBinding> noteBinding;

    if (message.isNoteOnOrOff())
    {
        const auto note = message.getNoteNumber();
        liveMidi.lastReceivedCC.store ((message.isNoteOn() ? 1000 : 8000) + note);
        noteBinding = liveMidi.learn.find (MidiLearn::noteKeyBase + note);
    }

    if (text.logged)
        setMidiLog (juce::String::fromUTF8 ("🎛️ IN [")
                    + (source != nullptr ? source->getName() : juce::String ("Android Bridge")) + "]: " + text.description);

    if (message.isNoteOnOrOff())
    {
        if (consumedByLearn (noteBinding) || callExternalMidiHook (message))
            return;

        if (! liveMidiToSynths.load() || ! isChannel (active))
            return;

        for (auto& flag : midiFileChannels)
            if (flag.load())
                return;

        const auto mapped = remapDrumNote (liveMidi.drumMapSelectors[(size_t) active].load(), message.getNoteNumber());
        queueLiveMidi (active, message.isNoteOn() ? juce::MidiMessage::noteOn (active + 1, mapped, message.getVelocity())
                                                  : juce::MidiMessage::noteOff (active + 1, mapped));

        // An armed note-recording take gets the note from the live queue as it is delivered.
        return;
    }

    if (message.isPitchWheel())
    {
        const auto value = message.getPitchWheelValue();
        liveMidi.lastReceivedCC.store (10000 + value);

        if (! callExternalMidiHook (message) && liveMidiToSynths.load() && isChannel (active))
            queueLiveMidi (active, juce::MidiMessage::pitchWheel (active + 1, value));

        return;
    }

    if (message.isController())
    {
        const auto controller = message.getControllerNumber();
        const auto value = message.getControllerValue();

        liveMidi.lastReceivedCC.store (controller);
        liveMidi.ccValues[(size_t) (controller & 127)].store ((float) value / 127.0f);

        const auto binding = liveMidi.learn.find (controller);

        if (consumedByLearn (binding))
            return;

        if (binding.has_value())
            applyLearnAction (*binding, value);

        if (callExternalMidiHook (message))
            return;

        if (liveMidiToSynths.load() && isChannel (active))
            queueLiveMidi (active, juce::MidiMessage::controllerEvent (active + 1, controller, value));
    }

    // Program change, aftertouch, system exclusive and real-time messages end with the log.
}

void StudioEngine::applyLearnAction (const MidiLearnBinding& binding, int value)
{
    const auto pressed = value >= 65;
    const auto& type = binding.type;

    if (type == "param")
        chains.setEffectParameter (StudioChains::Kind::input, binding.index, binding.slot, binding.parameter,
                                   (float) value / 127.0f);
    else if (type == "bypass" && pressed)
        chains.toggleEffectBypass (StudioChains::Kind::input, binding.index, binding.slot);
    else if (type == "volume")
        setChannelVolume (binding.index, (float) value / 127.0f);
    else if (type == "mute" && pressed && isChannel (binding.index))
        setChannelMute (binding.index, ! mix.muted[(size_t) binding.index].load());

    else if (type == "play" && pressed)
        playMidi();
    else if (type == "stop" && pressed)
        stopMidi();
}

//==============================================================================
void StudioEngine::pitchBend (int channel, int value)
{
    if (isChannel (channel))
        queueLiveMidi (channel, juce::MidiMessage::pitchWheel (channel + 1, juce::jlimit (0, 16383, value)));
}

void StudioEngine::sendCC (int channel, int controller, int value)
{
    if (! isChannel (channel))
        return;

    if (controller == 119)
    {
        liveMidi.drumMapSelectors[(size_t) channel].store (value);
        return;
    }

    queueLiveMidi (channel, juce::MidiMessage::controllerEvent (channel + 1, juce::jlimit (0, 127, controller), juce::jlimit (0, 127, value)));
}

//==============================================================================
void StudioEngine::queueLiveMidi (int channel, const juce::MidiMessage& message)
{
    if (liveEvents.push (channel, message.getRawData(), message.getRawDataSize()))
        return;

    // Full: no block has drained the queue for a long while (no device runs). What waits is
    // delivered here, in order, so nothing is lost and the queue stays bounded.
    const std::lock_guard<std::mutex> hold (engineMutex);
    liveEvents.drainNow ([this] (const LiveEvent& event) { applyLiveEvent (event); });
    liveEvents.push (channel, message.getRawData(), message.getRawDataSize());
}

void StudioEngine::deliverQueuedLiveMidi()
{
    const std::lock_guard<std::mutex> hold (engineMutex);
    liveEvents.drainNow ([this] (const LiveEvent& event) { applyLiveEvent (event); });
}

void StudioEngine::deliverLiveMidi (int numSamples)
{
    liveEvents.drainBlock (numSamples, sampleRate.load (std::memory_order_relaxed), [this] (const LiveEvent& event, int offset)
    {
        // Armed takes record the live notes at their offsets (a pre-sized store, no allocation).
        if ((event.bytes[0] & 0xe0) == 0x80)
            noteRecorder.record (event.channel, event.bytes, event.numBytes, offset);

        // A channel with sounds renders this block: the event joins its buffer at its offset. A
        // channel without sounds is skipped by the render, so the event (a controller, most
        // likely) is applied at once.
        if (channelSynths[(size_t) event.channel].getNumSounds() > 0)
            channelEvents[(size_t) event.channel].addEvent (event.bytes, event.numBytes, offset);
        else
            applyLiveEvent (event);
    });
}

void StudioEngine::applyLiveEvent (const LiveEvent& event) noexcept
{
    const juce::MidiMessage message (event.bytes, event.numBytes);
    auto& synth = channelSynths[(size_t) event.channel];
    const auto midiChannel = message.getChannel();

    if (message.isNoteOn())
        synth.noteOn (midiChannel, message.getNoteNumber(), message.getFloatVelocity());
    else if (message.isNoteOff())
        synth.noteOff (midiChannel, message.getNoteNumber(), 0.0f, true);
    else if (message.isPitchWheel())
        synth.handlePitchWheel (midiChannel, message.getPitchWheelValue());
    else if (message.isController())
        synth.handleController (midiChannel, message.getControllerNumber(), message.getControllerValue());
}

void StudioEngine::setActiveMidiChannel (int channel)
{
    if (isChannel (channel))
        activeMidiChannel.store (channel);
}

void StudioEngine::mapMidiCC (int key, const juce::String& type, int index, int slot, const juce::String& parameter)
{
    liveMidi.learn.bind (key, { type, index, slot, parameter });
    setStatus (juce::String::fromUTF8 ("🎛️ MIDI Learn: CC ") + juce::String (key) + " -> " + type.toUpperCase());
}

double StudioEngine::getCCValue (int controller) const
{
    return controller >= 0 && controller < 128 ? (double) liveMidi.ccValues[(size_t) controller].load() : 0.0;
}

//==============================================================================
void StudioEngine::applyChain (int input, const juce::String& json)
{
    if (input < 0 || input >= numInputs)
        return;

    const auto count = chains.applyChain (StudioChains::Kind::input, input, json);

    if (count < 0)
        setStatus (juce::String::fromUTF8 ("⚠️ applyChain: JSON inválido para canal ") + juce::String (input));
    else
        setStatus (juce::String::fromUTF8 ("✅ applyChain: ") + juce::String (count)
                   + " efeitos prontos no canal " + juce::String (input));
}
} // namespace ktr
