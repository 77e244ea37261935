// The drift bridge's control loop, in plain arithmetic on explicit times so
// that it runs in simulated time as well as on the audio thread.
//
// BurstTracker tells a host's bursts of callbacks apart (a host buffer of
// 1280 frames arrives as five 256-frame callbacks back to back) and learns
// the host buffer's size. DriftController low-passes the ring's fill
// estimate and turns its distance from the target into a resampling
// correction through a PI controller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hushkeel {

class BurstTracker {
public:
    // Bursts longer than this many callbacks count as this many.
    static constexpr std::size_t MAX_BURST_CALLBACKS = 32;

    BurstTracker() = default;
    BurstTracker(double sample_rate, std::size_t callback_frames);

    // A callback carrying `frames` begins at `now_s`. One that begins more
    // than half a callback's period after the previous one ended starts a
    // burst; those closer belong to the burst of the one before.
    void begin(double now_s, std::size_t frames) noexcept;
    // The callback that began last ends at `now_s`.
    void end(double now_s) noexcept { last_end_s_ = now_s; }

    // Frames of the callbacks before the current one in its burst.
    [[nodiscard]] std::size_t frames_before_in_burst() const noexcept { return before_; }
    // Bursts completed so far.
    [[nodiscard]] std::uint64_t bursts() const noexcept { return bursts_; }
    // The host buffer: the most common burst length seen so far, in frames
    // (one callback's frames before any burst has completed).
    [[nodiscard]] std::size_t host_buffer_frames() const noexcept;

private:
    double gap_s_ = 0.0;
    std::size_t callback_frames_ = 1;
    bool started_ = false;
    double last_end_s_ = 0.0;
    std::size_t last_frames_ = 0;
    std::size_t before_ = 0;
    std::size_t current_callbacks_ = 0;
    std::uint64_t bursts_ = 0;
    // Completed bursts by their length in callbacks (index 0: one callback).
    std::array<std::uint64_t, MAX_BURST_CALLBACKS> lengths_{};
};

class DriftController {
public:
    // The fill estimate is smoothed over this time constant.
    static constexpr double SMOOTHING_S = 1.0;
    // Correction per second of fill error, and per second of its integral
    // (in seconds times seconds): natural frequency 0.05 rad/s, critically
    // damped, so a new drift settles in about 100 s.
    static constexpr double PROPORTIONAL_GAIN = 0.1;
    static constexpr double INTEGRAL_GAIN = 0.0025;
    // The drift the loop settles on, which the integral carries, stays
    // within 1000 ppm: the integral is frozen at that limit. The
    // proportional part may add up to as much again, so that a clock right
    // at the limit still drains a fill over the target (with the whole
    // correction held to the limit, an excess could never drain there).
    static constexpr double MAX_DRIFT = 1000e-6;
    static constexpr double MAX_CORRECTION = 2.0 * MAX_DRIFT;

    DriftController() = default;
    // `sample_rate` of the frames the fill counts; `initial_correction` the
    // correction to start from (one that settled before for the same devices).
    DriftController(double sample_rate, double target_frames, double initial_correction = 0.0);

    // Starts the smoothing afresh at `fill_frames`, at `now_s`.
    void restart(double fill_frames, double now_s) noexcept;
    // One fill estimate at `now_s` (not before the last). Returns the correction u:
    // the playback side takes (1 + u) times the nominal rate of frames.
    double update(double fill_frames, double now_s) noexcept;
    // Time passes without control (the ring refills): the integral holds.
    void hold(double now_s) noexcept { last_s_ = now_s; }

    [[nodiscard]] double correction() const noexcept { return correction_; }
    [[nodiscard]] double smoothed_fill() const noexcept { return smoothed_; }
    [[nodiscard]] double target_frames() const noexcept { return target_; }
    // The part of the correction the integral carries: what settled for the drift.
    [[nodiscard]] double integral_correction() const noexcept { return INTEGRAL_GAIN * integral_s2_; }

private:
    double rate_ = 48000.0;
    double target_ = 0.0;
    double smoothed_ = 0.0;
    double integral_s2_ = 0.0;
    double correction_ = 0.0;
    double last_s_ = 0.0;
};

}  // namespace hushkeel
