// The newest value of a record, handed from one writer thread to one reader
// thread through three slots (a triple buffer): the writer fills its spare
// slot and swaps it in with one atomic exchange, the reader swaps the newest
// out when it changed. Neither side waits, allocates or sees a torn value.
#pragma once

#include <array>
#include <atomic>
#include <type_traits>

namespace hushkeel {

template <class T>
class LatestValue {
    static_assert(std::is_trivially_copyable_v<T>, "a slot is written by plain copy, never allocating");

public:
    explicit LatestValue(const T& initial = T{}) { slots_.fill(initial); }
    LatestValue(const LatestValue&) = delete;
    LatestValue& operator=(const LatestValue&) = delete;

    // Writer thread.
    void publish(const T& value) noexcept {
        slots_[back_] = value;
        back_ = middle_.exchange(back_ | FRESH, std::memory_order_acq_rel) & INDEX;
    }

    // Reader thread: the newest value published, or the one read last when
    // nothing was published since. Stays valid until the next read.
    const T& read() noexcept {
        if ((middle_.load(std::memory_order_relaxed) & FRESH) != 0) {
            front_ = middle_.exchange(front_, std::memory_order_acq_rel) & INDEX;
        }
        return slots_[front_];
    }

private:
    static constexpr unsigned INDEX = 3U;
    // Marks the middle slot as published and not yet read.
    static constexpr unsigned FRESH = 4U;

    std::array<T, 3> slots_{};
    unsigned front_ = 0;  // the reader's own
    unsigned back_ = 2;   // the writer's own
    std::atomic<unsigned> middle_{1};
};

}  // namespace hushkeel
