#include "app/CommandRouter.h"
#include "tests/support/MessagePump.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

// A heavy DAW command runs on a worker; when the DAW dispatcher does not know it (its domain
// has not landed), the page gets the unhandled answer, as for any unknown name, not a null
// that reads as a finished command.

namespace
{
TEST (RouterDawWorker, AHeavyNameTheDawEngineDoesNotKnowIsAnsweredUnhandled)
{
    ktr::BackgroundWork work;
    ktr::CommandRouter router (work, nullptr, [] { return juce::File(); });
    router.setDawDispatcher ([] (const juce::String& name, const ktr::CommandParams&, bool& handled) -> juce::var
    {
        handled = name == "dawLoadTrackInstrument";
        return handled ? juce::var (true) : juce::var();
    });

    for (const auto& name : ktr::CommandRouter::heavyDawCommands())
    {
        juce::var answer;
        bool arrived = false;
        router.route ({ name, juce::Array<juce::var>() }, [&] (juce::var v) { answer = v; arrived = true; });
        ASSERT_TRUE (ktr::test::pumpUntil ([&] { return arrived; })) << name;

        if (name == "dawLoadTrackInstrument")
            EXPECT_EQ (answer, juce::var (true));
        else
            EXPECT_TRUE (ktr::CommandRouter::isUnhandledAnswer (answer)) << name;
    }

    work.markShuttingDown();
    work.drainAndWait (1000);
}
} // namespace
