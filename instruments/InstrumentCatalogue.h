#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace ktr
{
/** The instruments that ship with the studio: one SFZ file per covered General MIDI program,
    named by the 1-based program number in three digits and a lower-case name ("001_piano"),
    found as base name + ".sfz" in the engine's root folder. Programs are 0-based; 128, 129 and
    130 are the three drum kits.

    Threads: pure functions; the map they build is written once and only read afterwards. */
using InstrumentFolders = std::map<int, juce::String>;

/** The 43 programs that have an instrument, program number to base name. */
InstrumentFolders buildInstrumentCatalogue();

/** Any program number (0-based, any int) to the nearest program that has an instrument: the
    result is always a key of buildInstrumentCatalogue(). */
int mapToAvailableProgram (int program) noexcept;
} // namespace ktr
