// Counts the dropouts of a running stream from its callbacks alone: blocks
// whose status flags report an underflow or overflow, and gaps in the
// stream's clock. Some hosts report an xrun in the flags only when their
// server tells them (PortAudio's JACK layer), so the clock is watched too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace hushkeel {

// The stream's clock, read at each callback, runs ahead of the audio the
// callbacks have carried by a lag that jitters (some hosts call back in
// bursts) and drifts slowly (the device's clock is not the system's), while
// audio lost in a dropout raises it for good. So the lowest lag of each
// stretch of about STRETCH_S is compared with the previous stretch's: a rise
// of more than half a block is a dropout, counted once per stretch and not
// again when the status flags already counted it.
class DropoutCounter {
public:
    static constexpr double STRETCH_S = 0.1;

    DropoutCounter() = default;
    DropoutCounter(double sample_rate, std::size_t block_frames);

    // One callback: the stream's clock in seconds (PortAudio's time info),
    // the frames it carries, and whether its status flags report an xrun.
    void observe(double stream_time_s, std::size_t frames, bool xrun_flagged) noexcept;

    [[nodiscard]] std::uint64_t count() const noexcept { return count_; }

private:
    double sample_rate_ = 48000.0;
    double threshold_s_ = 0.0;
    std::size_t stretch_blocks_ = 1;

    bool started_ = false;
    double first_time_s_ = 0.0;
    std::uint64_t frames_done_ = 0;

    double stretch_min_lag_s_ = 0.0;
    std::size_t stretch_calls_ = 0;
    std::optional<double> reference_lag_s_;
    // Stretch ends still to pass before the clock may count again: an xrun
    // counted from the flags shows in the clock within the next two.
    int flagged_stretches_ = 0;

    std::uint64_t count_ = 0;
};

}  // namespace hushkeel
