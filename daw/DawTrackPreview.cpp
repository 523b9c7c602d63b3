#include "daw/DawTrack.h"

namespace ktr
{
bool DawTrack::startMidiPreview (const juce::String& json)
{
    auto clip = DawMidiPreview::parse (json);

    if (! clip)
        return false;

    // The page replaces the notes on every edit while they sound: the notes the old ones
    // started would never get their note-offs. The audio thread turns them off at the start of
    // its next preview block, before the new notes' first events, so none slips in between.
    midiPreview.replace (std::move (*clip), midiPreviewActive.load());
    midiPreviewActive.store (true);
    return true;
}

void DawTrack::stopMidiPreview()
{
    if (midiPreviewActive.exchange (false))
        allNotesOff (0, true);
}

void DawTrack::renderMidiPreview (juce::MidiBuffer& buffer, double s, int n)
{
    if (midiPreviewActive.load (std::memory_order_relaxed) && midiPreview.render (buffer, s, n))
        allNotesOff (0, true);
}
} // namespace ktr
