#pragma once

#include "effects/AudioEffect.h"

#include <type_traits>
#include <utility>

namespace ktr::pedal
{
/** Which blocks a stage-backed pedal hands to its stage (the others pass untouched). */
enum class StageBlocks
{
    any,              ///< every block: the stage checks the channels it can take
    oneChannel,       ///< one-channel blocks only
    twoOrMoreChannels ///< blocks with at least two channels
};

/** What reset() does to a stage-backed pedal once it has been prepared. */
enum class OnReset
{
    keepState,
    clearState
};

/** The part every pedal that is one processing stage behind the AudioEffect gates has in
    common: the stage is prepared with the owner's ProcessSpec (a stage whose prepare answers
    false leaves the pedal unprepared), process() hands it the blocks the rule allows while the
    pedal is enabled and prepared, setParameter() goes to the stage, and reset() clears its state
    or keeps it. A pedal class names itself and passes its stage's constructor arguments.

    Stage needs prepare (ProcessSpec) returning bool or void, process (AudioBlock<float>&),
    setParameter (String, float) and, with OnReset::clearState, clearState(). */
template <typename Stage, StageBlocks blocks, OnReset onReset>
class StagePedal : public AudioEffect
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        if constexpr (std::is_void_v<decltype (stage.prepare (spec))>)
        {
            stage.prepare (spec);
            prepared.exchange (true);
        }
        else if (stage.prepare (spec))
        {
            prepared.exchange (true);
        }
    }

    void process (juce::dsp::AudioBlock<float>& block) override
    {
        if (enabled.load() && prepared.load() && takes (block))
            stage.process (block);
    }

    void setParameter (const juce::String& name, float value) override { stage.setParameter (name, value); }

    void reset() override
    {
        if constexpr (onReset == OnReset::clearState)
            if (prepared.load())
                stage.clearState();
    }

protected:
    template <typename... StageArguments>
    explicit StagePedal (StageArguments&&... arguments) : stage (std::forward<StageArguments> (arguments)...)
    {
    }

    static bool takes (const juce::dsp::AudioBlock<float>& block) noexcept
    {
        if constexpr (blocks == StageBlocks::oneChannel)
            return block.getNumChannels() == 1;
        else if constexpr (blocks == StageBlocks::twoOrMoreChannels)
            return block.getNumChannels() >= 2;
        else
            return true;
    }

    Stage stage;
    std::atomic<bool> prepared { false };
};
} // namespace ktr::pedal
