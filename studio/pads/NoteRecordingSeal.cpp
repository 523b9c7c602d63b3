/*
 * Converts a raw take into a quantised loop. seal picks an origin and a loop length from the first
 * and last onsets, finds the grid and a constant timing offset, then moves each kept note part of
 * the way to its grid point and evens melodic velocities. A free take is worked out in seconds and
 * scaled to pad time at the end, with its end-of-track added; an overdub is in pad time throughout
 * and gets its end from mergeOverdub. The take must arrive sorted by time, because the first and
 * last note-ons are read as its bounds.
 */
#include "studio/pads/NoteRecordingSeal.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace ktr::noterecording
{
namespace
{
// Strengths are the share of the distance to the grid that a note is moved: 0 leaves it, 1 puts it
// on the grid.
constexpr double drumStrength = 0.85, melodicStrength = 0.6, nearStrength = 0.9;
constexpr double doubleHitWindow = 0.02;
constexpr double minNoteLength = 0.015;
constexpr double endMargin = 0.001;

double roundHalfAway (double x) { return std::round (x); }

// Takes a copy so the caller's order survives the sort. The list must not be empty; an even count
// gives the upper middle value, so 1, 2, 3, 4 gives 3.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int detectRecordingGrid (const std::vector<double>& x, double beat)
{
    if (x.size() < 4)
        return 8;

    int best = 8;
    double bestSum = 1.0e18;

    // Runs from coarse to fine, so a finer grid that fits equally well wins. With a beat of 0.5,
    // onsets 0, 0.25, 0.5, 0.75 fit 2, 4, 6 and 8 exactly, and 8 is returned.
    for (const int d : { 2, 3, 4, 6, 8 })
    {
        const auto step = beat / d;

        if (! (step > 1.0e-9))
            continue;

        double sum = 0.0;
        for (const auto v : x)
            sum += std::abs (v - roundHalfAway (v / step) * step);

        if (sum <= bestSum + 1.0e-9)
        {
            // Keeps the true minimum, so a chain of near-ties cannot raise the limit step by step.
            bestSum = juce::jmin (bestSum, sum);
            best = d;
        }
    }

    return best;
}

SealResult seal (const SealInput& in)
{
    SealResult out;
    auto take = in.take;
    take.updateMatchedPairs();

    // Overdub stamps are already pad time, where a beat is 0.5 whatever the global tempo.
    const auto T = in.synced ? 120.0 : (in.tempo > 0.0 && std::isfinite (in.tempo) ? in.tempo : 120.0);
    const auto B = 60.0 / T;

    std::vector<int> ons;
    for (int i = 0; i < take.getNumEvents(); ++i)
        if (take.getEventPointer (i)->message.isNoteOn())
            ons.push_back (i);

    if (ons.empty())
        return out;

    out.empty = false;
    const auto F = take.getEventPointer (ons.front())->message.getTimeStamp();
    const auto E = take.getEventPointer (ons.back())->message.getTimeStamp();

    if (in.synced)
    {
        out.LL = in.padLoopEnd > 0.0 ? in.padLoopEnd : 4.0 * B;
        // The origin is the start of the pass holding the first note. With LL 2.0, F 4.5 and E
        // 7.75, O is 4.0, the span 3.75 rounds to 2 passes and TL is 4.0.
        out.O = std::floor (F / out.LL) * out.LL;
        out.P = (int) juce::jlimit (1.0, 8.0, roundHalfAway (juce::jmax (E - out.O, B / 8.0) / out.LL));
        out.TL = out.P * out.LL;
    }
    else if (const auto BL = 4.0 * B; in.transportRunning && BL > 0.000001)
    {
        // The origin stays on a bar line of the running clock, also before the first note's
        // bar when that began before arming (a negative origin): loop time 0 is a bar start.
        const auto phase = in.barPhase;
        out.O = std::floor ((phase + F) / BL) * BL - phase;
        if (out.O > F)
            out.O -= BL;

        const auto S = juce::jmax (E - out.O, B / 8.0);
        // The small slack stops a last onset right on a bar line from adding a bar; that note is
        // folded to the loop start below.
        out.TL = juce::jlimit (1.0, 64.0, std::ceil ((S - 0.0001) / BL)) * BL;
    }
    else
    {
        out.O = F;
        const auto S = juce::jmax (E - F, B / 8.0);
        const auto r = roundHalfAway (S / B);
        // Ends the loop on the first beat after the last onset. With B 0.5, a span of 1.4 gives 3
        // beats, while 1.5 gives 4, so a note on the beat keeps room to sound.
        const auto beats = S + 0.0001 < r * B ? r : r + 1.0;
        out.TL = juce::jlimit (1.0, 64.0, beats) * B;
    }

    std::vector<double> x;
    for (const auto i : ons)
        x.push_back (take.getEventPointer (i)->message.getTimeStamp() - out.O);

    out.d = detectRecordingGrid (x, B);
    const auto G = B / out.d;

    if (x.size() >= 4)
    {
        std::vector<double> residuals;
        for (const auto v : x)
            residuals.push_back (v - roundHalfAway (v / G) * G);

        const auto m = median (residuals);
        std::vector<double> spread;
        for (const auto r : residuals)
            spread.push_back (std::abs (r - m));

        const auto a = median (spread);
        // The median error is treated as steady lateness or earliness only if it exceeds 4 ms and
        // the errors cluster within a quarter step around it; scattered playing keeps D at 0.
        out.D = std::abs (m) > 0.004 && a < G * 0.25 && m >= -G / 2.0 ? m : 0.0;
    }

    const auto strength = in.drum ? drumStrength : melodicStrength;
    const auto sameGridTolerance = in.drum ? 0.0001 : 0.01;
    std::map<int, double> lastKept;
    std::map<int, std::vector<double>> keptGrid;
    std::vector<juce::MidiMessage> built; // sorted once at the end: folded notes go to the start

    for (const auto i : ons)
    {
        const auto* event = take.getEventPointer (i);
        const auto& on = event->message;
        const auto note = on.getNoteNumber();
        const auto u = on.getTimeStamp() - out.O - out.D;

        // Compares with the last hit that passed this test, and a rejected hit does not extend the
        // window: after 1.000, a hit at 1.015 is dropped but one at 1.025 goes on to the grid
        // check.
        if (const auto found = lastKept.find (note); found != lastKept.end() && u - found->second < doubleHitWindow)
            continue;

        lastKept[note] = u;
        auto g = roundHalfAway (u / G) * G;

        auto& grid = keptGrid[note];
        if (std::any_of (grid.begin(), grid.end(), [&] (double k) { return std::abs (k - g) < sameGridTolerance; }))
            continue;

        grid.push_back (g);

        // A grid point at or past the end wraps round: with TL 4.0, 4.0 becomes 0.0 and 4.5
        // becomes 0.5.
        if (g >= out.TL - endMargin)
            g = std::fmod (g, out.TL);

        const auto v = std::abs (g - u);
        // Notes far from the grid are pulled harder. With G 0.125 and melodic material, 1.02 is
        // 0.02 off and moves 60% to 1.008; 1.03 moves 90% to 1.003. A wrapped note normally lies
        // far from its new point and so lands exactly on it.
        const auto s = v > G * 0.33 ? 1.0 : (v > G * 0.22 ? juce::jmax (strength, nearStrength) : strength);
        const auto w = juce::jmax (0.0, u + (g - u) * s);

        auto copy = on;
        copy.setTimeStamp (w);
        built.push_back (copy);

        const auto e0 = w + minNoteLength;

        if (event->noteOffObject != nullptr)
        {
            // The note-off shifts by as much as its note-on, preserving the played length apart
            // from the minimum and the cut just before the loop end.
            auto e = juce::jmax (e0, event->noteOffObject->message.getTimeStamp() - out.O - out.D + (w - u));
            if (e >= out.TL)
                e = out.TL - endMargin;

            auto off = event->noteOffObject->message;
            off.setTimeStamp (e);
            built.push_back (off);
        }
        else
        {
            // A note still held when the take stopped sounds until just before the loop end.
            built.push_back (juce::MidiMessage::noteOff (on.getChannel(), note, (juce::uint8) 0).withTimeStamp (juce::jmax (e0, out.TL - endMargin)));
        }
    }

    std::stable_sort (built.begin(), built.end(), [] (const juce::MidiMessage& a, const juce::MidiMessage& b) { return a.getTimeStamp() < b.getTimeStamp(); });
    juce::MidiMessageSequence loop;
    for (const auto& m : built)
        loop.addEvent (m);

    loop.updateMatchedPairs();
    loop.sort();

    if (! in.drum)
    {
        std::map<int, std::vector<double>> velocities;
        for (int i = 0; i < loop.getNumEvents(); ++i)
            if (const auto& m = loop.getEventPointer (i)->message; m.isNoteOn())
                velocities[m.getNoteNumber()].push_back (m.getVelocity());

        std::map<int, double> medians; // notes played at least twice
        for (const auto& [note, list] : velocities)
            if (list.size() >= 2)
                medians[note] = median (list);

        for (int i = 0; i < loop.getNumEvents(); ++i)
        {
            auto& m = loop.getEventPointer (i)->message;
            const auto found = m.isNoteOn() ? medians.find (m.getNoteNumber()) : medians.end();

            if (found == medians.end())
                continue;

            const auto v = (double) m.getVelocity();
            // Moves each hit halfway to its note's median: 60, 100, 110 become 80, 100, 105. The
            // floor of 1 matters because a note-on with velocity 0 reads as a note-off.
            m.setVelocity ((float) juce::jlimit (1.0, 127.0, roundHalfAway (v + (found->second - v) * 0.5)) / 127.0f);
        }
    }

    if (! in.synced)
    {
        // Added before scaling so the end is converted along with the notes. At 90 BPM a bar of
        // 2.667 seconds times 0.75 becomes 2.0; out.TL itself stays in seconds.
        loop.addEvent (juce::MidiMessage::endOfTrack(), out.TL);

        if (const auto factor = T / 120.0; std::abs (factor - 1.0) > 0.001)
        {
            for (int i = 0; i < loop.getNumEvents(); ++i)
            {
                auto& m = loop.getEventPointer (i)->message;
                m.setTimeStamp (m.getTimeStamp() * factor);
            }
            loop.updateMatchedPairs();
        }

        loop.sort();
    }

    out.loop = std::move (loop);
    return out;
}

juce::MidiMessageSequence mergeOverdub (const juce::MidiMessageSequence& current, const SealResult& take)
{
    juce::MidiMessageSequence merged;

    for (int k = 0; k < take.P; ++k)
    {
        // Without a positive pass length further copies would not move forward, so only the first
        // is made.
        if (k > 0 && ! (take.LL > 0.0))
            break;

        for (int i = 0; i < current.getNumEvents(); ++i)
            if (const auto& m = current.getEventPointer (i)->message; ! m.isEndOfTrackMetaEvent())
                merged.addEvent (m, k * take.LL);
    }

    for (int i = 0; i < take.loop.getNumEvents(); ++i)
        if (const auto& m = take.loop.getEventPointer (i)->message; ! m.isEndOfTrackMetaEvent())
            merged.addEvent (m);

    merged.addEvent (juce::MidiMessage::endOfTrack(), take.TL);
    merged.sort();
    merged.updateMatchedPairs();
    merged.sort();
    return merged;
}
} // namespace ktr::noterecording
