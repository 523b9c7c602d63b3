/*
 * Answers the page's questions about audio devices and passes on its routing choice. The rows call
 * the engine directly or go through two helpers that turn its results into a juce::var the page
 * can read: an array of names or an object with named properties.
 */
#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommandTable.h"

namespace ktr
{
namespace
{
juce::var deviceList (const StudioEngine& engine, bool inputs)
{
    juce::Array<juce::var> names;

    for (auto& name : engine.getAvailableDevices (inputs))
        names.add (name);

    return names;
}

juce::var hardwareInfo (const StudioEngine& engine)
{
    const auto info = engine.getHardwareInfo();

    // The object is reference-counted: the var returned at the end takes hold of it and frees it
    // with its last reference.
    auto* object = new juce::DynamicObject();
    object->setProperty ("inputName", info.inputName);
    object->setProperty ("outputName", info.outputName);
    object->setProperty ("sampleRate", info.sampleRate);
    object->setProperty ("bufferSize", info.bufferSize);
    object->setProperty ("bitDepth", info.bitDepth);
    object->setProperty ("numInputs", info.numInputs);
    object->setProperty ("numOutputs", info.numOutputs);
    // The channel counts go out a second time under shorter names, so both pairs must stay equal.
    object->setProperty ("inputs", info.numInputs);
    object->setProperty ("outputs", info.numOutputs);
    return juce::var (object);
}
} // namespace

StudioCommandRows deviceCommands()
{
    // getAvailableDevices without a parameter reads false and lists the outputs.
    return {
        { "setAudioRouting", [] (StudioEngine& e, const CommandParams& p) -> juce::var { e.setAudioRouting (stringParam (p, 0), stringParam (p, 1)); return {}; } },
        { "getNumInputChannels", [] (StudioEngine& e, const CommandParams&) -> juce::var { return e.getNumInputChannels(); } },
        { "getNumOutputChannels", [] (StudioEngine& e, const CommandParams&) -> juce::var { return e.getNumOutputChannels(); } },
        { "getAvailableDevices", [] (StudioEngine& e, const CommandParams& p) -> juce::var { return deviceList (e, boolParam (p, 0, false)); } },
        { "getAvailableInputDevices", [] (StudioEngine& e, const CommandParams&) -> juce::var { return deviceList (e, true); } },
        { "getHardwareInfo", [] (StudioEngine& e, const CommandParams&) -> juce::var { return hardwareInfo (e); } },
    };
}
} // namespace ktr
