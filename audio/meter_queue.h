// The meters' one path from the audio thread to the window: a bounded
// single-producer single-consumer queue whose slots are built up front, so
// that offering a meter copies into storage that already exists.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "dsp/meter.h"

namespace hushkeel {

class MeterQueue {
public:
    // Spectrum room each slot gets up front: the bins of a 2048-frame block.
    static constexpr std::size_t DEFAULT_SPECTRUM_BINS = 1025;

    explicit MeterQueue(std::size_t capacity = 12) : slots_(capacity) {
        if (capacity == 0) {
            throw std::invalid_argument("Meter queue needs at least one slot");
        }
        reserve_spectrum(DEFAULT_SPECTRUM_BINS);
    }
    MeterQueue(const MeterQueue&) = delete;
    MeterQueue& operator=(const MeterQueue&) = delete;

    [[nodiscard]] std::size_t capacity() const noexcept { return slots_.size(); }

    // Gives every slot room for spectra of `bins` bins. Call only while no
    // producer runs (the engine does it before its stream starts).
    void reserve_spectrum(std::size_t bins) {
        for (GateMeter& slot : slots_) {
            slot.spectrum.reserve(bins);
        }
        spectrum_bins_ = std::max(spectrum_bins_, bins);
    }

    // Audio thread. False, dropping the meter, when every slot is taken, or
    // when its spectrum would not fit the slot without allocating.
    bool try_push(const GateMeter& meter) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == slots_.size()) {
            return false;
        }
        if (meter.spectrum.size() > spectrum_bins_) {
            return false;
        }
        slots_[tail % slots_.size()] = meter;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Window thread; never waits. False when nothing is queued.
    bool try_pop(GateMeter& out) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) {
            return false;
        }
        out = slots_[head % slots_.size()];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Window thread: takes every queued meter, leaves the newest in `out`
    // (untouched when none was queued) and returns how many were taken.
    std::size_t drain_newest(GateMeter& out) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        if (head == tail) {
            return 0;
        }
        out = slots_[(tail - 1) % slots_.size()];
        head_.store(tail, std::memory_order_release);
        return tail - head;
    }

    // Window thread: discards every queued meter.
    void clear() noexcept { head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release); }

private:
    std::vector<GateMeter> slots_;
    // Spectrum room every slot has; a slot never holds a longer spectrum.
    std::size_t spectrum_bins_ = 0;
    // Counts of meters ever pushed (tail) and taken (head); their difference is the fill.
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

}  // namespace hushkeel
