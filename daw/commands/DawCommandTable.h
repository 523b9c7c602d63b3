#pragma once

#include "studio/commands/CommandParams.h"

#include <optional>
#include <vector>

namespace ktr
{
class DawEngine;

/** One DAW command: its page name and the handler that reads the parameters with the
    positional readers and calls the engine's collaborators. Void for a command that only
    changes state. */
using DawCommandHandler = juce::var (*) (DawEngine& engine, const CommandParams& params);

struct DawCommandRow
{
    const char* name;
    DawCommandHandler handler;
};

using DawCommandRows = std::vector<DawCommandRow>;

// One table per domain; handleDawCommand gathers them once into a hash map. A domain whose
// commands have not landed has no table yet, so its names are unknown (handled = false).
DawCommandRows dawFrameCommands();      // DawFrameCommands.cpp: presence, last-load log, root path
DawCommandRows dawTransportCommands();  // DawTransportCommands.cpp: transport, tempo, loop, metronome, tuner
DawCommandRows dawTrackCommands();      // DawTrackCommands.cpp: track management and mixer
DawCommandRows dawInstrumentCommands(); // DawInstrumentCommands.cpp: instrument loading
DawCommandRows dawClipCommands();       // DawClipCommands.cpp: adding and editing clips
DawCommandRows dawStatusCommands();     // DawStatusCommands.cpp: the status text
DawCommandRows dawImportCommands();     // DawImportCommands.cpp: MIDI file import
DawCommandRows dawMidiCommands();       // DawMidiCommands.cpp: live notes, MIDI input target, capture
DawCommandRows dawRecordingCommands();  // DawRecordingCommands.cpp: takes and the master recording
DawCommandRows dawEffectCommands();     // DawEffectCommands.cpp: track and clip pedals
DawCommandRows dawPreviewCommands();    // DawPreviewCommands.cpp: file preview and MIDI preview
DawCommandRows dawExportCommands();     // DawExportCommands.cpp: offline render to WAV and MP3

/** A number parameter the page may send as NaN, an infinity or the texts "nan" / "inf": such a
    value is refused (nullopt) with a "⚠️ " last-load message naming the command, so the caller
    keeps the old value. A missing entry gives the default. */
std::optional<double> finiteParam (DawEngine& engine, const char* command, const CommandParams& params,
                                   int index, double defaultValue);

/** The text of the refusal that finiteParam leaves in the last-load log. */
juce::String nonFiniteMessage (const char* command);
} // namespace ktr
