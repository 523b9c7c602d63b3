#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>

namespace ktr
{
class ClipPlayer;

/** Pad time: seconds at a reference tempo of 120 BPM (a quarter note is 0.5, a 4/4 bar 2.0).
    The pad clock advances by elapsed seconds x tempo / 120; a tempo change never rewrites a
    loop. */
namespace padtime
{
constexpr double referenceBpm = 120.0;
constexpr double cutFractionBelow = 0.999; ///< a play fraction below this cuts the pass
constexpr double minCutLoop = 0.05;        ///< loops this short or shorter are never cut
constexpr double minPassLength = 0.000001;
} // namespace padtime

/** One pad of the 16 x 128 grid: a MIDI loop in pad time, its playback state and its
    performance settings. Its audio player lives beside it in the engine (same index).

    Threads: the loop and the event cursor change and are read only under the engine mutex
    (the audio thread holds it while sequencing). Every other field is an atomic that the
    message thread writes without the mutex and the audio thread reads once per block. */
struct LivePad
{
    static constexpr int previewPad = 99; ///< "PREVIEW_PAD": survives scene changes

    juce::MidiMessageSequence loop; ///< engine mutex; the last event's time is its length
    int eventCursor = 0;            ///< engine mutex

    /** What readers off the audio thread see of the loop: an immutable copy published with
        every loop change, and the number of changes so far. Written under the engine mutex and
        the pads' snapshot lock, read under either (PadsEngine::loopSnapshot), so the page's
        views never take the engine mutex. Null for an empty loop that was never replaced. */
    std::shared_ptr<const juce::MidiMessageSequence> published;
    juce::uint64 loopVersion = 0;

    std::atomic<double> position { 0.0 }; ///< pad time within the current pass
    std::atomic<bool> playing { false };
    std::atomic<bool> queued { false };   ///< waits for the bar clock's next boundary
    std::atomic<int> loopCount { 0 };     ///< passes completed
    std::atomic<int> repeatCount { 1 };   ///< 1..16
    std::atomic<float> playFraction { 1.0f }; ///< 0.1..0.999 or exactly 1
    std::atomic<float> volume { 1.0f };   ///< 0..2, scales note-on velocities
    std::atomic<float> fadeIn { 0.0f };   ///< 0..1 of the fade span
    std::atomic<float> fadeOut { 0.0f };
    std::atomic<int> fadeMode { 0 };      ///< 0: one pass; 1: all repeat-count passes
    std::atomic<int> octave { 0 };        ///< -3..3
    std::atomic<int> semitone { 0 };      ///< -12..12
    std::atomic<double> length { 0.0 };   ///< last event time, stored by loop replacements
    std::atomic<double> fileSeconds { 0.0 }; ///< duration of the pad's audio file

    /** Audio thread only: the sample of the current block at which the sequencer wants the
        pad's player (re)started, -1 for none. The channel render starts the player there, so
        audio lands on the downbeat's sample rather than on the block boundary. */
    int audioStartSample = -1;

    /** Audio thread only: the sample of the current block on which the bar clock launched the
        pad (its bar's own sample), -1 for none. The sequencer plays the pad from there. */
    int launchSample = -1;

    ClipPlayer* player = nullptr; ///< the engine's player of this pad; never null once wired

    /** The time of the loop's last event (0 for an empty loop). Engine mutex. */
    double loopEnd() const noexcept
    {
        const auto n = loop.getNumEvents();
        return n > 0 ? loop.getEventPointer (n - 1)->message.getTimeStamp() : 0.0;
    }

    /** The length of one pass of a loop ending at `end`: cut by the play fraction when that
        is below 0.999 and the loop is longer than 0.05. */
    double passLength (double end) const noexcept
    {
        const auto f = (double) playFraction.load (std::memory_order_relaxed);
        return f < padtime::cutFractionBelow && end > padtime::minCutLoop ? f * end : end;
    }
};
} // namespace ktr
