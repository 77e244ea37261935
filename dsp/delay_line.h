// The look-ahead delay line: a multichannel ring sized once for the longest
// delay it may be given. A new delay moves the read position, with a short
// crossfade from the old one, and allocates nothing.
#pragma once

#include <cstddef>
#include <vector>

#include "block.h"

namespace hushkeel {

class DelayLine {
public:
    // Frames over which a change of delay crossfades from the old read
    // position to the new one, so that moving it does not click.
    static constexpr std::size_t CROSSFADE_FRAMES = 256;

    // Throws std::invalid_argument unless 1 <= delay_frames <= max_delay_frames and channels >= 1.
    DelayLine(std::size_t max_delay_frames, int channels, std::size_t delay_frames);

    // Output frame n is input frame n - delay from here on (after the
    // crossfade); the ring keeps the last max_delay frames, so a longer delay
    // reads audio already heard rather than silence. Clamped to 1..max_delay.
    void set_delay(std::size_t delay_frames) noexcept;

    // input and output: the same frames, channels() channels, not overlapping.
    void process(ConstBlockView input, BlockView output) noexcept;

    [[nodiscard]] std::size_t delay() const noexcept { return delay_; }
    [[nodiscard]] std::size_t max_delay() const noexcept { return capacity_; }
    [[nodiscard]] int channels() const noexcept { return static_cast<int>(channels_); }

private:
    // Ring position of the frame `delay` frames before the next one written.
    [[nodiscard]] std::size_t read_position(std::size_t delay) const noexcept {
        return (write_pos_ + capacity_ - delay) % capacity_;
    }
    void crossfade_frame(const float* input, float* output) noexcept;

    std::size_t capacity_;
    std::size_t channels_;
    std::vector<float> ring_;
    std::size_t write_pos_ = 0;
    std::size_t delay_;
    std::size_t fade_from_delay_ = 0;
    // Frames of the crossfade done; CROSSFADE_FRAMES when none runs.
    std::size_t fade_done_ = CROSSFADE_FRAMES;
};

}  // namespace hushkeel
