// Readers handed over while the audio thread renders: loads and reverse preparations run on
// two workers at once, as the host's job pool and the engine's pool do, while a third thread
// renders as the audio callback would. Run under the sanitizers, a reader freed while a render
// still held it, or a torn hand-over, shows up here.

#include "instruments/ClipPlayer.h"
#include "tests/instruments/ClipPlayerFixtures.h"
#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace ktr
{
namespace
{
TEST (ClipPlayerHandOver, LoadsAndReversePreparationsWhileTheAudioThreadRenders)
{
    test::ScratchFolder folder;
    test::ScratchFolder cacheHome;
    test::CacheHomeOverride cacheOverride { cacheHome.get() };
    test::Formats formats;
    juce::TimeSliceThread disk ("KTR Test Disk");
    disk.startThread();

    const float levels[] = { 0.2f, 0.6f };
    juce::File files[2];

    for (int i = 0; i < 2; ++i)
        files[i] = test::writeWav (folder / ("level" + juce::String (i) + ".wav"), 2, 48000.0, 24000,
                                   [level = levels[i]] (int, juce::int64) { return level; });

    {
        ClipPlayer player;
        player.reverse = true;
        ASSERT_TRUE (player.load (formats.manager, disk, files[0]));
        player.start();

        std::atomic<bool> done { false };
        std::atomic<int> nonFinite { 0 };
        std::size_t renderAllocations = 0;

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> out (2, 256);
            test::HeapCounter::Scope scope;

            while (! done.load())
            {
                out.clear();
                player.renderAdding (out, 256, 48000.0);

                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (out.getSample (0, i)))
                        ++nonFinite;

                std::this_thread::yield();
            }

            renderAllocations = scope.allocations();
        });

        std::thread reverser ([&]
        {
            while (! done.load())
                if (! player.prepareReverse (formats.manager, disk))
                    std::this_thread::yield();
        });

        for (int i = 1; i <= 40; ++i)
        {
            ASSERT_TRUE (player.load (formats.manager, disk, files[i % 2]));
            player.start();
        }

        done = true;
        audio.join();
        reverser.join();

        EXPECT_EQ (renderAllocations, 0u);
        EXPECT_EQ (nonFinite.load(), 0);

        // Whatever raced, the reversed reader in place belongs to the file loaded last.
        ASSERT_TRUE (player.prepareReverse (formats.manager, disk));
        player.mode = 0;
        player.start();
        juce::AudioBuffer<float> out (2, 512);

        for (int b = 0; b < 4; ++b)
        {
            out.clear();
            player.renderAdding (out, 512, 48000.0);
        }

        EXPECT_TRUE (player.isPlayingReversed());
        EXPECT_NEAR (out.getSample (0, 400), levels[0] * std::cos (juce::MathConstants<float>::pi * 0.25f), 1e-4f);
    }

    disk.stopThread (2000);
}
} // namespace
} // namespace ktr
