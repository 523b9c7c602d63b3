#pragma once

#include <cstddef>

namespace ktr::test
{
/** Counts malloc, calloc and realloc calls made on the current thread while a scope is open.
    JUCE's buffers (AudioBuffer, MidiBuffer) allocate with malloc, which a replaced operator new
    never sees. The DAW test program is linked with --wrap for the three functions, so every
    call from our code and JUCE's goes through the counting wrappers in MallocCounter.cpp. */
struct MallocCounter
{
    class Scope
    {
    public:
        Scope();
        ~Scope();
        std::size_t calls() const;

    private:
        std::size_t startCount;
        bool wasCounting;
    };
};
} // namespace ktr::test
