/*
 * Passes interleaved frames from one writing thread to one reading thread without locks. Two
 * running counts, frames written and frames read, hold the whole state: their difference is the
 * fill, and each modulo the capacity is a position. A full ring thus differs from an empty one
 * without a spare slot. Each side stores only its own count.
 */
#include "audio/frame_ring.h"

#include <algorithm>
#include <stdexcept>

namespace hushkeel {

FrameRing::FrameRing(std::size_t capacity_frames, int channels)
    : capacity_(capacity_frames), channels_(channels) {
    if (capacity_frames == 0 || channels < 1) {
        throw std::invalid_argument("A frame ring needs room for a frame of at least one channel");
    }
    samples_.assign(capacity_frames * static_cast<std::size_t>(channels), 0.0F);
}

std::size_t FrameRing::fill() const noexcept {
    // The read count first: it never passes the write count read after it.
    // From a third thread the two may be far apart in time, so the
    // difference is held to the capacity.
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    return std::min(capacity_, static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read));
}

std::size_t FrameRing::write(ConstBlockView block) noexcept {
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    // A stale read count only understates the room, so unread frames are never overwritten.
    const std::size_t free = capacity_ - static_cast<std::size_t>(written - read_.load(std::memory_order_acquire));
    const std::size_t frames = std::min(block.frames, free);
    const auto width = static_cast<std::size_t>(channels_);
    std::size_t at = static_cast<std::size_t>(written % capacity_);
    std::size_t done = 0;
    while (done < frames) {
        // At most two runs: with capacity 8, position 6 and 3 frames, two go to the end and one to
        // the start.
        const std::size_t run = std::min(frames - done, capacity_ - at);
        std::copy_n(block.data + done * width, run * width, samples_.data() + at * width);
        done += run;
        at = 0;
    }
    // Stored after the copy, with release, so a reader that sees the new count also sees the
    // samples.
    written_.store(written + frames, std::memory_order_release);
    return frames;
}

std::size_t FrameRing::read(float* out, std::size_t frames) noexcept {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::size_t available = static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read);
    const std::size_t count = std::min(frames, available);
    const auto width = static_cast<std::size_t>(channels_);
    std::size_t at = static_cast<std::size_t>(read % capacity_);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t run = std::min(count - done, capacity_ - at);
        std::copy_n(samples_.data() + at * width, run * width, out + done * width);
        done += run;
        at = 0;
    }
    // Frees the space only once the samples are copied out; sooner, the writer could overwrite
    // them.
    read_.store(read + count, std::memory_order_release);
    return count;
}

// Belongs to the reading thread, as it moves the read count; asking for more than the fill empties
// the ring.
std::size_t FrameRing::discard(std::size_t frames) noexcept {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::size_t available = static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read);
    const std::size_t count = std::min(frames, available);
    read_.store(read + count, std::memory_order_release);
    return count;
}

}  // namespace hushkeel
