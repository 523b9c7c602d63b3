#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
class StudioEngine;

/** One background instrument load on the studio engine's loader thread: the engine (not
    owned), the channel and the path exactly as the page sent it (relative to the root path, or
    absolute). The task holds the loader token while it runs and hands it back at its end. */
struct SfzLoadTask
{
    SfzLoadTask (StudioEngine* engineToUse, int channelToLoad, juce::String pathToLoad)
        : engine (engineToUse), channel (channelToLoad), path (std::move (pathToLoad))
    {
    }

    void operator()();

    StudioEngine* engine;
    int channel;
    juce::String path;
};
} // namespace ktr
