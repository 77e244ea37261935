/*
 * Delays interleaved frames by reading a ring some way behind the position where input is written.
 * A block first goes frame by frame through any crossfade that a change of delay started, then in
 * whole runs of memcpy. Write position and fade progress persist between calls, so one fade can
 * span several blocks.
 */
#include "delay_line.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace hushkeel {

DelayLine::DelayLine(std::size_t max_delay_frames, int channels, std::size_t delay_frames)
    : capacity_(max_delay_frames), channels_(static_cast<std::size_t>(std::max(channels, 1))), delay_(delay_frames) {
    if (channels < 1 || delay_frames < 1 || delay_frames > max_delay_frames) {
        throw std::invalid_argument("Delay line needs a delay of 1 to its length and at least one channel");
    }
    // Until enough input has arrived, reads return these zeros as silence.
    ring_.assign(capacity_ * channels_, 0.0F);
}

void DelayLine::set_delay(std::size_t delay_frames) noexcept {
    delay_frames = std::clamp<std::size_t>(delay_frames, 1, capacity_);
    if (delay_frames == delay_) {
        return;
    }
    // A change during a crossfade starts a new one from the delay the old one was heading to.
    fade_from_delay_ = delay_;
    delay_ = delay_frames;
    fade_done_ = 0;
}

void DelayLine::crossfade_frame(const float* input, float* output) noexcept {
    // Rises from 1/256 on the first frame to 1 on the last, which plays the new delay alone.
    const float weight = static_cast<float>(fade_done_ + 1) / static_cast<float>(CROSSFADE_FRAMES);
    const float* from = ring_.data() + read_position(fade_from_delay_) * channels_;
    const float* to = ring_.data() + read_position(delay_) * channels_;
    for (std::size_t c = 0; c < channels_; ++c) {
        output[c] = from[c] + weight * (to[c] - from[c]);
    }
    // Stored after both reads, because a delay equal to the capacity reads this very slot.
    std::memcpy(ring_.data() + write_pos_ * channels_, input, channels_ * sizeof(float));
    write_pos_ = (write_pos_ + 1) % capacity_;
    ++fade_done_;
}

void DelayLine::process(ConstBlockView input, BlockView output) noexcept {
    std::size_t done = 0;
    for (; done < input.frames && fade_done_ < CROSSFADE_FRAMES; ++done) {
        crossfade_frame(input.data + done * channels_, output.data + done * channels_);
    }
    // Runs no longer than the delay: each reads frames written before the run begins.
    while (done < input.frames) {
        const std::size_t read_pos = read_position(delay_);
        // With capacity 10, delay 3 and write position 8, reading starts at 5 and the run is at
        // most 2 frames; the next one writes from 0.
        const std::size_t run =
            std::min({input.frames - done, delay_, capacity_ - read_pos, capacity_ - write_pos_});
        const std::size_t count = run * channels_;
        std::memcpy(output.data + done * channels_, ring_.data() + read_pos * channels_, count * sizeof(float));
        std::memcpy(ring_.data() + write_pos_ * channels_, input.data + done * channels_, count * sizeof(float));
        done += run;
        write_pos_ = (write_pos_ + run) % capacity_;
    }
}

}  // namespace hushkeel
