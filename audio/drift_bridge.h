// The drift bridge joins a capture stream and a playback stream that run on
// two clocks (a virtual cable and real speakers): the capture side writes
// the gate's output into a ring, the playback side reads it through a
// resampler whose ratio a PI controller moves so that the ring's fill stays
// on its target. So the delay from cable to speakers stays put and nothing
// is skipped or repeated, however far apart (up to 1000 ppm) the clocks are.
//
// Both sides take explicit times (seconds on one clock that both threads
// share), so the bridge runs in simulated time as it does on the audio
// threads. Each side is one thread; neither waits, allocates or locks.
//
// The fill estimate F, in capture frames: the frames in the ring, plus the
// frames the capture device has recorded since its last callback and not yet
// delivered (the time since then at its rate, at most one of its host
// buffers), plus the frames already taken in the current playback burst.
// Without the time term the fill seen from the playback side would move in
// whole host buffers once per phase slip, and the loop would swing between
// its limits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/bridge_resampler.h"
#include "audio/drift_controller.h"
#include "audio/frame_ring.h"
#include "dsp/block.h"

namespace hushkeel {

struct BridgeStatus {
    enum class State : int {
        priming,    // silence, learning the host buffers and filling to the target
        running,    // the loop runs
        refilling,  // silence after the ring ran dry, until it is back at the target
    };
    State state = State::priming;
    // The smoothed fill estimate the controller sees, and its target, in capture frames.
    double fill_frames = 0.0;
    double target_frames = 0.0;
    // The fill estimate at the last playback callback, unsmoothed.
    double last_fill_frames = 0.0;
    // The correction u: the playback side takes (1 + u) times the nominal rate.
    double correction = 0.0;
    // The lowest fill estimate seen while the loop ran.
    double lowest_fill_frames = 0.0;
    // Times the ring ran dry (a capture stall) and was cut back to the target
    // after passing it by OVERRUN_HOST_BUFFERS host buffers (a playback stall).
    std::uint64_t underruns = 0;
    std::uint64_t overruns = 0;
    // Capture frames that found the ring full (while priming, or in a playback stall).
    std::uint64_t lost_frames = 0;
    std::size_t capture_host_frames = 0;
    std::size_t playback_host_frames = 0;
};

class DriftBridge {
public:
    // The ring's room: 680 ms at 48 kHz. The delay can never exceed it.
    static constexpr std::size_t RING_FRAMES = 32768;
    // Bursts each side completes before the host buffers count as known.
    static constexpr std::uint64_t PRIMING_BURSTS = 8;
    // Callback blocks in the target beside one host buffer each way.
    static constexpr std::size_t TARGET_SPARE_BLOCKS = 2;
    // A fill this many host buffers over the target is a playback stall.
    static constexpr std::size_t OVERRUN_HOST_BUFFERS = 4;
    // Length of the fade to silence when the ring runs dry, and of the fade
    // back in when the loop starts.
    static constexpr std::size_t FADE_FRAMES = 128;

    struct Config {
        double capture_rate_hz = 48000.0;
        double playback_rate_hz = 48000.0;
        int channels = 2;
        std::size_t capture_callback_frames = 256;
        std::size_t playback_callback_frames = 256;
        // The correction the loop starts from.
        double initial_correction = 0.0;
    };

    DriftBridge(const Config& config, std::unique_ptr<BridgeResampler> resampler);

    // Capture side: a callback of `frames` begins at `now_s`; later in it,
    // `block` (the ring's channel count) is written at `now_s`. Frames that
    // find the ring full are lost (the playback side then cuts it back).
    void capture_begins(double now_s, std::size_t frames) noexcept;
    void write(ConstBlockView block, double now_s) noexcept;

    // Playback side: fills `out` (the ring's channel count) for a callback
    // at `now_s`: silence until the loop runs, then the ring's frames.
    void read(BlockView out, double now_s) noexcept;

    // Any thread: a snapshot of the loop's figures (each read atomically).
    [[nodiscard]] BridgeStatus status() const noexcept;
    // Playback side: the correction that has settled, for the next start on the same devices.
    [[nodiscard]] double settled_correction() const noexcept { return settled_correction_.load(std::memory_order_relaxed); }
    [[nodiscard]] const Config& config() const noexcept { return config_; }

private:
    [[nodiscard]] double fill_estimate(double now_s) const noexcept;
    [[nodiscard]] double target_frames() const noexcept;
    // Cuts the ring back so that the estimate is at the target; returns the frames dropped.
    std::size_t cut_to_target(double fill, double target) noexcept;
    void start_loop(double fill, double now_s) noexcept;
    void fade_in(BlockView out) noexcept;
    void publish(double fill) noexcept;

    Config config_;
    FrameRing ring_;
    std::unique_ptr<BridgeResampler> resampler_;

    // Capture side's own.
    BurstTracker capture_burst_;
    // Published by the capture side.
    std::atomic<double> last_write_s_{0.0};
    std::atomic<std::size_t> capture_host_frames_{0};
    std::atomic<std::uint64_t> capture_bursts_{0};
    std::atomic<std::uint64_t> lost_frames_{0};

    // Playback side's own.
    BurstTracker playback_burst_;
    DriftController controller_;
    BridgeStatus::State state_ = BridgeStatus::State::priming;
    bool primed_ = false;
    double target_ = 0.0;
    std::uint64_t burst_taken_at_ = 0;
    std::size_t fade_in_done_ = FADE_FRAMES;
    double lowest_fill_ = 0.0;
    std::uint64_t underruns_ = 0;
    std::uint64_t overruns_ = 0;

    // Published by the playback side.
    std::atomic<int> published_state_{0};
    std::atomic<double> published_fill_{0.0};
    std::atomic<double> published_last_fill_{0.0};
    std::atomic<double> published_target_{0.0};
    std::atomic<double> published_correction_{0.0};
    std::atomic<double> published_lowest_{0.0};
    std::atomic<std::uint64_t> published_underruns_{0};
    std::atomic<std::uint64_t> published_overruns_{0};
    std::atomic<std::size_t> published_playback_host_{0};
    std::atomic<double> settled_correction_{0.0};

    static_assert(std::atomic<double>::is_always_lock_free, "the audio threads never lock");
};

}  // namespace hushkeel
