#pragma once

#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommands.h"
#include "tests/support/FakeAudioDevice.h"

#include <memory>
#include <vector>

namespace ktr::test
{
/** A studio engine whose device manager knows only a fake driver, so every open, re-route and
    block is under the test's control. */
struct StudioRig
{
    explicit StudioRig (FakeDriver driver = {})
        : engine (std::make_unique<StudioEngine>()),
          state (FakeAudioDeviceType::install (engine->getDeviceManager(), std::move (driver)))
    {
    }

    FakeAudioDevice* device() const { return state->current; }

    juce::var command (const juce::String& name, const CommandParams& params = {})
    {
        bool handled = false;
        auto result = handleStudioCommand (*engine, name, params, handled);
        lastHandled = handled;
        return result;
    }

    /** Renders one block through the device (and so through the device manager). */
    std::vector<std::vector<float>> renderThroughDevice (const std::vector<std::vector<float>>& inputs, int numSamples)
    {
        std::vector<std::vector<float>> outputs;
        rendered = device() != nullptr && device()->render (inputs, outputs, numSamples);
        return outputs;
    }

    std::unique_ptr<StudioEngine> engine;
    std::shared_ptr<FakeDriverState> state;
    bool lastHandled = false;
    bool rendered = false;
};

/** A test signal: a different, exactly representable ramp per input. */
inline std::vector<std::vector<float>> rampInputs (int numInputs, int numSamples)
{
    std::vector<std::vector<float>> inputs ((size_t) numInputs, std::vector<float> ((size_t) numSamples));

    for (int i = 0; i < numInputs; ++i)
        for (int n = 0; n < numSamples; ++n)
            inputs[(size_t) i][(size_t) n] = static_cast<float> ((n * (i + 3)) % 17 - 8) / (8.0f * static_cast<float> (i + 1));

    return inputs;
}

/** Calls the engine's callback directly with the given channels (null pointers allowed). */
inline void renderDirect (StudioEngine& engine, const std::vector<const float*>& inputs,
                          const std::vector<float*>& outputs, int numSamples)
{
    engine.audioDeviceIOCallbackWithContext (inputs.data(), (int) inputs.size(), outputs.data(),
                                             (int) outputs.size(), numSamples, {});
}

/** Renders the process's first blocks, whose start-up diagnostic builds a status text (the one
    allocation the callback is allowed), so later blocks show the steady state. */
inline void passStartupBlocks (StudioEngine& engine)
{
    std::vector<float> left (64), right (64);
    for (int i = 0; i < 3; ++i)
        renderDirect (engine, {}, { left.data(), right.data() }, 64);
}
} // namespace ktr::test
