// The drift bridge in simulated time: a capture device whose clock runs off
// the playback device's by a set drift, both delivering host buffers as
// bursts of callbacks, each burst late by a random part of the jitter.
// Shared by the bridge's tests and the engine benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "audio/drift_bridge.h"

namespace hushkeel::testing {

struct Stall {
    double start_s = 0.0;
    double length_s = 0.0;
};

struct SimulationCase {
    double drift_ppm = 0.0;          // how much faster the capture clock runs
    std::size_t host_frames = 1280;  // host buffer, each way
    double duration_s = 3600.0;
    double jitter_s = 0.002;
    // The real resampler on a sine, instead of a model that only counts frames.
    bool real_resampler = false;
    int channels = 1;
    std::size_t callback_frames = 256;
    double sample_rate_hz = 48000.0;
    double initial_correction = 0.0;
    // Host buffers scheduled within a stall are lost.
    std::optional<Stall> capture_stall = std::nullopt;
    std::optional<Stall> playback_stall = std::nullopt;
    std::uint32_t seed = 1;
};

// The loop's figures once a simulated second.
struct SimulationSample {
    double time_s = 0.0;
    BridgeStatus status;
    // The fill estimate at the playback callback, unsmoothed.
    double raw_fill_frames = 0.0;
};

struct SimulationResult {
    BridgeStatus final_status;
    std::vector<SimulationSample> samples;
    // When the loop first ran.
    std::optional<double> loop_started_s;
    // With the real resampler: the largest step between output samples of
    // the sine while the loop ran, against the sine's own largest step.
    double largest_step_ratio = 0.0;
    // With the real resampler: the sine's level out against its level in, in dB.
    double level_change_db = 0.0;
    // The time the playback callbacks spent in the bridge, for the benchmark.
    double playback_work_s = 0.0;
    std::uint64_t playback_callbacks = 0;
};

// The cheap consumer: takes from the ring the frames a resampler at the
// ratio would, and makes silence.
class CountingConsumer final : public BridgeResampler {
public:
    Pulled pull(FrameRing& ring, double ratio, BlockView out) noexcept override;
    void reset() noexcept override { owed_ = 0.0; }

private:
    double owed_ = 0.0;
};

SimulationResult simulate(const SimulationCase& simulation);

// The correction that matches a capture clock `drift_ppm` fast: it takes
// (1 + drift) times the nominal rate.
[[nodiscard]] inline double true_correction(double drift_ppm) { return drift_ppm * 1e-6; }

}  // namespace hushkeel::testing
