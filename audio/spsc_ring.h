// A bounded single-producer single-consumer queue whose slots are built up
// front: a push copies into a slot that already exists and a pop copies out,
// neither waits, and values that keep their storage (vectors with room
// reserved) move through it without allocating. The meters and the status
// lines leave the audio thread through it.
#pragma once

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace hushkeel {

template <class T>
class SpscRing {
public:
    explicit SpscRing(std::size_t capacity) : slots_(capacity) {
        if (capacity == 0) {
            throw std::invalid_argument("A queue needs at least one slot");
        }
    }
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    [[nodiscard]] std::size_t capacity() const noexcept { return slots_.size(); }

    // Every slot, for preparing their storage while neither side runs.
    [[nodiscard]] std::vector<T>& storage() noexcept { return slots_; }

    // Producer. False, dropping the value, when every slot is taken.
    bool try_push(const T& value) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == slots_.size()) {
            return false;
        }
        slots_[tail % slots_.size()] = value;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer. False when nothing is queued.
    bool try_pop(T& out) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) {
            return false;
        }
        out = slots_[head % slots_.size()];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Consumer: takes every queued value, leaves the newest in `out`
    // (untouched when none was queued) and returns how many were taken.
    std::size_t drain_newest(T& out) {
        return drain_newest(out, [](const T&) {});
    }

    // Consumer: the same, showing every value taken to `visit` first, oldest
    // first, where it lies.
    template <class Visit>
    std::size_t drain_newest(T& out, Visit&& visit) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        if (head == tail) {
            return 0;
        }
        for (std::size_t at = head; at != tail; ++at) {
            visit(static_cast<const T&>(slots_[at % slots_.size()]));
        }
        out = slots_[(tail - 1) % slots_.size()];
        head_.store(tail, std::memory_order_release);
        return tail - head;
    }

    // Consumer: discards every queued value.
    void clear() noexcept { head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release); }

private:
    std::vector<T> slots_;
    // Counts of values ever pushed (tail) and taken (head); their difference is the fill.
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

}  // namespace hushkeel
