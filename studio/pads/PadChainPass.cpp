#include "studio/StudioEngine.h"

// The pad step of a channel whose pads have effects (audio thread, engine mutex held): the
// channel's synthesiser through the chain of its first playing MIDI pad, every audio pad through
// its own chain, and each chain ringing on for 6 seconds after its pad stopped. No allocation
// (pad buffers hold 8192 samples; only a longer block grows one), no waiting.

namespace ktr
{
namespace
{
constexpr double tailSeconds = 6.0;
constexpr double rateWhenUnknown = 48000.0;
} // namespace

void StudioEngine::renderChannelPads (int channel, int numSamples, double rate) noexcept
{
    auto* players = padPlayers.data() + channel * padsPerChannel;

    const bool ran = chains.tryWithPadChains ([&]
    {
        const auto tail = (int) (tailSeconds * (rate > 0.0 ? rate : rateWhenUnknown));

        // MIDI routing: the first playing pad without audio carries the synthesiser.
        int routed = -1;
        for (int p = 0; p < padsPerChannel; ++p)
        {
            const auto& record = livePads.pad (channel, p);

            if (! record.playing.load (std::memory_order_relaxed) || players[p].isLoaded())
                continue;

            if (auto* fx = chains.getPadRecordLocked (channel, p); fx != nullptr && ! fx->chain.empty())
            {
                StudioChains::preparePadFxBuffer (*fx, numSamples);
                const auto last = channelScratch.getNumChannels() - 1;

                for (int k = 0; k < 2; ++k)
                    fx->buffer.copyFrom (k, 0, channelScratch, juce::jmin (k, last), 0, numSamples);

                channelScratch.clear (0, numSamples);
                routed = p;
            }

            break; // a first MIDI pad without a chain leaves the synthesiser dry
        }

        for (int p = 0; p < padsPerChannel; ++p)
        {
            auto& record = livePads.pad (channel, p);
            auto* fx = chains.getPadRecordLocked (channel, p);
            const bool plays = record.playing.load (std::memory_order_relaxed);

            if (fx == nullptr || fx->chain.empty())
            {
                if (plays)
                    renderPadPlayer (record, players[p], channelScratch, numSamples, rate);
                continue;
            }

            if (p != routed)
                StudioChains::preparePadFxBuffer (*fx, numSamples);

            if (plays)
                renderPadPlayer (record, players[p], fx->buffer, numSamples, rate);

            if (plays || p == routed)
            {
                fx->tailCountdown = tail;
                fx->needsReset = true;
            }
            else if (fx->tailCountdown < 1)
            {
                if (fx->needsReset)
                {
                    for (auto& effect : fx->chain.effects)
                        effect->reset();

                    fx->needsReset = false;
                }

                continue;
            }
            else
            {
                fx->tailCountdown -= numSamples;
            }

            juce::dsp::AudioBlock<float> block (fx->buffer.getArrayOfWritePointers(), 2, 0, (size_t) numSamples);
            fx->chain.process (block);

            for (int k = 0; k < 2; ++k)
                channelScratch.addFrom (k, 0, fx->buffer, k, 0, numSamples);
        }
    });

    if (! ran)
        for (int p = 0; p < padsPerChannel; ++p)
            renderPadPlayer (livePads.pad (channel, p), players[p], channelScratch, numSamples, rate);
}
} // namespace ktr
