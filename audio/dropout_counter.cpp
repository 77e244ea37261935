#include "audio/dropout_counter.h"

#include <algorithm>
#include <cmath>

namespace hushkeel {

DropoutCounter::DropoutCounter(double sample_rate, std::size_t block_frames, double buffering_s)
    : sample_rate_(sample_rate),
      threshold_s_(0.5 * static_cast<double>(block_frames) / sample_rate),
      stretch_blocks_(static_cast<std::size_t>(std::max(
          1.0, std::ceil(std::max(STRETCH_S, buffering_s) * sample_rate /
                         static_cast<double>(std::max<std::size_t>(block_frames, 1)))))) {}

void DropoutCounter::observe(CallbackTime time, std::size_t frames, bool xrun_flagged) noexcept {
    // PortAudio hands a host buffer's flags to every block cut from it (on
    // MME five of the engine's blocks a buffer): a run of flagged blocks is
    // one loss.
    if (xrun_flagged) {
        count_ += previous_flagged_ ? 0 : 1;
        flagged_stretches_ = 2;
    }
    previous_flagged_ = xrun_flagged;
    // A host clock may read 0 at its very first callback (JACK's counts
    // from the stream's opening); the lag is measured afresh once it runs.
    if (!started_ || (!host_clock_ && time.host_s != 0.0)) {
        started_ = true;
        host_clock_ = time.host_s != 0.0;
        first_time_s_ = host_clock_ ? time.host_s : time.arrival_s;
        frames_done_ = 0;
        stretch_calls_ = 0;
        reference_lag_s_.reset();
    }
    const double clock_s = host_clock_ ? time.host_s : time.arrival_s;
    const double lag_s = (clock_s - first_time_s_) - static_cast<double>(frames_done_) / sample_rate_;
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
