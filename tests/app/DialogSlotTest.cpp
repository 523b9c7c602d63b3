/*
 * Checks that replacing or destroying a dialog slot also destroys its dialog and answers the call
 * still pending on it. Each call's answer goes through a completion whose copies share one state,
 * so an answer given by the dialog itself and the slot's later cancellation cannot both arrive.
 */
#include "app/Completion.h"
#include "app/DialogSlot.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

namespace
{
// Counts itself in and out through a reference, so the counter has to be declared before the slot
// that owns the dialog.
struct FakeDialog
{
    explicit FakeDialog (int& liveCount) : live (liveCount) { ++live; }
    ~FakeDialog() { --live; }
    int& live;
};

TEST (DialogSlot, AReplacedDialogIsDestroyedAndItsCallAnsweredOnceAsCancelled)
{
    int live = 0;
    juce::Array<juce::var> answers;
    ktr::DialogSlot<FakeDialog> slot;

    ktr::OnceCompletion first ([&] (juce::var v) { answers.add (v.isVoid() ? juce::String ("first:void") : "first:" + v.toString()); });
    slot.replace (std::make_unique<FakeDialog> (live), [first] { first (juce::var()); });
    EXPECT_EQ (live, 1);

    ktr::OnceCompletion second ([&] (juce::var v) { answers.add ("second:" + v.toString()); });
    slot.replace (std::make_unique<FakeDialog> (live), [second] { second ("cancelled"); });
    EXPECT_EQ (live, 1);
    ASSERT_EQ (answers.size(), 1);
    EXPECT_EQ (answers[0].toString(), "first:void");

    // the second dialog answers by itself; replacing it later must not answer it again
    second ("/chosen/file.wav");
    // Runs the second dialog's cancel callback after its own answer; a second run would add
    // "second:cancelled" and make three answers.
    slot.replace (std::make_unique<FakeDialog> (live), nullptr);
    ASSERT_EQ (answers.size(), 2);
    EXPECT_EQ (answers[1].toString(), "second:/chosen/file.wav");
}

TEST (DialogSlot, DestroyingTheSlotAnswersThePendingCall)
{
    int live = 0;
    int calls = 0;

    {
        ktr::DialogSlot<FakeDialog> slot;
        ktr::OnceCompletion done ([&] (juce::var) { ++calls; });
        slot.replace (std::make_unique<FakeDialog> (live), [done] { done (juce::var()); });
    }

    EXPECT_EQ (live, 0);
    EXPECT_EQ (calls, 1);
}

TEST (OnceCompletion, RunsItsTargetOnceWhicheverCopyCallsFirst)
{
    int calls = 0;
    ktr::OnceCompletion a ([&] (juce::var) { ++calls; });
    auto b = a;

    EXPECT_TRUE (b (1));
    EXPECT_FALSE (a (2));
    EXPECT_FALSE (b (3));
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (a.wasCalled());
}
} // namespace
