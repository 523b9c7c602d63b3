#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <vector>

namespace ktr::test
{
/** What the fake driver offers and how it behaves when opened. */
struct FakeDriver
{
    juce::String typeName { "Fake" };
    juce::StringArray inputDevices { "Fake In" };
    juce::StringArray outputDevices { "Fake Out" };
    int physicalInputs = 4;
    int physicalOutputs = 2;
    double sampleRate = 48000.0;
    int blockSize = 128;
    int bitDepth = 24;

    juce::String openError;        ///< every open fails with this text
    juce::String inputOpenError;   ///< an open that asks for any input fails with this text
    int maxOpenInputs = -1;        ///< asking for more inputs than this fails (-1: no limit)
    bool inputsNeverActive = false;///< opens, but no input channel becomes active
    bool allOutputsActive = false; ///< every physical output is active whatever was asked
};

/** Shared between the test, the device type and its devices: the driver settings and the device
    currently open, which the test drives block by block. */
struct FakeDriverState
{
    FakeDriver driver;
    class FakeAudioDevice* current = nullptr;
    juce::StringArray openLog; ///< "in=<bits> out=<bits>" for every open attempt, in order
};

/** A device that never runs a thread of its own: the test renders each block with render(),
    which calls the registered callback (the device manager's) exactly like a driver would. */
class FakeAudioDevice final : public juce::AudioIODevice
{
public:
    FakeAudioDevice (std::shared_ptr<FakeDriverState> s, const juce::String& deviceName, const juce::String& deviceTypeName)
        : juce::AudioIODevice (deviceName, deviceTypeName), state (std::move (s))
    {
    }

    ~FakeAudioDevice() override
    {
        close();

        if (state->current == this)
            state->current = nullptr;
    }

    juce::StringArray getOutputChannelNames() override { return channelNames ("out", state->driver.physicalOutputs); }
    juce::StringArray getInputChannelNames() override { return channelNames ("in", state->driver.physicalInputs); }
    juce::Array<double> getAvailableSampleRates() override { return { state->driver.sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { state->driver.blockSize }; }
    int getDefaultBufferSize() override { return state->driver.blockSize; }

    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
    {
        const auto& d = state->driver;
        state->openLog.add ("in=" + juce::String (inputs.countNumberOfSetBits())
                            + " out=" + juce::String (outputs.countNumberOfSetBits()));

        if (d.openError.isNotEmpty())
            return lastError = d.openError;

        if (! inputs.isZero() && d.inputOpenError.isNotEmpty())
            return lastError = d.inputOpenError;

        if (d.maxOpenInputs >= 0 && inputs.countNumberOfSetBits() > d.maxOpenInputs)
            return lastError = "too many input channels";

        activeInputs = d.inputsNeverActive ? juce::BigInteger() : limited (inputs, d.physicalInputs);
        activeOutputs = d.allOutputsActive ? allBits (d.physicalOutputs) : limited (outputs, d.physicalOutputs);
        lastError.clear();
        isOpenNow = true;
        state->current = this; // the framework also creates short-lived devices that never open
        return {};
    }

    void close() override
    {
        stop();
        isOpenNow = false;
    }

    bool isOpen() override { return isOpenNow; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! isOpenNow || newCallback == nullptr)
            return;

        newCallback->audioDeviceAboutToStart (this);
        callback = newCallback;
    }

    void stop() override
    {
        if (auto* old = std::exchange (callback, nullptr))
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return state->driver.blockSize; }
    double getCurrentSampleRate() override { return state->driver.sampleRate; }
    int getCurrentBitDepth() override { return state->driver.bitDepth; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    int numActiveInputs() const { return activeInputs.countNumberOfSetBits(); }
    int numActiveOutputs() const { return activeOutputs.countNumberOfSetBits(); }

    /** One block as the driver would deliver it: one input array per active input, one output
        array per active output. Returns false when the device is not running. */
    bool render (const std::vector<std::vector<float>>& inputs, std::vector<std::vector<float>>& outputs, int numSamples)
    {
        if (callback == nullptr)
            return false;

        std::vector<const float*> in;
        for (auto& channel : inputs)
            in.push_back (channel.data());

        outputs.assign ((size_t) numActiveOutputs(), std::vector<float> ((size_t) numSamples, 0.0f));
        std::vector<float*> out;
        for (auto& channel : outputs)
            out.push_back (channel.data());

        callback->audioDeviceIOCallbackWithContext (in.data(), (int) in.size(), out.data(), (int) out.size(),
                                                    numSamples, {});
        return true;
    }

private:
    static juce::StringArray channelNames (const char* prefix, int count)
    {
        juce::StringArray names;
        for (int i = 0; i < count; ++i)
            names.add (juce::String (prefix) + juce::String (i + 1));
        return names;
    }

    static juce::BigInteger allBits (int count)
    {
        juce::BigInteger bits;
        bits.setRange (0, count, true);
        return bits;
    }

    static juce::BigInteger limited (const juce::BigInteger& asked, int available)
    {
        juce::BigInteger bits;
        for (int i = 0; i < available; ++i)
            bits.setBit (i, asked[i]);
        return bits;
    }

    std::shared_ptr<FakeDriverState> state;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger activeInputs, activeOutputs;
    juce::String lastError;
    bool isOpenNow = false;
};

class FakeAudioDeviceType final : public juce::AudioIODeviceType
{
public:
    explicit FakeAudioDeviceType (std::shared_ptr<FakeDriverState> s)
        : juce::AudioIODeviceType (s->driver.typeName), state (std::move (s)) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? state->driver.inputDevices : state->driver.outputDevices;
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device != nullptr ? getDeviceNames (asInput).indexOf (device->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        if (! state->driver.outputDevices.contains (outputName) && ! state->driver.inputDevices.contains (inputName))
            return nullptr;

        return new FakeAudioDevice (state, outputName.isNotEmpty() ? outputName : inputName, getTypeName());
    }

    /** Registers a fake driver with a device manager before its first initialise, so the
        framework's own device types are never created. */
    static std::shared_ptr<FakeDriverState> install (juce::AudioDeviceManager& manager, FakeDriver driver = {})
    {
        auto state = std::make_shared<FakeDriverState>();
        state->driver = std::move (driver);
        manager.addAudioDeviceType (std::make_unique<FakeAudioDeviceType> (state));
        return state;
    }

private:
    std::shared_ptr<FakeDriverState> state;
};
} // namespace ktr::test
