#pragma once

#include <cstddef>

namespace ktr::test
{
/** Counts the heap calls made on the current thread while a scope is open: every allocation
    (malloc, calloc, realloc, the aligned forms, and operator new, which goes through malloc)
    and every free of a block. JUCE's buffers (HeapBlock under AudioBuffer and MidiBuffer)
    allocate with malloc and realloc, so a resize on the audio path shows up here like any new.

    Plain builds replace the C allocation functions in the test binary (forwarding to the C
    library's own); sanitizer builds, whose runtime owns those functions, count through the
    sanitizer's allocation hooks instead. Use it around an audio callback:

        HeapCounter::Scope scope;
        engine.audioDeviceIOCallbackWithContext (...);
        EXPECT_EQ (scope.allocations(), 0u);
        EXPECT_EQ (scope.frees(), 0u);
*/
struct HeapCounter
{
    class Scope
    {
    public:
        Scope();
        ~Scope();

        /** Blocks allocated or resized on this thread since the scope opened. */
        std::size_t allocations() const;

        /** Blocks given back on this thread since the scope opened. */
        std::size_t frees() const;

    private:
        std::size_t startAllocations, startFrees;
        bool wasCounting;
    };

    /** Linked into every test binary so the replacement allocation functions are always in
        force. Also installs the hooks of a sanitizer build. */
    static void install();
};
} // namespace ktr::test
