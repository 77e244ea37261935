// A ring of interleaved audio frames between two threads: one writes (the
// capture callback), one reads (the playback callback). Its storage is
// sized when it is built; neither side waits, allocates or locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/block.h"

namespace hushkeel {

class FrameRing {
public:
    FrameRing(std::size_t capacity_frames, int channels);
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
    [[nodiscard]] int channels() const noexcept { return channels_; }

    // Frames written and not yet read or discarded. Either side.
    [[nodiscard]] std::size_t fill() const noexcept;

    // Writer: appends as many frames of `block` as fit (its channel count
    // must be the ring's) and returns how many did.
    std::size_t write(ConstBlockView block) noexcept;

    // Reader: moves up to `frames` frames into `out` (interleaved, room for
    // them) and returns how many it moved.
    std::size_t read(float* out, std::size_t frames) noexcept;
    // Reader: forgets up to `frames` of the oldest frames; returns how many.
    std::size_t discard(std::size_t frames) noexcept;
    // Reader: frames ever read or discarded.
    [[nodiscard]] std::uint64_t frames_taken() const noexcept { return read_.load(std::memory_order_relaxed); }

private:
    std::size_t capacity_;
    int channels_;
    std::vector<float> samples_;
    // Frames ever written and ever read; their difference is the fill.
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
};

}  // namespace hushkeel
