#pragma once

#include "app/Completion.h"

#include <vector>

namespace ktr
{
class CommandRouter;

/** One function the page can call by name: it receives the argument array and a completion
    that it calls exactly once on the message thread. */
struct NativeFunction
{
    juce::String name;
    std::function<void (const juce::Array<juce::var>& args, Completion done)> handler;
};

/** What the small natives do to the studio engine. Each hook is empty while the engine is
    absent; onArmed always runs for "ktr_arm". */
struct NativeHooks
{
    std::function<void()> armStudio;
    std::function<void (int note, float velocity127)> noteOn;
    std::function<void (int note)> noteOff;
    std::function<void()> onArmed;
};

/** The six native functions in their order of registration:
    "ktr_log", "ktr_ping", "ktr_arm", "ktr_noteOn", "ktr_call", "ktr_noteOff". */
std::vector<NativeFunction> makeNativeFunctions (CommandRouter& router, NativeHooks hooks);
} // namespace ktr
