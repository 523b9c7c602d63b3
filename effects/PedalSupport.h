#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

/** Small pieces shared by the pedal families: what a pedal was prepared for, walking a block in
    pieces its processors can take, and keeping control values inside what the framework's
    processors accept. Nothing here allocates except prepare-time helpers that say so. */
namespace ktr::pedal
{
/** What a pedal's processors were last prepared for. All zero until a usable prepare, so a pedal
    whose capacity is not ready passes every block through untouched. */
struct Capacity
{
    double sampleRate = 0.0;
    size_t maxSamples = 0;  ///< longest piece of a block handed to the processors
    size_t maxChannels = 0; ///< channels the processors hold state for

    bool isReady() const noexcept { return sampleRate > 0.0 && maxSamples > 0 && maxChannels > 0; }

    /** The ProcessSpec the processors are prepared with (the owner's, with the piece length). */
    juce::dsp::ProcessSpec spec() const noexcept;
};

/** True for a ProcessSpec processors can be prepared with: a finite sample rate above 0 and at least one
    channel. Any other leaves a pedal passing blocks through until the next usable one. */
bool isUsable (const juce::dsp::ProcessSpec& spec) noexcept;

/** The capacity for an owner's ProcessSpec. Owners may later hand longer blocks than it named (an
    export renders 512-sample blocks over a smaller device block; JACK can change its period), so
    pedals split blocks into pieces of at most this length; sampleLimit is the size of a pedal's
    fixed work buffers. A ProcessSpec naming 0 samples still gives pieces of 1 sample. */
Capacity capacityFor (const juce::dsp::ProcessSpec& spec,
                      size_t sampleLimit = std::numeric_limits<size_t>::max()) noexcept;

/** Calls fn (AudioBlock<float>&) for consecutive pieces of block of at most maxSamples samples. */
template <typename PieceFunction>
void forEachPiece (juce::dsp::AudioBlock<float>& block, size_t maxSamples, PieceFunction&& fn)
{
    const auto total = block.getNumSamples();

    if (maxSamples == 0)
        return;

    for (size_t start = 0; start < total; start += maxSamples)
    {
        auto piece = block.getSubBlock (start, juce::jmin (maxSamples, total - start));
        fn (piece);
    }
}

/** True when no sample of block is NaN or infinite. Pedals with recursive state use it after each
    piece: a non-finite output means their state is poisoned (a NaN arrived at the input), and
    they clear it so that the next piece sounds again instead of staying silent until a reset.
    The output itself is left as it is; the chains replace non-finite samples after every pedal. */
bool isAllFinite (const juce::dsp::AudioBlock<float>& block) noexcept;

/** The nearest integer, halves away from zero, for control values turned into mode numbers.
    Values far outside any mode range saturate instead of overflowing the integer; NaN gives 0. */
int nearestInt (float value) noexcept;

/** A filter corner kept where the framework's designs are valid and stable: above 0 and below
    the Nyquist frequency of designRate. Corners inside the audible range at normal rates are
    returned unchanged. */
float safeCutoff (double hz, double designRate) noexcept;

/** An LFO phase wrapped into [0, 2 pi), whatever increment moved it there. */
float wrapPhase (float radians) noexcept;

/** Loop gains handed to recursive paths (echo feedback, phaser and flanger resonance) are kept
    inside +-maxFeedback, so a control value beyond the page's range cannot make the loop grow. */
constexpr float maxFeedback = 0.95f;
float limitFeedback (float gain) noexcept;

/** LFO rates handed to the framework's phaser and chorus: they accept 0 up to (not including)
    100 Hz, and their phase accumulator cannot cope with an infinite increment. */
float limitFrameworkRate (float hz) noexcept;

/** One framework processor per channel, each prepared for a single channel. The framework's
    phaser and chorus expect every block to have exactly the channels they were prepared for
    (debug builds assert, and log, on every block otherwise), while the chains prepare every
    pedal for two channels and hand the plain ones one-channel blocks. Identical settings keep
    the channels' LFOs in step as long as every channel is processed in every block. */
template <typename Processor>
class PerChannel
{
public:
    /** Keeps one processor per channel of spec (configure sets up each new one before it is
        prepared), then prepares each for one channel. Allocates: call from prepare. */
    template <typename Configure>
    void prepare (const juce::dsp::ProcessSpec& spec, Configure&& configure)
    {
        while (processors.size() > spec.numChannels)
            processors.pop_back();

        while (processors.size() < spec.numChannels)
        {
            processors.push_back (std::make_unique<Processor>());
            configure (*processors.back());
        }

        auto mono = spec;
        mono.numChannels = 1;

        for (auto& p : processors)
            p->prepare (mono);
    }

    template <typename Function>
    void forEach (Function&& fn)
    {
        for (auto& p : processors)
            fn (*p);
    }

    /** Each channel of block through its own processor; block has at most size() channels. */
    void process (juce::dsp::AudioBlock<float>& block) noexcept
    {
        for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
        {
            auto one = block.getSingleChannelBlock (ch);
            processors[ch]->process (juce::dsp::ProcessContextReplacing<float> (one));
        }
    }

    void reset()
    {
        for (auto& p : processors)
            p->reset();
    }

    size_t size() const noexcept { return processors.size(); }

private:
    std::vector<std::unique_ptr<Processor>> processors;
};

/** IIR filter duplicated across channels with one shared set of coefficients. */
using IirFilter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

/** Copies designed values into the filter's shared coefficients, so that every channel's filter
    uses them at once and keeps its state. Call from prepare or setParameter, not from process. */
void setCoefficients (IirFilter& filter, const std::array<float, 6>& designed);
} // namespace ktr::pedal
