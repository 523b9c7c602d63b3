#pragma once

#include "studio/commands/CommandParams.h"

#include <vector>

namespace ktr
{
class StudioEngine;

/** One studio command: its page name and the handler that reads the parameters with the
    positional readers and calls the engine. A handler answers void for a command that only
    changes state. */
using StudioCommandHandler = juce::var (*) (StudioEngine& engine, const CommandParams& params);

struct StudioCommandRow
{
    const char* name;
    StudioCommandHandler handler;
};

using StudioCommandRows = std::vector<StudioCommandRow>;

// One table per domain; handleStudioCommand gathers them once into a hash map. A domain whose
// commands have not landed has no table yet, so its names are unknown (handled = false).
StudioCommandRows engineFrameCommands();  // FrameCommands.cpp: root path, logs, external address
StudioCommandRows deviceCommands();       // DeviceCommands.cpp: routing and hardware information
StudioCommandRows padCommands();          // PadCommands.cpp: pad edits, launch, pad state
StudioCommandRows sceneCommands();        // PadCommands.cpp: project, scenes, tempo
StudioCommandRows midiCommands();         // MidiCommands.cpp: live MIDI, learn, MIDI devices
StudioCommandRows chainCommands();        // ChainCommands.cpp: input, synth-channel and pad chains
StudioCommandRows instrumentCommands();   // InstrumentCommands.cpp: instrument loading
StudioCommandRows recordingCommands();    // RecordingCommands.cpp: master recording, WAV to MP3
StudioCommandRows liveToolCommands();     // LiveToolCommands.cpp: monitoring, tuner, metronome
StudioCommandRows midiFileCommands();     // MidiFileCommands.cpp: MIDI-file playback
StudioCommandRows exportCommands();       // ExportCommands.cpp: live-pads export, MIDI export
} // namespace ktr
