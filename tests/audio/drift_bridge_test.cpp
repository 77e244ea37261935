// The drift bridge in simulated time: capture clocks off the playback clock
// by up to 1000 ppm, host buffers of 1280 and 256 frames delivered as bursts
// of callbacks with 2 ms of jitter, and stalls of either side.
#include "audio/drift_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "bridge_simulation.h"
#include "support/allocation_counter.h"

namespace hushkeel {
namespace {

using testing::SimulationCase;
using testing::SimulationResult;
using testing::simulate;

// After this long the loop has settled (it settles in about 100 s).
constexpr double SETTLED_S = 600.0;
// How close the settled fill stays to its target, and the settled
// correction to the drift.
constexpr double FILL_TOLERANCE_FRAMES = 50.0;
constexpr double CORRECTION_TOLERANCE = 100e-6;

std::string name_of(const SimulationCase& c) {
    return std::to_string(static_cast<int>(c.drift_ppm)) + " ppm, host buffers of " + std::to_string(c.host_frames) +
           " frames";
}

double largest_deviation_after(const SimulationResult& result, double from_s) {
    double largest = 0.0;
    for (const testing::SimulationSample& sample : result.samples) {
        if (sample.time_s >= from_s) {
            largest = std::max(largest, std::abs(sample.status.fill_frames - sample.status.target_frames));
        }
    }
    return largest;
}

// The fill target: one host buffer each way and two 256-frame blocks.
double expected_target(std::size_t host_frames) { return 2.0 * static_cast<double>(host_frames) + 512.0; }

std::vector<SimulationCase> drift_cases(double duration_s) {
    std::vector<SimulationCase> cases;
    std::uint32_t seed = 1;
    for (const std::size_t host : {1280U, 256U}) {
        for (const double ppm : {50.0, 100.0, 200.0, 1000.0}) {
            for (const double sign : {1.0, -1.0}) {
                cases.push_back({.drift_ppm = sign * ppm,
                                 .host_frames = host,
                                 .duration_s = duration_s,
                                 .seed = seed++});
            }
        }
    }
    return cases;
}

TEST(DriftBridge, AnHourAtEveryDriftHoldsTheFillOnTargetWithoutADropout) {
    for (const SimulationCase& c : drift_cases(3600.0)) {
        SCOPED_TRACE(name_of(c));
        const SimulationResult result = simulate(c);
        const BridgeStatus& end = result.final_status;
        EXPECT_EQ(end.underruns, 0U);
        EXPECT_EQ(end.overruns, 0U);
        EXPECT_EQ(end.state, BridgeStatus::State::running);
        EXPECT_EQ(end.target_frames, expected_target(c.host_frames));
        ASSERT_TRUE(result.loop_started_s.has_value());
        EXPECT_LT(*result.loop_started_s, 1.0) << "the loop starts once the host buffers are known";
        EXPECT_LE(largest_deviation_after(result, SETTLED_S), FILL_TOLERANCE_FRAMES);
        EXPECT_NEAR(end.correction, testing::true_correction(c.drift_ppm), CORRECTION_TOLERANCE);
        // The start-up swing: a critically damped loop meeting a drift from
        // nothing swings by drift / (0.05 rad/s * e) at most, 7.4 ms at 1000 ppm.
        const double swing_limit = std::abs(c.drift_ppm) * 1e-6 / (0.05 * std::numbers::e) * c.sample_rate_hz;
        EXPECT_LE(largest_deviation_after(result, 0.0), 1.2 * swing_limit + FILL_TOLERANCE_FRAMES);
        EXPECT_GT(end.lowest_fill_frames, 0.5 * expected_target(c.host_frames));
    }
}

TEST(DriftBridge, TheRealResamplerCarriesASineWithoutAStepOrALevelChange) {
    // Two simulated minutes each at the widest drift, either way, one with
    // each host buffer: the time a test may take.
    const std::vector<SimulationCase> cases{
        {.drift_ppm = 1000.0, .host_frames = 1280, .duration_s = 120.0, .real_resampler = true, .seed = 21},
        {.drift_ppm = -1000.0, .host_frames = 256, .duration_s = 120.0, .real_resampler = true, .seed = 22},
    };
    for (const SimulationCase& c : cases) {
        SCOPED_TRACE(name_of(c));
        const SimulationResult result = simulate(c);
        EXPECT_EQ(result.final_status.underruns, 0U);
        EXPECT_EQ(result.final_status.overruns, 0U);
        // Any skipped or repeated frame would step further than the sine does.
        EXPECT_GT(result.largest_step_ratio, 0.99);
        EXPECT_LT(result.largest_step_ratio, 1.01);
        EXPECT_NEAR(result.level_change_db, 0.0, 0.001);
        EXPECT_LE(std::abs(result.final_status.fill_frames - result.final_status.target_frames),
                  3.0 * FILL_TOLERANCE_FRAMES);
    }
}

TEST(DriftBridge, ACaptureStallAndAPlaybackStallEachCountOnceAndTheLoopReturnsToTarget) {
    struct Case {
        const char* what;
        SimulationCase simulation;
        std::uint64_t underruns;
        std::uint64_t overruns;
    };
    const testing::Stall stall{.start_s = 300.0, .length_s = 0.5};
    std::vector<Case> cases;
    for (const std::size_t host : {1280U, 256U}) {
        cases.push_back({"capture stall", {.drift_ppm = 100.0, .host_frames = host, .duration_s = 900.0,
                                           .capture_stall = stall}, 1, 0});
        cases.push_back({"playback stall", {.drift_ppm = -100.0, .host_frames = host, .duration_s = 900.0,
                                            .playback_stall = stall}, 0, 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + name_of(c.simulation));
        const SimulationResult result = simulate(c.simulation);
        EXPECT_EQ(result.final_status.underruns, c.underruns);
        EXPECT_EQ(result.final_status.overruns, c.overruns);
        EXPECT_EQ(result.final_status.state, BridgeStatus::State::running);
        EXPECT_LE(largest_deviation_after(result, stall.start_s + 300.0), FILL_TOLERANCE_FRAMES);
        EXPECT_NEAR(result.final_status.correction, testing::true_correction(c.simulation.drift_ppm),
                    CORRECTION_TOLERANCE);
    }
}

TEST(DriftBridge, ACorrectionSettledBeforeStartsTheLoopNearlyOnTarget) {
    const SimulationCase fresh{.drift_ppm = 200.0, .host_frames = 1280, .duration_s = 120.0};
    SimulationCase seeded = fresh;
    seeded.initial_correction = testing::true_correction(200.0);
    const double fresh_swing = largest_deviation_after(simulate(fresh), 0.0);
    const double seeded_swing = largest_deviation_after(simulate(seeded), 0.0);
    EXPECT_GT(fresh_swing, 50.0);
    EXPECT_LT(seeded_swing, 0.5 * fresh_swing);
}

TEST(DriftBridge, BothSidesRunWithoutAllocating) {
    ASSERT_TRUE(testing::allocation_counting_available());
    DriftBridge bridge({.channels = 2}, std::make_unique<SincResampler>(2));
    std::vector<float> block(512, 0.25F);
    std::vector<float> out(512);
    const testing::AllocationScope scope;
    for (int k = 0; k < 2000; ++k) {
        const double now_s = k * 256.0 / 48000.0;
        bridge.capture_begins(now_s, 256);
        bridge.write({block.data(), 256, 2}, now_s + 1e-5);
        bridge.read({out.data(), 256, 2}, now_s + 2e-5);
    }
    EXPECT_EQ(bridge.status().state, BridgeStatus::State::running);
    EXPECT_EQ(scope.count(), 0U);
}

TEST(BurstTracker, LearnsTheHostBufferFromBurstsOfCallbacks) {
    struct Case {
        std::size_t host_frames;
        double jitter_s;
    };
    for (const Case c : {Case{1280, 0.0}, Case{1280, 0.002}, Case{256, 0.002}, Case{2048, 0.001}}) {
        SCOPED_TRACE(c.host_frames);
        BurstTracker tracker(48000.0, 256);
        const double period_s = static_cast<double>(c.host_frames) / 48000.0;
        for (int burst = 0; burst < 40; ++burst) {
            const double start_s = burst * period_s + (burst % 3) * c.jitter_s / 2.0;
            for (std::size_t k = 0; k < c.host_frames / 256; ++k) {
                const double now_s = start_s + static_cast<double>(k) * 1e-4;
                tracker.begin(now_s, 256);
                EXPECT_EQ(tracker.frames_before_in_burst(), k * 256);
                tracker.end(now_s + 5e-5);
            }
        }
        EXPECT_EQ(tracker.bursts(), 39U);
        EXPECT_EQ(tracker.host_buffer_frames(), c.host_frames);
    }
}

TEST(DriftController, HoldsItsCorrectionOnTargetAndFreezesTheIntegralAtTheLimit) {
    DriftController steady(48000.0, 3072.0, 150e-6);
    for (int k = 0; k < 1000; ++k) {
        steady.update(3072.0, k * 0.01);
    }
    EXPECT_DOUBLE_EQ(steady.correction(), 150e-6);

    // A fill far over the target for minutes: the integral stops at 1000 ppm
    // and the whole correction at twice that.
    DriftController pressed(48000.0, 3072.0);
    for (int k = 0; k < 60000; ++k) {
        pressed.update(3072.0 + 4800.0, k * 0.01);
    }
    EXPECT_DOUBLE_EQ(pressed.integral_correction(), DriftController::MAX_DRIFT);
    EXPECT_DOUBLE_EQ(pressed.correction(), DriftController::MAX_CORRECTION);
    // Back on target the integral was never wound past its limit.
    for (int k = 60000; k < 63000; ++k) {
        pressed.update(3072.0, k * 0.01);
    }
    EXPECT_NEAR(pressed.correction(), DriftController::MAX_DRIFT, 1e-9);
}

}  // namespace
}  // namespace hushkeel
