#include "instruments/AudioFormats.h"

namespace ktr
{
void registerAudioFormats (juce::AudioFormatManager& manager)
{
    manager.registerBasicFormats();
}
} // namespace ktr
