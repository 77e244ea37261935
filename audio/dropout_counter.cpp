#include "audio/dropout_counter.h"

#include <algorithm>
#include <cmath>

namespace hushkeel {

DropoutCounter::DropoutCounter(double sample_rate, std::size_t block_frames)
    : sample_rate_(sample_rate),
      threshold_s_(0.5 * static_cast<double>(block_frames) / sample_rate),
      stretch_blocks_(static_cast<std::size_t>(
          std::max(1.0, std::round(STRETCH_S * sample_rate / static_cast<double>(std::max<std::size_t>(block_frames, 1)))))) {}

void DropoutCounter::observe(double stream_time_s, std::size_t frames, bool xrun_flagged) noexcept {
    if (xrun_flagged) {
        ++count_;
        flagged_stretches_ = 2;
    }
    if (!started_) {
        started_ = true;
        first_time_s_ = stream_time_s;
    }
    const double lag_s = (stream_time_s - first_time_s_) - static_cast<double>(frames_done_) / sample_rate_;
    frames_done_ += frames;
    stretch_min_lag_s_ = stretch_calls_ == 0 ? lag_s : std::min(stretch_min_lag_s_, lag_s);
    if (++stretch_calls_ < stretch_blocks_) {
        return;
    }
    if (reference_lag_s_ && stretch_min_lag_s_ - *reference_lag_s_ > threshold_s_ && flagged_stretches_ == 0) {
        ++count_;
    }
    reference_lag_s_ = stretch_min_lag_s_;
    stretch_calls_ = 0;
    flagged_stretches_ = std::max(0, flagged_stretches_ - 1);
}

}  // namespace hushkeel
