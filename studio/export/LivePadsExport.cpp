/*
 * Renders the pads project offline by calling the engine's audio callback in a loop and passing
 * each block to a sink, which becomes a WAV or an MP3. A run measures the project, opens the sink,
 * claims the engine, clears the flags that would disturb the result and renders; then it stops the
 * pads, restores the flags and releases the claim, in that reverse order. The engine's export
 * state carries the progress out and the request to close in.
 */
#include "studio/export/LivePadsExport.h"

#include "studio/StudioEngine.h"
#include "studio/export/LivePadsExportSinks.h"

#include <array>

// The live-pads export: the engine renders its own callback on the export worker while it is
// off the device (the DAW engine keeps the device). Pad time: one unit lasts 120 / BPM s.

namespace ktr
{
namespace
{
constexpr double defaultRate = 48000.0;
// The plan is kept between these bounds; it scales the progress and is also the longest the render
// may run.
constexpr double minPlannedSeconds = 30.0;
constexpr double maxPlannedSeconds = 1800.0;
constexpr double tailSeconds = 2.0;
constexpr int fallbackBlockSize = 512;

juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

/** The project flags an export switches off, saved to be put back as they were. */
struct SavedFlags
{
    bool metronome = false, projectLoop = false, loopList = false;
    std::array<bool, PadsEngine::padsPerChannel> loopPads {};

    // Each exchange reads and clears a flag in one step, so no change can slip in between. Must
    // run after the offline claim, or a refused second export would save the first one's cleared
    // flags as the user's.
    static SavedFlags takeAndClear (StudioEngine& engine)
    {
        auto& scenes = engine.getPads().getScenes();
        SavedFlags saved;
        saved.metronome = engine.getMetronome().isEnabled();
        engine.getMetronome().setEnabled (false);

        // The scene advance reads the list under the engine mutex: it sees it whole.
        const std::lock_guard<std::mutex> hold (engine.getEngineMutex());
        saved.projectLoop = scenes.projectLoop.exchange (false);
        saved.loopList = scenes.loopListActive.exchange (false);

        for (size_t s = 0; s < saved.loopPads.size(); ++s)
            saved.loopPads[s] = scenes.loopPads[s].exchange (false);

        return saved;
    }

    // Puts the loop flags back under the same mutex, pads before the flag that activates their
    // list.
    void restore (StudioEngine& engine) const
    {
        auto& scenes = engine.getPads().getScenes();

        {
            const std::lock_guard<std::mutex> hold (engine.getEngineMutex());

            for (size_t s = 0; s < loopPads.size(); ++s)
                scenes.loopPads[s].store (loopPads[s]);

            scenes.loopListActive.store (loopList);
            scenes.projectLoop.store (projectLoop);
        }

        engine.getMetronome().setEnabled (metronome);
    }
};

// Tells the render whether sound is still being launched; relaxed loads suffice because no other
// data is read on the strength of the flag.
bool anyPadPlaying (PadsEngine& pads)
{
    for (int c = 0; c < PadsEngine::numChannels; ++c)
        for (int p = 0; p < PadsEngine::padsPerChannel; ++p)
            if (pads.pad (c, p).playing.load (std::memory_order_relaxed))
                return true;

    return false;
}

// Sizes outside 64 to 4096 are replaced: 0 or 8192 gives 512, while 256 is kept.
int exportBlockSize (StudioEngine& engine)
{
    const auto size = (int) engine.getPrepareSpec().maximumBlockSize;
    return size < 64 || size > 4096 ? fallbackBlockSize : size;
}

/** Starts the project at its first scene with material (scene 0 when that has some). */
void startProject (StudioEngine& engine, int firstScene)
{
    // The stop comes first so that pads already playing do not carry on into the export.
    engine.stopAllChannels();
    engine.playAllChannels();

    if (firstScene > 0)
    {
        // The stored scene and the triggered one change under one hold, so code taking this mutex
        // sees both or neither.
        auto& pads = engine.getPads();
        const std::lock_guard<std::mutex> hold (engine.getEngineMutex());
        pads.getScenes().globalScenePad.store (firstScene);
        pads.triggerScene (firstScene);
    }
}

// completed stays false when the sink fails or exports are closed; rendered counts samples per
// channel.
struct RenderOutcome
{
    bool completed = false;
    juce::int64 rendered = 0;
};

// Runs until the project has ended and its tail is written, the plan is used up, the sink fails or
// exports are closed. Needs the offline claim and a started project, since it drives the callback
// itself.
RenderOutcome render (StudioEngine& engine, LivePadsExportSink& sink, double rate, juce::int64 planned, int blockSize)
{
    auto& pads = engine.getPads();
    auto& scenes = pads.getScenes();
    auto& progress = engine.getExportState().progress;

    juce::AudioBuffer<float> buffer (2, blockSize);
    float* const outputs[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    const float* const written[2] = { outputs[0], outputs[1] };

    const auto tailLength = (juce::int64) (tailSeconds * rate);
    const auto silenceLimit = (juce::int64) rate;
    // A negative tail means the end has not been seen yet; silence counts the samples since a pad
    // last played.
    juce::int64 tail = -1, silence = 0;
    RenderOutcome outcome;

    while (! engine.getExportState().isClosed())
    {
        // The callback clears its outputs itself before it writes them.
        engine.audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, blockSize, {});

        if (! sink.write (written, blockSize))
            return outcome;

        outcome.rendered += blockSize;
        // Held at 0.99 so that 1.0 appears only once the caller has put the engine back.
        progress.store ((float) juce::jmin ((double) outcome.rendered / (double) planned, 0.99));

        if (tail < 0)
        {
            // One playing pad resets the count, so short gaps do not end the render. At 48000 Hz
            // and blocks of 512, it takes 94 silent blocks (48128 samples) to pass the limit.
            silence = anyPadPlaying (pads) ? 0 : silence + blockSize;

            // The tail starts with the next block: at 48000 Hz it is 96000 samples, which 188
            // blocks of 512 use up.
            if (scenes.projectFinished.load() || ! scenes.projectRunning.load() || silence > silenceLimit)
                tail = tailLength;
        }
        else if ((tail -= blockSize) <= 0)
        {
            outcome.completed = true;
            return outcome;
        }

        // Bounds a project that never reports its end; reaching the plan counts as completed.
        if (outcome.rendered >= planned)
        {
            outcome.completed = true;
            return outcome;
        }
    }

    return outcome; // closed: the program quits
}
} // namespace

// Only pads whose loop holds events count. The mutex is held for the whole scan, so the caller
// must not hold it already.
LivePadsProjectLength measureLivePadsProject (StudioEngine& engine)
{
    auto& pads = engine.getPads();
    LivePadsProjectLength length;
    const std::lock_guard<std::mutex> hold (engine.getEngineMutex());

    for (int s = 0; s < PadsEngine::padsPerChannel; ++s)
    {
        double scene = 0.0;

        for (int c = 0; c < PadsEngine::numChannels; ++c)
        {
            const auto& record = pads.pad (c, s);

            // Pads of a scene sound together, so the longest decides: a loop of 4 repeated twice
            // gives 8 and beats a loop of 6 played once. A repeat count below 1 counts as 1.
            if (record.loop.getNumEvents() > 0)
                scene = juce::jmax (scene, record.loopEnd() * juce::jmax (1, record.repeatCount.load()));
        }

        if (scene > 0.0)
        {
            // With material in scenes 1 and 3 only, this stays 1 and the total is the sum of those
            // two.
            if (length.firstScene < 0)
                length.firstScene = s;

            length.total += scene;
        }
    }

    return length;
}

bool exportLivePadsProject (StudioEngine& engine, LivePadsExportSink& sink)
{
    // The destructor waits for this ticket; it closes exports first, so the render stops.
    const auto ticket = engine.enterDetachedWork();
    const auto busy = text ("EXPORT LP: gravação/export em curso.");

    // Tested after the ticket is taken, so a shutdown either shows here or waits for this run.
    if (engine.getExportState().isClosed())
        return false;

    const auto length = measureLivePadsProject (engine);

    if (length.firstScene < 0)
    {
        engine.setStatus (text ("EXPORT LP: projeto vazio (nenhum pad com notas)."));
        return false;
    }

    const auto rate = engine.getSampleRate() > 0.0 ? engine.getSampleRate() : defaultRate;
    const auto storedBpm = engine.getPads().getScenes().tempo.load();
    const auto bpm = storedBpm > 0.0 ? storedBpm : padtime::referenceBpm;
    // The half extra and the 20 s leave room beyond the measured length. With a reference of 120,
    // 8 units at 60 BPM plan 1.5 * 8 * 2 + 20 = 44 s; 4 units at 120 BPM give 26 s and are raised
    // to 30.
    const auto plannedSeconds = juce::jlimit (minPlannedSeconds, maxPlannedSeconds,
                                              1.5 * length.total * padtime::referenceBpm / bpm + 20.0);
    const auto planned = (juce::int64) (plannedSeconds * rate);

    // Nothing has changed yet: a sink that cannot open leaves the engine as it was.
    if (! sink.open (rate, planned))
        return false;

    const auto blockSize = exportBlockSize (engine);

    // One claim decides between two requests; the refused one touches nothing of the first.
    if (! engine.beginOfflineRender())
    {
        engine.setStatus (busy);
        return false;
    }

    // No device ever ran: the synths have no rate and the pedals were never prepared.
    if (engine.getSampleRate() <= 0.0)
        engine.prepareOfflineRender (rate, blockSize);

    auto& progress = engine.getExportState().progress;
    progress.store (0.0f);

    const auto saved = SavedFlags::takeAndClear (engine);
    startProject (engine, length.firstScene);

    const auto outcome = render (engine, sink, rate, planned, blockSize);

    // Pads stop before the flags return, and the claim is released last, so another export cannot
    // start on half-restored flags.
    engine.stopAllChannels();
    saved.restore (engine);
    engine.endOfflineRender();
    progress.store (outcome.completed ? 1.0f : 0.0f);

    engine.setStatus (outcome.completed
                          ? text ("✅ Export Live Pads: ") + juce::String ((double) outcome.rendered / rate, 1) + " s"
                          : text ("❌ Export Live Pads interrompido."));
    return outcome.completed;
}

namespace
{
juce::String exportThrough (StudioEngine& engine, FileExportSink& sink)
{
    // commit() runs only after a complete render; a failure of either gives the empty answer.
    if (! exportLivePadsProject (engine, sink) || ! sink.commit())
        return {};

    return sink.getTarget().getFullPathName();
}

juce::File exportTarget (const juce::String& nativePath)
{
    // A juce::File must be built from an absolute path, so other text becomes an empty File.
    return juce::File::isAbsolutePath (nativePath) ? juce::File (nativePath) : juce::File();
}
} // namespace

juce::String exportLivePadsProjectToWav (StudioEngine& engine, const juce::String& nativePath)
{
    WavExportSink sink (exportTarget (nativePath));
    return exportThrough (engine, sink);
}

juce::String exportLivePadsProjectToMp3 (StudioEngine& engine, const juce::String& nativePath, int kbps)
{
    Mp3ExportSink sink (exportTarget (nativePath), kbps);
    return exportThrough (engine, sink);
}
} // namespace ktr
