#pragma once

#include <cstddef>

namespace ktr::test
{
/** Counts heap allocations made on the current thread while a scope is open. The test binaries
    replace the global operator new, so this sees every allocation, JUCE's and the standard
    library's included. Use it around an audio callback to prove it allocates nothing:

        HeapCounter::Scope scope;
        engine.audioDeviceIOCallbackWithContext (...);
        EXPECT_EQ (scope.allocations(), 0u);
*/
struct HeapCounter
{
    class Scope
    {
    public:
        Scope();
        ~Scope();
        std::size_t allocations() const;

    private:
        std::size_t startCount;
        bool wasCounting;
    };

    /** Linked into every test binary so the replacement operator new is always in force. */
    static void install();
};
} // namespace ktr::test
