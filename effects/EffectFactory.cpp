/*
 * Turns a type name into a newly constructed pedal. Both public functions share one lookup and
 * differ only in the flag that picks the plain or the twin maker; names absent from the table go
 * on to the pitch pedal factory.
 */
#include "effects/EffectFactory.h"

#include "effects/DelayReverbPedals.h"
#include "effects/DrivePedals.h"
#include "effects/DynamicsEqPedals.h"
#include "effects/ModulationPedals.h"
#include "effects/PitchPedals.h"

namespace ktr
{
namespace
{
using Maker = std::unique_ptr<AudioEffect> (*)();

// Gives every pedal class a function of the same signature, so plain pointers to them fit in one
// table. The class needs a default constructor.
template <typename Pedal>
std::unique_ptr<AudioEffect> make()
{
    return std::make_unique<Pedal>();
}

struct PedalType
{
    const char* name;
    Maker plain;
    Maker twin;
};

// Both makers in a row have the same type, so the compiler accepts them in swapped order; keep the
// plain pedal first and the twin second.
const PedalType pedalTypes[] = {
    { "Booster", make<BoosterPedal>, make<SynthBoosterPedal> },
    { "AmpSim", make<AmpSimulatorPedal>, make<SynthAmpSimulatorPedal> },
    { "Overdrive", make<OverdrivePedal>, make<SynthOverdrivePedal> },
    { "Distortion", make<DistortionPedal>, make<SynthDistortionPedal> },
    { "Fuzz", make<FuzzPedal>, make<SynthFuzzPedal> },
    { "WahWah", make<WahWahPedal>, make<SynthWahWahPedal> },
    { "Tremolo", make<TremoloPedal>, make<SynthTremoloPedal> },
    { "Phaser", make<PhaserPedal>, make<SynthPhaserPedal> },
    { "Flanger", make<FlangerPedal>, make<SynthFlangerPedal> },
    { "Chorus", make<ChorusPedal>, make<SynthChorusPedal> },
    { "Delay", make<DelayPedal>, make<SynthDelayPedal> },
    { "Reverb", make<ReverbPedal>, make<SynthReverbPedal> },
    { "NoiseGate", make<NoiseGatePedal>, make<SynthNoiseGatePedal> },
    { "Compressor", make<CompressorPedal>, make<SynthCompressorPedal> },
    { "EQ", make<EQPedal>, make<SynthEQPedal> },
};

// Compares the whole name row by row, and constructs a pedal only for the row that matches.
std::unique_ptr<AudioEffect> create (const juce::String& type, bool stereoTwin)
{
    for (const auto& t : pedalTypes)
        if (type == t.name)
            return stereoTwin ? t.twin() : t.plain();

    // "Octaver", "VoiceCorrection" and "DeEsser" (empty for any other name).
    return createPitchPedal (type, stereoTwin);
}
} // namespace

std::unique_ptr<AudioEffect> createEffect (const juce::String& type) { return create (type, false); }

std::unique_ptr<AudioEffect> createSynthEffect (const juce::String& type) { return create (type, true); }
} // namespace ktr
