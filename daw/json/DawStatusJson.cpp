/*
 * Turns the engine's state into one compact JSON text. buildDawStatusJson reads the transport, has
 * dawPositionFields derive the bar, clock and tick figures, writes the engine-wide keys and then
 * lets appendTrack add one object per active slot. The values are read one after another while the
 * engine may be running, so neighbouring keys can stem from slightly different moments.
 */
#include "daw/json/DawStatusJson.h"

#include "daw/DawEngine.h"
#include "daw/json/JsonText.h"
#include "instruments/KTRSampleData.h"

#include <cmath>

namespace ktr
{
// Musical fields come from beats, clock fields from samples. In 6/8 a beat is 0.5 quarter notes
// and a bar 3, so beats = 4.25 gives bar index 1, remainder 1.25 and beat index 2, which reads as
// bar 2, beat 3, tick 240.
DawPositionFields dawPositionFields (double beats, int numerator, int denominator, double positionSamples,
                                     double sampleRate)
{
    DawPositionFields f;

    const auto n = juce::jmax (1, numerator);
    const auto u = 4.0 / (double) juce::jmax (1, denominator);
    const auto p = std::isfinite (beats) ? beats : 0.0;

    const auto barIndex = std::floor (p / ((double) n * u));
    // The division above can round up to a whole bar for a position just short of the line, which
    // would make this difference slightly negative.
    const auto remainder = juce::jmax (0.0, p - barIndex * (double) n * u);
    const auto beatIndex = juce::jlimit (0, n - 1, json::truncToInt (std::floor (remainder / u)));

    f.bar = json::truncToInt (barIndex + 1.0);
    f.beat = beatIndex + 1;
    // Ticks count from the start of the beat at 960 per quarter note, so an eighth-note beat runs
    // only from 0 to 479.
    f.tick = juce::jmax (0, json::truncToInt (std::floor ((remainder - beatIndex * u) * 960.0)));

    const auto s = sampleRate > 0.0 ? positionSamples / sampleRate : 0.0;
    f.seconds = std::isfinite (s) ? s : 0.0;

    // 75.25 seconds splits into 1 minute, 15 whole seconds and 250 milliseconds.
    const auto whole = (juce::int64) json::truncToInt (f.seconds);
    f.minutes = (int) (whole / 60);
    f.wholeSeconds = (int) (whole - 60 * f.minutes);
    f.milliseconds = json::truncToInt ((f.seconds - std::floor (f.seconds)) * 1000.0);
    return f;
}

namespace
{
juce::String flag (bool on) { return on ? "1" : "0"; }

void appendTrack (juce::String& out, DawEngine& engine, int slot, DawTrack& track)
{
    // The name is a string, not an atomic, so it is copied under the mutex; the lock is released
    // before any formatting starts.
    juce::String name;
    {
        const std::lock_guard<std::mutex> hold (engine.getTracks().getNamesMutex());
        name = track.name;
    }

    out << "{\"i\":" << slot
        << ",\"ty\":" << (track.type.load() == 1 ? 1 : 0)
        << ",\"nm\":";
    // The page has always seen apostrophes where a name had double quotes.
    json::appendString (out, name.replaceCharacter ('"', '\''));
    out << ",\"vol\":" << json::fixed (track.volume.load(), 2)
        << ",\"pan\":" << json::fixed (track.pan.load(), 2)
        << ",\"mu\":" << flag (track.mute.load())
        << ",\"so\":" << flag (track.solo.load())
        << ",\"inst\":" << flag (track.getNumSounds() > 0)
        << ",\"cl\":" << track.clipCount.load()
        << ",\"lvl\":" << json::fixed (track.peak.load(), 3)
        << ",\"cap\":" << flag (track.captureArmed.load())
        << ",\"hw\":" << track.inputChannel.load()
        << ",\"mon\":" << flag (track.monitoring.load())
        << ",\"rec\":" << flag (track.hasRecordingWriter())
        << "}";
}
} // namespace

juce::String buildDawStatusJson (DawEngine& engine)
{
    const auto& transport = engine.getTransport();
    const auto numerator = transport.getNumerator();
    const auto denominator = transport.getDenominator();
    const auto beats = transport.getPositionBeats();
    const auto rate = engine.getSampleRate();
    const auto pos = dawPositionFields (beats, numerator, denominator, (double) transport.getPositionSamples(), rate);
    const auto& preview = engine.getFilePreview();

    juce::String out;
    out.preallocateBytes (1024);

    // The sample rate does not pass through json::fixed and so needs its own finite check. The
    // sample memory is written in whole units of 1048576 bytes, rounded down.
    out << "{\"st\":" << transport.getState()
        << ",\"beats\":" << json::fixed (beats, 4)
        << ",\"bar\":" << pos.bar
        << ",\"beat\":" << pos.beat
        << ",\"tick\":" << pos.tick
        << ",\"sec\":" << json::fixed (pos.seconds, 3)
        << ",\"mm\":" << pos.minutes
        << ",\"ss\":" << pos.wholeSeconds
        << ",\"ms\":" << pos.milliseconds
        << ",\"cpu\":" << json::fixed (engine.getCpuLoad(), 3)
        << ",\"bpm\":" << json::fixed (transport.getBpm(), 2)
        << ",\"tsn\":" << numerator
        << ",\"tsd\":" << denominator
        << ",\"sr\":" << juce::String (std::isfinite (rate) ? rate : 0.0, 0)
        << ",\"cb\":" << engine.getBlockCount()
        << ",\"pv\":" << flag (preview.isPlaying())
        << ",\"pvPos\":" << json::fixed (preview.getPositionSeconds(), 3)
        << ",\"pvLen\":" << json::fixed (preview.getLengthSeconds(), 3)
        << ",\"pvLoop\":" << flag (preview.isLooping())
        << ",\"rev\":" << engine.getRevision()
        << ",\"inCh\":" << engine.getInputCount()
        << ",\"in0\":" << json::fixed (engine.getInputPeak (0), 3)
        << ",\"in1\":" << json::fixed (engine.getInputPeak (1), 3)
        << ",\"mem\":-1,\"memAv\":-1"
        << ",\"smp\":" << (juce::int64) (liveSampleBytes.load() / 1048576)
        << ",\"tr\":[";

    // Inactive slots are skipped, so the slot number cannot tell whether a comma is due. With only
    // slots 2 and 5 active the array holds two entries, and their "i" keys carry 2 and 5.
    bool first = true;

    for (int slot = 0; slot < DawEngine::numSlots; ++slot)
    {
        auto& track = engine.getTracks()[slot];

        if (! track.active.load())
            continue;

        if (! first)
            out << ",";

        first = false;
        appendTrack (out, engine, slot, track);
    }

    out << "]}";
    return out;
}
} // namespace ktr
