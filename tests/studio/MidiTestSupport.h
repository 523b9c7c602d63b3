#pragma once

#include "tests/studio/StudioTestRig.h"
#include "tests/studio/ToneSound.h"

#include <algorithm>
#include <vector>

namespace ktr::test
{
/** A rig whose device runs at 48 kHz with a tone instrument on every channel, so a note that
    reaches a channel shows up as a sounding voice there. */
struct MidiRig : StudioRig
{
    MidiRig()
    {
        engine->openDesktopAudio();
        const auto sound = makeToneSound();

        for (int c = 0; c < StudioEngine::numChannels; ++c)
            engine->getChannelSynth (c).addSound (sound);
    }

    void inject (const juce::MidiMessage& message) { engine->handleIncomingMidiMessage (nullptr, message); }

    /** The notes held down (started and not yet released) on a channel, ascending, once what
        was queued for the synthesisers reached them (a block would deliver it just the same). */
    std::vector<int> heldNotes (int channel)
    {
        engine->deliverQueuedLiveMidi();
        std::vector<int> notes;
        auto& synth = engine->getChannelSynth (channel);

        for (int v = 0; v < synth.getNumVoices(); ++v)
            if (auto* voice = synth.getVoice (v); voice->isKeyDown() && voice->getCurrentlyPlayingNote() >= 0)
                notes.push_back (voice->getCurrentlyPlayingNote());

        std::sort (notes.begin(), notes.end());
        return notes;
    }

    /** The channels (0..15) with at least one held note. */
    std::vector<int> channelsWithNotes()
    {
        std::vector<int> channels;
        for (int c = 0; c < StudioEngine::numChannels; ++c)
            if (! heldNotes (c).empty())
                channels.push_back (c);
        return channels;
    }
};

/** A listener that records what it saw and consumes what it is told to. */
struct RecordingHook
{
    static bool callback (void* userData, const juce::MidiMessage& message)
    {
        auto& self = *static_cast<RecordingHook*> (userData);
        self.seen.fetch_add (1);
        self.lastChannelHadNotes = self.rig != nullptr && ! self.rig->channelsWithNotes().empty();
        return self.consume;
    }

    std::atomic<int> seen { 0 };
    bool consume = false;
    MidiRig* rig = nullptr;
    bool lastChannelHadNotes = false;
};
} // namespace ktr::test
