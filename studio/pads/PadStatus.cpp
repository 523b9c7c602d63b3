#include "studio/pads/PadsEngine.h"
#include "studio/pads/PadLoopEdits.h"

#include "instruments/ClipPlayer.h"

#include <cstdio>
#include <string>

// The page's views of the pad grid: the batch status it polls many times a second and the step
// grid of one pad for the drum editor (message thread).

namespace ktr
{
namespace
{
/** Progress of a playing pad over all its repeats (the play fraction does not enter it); an
    audio pad reports its player's place in the play range. */
double batchProgress (const LivePad& record)
{
    const auto& player = *record.player;

    if (player.isLoaded())
    {
        if (! player.playing.load() || ! (player.getFileRate() > 0.0))
            return 0.0;

        const auto range = player.getPlayRange (player.isPlayingReversed());
        const auto span = (double) (range.end - range.start);
        return span > 0.0 ? juce::jlimit (0.0, 1.0, (double) (player.getPosition() - range.start) / span) : 0.0;
    }

    const auto reps = juce::jmax (1, record.repeatCount.load());
    const auto pass = record.loopCount.load() % reps;
    const auto length = record.length.load();
    const auto within = length > 0.0 ? juce::jlimit (0.0, 1.0, record.position.load() / length) : 0.0;
    return juce::jlimit (0.0, 1.0, ((double) pass + within) / reps);
}
} // namespace

juce::String PadsEngine::getBatchPadStatus()
{
    const auto rows = juce::jlimit (1, padsPerChannel, padRowCount.load());
    std::string playing, queued;
    playing.reserve (256);
    queued.reserve (64);
    char number[64];

    for (int c = 0; c < numChannels; ++c)
    {
        for (int p = 0; p < rows; ++p)
        {
            const auto& record = pad (c, p);

            if (record.playing.load())
            {
                std::snprintf (number, sizeof (number), "%s[%d,%d,%.2f]", playing.empty() ? "" : ",", c, p, batchProgress (record));
                playing += number;
            }

            if (record.queued.load())
            {
                std::snprintf (number, sizeof (number), "%s[%d,%d]", queued.empty() ? "" : ",", c, p);
                queued += number;
            }
        }
    }

    std::string text;
    text.reserve (playing.size() + queued.size() + 32);
    text += "{\"s\":" + std::to_string (scenes.globalScenePad.load()) + ",\"p\":[" + playing + "],\"q\":[" + queued + "]";
    text += scenes.projectFinished.exchange (false) ? ",\"f\":1}" : "}";
    return juce::String (text);
}

juce::String PadsEngine::getPadGridJson (int channel, int padIndex) const
{
    if (! isChannel (channel) || ! isPad (padIndex))
        return {};

    // Read from the published snapshot: the engine mutex is never taken for the page's view.
    return padloops::gridJson (*loopSnapshot (channel, padIndex).loop);
}
} // namespace ktr
