// The weighted overlap-add STFT limiter with per-bin ceilings: the only
// stage of the program that changes the sound. Built once with every buffer
// sized; process() and calibrate() then run without allocating.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "block.h"
#include "constants.h"
#include "fft.h"

namespace hushkeel {

struct LimitResult {
    bool triggered = false;
    double min_gain = 1.0;
    double locked_freq_hz = 0.0;
    double locked_db = SILENCE_DB;
};

class SpectralHardLimiter {
public:
    SpectralHardLimiter(int sample_rate, int channels, int window_size = 1024, double overlap = 0.75);

    // True when the rate is equal and max(1, channels) is this limiter's channel count.
    [[nodiscard]] bool matches(int sample_rate, int channels) const noexcept;

    // Limits a block into `output` (same frames and channels as `samples`).
    // With a detector block the cuts are weighted by its look-ahead
    // exceedance. Throws std::invalid_argument on a channel-count mismatch,
    // before any state changes.
    LimitResult process(ConstBlockView samples, double fallback_cap_db, BlockView output,
                        const ConstBlockView* detector = nullptr);

    // Learns per-bin ceilings from a block instead of limiting it.
    void calibrate(ConstBlockView samples);

    [[nodiscard]] int sample_rate() const noexcept { return sample_rate_; }
    [[nodiscard]] int channels() const noexcept { return channels_; }
    [[nodiscard]] std::size_t window_size() const noexcept { return window_size_; }
    [[nodiscard]] std::size_t hop_size() const noexcept { return hop_size_; }
    [[nodiscard]] std::size_t bins() const noexcept { return window_size_ / 2 + 1; }
    [[nodiscard]] double coherent_gain() const noexcept { return coherent_gain_; }
    [[nodiscard]] std::size_t frame_history_len() const noexcept { return frame_history_len_; }
    [[nodiscard]] std::size_t accumulator_rows() const noexcept { return window_size_ + hop_size_; }
    [[nodiscard]] std::span<const double> freqs_hz() const noexcept { return freqs_hz_; }

    [[nodiscard]] long calibration_frames() const noexcept { return calibration_frames_; }
    [[nodiscard]] bool has_calibration() const noexcept { return calibrated_ && calibration_frames_ > 0; }
    // Calibration arrays; empty until the first calibrated hop.
    [[nodiscard]] std::span<const float> calibration_max_db() const noexcept;
    [[nodiscard]] std::span<const float> calibration_sustained_max_db() const noexcept;
    [[nodiscard]] std::span<const float> calibration_candidate_db() const noexcept;
    [[nodiscard]] std::span<const float> calibration_candidate_ms() const noexcept;

    // Trigger and output limits per bin for the given fallback cap (the
    // calibrated limits when a calibration exists).
    void limits(double fallback_cap_db, std::span<float> trigger, std::span<float> output) const noexcept;

private:
    // (private members and the internal hop steps)
    int sample_rate_;
    int channels_;
    std::size_t window_size_;
    std::size_t hop_size_;
    double coherent_gain_;
    std::size_t frame_history_len_;
    std::vector<double> freqs_hz_;
    long calibration_frames_ = 0;
    bool calibrated_ = false;
};

}  // namespace hushkeel
