/*
 * Drives one DriftBridge through a single-threaded loop over two event clocks, so hours of
 * streaming run without a device or a wait. Each clock's next burst time is its burst count times
 * its period plus fresh jitter, and the loop picks the earlier one: capture bursts write to the
 * bridge, playback bursts read from it. After each read the bridge's status decides whether that
 * block of output is judged. The running tallies become the result's ratios once the loop ends.
 */
#include "bridge_simulation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>

namespace hushkeel::testing {

namespace {

// Time a callback takes on each side, so that the callbacks of a burst come back to back.
constexpr double CAPTURE_WORK_S = 50e-6;
constexpr double PLAYBACK_WORK_S = 20e-6;
// The capture stream starts this long after the playback stream.
constexpr double CAPTURE_START_S = 0.05;
// The sine the real resampler carries.
constexpr double SINE_HZ = 1000.0;
constexpr double SINE_PEAK = 0.5;
// Output is judged from this long after the loop starts.
constexpr double SETTLE_OUTPUT_S = 1.0;

// The interval is half-open: a stall from 10 s lasting 2 s covers a burst at 10.0 but not one at
// 12.0. An absent stall covers nothing.
bool within(const std::optional<Stall>& stall, double time_s) {
    return stall && time_s >= stall->start_s && time_s < stall->start_s + stall->length_s;
}

}  // namespace

// Carries the fraction of a frame over from pull to pull, so the long-run intake follows the ratio
// although only whole frames can be taken. For 256 frames at ratio 0.9995, 256.128 are needed:
// seven pulls take 256 each and the eighth takes 257.
BridgeResampler::Pulled CountingConsumer::pull(FrameRing& ring, double ratio, BlockView out) noexcept {
    const double needed = static_cast<double>(out.frames) / ratio + owed_;
    const double whole = std::floor(needed);
    owed_ = needed - whole;
    const auto wanted = static_cast<std::size_t>(whole);
    const std::size_t taken = ring.discard(wanted);
    std::fill_n(out.data, out.samples(), 0.0F);
    // On a short ring the taken input is converted back to output frames and the flag is set. The
    // missing whole frames are not added to what is owed.
    if (taken < wanted) {
        return {std::min(out.frames, static_cast<std::size_t>(std::floor(static_cast<double>(taken) * ratio))), true};
    }
    return {out.frames, false};
}

SimulationResult simulate(const SimulationCase& simulation) {
    const double rate = simulation.sample_rate_hz;
    const std::size_t block = simulation.callback_frames;
    // 1280 host frames in 256-frame callbacks make a burst of five. The division drops a
    // remainder, so the host buffer must be a whole multiple of the callback for a burst to carry
    // one period's frames.
    const std::size_t callbacks_per_burst = std::max<std::size_t>(1, simulation.host_frames / block);
    // Drift shortens the period, not the burst: at +500 ppm, 1280 frames come every 26.6533 ms
    // instead of 26.6667 ms.
    const double capture_period_s =
        static_cast<double>(simulation.host_frames) / (rate * (1.0 + simulation.drift_ppm * 1e-6));
    const double playback_period_s = static_cast<double>(simulation.host_frames) / rate;

    std::unique_ptr<BridgeResampler> resampler;
    if (simulation.real_resampler) {
        resampler = std::make_unique<SincResampler>(simulation.channels);
    } else {
        resampler = std::make_unique<CountingConsumer>();
    }
    // Both sides are given the nominal rate, so the bridge can learn of the drift only from the
    // calls' timing and its fill.
    DriftBridge bridge({.capture_rate_hz = rate,
                        .playback_rate_hz = rate,
                        .channels = simulation.channels,
                        .capture_callback_frames = block,
                        .playback_callback_frames = block,
                        .initial_correction = simulation.initial_correction},
                       std::move(resampler));

    // Both clocks draw from this one generator in event order, so an added or moved draw changes
    // the jitter of all later bursts.
    std::mt19937 random(simulation.seed);
    std::uniform_real_distribution<double> jitter(0.0, simulation.jitter_s);
    const auto width = static_cast<std::size_t>(simulation.channels);
    std::vector<float> capture(block * width, 0.0F);
    std::vector<float> playback(block * width, 0.0F);
    // Counts frames written, not time, so the sine's phase runs on across callbacks and a capture
    // stall puts no step into the input.
    std::uint64_t captured = 0;

    SimulationResult result;
    std::uint64_t capture_bursts = 0;
    std::uint64_t playback_bursts = 0;
    double next_capture_s = CAPTURE_START_S + jitter(random);
    double next_playback_s = jitter(random);
    double next_sample_s = 1.0;
    // The output's judge: the last sample, the largest step between samples.
    float previous = 0.0F;
    bool have_previous = false;
    double largest_step = 0.0;
    double sum_of_squares = 0.0;
    std::uint64_t judged = 0;
    std::uint64_t faults_seen = 0;

    while (std::min(next_capture_s, next_playback_s) < simulation.duration_s) {
        // A tie goes to capture, so its frames are in the bridge before the read. A burst runs
        // whole before the other side gets a turn.
        if (next_capture_s <= next_playback_s) {
            const double burst_s = next_capture_s;
            if (!within(simulation.capture_stall, burst_s)) {
                for (std::size_t k = 0; k < callbacks_per_burst; ++k) {
                    const double begin_s = burst_s + static_cast<double>(k) * CAPTURE_WORK_S;
                    bridge.capture_begins(begin_s, block);
                    if (simulation.real_resampler) {
                        for (std::size_t f = 0; f < block; ++f, ++captured) {
                            const auto value = static_cast<float>(
                                SINE_PEAK * std::sin(2.0 * std::numbers::pi * SINE_HZ * static_cast<double>(captured) / rate));
                            std::fill_n(capture.begin() + static_cast<std::ptrdiff_t>(f * width), width, value);
                        }
                    }
                    bridge.write({capture.data(), block, simulation.channels}, begin_s + CAPTURE_WORK_S);
                }
            }
            // Counted even when stalled: the lost burst's slot passes and is not made up later.
            ++capture_bursts;
            // Computed from the count, not from the last burst's time, so jitter never accumulates
            // and the average rate keeps exactly the set drift.
            next_capture_s = CAPTURE_START_S + static_cast<double>(capture_bursts) * capture_period_s + jitter(random);
            continue;
        }
        const double burst_s = next_playback_s;
        if (!within(simulation.playback_stall, burst_s)) {
            for (std::size_t k = 0; k < callbacks_per_burst; ++k) {
                const double now_s = burst_s + static_cast<double>(k) * PLAYBACK_WORK_S;
                // Real time, unlike the rest of the loop, and taken around the read alone so that
                // the judging below is not measured.
                const auto started = std::chrono::steady_clock::now();
                bridge.read({playback.data(), block, simulation.channels}, now_s);
                result.playback_work_s +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                ++result.playback_callbacks;
                const BridgeStatus status = bridge.status();
                if (status.state == BridgeStatus::State::running && !result.loop_started_s) {
                    result.loop_started_s = now_s;
                }
                const std::uint64_t faults = status.underruns + status.overruns;
                // A block with a new fault, or read while the loop isn't running, is left out, and
                // the last sample is forgotten so that the gap doesn't count as a step.
                if (faults != faults_seen || status.state != BridgeStatus::State::running) {
                    faults_seen = faults;
                    have_previous = false;
                    continue;
                }
                // The start time can be dereferenced here because a running state has already set
                // it above. It keeps the first start, so a later restart gets no new settling
                // time.
                if (!simulation.real_resampler || now_s < *result.loop_started_s + SETTLE_OUTPUT_S) {
                    continue;
                }
                for (std::size_t f = 0; f < block; ++f) {
                    // The first channel is enough, as the sine is written alike to all channels.
                    const float value = playback[f * width];
                    if (have_previous) {
                        largest_step = std::max(largest_step, static_cast<double>(std::abs(value - previous)));
                    }
                    previous = value;
                    have_previous = true;
                    sum_of_squares += static_cast<double>(value) * value;
                    ++judged;
                }
            }
            // At most one sample per burst, on a fixed one-second grid. After a playback stall of
            // several seconds, successive bursts each take one until the grid has caught up.
            if (burst_s >= next_sample_s) {
                const BridgeStatus status = bridge.status();
                result.samples.push_back({burst_s, status, status.last_fill_frames});
                next_sample_s += 1.0;
            }
        }
        ++playback_bursts;
        next_playback_s = static_cast<double>(playback_bursts) * playback_period_s + jitter(random);
    }
    result.final_status = bridge.status();
    // The sine's steepest slope over one frame, about 0.065 at 48 kHz. Smooth output gives a ratio
    // near 1, and a click raises it.
    const double sine_step = SINE_PEAK * 2.0 * std::numbers::pi * SINE_HZ / rate;
    result.largest_step_ratio = largest_step / sine_step;
    // With nothing judged the level change stays 0 dB, which avoids dividing by zero. An unchanged
    // sine has an RMS of 0.5/√2, about 0.354, and also gives 0 dB.
    if (judged > 0) {
        const double rms = std::sqrt(sum_of_squares / static_cast<double>(judged));
        result.level_change_db = 20.0 * std::log10(rms / (SINE_PEAK / std::numbers::sqrt2));
    }
    return result;
}

}  // namespace hushkeel::testing
