#pragma once

#include "daw/DawTransport.h"

namespace ktr
{
/** The DAW's metronome click: a decaying sine started on every grid line of the time
    signature while the transport rolls, added straight to the device outputs (after the mix
    went to the master recorder, so recordings hold no click).

    Audio thread only; it owns its state. The grid: clicks per beat = denominator / 4 (so 2/2
    clicks every second beat and 6/8 every half beat); the first click of a bar is high. */
class DawMetronome
{
public:
    static constexpr double highHz = 1760.0, lowHz = 880.0;
    static constexpr double clickSeconds = 0.03;
    static constexpr float level = 0.8f;

    void render (float* const* outputs, int numOutputs, int numSamples, const DawTransport::Block& block,
                 double rate, bool enabled, int numerator, int denominator);

    bool isClicking() const noexcept { return remaining > 0; }

private:
    int remaining = 0;
    int length = 0;
    double frequency = 0.0;
    double phase = 0.0;
};
} // namespace ktr
