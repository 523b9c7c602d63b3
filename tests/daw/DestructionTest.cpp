#include "tests/daw/DawFixtures.h"
#include "tests/daw/DawTestRig.h"

#include <gtest/gtest.h>

// An engine destroyed with clips reading ahead, a take being written and loads queued: every
// reader and writer is done with the disk thread before it stops (ASan reports the use of a
// dead thread otherwise), and the take is complete on disk.

namespace ktr
{
namespace
{
using test::TempTree;

std::unique_ptr<DawAudioClip> clipReading (DawEngine& engine, const juce::File& file)
{
    auto* reader = engine.getFormatManager().createReaderFor (file);
    if (reader == nullptr)
        return {};

    auto clip = std::make_unique<DawAudioClip>();
    clip->path = file.getFullPathName();
    clip->sourceRate = reader->sampleRate;
    clip->length = reader->lengthInSamples;
    clip->channels = (int) reader->numChannels;
    clip->reader = std::make_unique<juce::BufferingAudioReader> (reader, engine.getDiskThread(), 48000);
    return clip;
}

std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> takeWriter (DawEngine& engine, const juce::File& file)
{
    juce::WavAudioFormat wav;
    auto* writer = wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0);
    if (writer == nullptr)
        return {};

    return std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (writer, engine.getDiskThread(), 65536);
}

TEST (Destruction, WithClipsATakeAndJobsAlive)
{
    TempTree tree;
    const auto source = test::writeToneWav (tree.root.getChildFile ("clip.wav"), 48000);
    const auto take = tree.root.getChildFile ("take.wav");
    test::writeToneWav (tree.root.getChildFile ("Piano/tone.wav"));
    const auto sfz = test::writeSfz (tree.root.getChildFile ("Piano/piano.sfz"));

    {
        auto engine = std::make_shared<DawEngine>();
        engine->prepare (48000.0, 256);
        bool handled = false;

        for (int t = 0; t < 3; ++t)
        {
            const auto slot = (int) handleDawCommand (*engine, "dawAddAudioTrack", {}, handled);
            auto& track = engine->getTracks()[slot];

            for (int c = 0; c < 2; ++c)
            {
                int version = 0;
                ASSERT_GT (track.addAudioClip (clipReading (*engine, source), version), 0);
            }
        }

        auto writer = takeWriter (*engine, take);
        ASSERT_NE (writer, nullptr);
        std::vector<float> samples (4800, 0.25f);
        const float* channels[] = { samples.data() };
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE (writer->write (channels, 4800));
        engine->getTracks()[0].setRecordingWriter (std::move (writer));

        const auto midi = (int) handleDawCommand (*engine, "dawAddMidiTrack", {}, handled);
        for (int i = 0; i < 3; ++i)
            handleDawCommand (*engine, "dawLoadTrackInstrumentAsync", { midi, sfz.getFullPathName() }, handled);

        // Let the readers start reading ahead on the disk thread.
        juce::Thread::sleep (100);
    }

    // The take's writer was finished before its thread stopped: all 48000 samples are there.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (take), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 48000);
}

TEST (Destruction, ReleasingDiskWorkLeavesNoClipOrWriter)
{
    TempTree tree;
    const auto source = test::writeToneWav (tree.root.getChildFile ("clip.wav"), 4800);
    DawEngine engine;
    auto& track = engine.getTracks()[0];
    int version = 0;
    track.addAudioClip (clipReading (engine, source), version);
    track.setRecordingWriter (takeWriter (engine, tree.root.getChildFile ("t.wav")));

    engine.getTracks().releaseDiskWork();

    EXPECT_EQ (track.getNumAudioClips(), 0);
    EXPECT_FALSE (track.hasRecordingWriter());
}
} // namespace
} // namespace ktr
