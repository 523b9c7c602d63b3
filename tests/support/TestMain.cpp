#include "tests/support/HeapCounter.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

// Every test binary runs its tests on the thread that JUCE knows as the message thread, so
// code that posts results to the message thread can be tested by pumping it (see MessagePump.h).
int main (int argc, char** argv)
{
    ktr::test::HeapCounter::install();
    ::testing::InitGoogleTest (&argc, argv);

    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    return RUN_ALL_TESTS();
}
