/*
 * Translates MIDI for the studio in two independent, stateless ways: one function swaps drum notes
 * through fixed tables, the other turns a message into display text, a logging flag and, for
 * program changes, SysEx and transport messages, a numeric code. The codes sit in separate bands,
 * so one number tells which kind of message it came from.
 */
#include "studio/midi/MidiEventText.h"

#include <array>
#include <utility>

namespace ktr
{
// Looks the note up once in the table chosen by the selector; notes without an entry, and unknown
// selectors, leave it unchanged. Selector 3 turns 50 into 48 but keeps 49. Several notes can share
// a result: with selector 1, both 50 and 60 give 60.
int remapDrumNote (int selector, int note) noexcept
{
    using Pair = std::pair<int, int>;
    static constexpr std::array<Pair, 16> map1 { { { 36, 27 }, { 37, 31 }, { 38, 32 }, { 39, 56 }, { 40, 30 }, { 41, 64 },
                                                   { 42, 75 }, { 43, 65 }, { 44, 69 }, { 45, 63 }, { 46, 70 }, { 47, 62 },
                                                   { 48, 61 }, { 49, 67 }, { 50, 60 }, { 51, 68 } } };
    static constexpr std::array<Pair, 6> map2 { { { 40, 64 }, { 43, 75 }, { 44, 70 }, { 47, 63 }, { 50, 62 }, { 51, 56 } } };
    static constexpr std::array<Pair, 2> map3 { { { 47, 45 }, { 50, 48 } } };

    if (note > 127)
        return note;

    const auto lookUp = [note] (const auto& map)
    {
        for (const auto& [from, to] : map)
            if (from == note)
                return to;

        return note;
    };

    switch (selector)
    {
        case 1: return lookUp (map1);
        case 2: return lookUp (map2);
        case 3: return lookUp (map3);
        default: return note;
    }
}

MidiEventText describeMidiEvent (const juce::MidiMessage& message)
{
    MidiEventText result;
    const auto* raw = message.getRawData();
    const auto size = message.getRawDataSize();

    // Must come before the status byte is read, as an empty message has none.
    if (size <= 0)
        return { juce::String::fromUTF8 ("Relógio MIDI / Outros"), std::nullopt, true };

    const auto status = raw[0];
    // Active sensing and timing clock repeat constantly, so they are kept out of the log but still
    // get a description.
    result.logged = status != 0xFE && status != 0xF8;

    // Notes leave with an empty description and no code.
    if (message.isNoteOnOrOff())
        return result;

    if (message.isPitchWheel())
        result.description = "Pitch Bend: " + juce::String (message.getPitchWheelValue());
    else if (message.isController())
        result.description = "CC " + juce::String (message.getControllerNumber()) + " : "
                             + juce::String (message.getControllerValue());
    else if (message.isProgramChange())
    {
        result.code = 9000 + message.getProgramChangeNumber();
        result.description = "Program: " + juce::String (message.getProgramChangeNumber());
    }
    else if (message.isAftertouch())
        result.description = "Aftertouch: " + juce::String (message.getAfterTouchValue());
    else if (message.isChannelPressure())
        result.description = "Aftertouch: " + juce::String (message.getChannelPressureValue());
    else if (status == 0xF0)
    {
        // d_i are the bytes after 0xF0; length = the bytes between 0xF0 and the closing 0xF7.
        const auto length = juce::jmax (0, size - 2);
        const auto d = [raw] (int i) { return (int) raw[1 + i]; };

        // A standard MMC command (F0 7F <device> 06 <command> F7) has 4 bytes in between.
        if (length >= 4 && d (0) == 0x7F && d (2) == 0x06)
        {
            // F0 7F 7F 06 02 F7 has length 4 and d(3) = 2, giving 2002, the code that a real-time
            // Start also gets.
            result.code = 2000 + d (3);
            result.description = "Transporte (MMC): Comando " + juce::String (d (3));
        }
        else if (length >= 5 && d (4) == 0)
            result.description = "SysEx (Soltar Botao - Ignorado)";
        else
        {
            int sum = 0;

            // Weighting by position makes byte order count: 01 02 03 04 sums to 1 + 4 + 9 + 16 =
            // 30, code 3030. Later bytes are ignored, so different messages can share a code.
            for (int i = 0; i < juce::jmin (length, 4); ++i)
                sum += (i + 1) * d (i);

            result.code = 3000 + sum;
            result.description = "SysEx Hardware -> ID: " + juce::String (3000 + sum);
        }
    }
    else if (status == 0xFA)
    {
        result.code = 2002;
        result.description = "Transporte (RT): START";
    }
    else if (status == 0xFC)
    {
        result.code = 2001;
        result.description = "Transporte (RT): STOP";
    }
    else if (status == 0xFB)
    {
        result.code = 2003;
        result.description = "Transporte (RT): CONTINUE";
    }
    else
        result.description = juce::String::fromUTF8 ("Relógio MIDI / Outros");

    return result;
}
} // namespace ktr
