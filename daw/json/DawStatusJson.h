#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
class DawEngine;

/** The transport position in the forms the status text carries. */
struct DawPositionFields
{
    int bar = 1, beat = 1, tick = 0; ///< bar and beat counted from 1, 960 ticks per quarter note
    double seconds = 0.0;
    int minutes = 0, wholeSeconds = 0, milliseconds = 0;
};

/** The position fields from the position in beats, the signature, the position in samples and
    the engine rate. The beat index stays within 0..numerator-1 and the ticks at 0 or more, so
    a position that rounds just below a bar line never reads as beat 0; non-finite inputs read
    as 0. */
DawPositionFields dawPositionFields (double beats, int numerator, int denominator, double positionSamples,
                                     double sampleRate);

/** The compact status text of the engine (transport, tempo, device figures, preview, revision
    and one entry per active track). Message thread; takes only the track-names mutex, to copy
    each name; every other value is one atomic read. */
juce::String buildDawStatusJson (DawEngine& engine);
} // namespace ktr
