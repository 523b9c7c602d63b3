/*
 * Counts C heap calls per thread. The linker's --wrap sends malloc, calloc and realloc to the
 * wrappers below, which add to the thread's count only while a Scope has switched counting on,
 * then forward to the real function.
 */
#include "tests/daw/MallocCounter.h"

namespace
{
thread_local bool counting = false;
thread_local std::size_t count = 0;
} // namespace

extern "C"
{
void* __real_malloc (std::size_t size);
void* __real_calloc (std::size_t n, std::size_t size);
void* __real_realloc (void* p, std::size_t size);

void* __wrap_malloc (std::size_t size)
{
    if (counting)
        ++count;
    return __real_malloc (size);
}

void* __wrap_calloc (std::size_t n, std::size_t size)
{
    if (counting)
        ++count;
    return __real_calloc (n, size);
}

void* __wrap_realloc (void* p, std::size_t size)
{
    if (counting)
        ++count;
    return __real_realloc (p, size);
}
}

namespace ktr::test
{
// The count is never reset: each scope subtracts its own start, so nested scopes work. The old
// flag is read before the body sets it, and restoring it keeps an outer scope counting.
MallocCounter::Scope::Scope() : startCount (count), wasCounting (counting) { counting = true; }
MallocCounter::Scope::~Scope() { counting = wasCounting; }
std::size_t MallocCounter::Scope::calls() const { return count - startCount; }
} // namespace ktr::test
