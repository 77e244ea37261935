// Counts the locks and waits that chosen threads take, for the real-time
// tests: an audio thread that never calls a mutex, a read-write lock, a
// condition variable or a semaphore can never wait on another thread.
// Linking the support library puts counting forwards in front of the C
// library's (glibc on Linux, outside the sanitizer builds, whose runtime
// owns these functions).
#pragma once

#include <cstdint>

namespace hushkeel::testing {

// True when locks are counted in this build.
bool lock_counting_available();

// Starts or stops counting on the calling thread.
void count_locks_on_this_thread(bool enabled);

// Lock and wait calls counted so far on every thread, since start-up.
std::uint64_t counted_locks();

}  // namespace hushkeel::testing
