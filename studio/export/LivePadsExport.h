#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
class StudioEngine;

/** Where the live-pads export writes: opened once with the rate and the planned length, then
    given every rendered block. Both answer false on failure (the export then stops). */
class LivePadsExportSink
{
public:
    virtual ~LivePadsExportSink() = default;
    virtual bool open (double sampleRate, juce::int64 plannedSamples) = 0;
    virtual bool write (const float* const* channels, int numSamples) = 0;
};

/** The length of the pads project in pad time and its first scene with material, read under
    the engine mutex. A scene lasts as long as its longest loop times that pad's repeat count. */
struct LivePadsProjectLength
{
    double total = 0.0; ///< pad time; 0 when no pad of any scene holds an event
    int firstScene = -1;
};

LivePadsProjectLength measureLivePadsProject (StudioEngine& engine);

/** Renders the pads project, from its first scene with material to two seconds after its end,
    by calling the engine's own audio callback block after block, and hands every block to
    sink. On the export worker (never the message or audio thread).

    Order: the project is measured (an empty one is refused), the sink is opened (a failure
    changes nothing at all), then the engine is claimed for offline rendering, which refuses
    while a recording or another export runs; only then are the project and the engine's flags
    touched, and they are restored at the end. While it renders, the callback waits for the
    engine and FX mutexes and audio pads wait for the disk (StudioEngine::beginOfflineRender),
    so page commands delay a block but never empty one. The engine's closeExports() stops it
    at the next block. Status texts as the page knows them; true when the render completed. */
bool exportLivePadsProject (StudioEngine& engine, LivePadsExportSink& sink);

/** The two commands: the project into a 16-bit stereo WAV, or into a constant-bit-rate MP3.
    The path is native (the host decoded the page's address). The file is rendered beside the
    target and renamed over it only after a complete render, so a refusal or a failure leaves an
    existing file as it was and no partial file behind. Answer: the file's full path, or empty. */
juce::String exportLivePadsProjectToWav (StudioEngine& engine, const juce::String& nativePath);
juce::String exportLivePadsProjectToMp3 (StudioEngine& engine, const juce::String& nativePath, int kbps);
} // namespace ktr
