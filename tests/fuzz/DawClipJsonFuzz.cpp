// libFuzzer target for the clip and note JSON the page sends to the DAW: any bytes, taken as a
// UTF-8 text, become a MIDI clip ("dawAddMidiClip") and that clip's notes ("dawUpdateClipNotes").
// It must never crash, and:
//   - every clip list and notes text written back is strict JSON (no nan, no inf);
//   - every note read stays inside its ranges (start >= 0, length >= 0.0156, note 0..127,
//     velocity 1..127, transposition -24..24), and a clip's notes stay sorted.
#include "daw/DawEngine.h"
#include "daw/commands/DawCommands.h"
#include "tests/daw/StrictJson.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

ktr::DawEngine& engine()
{
    static ktr::DawEngine instance;
    static const bool added = [] { bool h = false; ktr::handleDawCommand (instance, "dawAddMidiTrack", {}, h); return h; }();
    juce::ignoreUnused (added);
    return instance;
}

juce::var command (const char* name, const ktr::CommandParams& params)
{
    bool handled = false;
    return ktr::handleDawCommand (engine(), name, params, handled);
}

void checkClips()
{
    check (ktr::test::StrictJson::isValid (command ("dawGetTrackClips", { 0 }).toString().toStdString()));

    for (const auto& clip : engine().getTracks()[0].copyMidiClips())
    {
        check (ktr::test::StrictJson::isValid (command ("dawGetClipNotes", { 0, clip.id }).toString().toStdString()));

        for (size_t i = 0; i < clip.notes.size(); ++i)
        {
            const auto& n = clip.notes[i];
            check (n.start >= 0.0 && std::isfinite (n.start) && n.length >= 0.0156 && std::isfinite (n.length));
            check (n.note >= 0 && n.note <= 127 && n.velocity >= 1 && n.velocity <= 127);
            check (n.transpose >= -24.0f && n.transpose <= 24.0f);
            check (i == 0 || clip.notes[i - 1].start <= n.start);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    const auto id = (int) command ("dawAddMidiClip", { 0, text });
    if (id > 0)
        command ("dawUpdateClipNotes", { 0, id, "[" + text + "]" });
    command ("dawUpdateClipNotes", { 0, 1, text });

    checkClips();
    command ("dawClearTrackClips", { 0 });
    return 0;
}
