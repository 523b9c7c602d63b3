#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace ktr
{
/** What a native function answers through: takes one value, called once on the message thread. */
using Completion = std::function<void (juce::var)>;

/** A completion under shared ownership that runs its target at most once, whichever copy is
    called first. Later calls are ignored, so a dialog slot, a worker and a destructor can all
    hold it without risking a second answer to the page. */
class OnceCompletion
{
public:
    OnceCompletion() = default;
    explicit OnceCompletion (Completion target)
        : state (std::make_shared<State> (std::move (target))) {}

    /** Calls the target with the result unless some copy already did; true when this call ran it. */
    bool operator() (juce::var result) const
    {
        if (state == nullptr || state->called.exchange (true))
            return false;

        auto target = std::move (state->target);
        state->target = nullptr;

        if (target)
            target (std::move (result));

        return true;
    }

    bool wasCalled() const { return state == nullptr || state->called.load(); }

private:
    struct State
    {
        explicit State (Completion t) : target (std::move (t)) {}
        Completion target;
        std::atomic<bool> called { false };
    };

    std::shared_ptr<State> state;
};
} // namespace ktr
