#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace ktr
{
class CommandRouter;
class DawEngine;
class StudioEngine;
struct HostFolders;

/** The DAW engine's place in the host: it holds the host's shared ownership of the engine
    (heavy-command workers hold their own copies through the router's dispatcher).

    Threads: message thread only. */
class DawHostWiring
{
public:
    explicit DawHostWiring (std::shared_ptr<DawEngine> engine);
    ~DawHostWiring();

    /** The host's share of the engine; empty after shutdown. */
    std::shared_ptr<DawEngine> getEngine() const { return engine; }

    /** Shutdown step for the DAW: the engine leaves the studio engine's MIDI hook (waiting for
        a call in flight) and forgets that engine, then leaves the device manager; the router
        drops its dispatcher (and with it its copy of the engine); then the host's ownership
        goes. A worker may still hold the engine and destroy it later: it no longer touches the
        studio engine. Idempotent. */
    void shutdown (CommandRouter& router);

private:
    std::shared_ptr<DawEngine> engine;

    JUCE_DECLARE_NON_COPYABLE (DawHostWiring)
};

/** Puts a DAW engine into the host after the studio engine, on the message thread:
      1. creates the engine with shared ownership;
      2. gives it the studio engine's device manager (it becomes the second audio callback)
         and attaches it to the studio engine's external MIDI hook;
      3. hands it the assets root when that folder exists;
      4. installs the DAW dispatcher in the router, a function object holding the engine. */
std::unique_ptr<DawHostWiring> installDawEngine (StudioEngine& studio, CommandRouter& router, const HostFolders& folders);
} // namespace ktr
