/*
 * Turns timer ticks into page events. tick() first checks that both ends are present, then updates
 * the smoothed level and the repeat counters and emits payloads built from the reader callbacks.
 * The counters live in the object, so the pace of the events depends on how often tick() is called
 * and not on a clock.
 */
#include "app/PageTelemetry.h"

#include "daw/DawEngine.h"
#include "studio/StudioEngine.h"

namespace ktr
{
PageTelemetry::PageTelemetry (Readers r, Emitter e) : readers (std::move (r)), emitter (std::move (e)) {}

PageTelemetry::Readers PageTelemetry::readersOf (std::function<StudioEngine*()> studio, std::function<DawEngine*()> daw)
{
    Readers r;
    // The getter is called anew on each read, so the engine may come and go. The other studio
    // readers dereference its result unchecked and rely on tick() asking studioPresent first.
    r.studioPresent = [studio] { return studio() != nullptr; };
    r.inputPeak = [studio] { return studio()->getInputPeak (0); };
    r.currentDevice = [studio]() -> std::optional<CurrentDevice>
    {
        auto* device = studio()->getDeviceManager().getCurrentAudioDevice();

        if (device == nullptr)
            return std::nullopt;

        return CurrentDevice { device->getName(), device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples() };
    };
    r.hardware = [studio]
    {
        const auto info = studio()->getHardwareInfo();
        return Hardware { info.inputName, info.outputName, info.sampleRate,
                          info.bufferSize, info.bitDepth, info.numInputs, info.numOutputs };
    };
    r.devices = [studio] (bool inputs) { return studio()->getAvailableDevices (inputs); };

    // Without a getter dawStatus stays unset, and tick() skips the whole status step.
    if (daw != nullptr)
    {
        r.dawStatus = [daw]
        {
            // Fetched once, so the null test and the call use the same pointer.
            auto* engine = daw();
            return engine != nullptr ? engine->getDawStatus() : juce::String();
        };
    }

    return r;
}

void PageTelemetry::tick()
{
    const auto studioHere = readers.studioPresent != nullptr && readers.studioPresent();
    // The two callbacks default differently: without emit the view counts as absent, but without
    // webViewPresent it counts as present.
    const auto webViewHere = emitter.emit != nullptr && (emitter.webViewPresent == nullptr || emitter.webViewPresent());

    if (! studioHere || ! webViewHere)
        return;

    // A louder peak takes over at once, while silence fades step by step: 0.5 is followed by 0.4
    // and then 0.32.
    smoothedLevel = juce::jmax (smoothedLevel * levelDecay, readers.inputPeak != nullptr ? readers.inputPeak() : 0.0f);
    emitter.emit ("ktr_telemetry", telemetryPayload());

    if (readers.dawStatus != nullptr)
    {
        auto text = readers.dawStatus();
        // An empty text means the DAW engine went away between two ticks: nothing to send.
        if (text.isNotEmpty())
        {
            // Worked out before the move below empties text. The first non-empty status differs
            // from the initially empty lastDawStatus, so it is sent at once.
            const auto changed = text != lastDawStatus;

            if (! changed)
                ++dawStatusRepeat;

            // Each send resets the counter to 0, so a steady text goes out again on the tenth
            // unchanged tick after it.
            if (changed || dawStatusRepeat >= statusRepeatTicks)
            {
                lastDawStatus = std::move (text);
                dawStatusRepeat = 0;
                emitter.emit ("ktr_daw_status", lastDawStatus);
            }
        }
    }

    ++hardwareTick;

    // Sends on ticks 1 to 6, then on 15, 30 and so on. At 33 ms per tick the later sends are about
    // half a second apart.
    if (hardwareTick <= hardwareFirstTicks || hardwareTick % hardwareEveryTicks == 0)
        emitter.emit ("ktr_hardware", hardwarePayload());
}

juce::var PageTelemetry::telemetryPayload() const
{
    // DynamicObject is reference counted: the juce::var returned below takes ownership, so nothing
    // deletes it by hand.
    auto* object = new juce::DynamicObject();
    object->setProperty ("level", (double) smoothedLevel);
    object->setProperty ("armed", armed);
    object->setProperty ("instrument", instrumentName);

    if (readers.currentDevice != nullptr)
    {
        // With no current device the three properties are left out altogether, not sent as zeros.
        if (const auto device = readers.currentDevice())
        {
            object->setProperty ("device", device->name);
            object->setProperty ("sampleRate", device->sampleRate);
            object->setProperty ("bufferSize", device->bufferSize);
        }
    }

    return juce::var (object);
}

juce::var PageTelemetry::hardwarePayload() const
{
    const auto info = readers.hardware != nullptr ? readers.hardware() : Hardware {};

    const auto list = [this] (bool inputs)
    {
        juce::Array<juce::var> names;
        if (readers.devices != nullptr)
            for (const auto& name : readers.devices (inputs))
                names.add (name);
        return names;
    };

    auto* object = new juce::DynamicObject();
    object->setProperty ("inputName", info.inputName);
    object->setProperty ("outputName", info.outputName);
    object->setProperty ("sampleRate", info.sampleRate);
    object->setProperty ("bufferSize", info.bufferSize);
    object->setProperty ("bitDepth", info.bitDepth);
    object->setProperty ("numInputs", info.numInputs);
    object->setProperty ("numOutputs", info.numOutputs);
    const auto inputs = list (true); // the input list is fetched first
    object->setProperty ("inputDevices", inputs);
    object->setProperty ("outputDevices", list (false));
    return juce::var (object);
}
} // namespace ktr
