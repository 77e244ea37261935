// Counts heap allocations made by chosen threads, for the real-time tests.
// Linking the support library replaces malloc and friends with counting
// forwards to the C library's allocator (on Windows: operator new; under a
// sanitizer, which owns the allocator, its allocation hooks count instead).
#pragma once

#include <cstdint>

namespace hushkeel::testing {

// True when allocations are counted in this build.
bool allocation_counting_available();

// Starts or stops counting on the calling thread.
void count_allocations_on_this_thread(bool enabled);

// Allocations counted so far on every thread, since start-up.
std::uint64_t counted_allocations();

// Counts the calling thread's allocations for the scope's lifetime.
class AllocationScope {
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;
    [[nodiscard]] std::uint64_t count() const;

private:
    std::uint64_t start_;
};

}  // namespace hushkeel::testing
