#include "studio/StudioEngine.h"

// The engine's side of the tuner and the input selection; the metronome is its own object.

namespace ktr
{
void StudioEngine::setTunerActive (bool on, int input)
{
    tunerInput.store (input);

    if (on && getSampleRate() > 0.0)
        tunerResetRequested.store (true, std::memory_order_release);

    tunerOn.store (on);
}

float StudioEngine::getTunerFrequency() const
{
    if (! tunerOn.load() || ! (tuner.confidence.load() > 0.4f))
        return 0.0f;

    return tuner.frequency.load();
}

void StudioEngine::setActiveInputChannel (int input)
{
    activeInputChannel.store (input);
    setStatus (juce::String::fromUTF8 ("🎛️ Canal de Entrada alterado para: ") + juce::String ((juce::int64) input + 1));
}
} // namespace ktr
