#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <optional>

namespace ktr
{
/** What a learnt controller or note does: type "pad", "ui_macro", "param", "bypass", "volume",
    "mute", "play" or "stop" (other texts are kept and do nothing); index = the input (0..3) for
    "param" and "bypass", the channel (0..15) for "volume" and "mute"; slot and parameter name
    the input chain's effect for "param" and "bypass". */
struct MidiLearnBinding
{
    juce::String type;
    int index = 0;
    int slot = 0;
    juce::String parameter;
};

/** The learn map: key 0..127 = a controller number, 1000 + n = note n.

    Threads: the message thread writes (bind), the MIDI input threads read (find) for every
    incoming note and controller. The map has its own small lock, held only to copy or replace
    one binding, so a controller flood never contends with the engine mutex that the audio
    thread tries once per block. */
class MidiLearn
{
public:
    static constexpr int noteKeyBase = 1000;

    void bind (int key, MidiLearnBinding binding);
    std::optional<MidiLearnBinding> find (int key) const;

private:
    mutable std::mutex lock;
    std::map<int, MidiLearnBinding> bindings;
};
} // namespace ktr
