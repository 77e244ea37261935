// Counts the dropouts of a running stream from its callbacks alone: runs of
// blocks whose status flags report an underflow or overflow, and gaps in the
// stream's clock. Some hosts report an xrun in the flags only when their
// server tells them (PortAudio's JACK layer), and MME's flags miss losses
// with drivers that signal a buffer before marking it done, so the clock is
// watched too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace hushkeel {

// What a callback knows of the time.
struct CallbackTime {
    // The stream's own clock from PortAudio's time info (Stream::clock_s),
    // 0 where the host keeps none: JACK's frame clock; on MME the time the
    // block will play, from the device's play position, on streams with
    // output only.
    double host_s = 0.0;
    // A steady clock read as the callback began.
    double arrival_s = 0.0;
};

// The stream's clock, read at each callback, runs ahead of the audio the
// callbacks have carried by a lag that jitters (some hosts call back in
// bursts) and drifts slowly (the device's clock is not the system's), while
// audio lost in a dropout raises it for good. So the lowest lag of each
// stretch of blocks is compared with the previous stretch's: a rise of more
// than half a block is a dropout, counted once per stretch and not again
// when the status flags already counted it.
//
// The clock is the host's where it keeps one, else the callbacks' arrival.
// A callback late by less than the stream's buffering loses nothing; timed by
// their arrival, the blocks it delayed then come in a quick run whose lag
// falls back, and a stretch spans at least that buffering, so such a run
// never fills one.
class DropoutCounter {
public:
    static constexpr double STRETCH_S = 0.1;

    DropoutCounter() = default;
    // `buffering_s`: how late a callback may come without losing audio (the
    // stream's latency), 0 where unknown.
    DropoutCounter(double sample_rate, std::size_t block_frames, double buffering_s = 0.0);

    // One callback: its time, the frames it carries, and whether its status
    // flags report an xrun.
    void observe(CallbackTime time, std::size_t frames, bool xrun_flagged) noexcept;

    [[nodiscard]] std::uint64_t count() const noexcept { return count_; }

private:
    double sample_rate_ = 48000.0;
    double threshold_s_ = 0.0;
    std::size_t stretch_blocks_ = 1;

    bool started_ = false;
    bool host_clock_ = false;
    double first_time_s_ = 0.0;
    std::uint64_t frames_done_ = 0;

    double stretch_min_lag_s_ = 0.0;
    std::size_t stretch_calls_ = 0;
    std::optional<double> reference_lag_s_;
    // Stretch ends still to pass before the clock may count again: an xrun
    // counted from the flags shows in the clock within the next two.
    int flagged_stretches_ = 0;
    bool previous_flagged_ = false;

    std::uint64_t count_ = 0;
};

}  // namespace hushkeel
