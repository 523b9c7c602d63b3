#pragma once

// The 32-track project of the DAW benchmarks, as musicians build it: 24 MIDI tracks whose clips
// hold two voices at every moment (16 beats), 8 audio tracks each streaming its own 20 s stereo
// file, at 120 BPM. The callback benchmark plays it live; the export benchmark renders it.

#include "bench/BenchSupport.h"
#include "daw/DawEngine.h"
#include "daw/commands/DawCommands.h"

#include <memory>

namespace ktr::bench
{
struct DawClipProject
{
    static constexpr int midiTracks = 24, audioTracks = 8, voicesPerTrack = 2;
    static constexpr double clipBeats = 16.0, fileSeconds = 20.0;

    /** The project on a new engine prepared at this rate and block size; audioTracks = 0 leaves
        the audio tracks out; with pedals, a Compressor on every track and a Reverb chain on
        each audio clip. Returns once every file is decoded. */
    DawClipProject (double sampleRate, int blockSize, int numAudioTracks = audioTracks, bool pedals = false)
        : engine (std::make_shared<DawEngine>())
    {
        engine->prepare (sampleRate, blockSize);
        command ("dawSetBPM", { 120.0 });

        for (int t = 0; t < midiTracks; ++t)
        {
            const auto slot = (int) command ("dawAddMidiTrack", {});
            auto& track = engine->getTracks()[slot];
            {
                const std::lock_guard<std::mutex> hold (engine->getTracks().getTracksMutex());
                track.addSound (sound);
            }
            track.addMidiClip (midiClipOf (t));
            if (pedals)
                command ("dawAddTrackFx", { slot, "Compressor" });
        }

        folder.createDirectory();
        juce::AudioBuffer<float> stereo (2, (int) (sampleRate * fileSeconds));
        for (int i = 0; i < stereo.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                stereo.setSample (c, i, 0.2f * (float) std::sin (0.013 * i + c));

        for (int t = 0; t < numAudioTracks; ++t)
        {
            const auto file = folder.getChildFile ("track" + juce::String (t) + ".wav");
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (stereo, 0, stereo.getNumSamples());
            writer = nullptr;

            const auto slot = (int) command ("dawAddAudioTrack", {});
            const auto id = (int) command ("dawAddAudioClip", { slot, file.getFullPathName(), 0.0 });
            command ("dawSetClipPan", { slot, id, (t % 3 - 1) * 0.3 });
            if (pedals)
            {
                command ("dawAddTrackFx", { slot, "Compressor" });
                command ("dawAddClipFx", { slot, id, "Reverb" });
            }
        }

        while (engine->getNumDecodeJobs() > 0)
            juce::Thread::sleep (5);
    }

    ~DawClipProject()
    {
        engine = nullptr;
        folder.deleteRecursively();
    }

    /** The clip of MIDI track t: two voices sounding on every beat. */
    static DawMidiClip midiClipOf (int t)
    {
        DawMidiClip clip;
        clip.length = clipBeats;
        clip.pan = (float) (t % 5 - 2) * 0.2f;
        for (int k = 0; k < (int) clipBeats; ++k)
            for (int v = 0; v < voicesPerTrack; ++v)
                clip.notes.push_back ({ (double) k, 1.0, 48 + t % 12 + 12 * v, 90, 0.0f });
        clip.prepareNotes();
        return clip;
    }

    juce::var command (const juce::String& name, const CommandParams& params)
    {
        bool handled = false;
        return handleDawCommand (*engine, name, params, handled);
    }

    KTRSound::Ptr sound = makeLoopingTone();
    std::shared_ptr<DawEngine> engine;
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ktr_bench_clips_" + juce::Uuid().toString());
};
} // namespace ktr::bench
