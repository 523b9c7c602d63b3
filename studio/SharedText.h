#pragma once

#include <juce_core/juce_core.h>

namespace ktr
{
/** A text that several threads replace whole and copy, behind a short spin lock.

    Writers build the new text outside the lock and only swap it in under the lock; the old
    text is released after the lock is gone, so the lock is never held across an allocation or
    a free. Readers copy under the lock (a reference-count increment). The audio thread uses
    trySet() only: one try, and the text is dropped when the lock is busy. */
class SharedText
{
public:
    SharedText() = default;
    explicit SharedText (juce::String initial) : text (std::move (initial)) {}

    void set (juce::String newText)
    {
        {
            const juce::SpinLock::ScopedLockType hold (lock);
            std::swap (text, newText);
        }
        // newText now holds the old text and is released here, outside the lock.
    }

    /** One try without waiting; false (and the text dropped) when another thread holds the lock. */
    bool trySet (juce::String newText)
    {
        {
            const juce::SpinLock::ScopedTryLockType hold (lock);

            if (! hold.isLocked())
                return false;

            std::swap (text, newText);
        }
        return true;
    }

    juce::String get() const
    {
        const juce::SpinLock::ScopedLockType hold (lock);
        return text;
    }

private:
    mutable juce::SpinLock lock;
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE (SharedText)
};
} // namespace ktr
