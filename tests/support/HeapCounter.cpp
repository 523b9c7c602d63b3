/*
 * Counts heap calls per thread, either by replacing the C allocation functions or, under a
 * sanitizer, through its hooks. Both routes end in noteAllocation and noteFree, which add to
 * thread-local counters only while a Scope is open on that thread. The operators new and delete
 * are replaced too, so that C++ allocations take the same path. A Scope reports the difference
 * between the counters now and when it opened.
 */
#include "tests/support/HeapCounter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define KTR_HEAP_COUNTER_HOOKS 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  // GCC announces sanitizers with the __SANITIZE macros and Clang through __has_feature, so both
  // are asked.
  #define KTR_HEAP_COUNTER_HOOKS 1
 #endif
#endif

// ThreadSanitizer runs the hooks for malloc, calloc and realloc only, so aligned operator new
// counts itself there.
#if defined(__SANITIZE_THREAD__)
 #define KTR_HEAP_COUNTER_COUNTS_ALIGNED_NEW 1
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define KTR_HEAP_COUNTER_COUNTS_ALIGNED_NEW 1
 #endif
#endif

namespace
{
// Trivially initialised, so reading them inside malloc never allocates.
thread_local bool counting = false;
// The counters are never reset; each scope subtracts its own starting values.
thread_local std::size_t allocationCount = 0;
thread_local std::size_t freeCount = 0;

inline void noteAllocation() noexcept
{
    if (counting)
        ++allocationCount;
}

// Freeing null gives nothing back, so it is not counted.
inline void noteFree (const volatile void* block) noexcept
{
    if (counting && block != nullptr)
        ++freeCount;
}

void* allocate (std::size_t size)
{
    // malloc (0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
   #if KTR_HEAP_COUNTER_COUNTS_ALIGNED_NEW
    noteAllocation();
   #endif

    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become 163 /
    // 64 * 64 = 128.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    if (auto* p = std::aligned_alloc (align, rounded))
        return p;

    throw std::bad_alloc();
}
} // namespace

#if KTR_HEAP_COUNTER_HOOKS
// The sanitizer's runtime defines malloc and friends and calls these for every block.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));

namespace
{
void countMalloc (const volatile void*, std::size_t) { noteAllocation(); }
void countFree (const volatile void* block) { noteFree (block); }

// Registration happens while this variable is initialised, so no test has to ask for it.
const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (countMalloc, countFree) != 0;
} // namespace
#else
// The C library's own allocator, under the names glibc exports for replacements like this one.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void __libc_free (void*);
extern "C" void* __libc_memalign (std::size_t, std::size_t);
extern "C" void* __libc_valloc (std::size_t);
extern "C" void* __libc_pvalloc (std::size_t);

extern "C"
{
// Forwards to the __libc_ name because calling std::malloc here would come straight back to this
// function.
void* malloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}

// One call is one allocation, whatever the element count.
void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* block, std::size_t size) noexcept
{
    // Resizing a live block counts as one allocation and one free. With size 0 a live block counts
    // as a free only, while a null block counts as an allocation only.
    if (size != 0 || block == nullptr)
        noteAllocation();

    noteFree (block);
    return __libc_realloc (block, size);
}

void free (void* block) noexcept
{
    noteFree (block);
    __libc_free (block);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    // The alignment must be a power of two no smaller than a pointer: 24 & 23 is 16, so 24 is
    // refused, while 32 & 31 is 0. A refused call is not counted.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    noteAllocation();
    auto* block = __libc_memalign (alignment, size);

    // Failure is reported by the return value, and *result is left untouched.
    if (block == nullptr)
        return ENOMEM;

    *result = block;
    return 0;
}

void* valloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_valloc (size);
}

void* pvalloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_pvalloc (size);
}
} // extern "C"
#endif

// operator new goes through malloc, which counts; operator delete through free.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The exception must be caught here, since one leaving a noexcept function would end the
    // process.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
// Memory from aligned_alloc is released with plain free, so the aligned deletes need no path of
// their own.
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace ktr::test
{
// Remembers whether an outer scope was already counting, so that scopes can nest.
HeapCounter::Scope::Scope() : startAllocations (allocationCount), startFrees (freeCount), wasCounting (counting)
{
    counting = true;
}

// Restores the earlier state instead of switching off, so an outer scope goes on counting.
HeapCounter::Scope::~Scope() { counting = wasCounting; }
// Opened at 5 and read at 8, this gives 3, including whatever inner scopes counted. The counter is
// the calling thread's, so read it on the thread that opened the scope.
std::size_t HeapCounter::Scope::allocations() const { return allocationCount - startAllocations; }
std::size_t HeapCounter::Scope::frees() const { return freeCount - startFrees; }

void HeapCounter::install()
{
   #if KTR_HEAP_COUNTER_HOOKS
    (void) hooksInstalled;
   #endif
}
} // namespace ktr::test
