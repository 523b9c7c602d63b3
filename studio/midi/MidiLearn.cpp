#include "studio/midi/MidiLearn.h"

namespace ktr
{
void MidiLearn::bind (int key, MidiLearnBinding binding)
{
    const std::lock_guard<std::mutex> hold (lock);
    auto& stored = bindings[key];
    std::swap (stored, binding);
    // The replaced binding's texts are released after the lock (binding's destructor).
}

std::optional<MidiLearnBinding> MidiLearn::find (int key) const
{
    const std::lock_guard<std::mutex> hold (lock);
    const auto found = bindings.find (key);

    if (found == bindings.end())
        return std::nullopt;

    return found->second;
}
} // namespace ktr
