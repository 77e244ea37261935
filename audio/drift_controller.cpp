/*
 * Groups callbacks into bursts by the pause between them, and turns fill estimates into a
 * resampling correction. A burst is counted only once the next one opens, so the latest is not yet
 * in the statistics. The controller needs restart before its first update, since dt would
 * otherwise run from time 0.
 */
#include "audio/drift_controller.h"

#include <algorithm>
#include <cmath>

namespace hushkeel {

BurstTracker::BurstTracker(double sample_rate, std::size_t callback_frames)
    : gap_s_(0.5 * static_cast<double>(callback_frames) / sample_rate),
      callback_frames_(std::max<std::size_t>(1, callback_frames)) {}

void BurstTracker::begin(double now_s, std::size_t frames) noexcept {
    if (!started_ || now_s - last_end_s_ > gap_s_) {
        if (started_) {
            // Index is length less one, capped at the last slot: 40 callbacks count as 32.
            ++lengths_[std::min(current_callbacks_, MAX_BURST_CALLBACKS) - 1];
            ++bursts_;
        }
        started_ = true;
        before_ = 0;
        current_callbacks_ = 1;
    } else {
        before_ += last_frames_;
        ++current_callbacks_;
    }
    last_frames_ = frames;
    last_end_s_ = now_s;
}

std::size_t BurstTracker::host_buffer_frames() const noexcept {
    // On a tie max_element returns the first, so the shorter burst wins.
    const auto most = std::max_element(lengths_.begin(), lengths_.end());
    if (*most == 0) {
        return callback_frames_;
    }
    return static_cast<std::size_t>(most - lengths_.begin() + 1) * callback_frames_;
}

DriftController::DriftController(double sample_rate, double target_frames, double initial_correction)
    : rate_(sample_rate),
      target_(target_frames),
      smoothed_(target_frames),
      integral_s2_(std::clamp(initial_correction, -MAX_DRIFT, MAX_DRIFT) / INTEGRAL_GAIN),
      correction_(INTEGRAL_GAIN * integral_s2_) {}

// Leaves the integral alone, so the drift already learned survives a refill.
void DriftController::restart(double fill_frames, double now_s) noexcept {
    smoothed_ = fill_frames;
    last_s_ = now_s;
}

double DriftController::update(double fill_frames, double now_s) noexcept {
    const double dt = std::max(0.0, now_s - last_s_);
    last_s_ = std::max(last_s_, now_s);
    smoothed_ += (1.0 - std::exp(-dt / SMOOTHING_S)) * (fill_frames - smoothed_);
    const double error_s = (smoothed_ - target_) / rate_;
    const double integral_limit = MAX_DRIFT / INTEGRAL_GAIN;
    // Clamping the stored integral to 0.001 / 0.0025 = 0.4 prevents windup during a long error.
    integral_s2_ = std::clamp(integral_s2_ + error_s * dt, -integral_limit, integral_limit);
    correction_ = std::clamp(PROPORTIONAL_GAIN * error_s + INTEGRAL_GAIN * integral_s2_, -MAX_CORRECTION,
                             MAX_CORRECTION);
    return correction_;
}

}  // namespace hushkeel
