/*
 * Runs the slow instrument loads and clears on the calling thread and hands every other command to
 * the studio dispatcher.
 */
#include "studio/commands/EngineLoadJob.h"

#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommands.h"

namespace ktr
{
juce::var runEngineLoadJob (StudioEngine& engine, const juce::String& name, const CommandParams& params,
                            const std::function<bool()>& shouldExit)
{
    const auto channel = intParam (params, 0, 0);
    const auto path = stringParam (params, 1);

    // "loadSFZSync" with a path goes to the dispatcher; with an empty one it stays here to wait
    // and clear.
    if (name != "loadSFZ" && ! (name == "loadSFZSync" && path.isEmpty()))
    {
        bool handled = false;
        return handleStudioCommand (engine, name, params, handled);
    }

    if (channel < 0 || channel >= StudioEngine::numChannels)
        return {};

    engine.clearMidiFileChannel (channel);

    if (path.isNotEmpty())
    {
        engine.loadSFZSync (channel, path);
        return {};
    }

    // An idle loader skips the wait; an exit request returns before the sounds are cleared.
    for (int step = 0; step < 200 && engine.isLoaderBusy(); ++step)
    {
        if (shouldExit && shouldExit())
            return {};

        juce::Thread::sleep (50);
    }

    engine.clearChannelSounds (channel);
    return {};
}
} // namespace ktr
