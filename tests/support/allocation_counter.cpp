#include "allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "sanitized_build.h"

namespace {
std::atomic<std::uint64_t> g_count{0};
thread_local bool t_counting = false;

inline void note_allocation() {
    if (t_counting) {
        g_count.fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace

#if HUSHKEEL_SANITIZED_BUILD
// The sanitizer's runtime owns malloc; it calls these hooks on every
// allocation it serves, operator new included. (Declared here: GCC's
// sanitizer headers leave this part of the runtime's interface out.)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                          void (*free_hook)(const volatile void*));

namespace {
void on_sanitizer_malloc(const volatile void* /*pointer*/, std::size_t /*size*/) { note_allocation(); }
void on_sanitizer_free(const volatile void* /*pointer*/) {}
const int g_hooks_installed = __sanitizer_install_malloc_and_free_hooks(&on_sanitizer_malloc, &on_sanitizer_free);
}  // namespace
#define HUSHKEEL_COUNTING 1
#elif defined(__GLIBC__)
// glibc's own entry points, under the names it exports for exactly this use.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size) {
    note_allocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    note_allocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    note_allocation();
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    note_allocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *result = p;
    return 0;
}
}
#define HUSHKEEL_COUNTING 1
#elif defined(__MINGW32__)
// MinGW's C allocator lives in a DLL and cannot be replaced, so on Windows
// the C++ allocations are counted: every new, new[] and nothrow new ends in
// one of these two. The default deletes already pair with malloc and
// _aligned_malloc.
#include <malloc.h>
#include <new>

void* operator new(std::size_t size) {
    note_allocation();
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    note_allocation();
    if (void* p = _aligned_malloc(size == 0 ? 1 : size, static_cast<std::size_t>(alignment))) {
        return p;
    }
    throw std::bad_alloc();
}
#define HUSHKEEL_COUNTING 1
#endif

namespace hushkeel::testing {

bool allocation_counting_available() {
#ifdef HUSHKEEL_COUNTING
    return true;
#else
    return false;
#endif
}

void count_allocations_on_this_thread(bool enabled) { t_counting = enabled; }

std::uint64_t counted_allocations() { return g_count.load(std::memory_order_relaxed); }

AllocationScope::AllocationScope() : start_(counted_allocations()) { count_allocations_on_this_thread(true); }
AllocationScope::~AllocationScope() { count_allocations_on_this_thread(false); }
std::uint64_t AllocationScope::count() const { return counted_allocations() - start_; }

}  // namespace hushkeel::testing
