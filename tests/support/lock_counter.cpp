/*
 * Defines the pthread and semaphore calls itself, so that calls bound to these names arrive here
 * first. Each one adds to a shared counter if its thread has switched counting on, then forwards
 * to the next definition, which dlsym finds. Where the forwards are not built, the counter stays
 * at zero and lock_counting_available returns false.
 */
#include "lock_counter.h"

#include <atomic>

#include "sanitized_build.h"

#if !HUSHKEEL_SANITIZED_BUILD && defined(__GLIBC__)
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#define HUSHKEEL_COUNTING_LOCKS 1
#endif

namespace {
std::atomic<std::uint64_t> g_locks{0};
thread_local bool t_counting = false;

inline void note_lock() {
    if (t_counting) {
        // Relaxed order suffices, as the counter guards no other data.
        g_locks.fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace

#ifdef HUSHKEEL_COUNTING_LOCKS
namespace {
// The C library's own definition of a function, found at its first call. No
// function-local static: guarding one takes a mutex, which would come back here.
template <class Function>
Function next_definition(std::atomic<void*>& found, const char* name) {
    // Threads that race here look up the same name and store the same address, so no lock is
    // needed.
    void* definition = found.load(std::memory_order_acquire);
    if (definition == nullptr) {
        definition = dlsym(RTLD_NEXT, name);
        found.store(definition, std::memory_order_release);
    }
    return reinterpret_cast<Function>(definition);
}

// Each expansion has its own slot. The atomic is initialised at compile time, so this static needs
// no guard. Counting comes before the call, so attempts that fail or time out count too.
#define HUSHKEEL_FORWARD(name, ...)                                                 \
    static std::atomic<void*> found{nullptr};                                       \
    note_lock();                                                                    \
    return next_definition<decltype(&name)>(found, #name)(__VA_ARGS__)
}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* mutex) { HUSHKEEL_FORWARD(pthread_mutex_lock, mutex); }
int pthread_mutex_trylock(pthread_mutex_t* mutex) { HUSHKEEL_FORWARD(pthread_mutex_trylock, mutex); }
int pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* deadline) {
    HUSHKEEL_FORWARD(pthread_mutex_timedlock, mutex, deadline);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) { HUSHKEEL_FORWARD(pthread_rwlock_rdlock, lock); }
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) { HUSHKEEL_FORWARD(pthread_rwlock_wrlock, lock); }
// Counts as one call, however long it waits.
int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    HUSHKEEL_FORWARD(pthread_cond_wait, condition, mutex);
}
int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline) {
    HUSHKEEL_FORWARD(pthread_cond_timedwait, condition, mutex, deadline);
}
int sem_wait(sem_t* semaphore) { HUSHKEEL_FORWARD(sem_wait, semaphore); }
int sem_timedwait(sem_t* semaphore, const timespec* deadline) { HUSHKEEL_FORWARD(sem_timedwait, semaphore, deadline); }
}
#undef HUSHKEEL_FORWARD
#endif

namespace hushkeel::testing {

bool lock_counting_available() {
#ifdef HUSHKEEL_COUNTING_LOCKS
    return true;
#else
    return false;
#endif
}

void count_locks_on_this_thread(bool enabled) { t_counting = enabled; }

std::uint64_t counted_locks() { return g_locks.load(std::memory_order_relaxed); }

}  // namespace hushkeel::testing
