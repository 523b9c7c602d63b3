#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace ktr
{
class CommandRouter;
class StudioEngine;
struct HostFolders;
struct NativeHooks;

/** What the studio engine's place in the host keeps alive. Destroy it before the engine.

    When the environment variable KTR_STUDIO_REPORT names a file, it also rewrites that file
    four times a second (message thread) with a JSON snapshot of the engine as the page sees
    it: the status recorded when the device opened, the current status, the engine log, the
    answer of "getHardwareInfo", the device type and name, and the number of audio blocks
    rendered. End-to-end tests read it; without the variable nothing is written. */
class StudioHostWiring
{
public:
    StudioHostWiring();
    ~StudioHostWiring();

    class Report;

private:
    friend std::unique_ptr<StudioHostWiring> installStudioEngine (StudioEngine&, CommandRouter&, NativeHooks&,
                                                                  const HostFolders&);
    std::unique_ptr<Report> report;

    JUCE_DECLARE_NON_COPYABLE (StudioHostWiring)
};

/** Puts a freshly built studio engine into the host, on the message thread:
      1. opens the audio device (0 inputs, 2 outputs, the default device), records the status
         text and makes the engine the device's first audio callback;
      2. hands the engine the assets root when that folder exists;
      3. installs the studio dispatcher and the engine-load job in the router;
      4. fills the hooks of "ktr_arm", "ktr_noteOn" and "ktr_noteOff" (call this before the
         native functions are made from the hooks).
    The router and the hooks keep a reference to the engine: the host must stop routing (its
    message loop has ended and its job pool is drained) before it destroys the engine. */
std::unique_ptr<StudioHostWiring> installStudioEngine (StudioEngine& engine, CommandRouter& router,
                                                       NativeHooks& hooks, const HostFolders& folders);
} // namespace ktr
