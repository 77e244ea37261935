/*
 * Carries audio between two devices whose clocks differ, by resampling at a ratio steered from how
 * full the ring is. The capture side calls capture_begins and then write for each block; the
 * playback side calls read, which estimates the fill, corrects the ratio and pulls a block. Only
 * atomics and the ring pass between the two. Output stays silent until both sides have shown their
 * burst pattern and the fill has reached the target, and again after the ring runs dry.
 */
#include "audio/drift_bridge.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hushkeel {

// The controller's target of 0 is a placeholder: read builds a new controller once the bursts have
// been measured.
DriftBridge::DriftBridge(const Config& config, std::unique_ptr<BridgeResampler> resampler)
    : config_(config),
      ring_(RING_FRAMES, config.channels),
      resampler_(std::move(resampler)),
      capture_burst_(config.capture_rate_hz, config.capture_callback_frames),
      playback_burst_(config.playback_rate_hz, config.playback_callback_frames),
      controller_(config.capture_rate_hz, 0.0, config.initial_correction) {}

void DriftBridge::capture_begins(double now_s, std::size_t frames) noexcept { capture_burst_.begin(now_s, frames); }

void DriftBridge::write(ConstBlockView block, double now_s) noexcept {
    const std::size_t written = ring_.write(block);
    if (written < block.frames) {
        lost_frames_.fetch_add(block.frames - written, std::memory_order_relaxed);
    }
    capture_burst_.end(now_s);
    capture_host_frames_.store(capture_burst_.host_buffer_frames(), std::memory_order_relaxed);
    capture_bursts_.store(capture_burst_.bursts(), std::memory_order_relaxed);
    // Stored last, with release order: a reader that sees this time also sees the host buffer size
    // and burst count stored before it.
    last_write_s_.store(now_s, std::memory_order_release);
}

// Smooths out the steps in which the devices move frames. To the ring's fill it adds what the
// capture device should have recorded since the last write, at most one host buffer, and what this
// playback burst has already taken. With 1000 in the ring, 2 ms since the write at 48 kHz and 128
// taken, the estimate is 1000 + 96 + 128 = 1224.
double DriftBridge::fill_estimate(double now_s) const noexcept {
    const double since_write_s = now_s - last_write_s_.load(std::memory_order_acquire);
    const auto ring = static_cast<double>(ring_.fill());
    const auto host = static_cast<double>(capture_host_frames_.load(std::memory_order_relaxed));
    const double recorded = std::clamp(since_write_s * config_.capture_rate_hz, 0.0, host);
    const auto taken = static_cast<double>(ring_.frames_taken() - burst_taken_at_);
    return ring + recorded + taken;
}

// Counted in capture-rate frames, like the ring: a playback host buffer of 441 frames at 44.1 kHz
// weighs 480 at 48 kHz.
double DriftBridge::target_frames() const noexcept {
    const auto capture_host = static_cast<double>(capture_host_frames_.load(std::memory_order_relaxed));
    const double playback_host = static_cast<double>(playback_burst_.host_buffer_frames()) *
                                 config_.capture_rate_hz / config_.playback_rate_hz;
    return capture_host + playback_host +
           static_cast<double>(TARGET_SPARE_BLOCKS * config_.capture_callback_frames);
}

// Whole frames only: a fill of 1000.7 against a target of 800 asks the ring to drop 200. Returns
// what the ring really dropped.
std::size_t DriftBridge::cut_to_target(double fill, double target) noexcept {
    const double excess = std::floor(fill - target);
    if (excess <= 0.0) {
        return 0;
    }
    const std::size_t dropped = ring_.discard(static_cast<std::size_t>(excess));
    // Dropped frames were not taken by this burst's callbacks.
    burst_taken_at_ += dropped;
    return dropped;
}

void DriftBridge::start_loop(double fill, double now_s) noexcept {
    cut_to_target(fill, target_);
    controller_.restart(target_, now_s);
    // The converter still holds frames from before the cut; without a reset they would run
    // straight into the later ones.
    resampler_->reset();
    fade_in_done_ = 0;
    state_ = BridgeStatus::State::running;
}

// The count carries over from block to block, so a fade longer than one block continues in the
// next. The first frame is silent, and once the count is full this changes nothing.
void DriftBridge::fade_in(BlockView out) noexcept {
    for (std::size_t frame = 0; frame < out.frames && fade_in_done_ < FADE_FRAMES; ++frame, ++fade_in_done_) {
        const float gain = static_cast<float>(fade_in_done_) / static_cast<float>(FADE_FRAMES);
        for (int channel = 0; channel < out.channels; ++channel) {
            out.at(frame, channel) *= gain;
        }
    }
}

void DriftBridge::read(BlockView out, double now_s) noexcept {
    playback_burst_.begin(now_s, out.frames);
    // A new burst starts a new tally of taken frames; the burst's later callbacks measure against
    // this mark.
    if (playback_burst_.frames_before_in_burst() == 0) {
        burst_taken_at_ = ring_.frames_taken();
    }
    double fill = fill_estimate(now_s);
    // Happens once. The target is fixed from here on, so it must wait until the host buffer sizes
    // on both sides rest on enough bursts.
    if (!primed_ && capture_bursts_.load(std::memory_order_relaxed) >= PRIMING_BURSTS &&
        playback_burst_.bursts() >= PRIMING_BURSTS) {
        primed_ = true;
        target_ = target_frames();
        controller_ = DriftController(config_.capture_rate_hz, target_, config_.initial_correction);
        lowest_fill_ = target_;
    }

    if (state_ != BridgeStatus::State::running) {
        if (!primed_ || fill < target_) {
            std::fill_n(out.data, out.samples(), 0.0F);
            controller_.hold(now_s);
            publish(fill);
            // Each way out of read publishes and ends the burst, or status and the burst tracking
            // would fall behind.
            playback_burst_.end(now_s);
            return;
        }
        start_loop(fill, now_s);
        fill = target_;
    } else {
        const auto capture_host = static_cast<double>(capture_host_frames_.load(std::memory_order_relaxed));
        const double host = std::max(capture_host, static_cast<double>(playback_burst_.host_buffer_frames()) *
                                                       config_.capture_rate_hz / config_.playback_rate_hz);
        // The second bound leaves room in the ring for one more capture host buffer, so that the
        // next burst does not lose frames.
        const double limit = std::min(target_ + static_cast<double>(OVERRUN_HOST_BUFFERS) * host,
                                      static_cast<double>(ring_.capacity()) - capture_host);
        if (fill > limit) {
            ++overruns_;
            start_loop(fill, now_s);
            fill = target_;
        }
    }

    const double correction = controller_.update(fill, now_s);
    // A positive correction drains the ring faster: with equal rates and 0.001 the ratio is about
    // 0.999, so each output frame uses slightly more input.
    const double ratio = config_.playback_rate_hz / config_.capture_rate_hz / (1.0 + correction);
    const BridgeResampler::Pulled pulled = resampler_->pull(ring_, ratio, out);
    fade_in(out);
    if (pulled.ran_dry) {
        // A short fade to silence over the last frames made; silence after them.
        const std::size_t fade = std::min(FADE_FRAMES, pulled.frames);
        for (std::size_t k = 0; k < fade; ++k) {
            const std::size_t frame = pulled.frames - fade + k;
            // A fade of 4 frames gives gains of 4/5, 3/5, 2/5 and 1/5. If no frames were made, the
            // fade is empty and the whole block is silence.
            const float gain = static_cast<float>(fade - k) / static_cast<float>(fade + 1);
            for (int channel = 0; channel < out.channels; ++channel) {
                out.at(frame, channel) *= gain;
            }
        }
        std::fill(out.data + pulled.frames * static_cast<std::size_t>(out.channels), out.data + out.samples(), 0.0F);
        resampler_->reset();
        ++underruns_;
        // The next reads give silence until the fill is back at the target, and then start_loop
        // fades in.
        state_ = BridgeStatus::State::refilling;
        lowest_fill_ = 0.0;
    } else {
        lowest_fill_ = std::min(lowest_fill_, fill);
        settled_correction_.store(controller_.integral_correction(), std::memory_order_relaxed);
    }
    publish(fill);
    playback_burst_.end(now_s);
}

// The values are stored one by one without ordering, so a status taken meanwhile may mix two
// neighbouring blocks.
void DriftBridge::publish(double fill) noexcept {
    published_last_fill_.store(fill, std::memory_order_relaxed);
    published_state_.store(static_cast<int>(state_), std::memory_order_relaxed);
    published_fill_.store(controller_.smoothed_fill(), std::memory_order_relaxed);
    published_target_.store(target_, std::memory_order_relaxed);
    published_correction_.store(controller_.correction(), std::memory_order_relaxed);
    published_lowest_.store(lowest_fill_, std::memory_order_relaxed);
    published_underruns_.store(underruns_, std::memory_order_relaxed);
    published_overruns_.store(overruns_, std::memory_order_relaxed);
    published_playback_host_.store(playback_burst_.host_buffer_frames(), std::memory_order_relaxed);
}

BridgeStatus DriftBridge::status() const noexcept {
    BridgeStatus status;
    status.state = static_cast<BridgeStatus::State>(published_state_.load(std::memory_order_relaxed));
    status.fill_frames = published_fill_.load(std::memory_order_relaxed);
    status.last_fill_frames = published_last_fill_.load(std::memory_order_relaxed);
    status.target_frames = published_target_.load(std::memory_order_relaxed);
    status.correction = published_correction_.load(std::memory_order_relaxed);
    status.lowest_fill_frames = published_lowest_.load(std::memory_order_relaxed);
    status.underruns = published_underruns_.load(std::memory_order_relaxed);
    status.overruns = published_overruns_.load(std::memory_order_relaxed);
    status.lost_frames = lost_frames_.load(std::memory_order_relaxed);
    status.capture_host_frames = capture_host_frames_.load(std::memory_order_relaxed);
    status.playback_host_frames = published_playback_host_.load(std::memory_order_relaxed);
    return status;
}

}  // namespace hushkeel
