// Engines whose bridge sees an injected clock drift, run side by side in
// real time, and what the test may conclude from their bridges' counters and
// fill, whatever the machine's load.
//
// A stream that loses audio the other does not (MME skipping or repeating a
// host buffer on a busy machine) moves the fill by whole buffers, which the
// loop takes a minute to work off: the settled figures are judged only where
// the two streams' losses stayed level after the loop's pull-in began (a
// server cycle lost to the whole graph, as JACK loses them, leaves the ring
// as it was). A callback late by more than the ring holds drains it without
// its own stream losing audio, so on a busy machine the bridge's faults may
// outnumber the losses counted. What holds always: where neither stream lost
// audio the bridge never faults, it runs again after any fault, and the
// latency readout follows its fill.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/meter_queue.h"

namespace hushkeel::testing {

struct DriftRun {
    double drift_ppm = 0.0;
    AudioEngine* engine = nullptr;
    MeterQueue* meters = nullptr;
    // Gathered while it runs.
    double lowest_latency_ms = 1e9;
    double highest_latency_ms = 0.0;
    AudioEngine::DropoutCounts dropouts{};
    // Whether the bridge was seen running (not refilling after a fault) within
    // the last RUNNING_AT_END_S of the run.
    bool running_at_end = false;
    // Whether, after CLEAN_FROM_S, one stream lost audio the other did not.
    bool disturbed = false;
    // The capture stream's losses less the playback stream's, at CLEAN_FROM_S.
    std::optional<std::int64_t> imbalance_when_clean = std::nullopt;
};

// Streams whose losses stay level after this have given the loop time enough to settle by the end.
inline constexpr double CLEAN_FROM_S = 30.0;
// A bridge refilling after a fault runs again within a ring's worth of capture.
inline constexpr double RUNNING_AT_END_S = 5.0;

// Polls the engines as the window does (every 250 ms: meters, status, latency) for `length`.
inline void run_side_by_side(std::vector<DriftRun>& runs, std::chrono::seconds length) {
    const auto started = std::chrono::steady_clock::now();
    const double length_s = std::chrono::duration<double>(length).count();
    GateMeter meter;
    while (std::chrono::steady_clock::now() - started < length) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const double now_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        for (DriftRun& run : runs) {
            (void)run.meters->drain_newest(meter);
            const std::optional<BridgeStatus> status = run.engine->bridge_status();
            const std::optional<double> latency = run.engine->latency_ms();
            ASSERT_TRUE(status && latency && run.engine->running()) << run.engine->stopped_reason().value_or("");
            run.dropouts = run.engine->dropout_counts();
            const auto imbalance =
                static_cast<std::int64_t>(run.dropouts.capture) - static_cast<std::int64_t>(run.dropouts.playback);
            if (now_s >= CLEAN_FROM_S && !run.imbalance_when_clean) {
                run.imbalance_when_clean = imbalance;
            }
            // A loss of each stream moves the ring by as much each way; one without the other does not.
            run.disturbed = run.imbalance_when_clean && imbalance != *run.imbalance_when_clean;
            if (now_s >= length_s - RUNNING_AT_END_S && status->state == BridgeStatus::State::running) {
                run.running_at_end = true;
            }
            if (status->state == BridgeStatus::State::running) {
                run.lowest_latency_ms = std::min(run.lowest_latency_ms, *latency);
                run.highest_latency_ms = std::max(run.highest_latency_ms, *latency);
            }
        }
    }
}

inline void expect_settled(const DriftRun& run) {
    SCOPED_TRACE(std::to_string(run.drift_ppm) + " ppm");
    const BridgeStatus status = *run.engine->bridge_status();
    const std::uint64_t bridge_faults = status.underruns + status.overruns;
    // A sound bridge never faults on its own: where both streams ran clean,
    // neither does the bridge.
    if (run.dropouts.capture + run.dropouts.playback == 0) {
        EXPECT_EQ(bridge_faults, 0U) << status.underruns << " underruns, " << status.overruns << " overruns";
    }
    // After a fault the bridge refills and runs again; a busy machine may catch it refilling at any one moment.
    EXPECT_TRUE(run.running_at_end);
    // The fill swings by about 3.7 ms while the loop pulls in the drift, and
    // the readout shows it live.
    EXPECT_GT(run.highest_latency_ms - run.lowest_latency_ms, 1.0);
    const bool disturbed = run.disturbed;
    std::printf("%+.0f ppm: fill %.0f of %.0f frames (lowest %.0f), correction %.0f ppm, latency readout %.1f to %.1f "
                "ms; lost audio: capture %llu, playback %llu times; bridge faults %llu%s\n",
                run.drift_ppm, status.fill_frames, status.target_frames, status.lowest_fill_frames,
                status.correction * 1e6, run.lowest_latency_ms, run.highest_latency_ms,
                static_cast<unsigned long long>(run.dropouts.capture),
                static_cast<unsigned long long>(run.dropouts.playback), static_cast<unsigned long long>(bridge_faults),
                disturbed ? ", one without the other late in the run: the settled figures are not judged" : "");
    if (disturbed) {
        return;
    }
    EXPECT_NEAR(status.fill_frames, status.target_frames, 50.0)
        << "host buffers " << status.capture_host_frames << " and " << status.playback_host_frames;
    EXPECT_NEAR(status.correction, run.drift_ppm * 1e-6, 100e-6);
    EXPECT_LT(run.highest_latency_ms - run.lowest_latency_ms, 15.0);
    if (bridge_faults == 0) {
        EXPECT_GT(status.lowest_fill_frames, 0.5 * status.target_frames);
    }
}

}  // namespace hushkeel::testing
