#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace ktr
{
class DawEngine;
class StudioEngine;

/** The host's 33 ms push of live state to the page, one tick() per timer call:
      - "ktr_telemetry" on every tick: the smoothed input level (peak of input 0, decaying by
        0.8 per tick), the armed flag, the instrument name and the current device;
      - "ktr_daw_status" when the DAW status text changed, and on every tenth tick while it
        does not;
      - "ktr_hardware" on ticks 1 to 6 and then every 15th tick: names, mirrors, channel
        counts and the device lists.
    Events of one tick go out in that order.

    It reads the engines only through Readers and sends only through Emitter, so tests drive it
    headless. A tick does nothing at all (no counter moves) while the studio engine or the web
    view is absent; a web view that is present but hidden drops the events itself.

    Threads: message thread only. */
class PageTelemetry
{
public:
    struct CurrentDevice
    {
        juce::String name;
        double sampleRate = 0.0;
        int bufferSize = 0;
    };

    struct Hardware
    {
        juce::String inputName, outputName;
        double sampleRate = 0.0;
        int bufferSize = 0, bitDepth = 0, numInputs = 0, numOutputs = 0;
    };

    /** What one tick reads. An empty studioPresent (or one answering false) means no studio
        engine; an empty dawStatus means no DAW engine. */
    struct Readers
    {
        std::function<bool()> studioPresent;
        std::function<float()> inputPeak;                          ///< input 0's current peak
        std::function<std::optional<CurrentDevice>()> currentDevice; ///< nullopt: no device
        std::function<Hardware()> hardware;
        std::function<juce::StringArray (bool inputs)> devices;
        std::function<juce::String()> dawStatus;
    };

    struct Emitter
    {
        std::function<bool()> webViewPresent;
        std::function<void (const juce::String& eventId, const juce::var& payload)> emit;
    };

    PageTelemetry (Readers readers, Emitter emitter);

    /** Readers of the host's engines: the studio engine through its pointer (null = absent),
        the DAW engine through a getter answering null once it is gone. */
    static Readers readersOf (std::function<StudioEngine*()> studio, std::function<DawEngine*()> daw);

    void tick();

    void setArmed (bool on) { armed = on; }

    float getSmoothedLevel() const { return smoothedLevel; }
    int getHardwareTick() const { return hardwareTick; }

    static constexpr float levelDecay = 0.8f;
    static constexpr int statusRepeatTicks = 10;
    static constexpr int hardwareFirstTicks = 6;
    static constexpr int hardwareEveryTicks = 15;

private:
    juce::var telemetryPayload() const;
    juce::var hardwarePayload() const;

    Readers readers;
    Emitter emitter;

    float smoothedLevel = 0.0f;
    bool armed = false;
    juce::String instrumentName; // the page shows it; nothing names an instrument here
    int hardwareTick = 0;
    juce::String lastDawStatus;
    int dawStatusRepeat = 0;
};
} // namespace ktr
