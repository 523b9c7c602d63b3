#include "tests/studio/PadTestRig.h"

#include "studio/pads/PadLoopEdits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

// How loops reach a pad: built outside the engine mutex, swapped in under it, published to the
// page's readers, which never take it; edits built from a loop replaced meanwhile are redone.

namespace ktr
{
namespace
{
using test::makeLoop;
using test::PadRig;

std::vector<double> noteOnTimes (const juce::MidiMessageSequence& loop)
{
    std::vector<double> times;
    for (int i = 0; i < loop.getNumEvents(); ++i)
        if (loop.getEventPointer (i)->message.isNoteOn())
            times.push_back (loop.getEventPointer (i)->message.getTimeStamp());
    return times;
}

TEST (PadLoopReaders, TheGridAndCopiesAreReadWhileTheEngineMutexIsHeld)
{
    PadRig rig;
    rig.command ("injectDrumGrid", { 3, 7, juce::String (R"({"Kick": [1, 0, 0, 0, 1]})") });
    rig.engine().waitForDetachedWork();

    // The audio thread (or a swap) holding the mutex never delays the page's view of a loop.
    const std::lock_guard<std::mutex> held (rig.engine().getEngineMutex());
    auto reading = std::async (std::launch::async, [&rig]
    {
        return std::make_pair (rig.pads().getPadGridJson (3, 7), rig.pads().copyPadLoop (3, 7).getNumEvents());
    });

    ASSERT_EQ (reading.wait_for (std::chrono::seconds (10)), std::future_status::ready) << "a reader waited for the engine mutex";
    const auto [json, events] = reading.get();
    EXPECT_TRUE (json.contains ("\"N36\"")) << json;
    EXPECT_EQ (events, 5); // two kicks (on, off) and the end
}

TEST (PadLoopReaders, EveryKindOfChangeIsPublished)
{
    PadRig rig;
    auto& pads = rig.pads();
    const auto published = [&pads] { return noteOnTimes (pads.copyPadLoop (0, 4)); };

    pads.replacePadLoop (0, 4, makeLoop (2.0, { { 0.5, 0.6, 60 } }));
    EXPECT_EQ (published(), std::vector<double> { 0.5 });

    pads.injectPadLoop (0, 4, makeLoop (2.0, { { 0.25, 0.3, 60 } }));
    EXPECT_EQ (published(), std::vector<double> { 0.25 });

    pads.restartPadLoop (0, 4, makeLoop (2.0, { { 1.0, 1.5, 60 } }));
    EXPECT_EQ (published(), std::vector<double> { 1.0 });

    pads.copyPadMidi (0, 4, 1, 4);
    EXPECT_EQ (noteOnTimes (pads.copyPadLoop (1, 4)), std::vector<double> { 1.0 });

    pads.clearPadMidi (0, 4);
    EXPECT_EQ (pads.copyPadLoop (0, 4).getNumEvents(), 0);
    EXPECT_EQ (pads.loopSnapshot (0, 4).version, 4u);
}

TEST (PadLoopEdits, AnEditBuiltFromAReplacedLoopIsRedoneOnTheNewOne)
{
    PadRig rig;
    auto& pads = rig.pads();
    pads.replacePadLoop (2, 0, makeLoop (2.0, { { 0.0, 0.1, 60 } }));

    // A load lands while the reverse is being built from the old loop.
    int builds = 0;
    const bool applied = pads.editPadLoop (2, 0, PadsEngine::LoopSwap::restart,
                                           [&] (const juce::MidiMessageSequence& loop) -> std::optional<juce::MidiMessageSequence>
                                           {
                                               if (builds++ == 0)
                                                   pads.replacePadLoop (2, 0, makeLoop (2.0, { { 0.5, 1.0, 62 } }));
                                               return padloops::reversed (loop);
                                           });

    EXPECT_TRUE (applied);
    EXPECT_EQ (builds, 2);
    EXPECT_EQ (noteOnTimes (pads.copyPadLoop (2, 0)), std::vector<double> { 1.0 }); // the new loop, reversed
}

TEST (PadLoopEdits, TwoReversesStartedTogetherGiveTheLoopBack)
{
    PadRig rig;
    const auto original = makeLoop (2.0, { { 0.0, 0.1, 60 }, { 0.5, 1.0, 64 } });
    rig.load (5, 2, original);

    // Both workers may read the same loop; the second one's result is then stale and it
    // reverses the first one's instead.
    rig.command ("reversePadMidi", { 5, 2 });
    rig.command ("reversePadMidi", { 5, 2 });
    rig.engine().waitForDetachedWork();

    EXPECT_EQ (noteOnTimes (rig.pads().copyPadLoop (5, 2)), noteOnTimes (original));
}
} // namespace
} // namespace ktr
