// Level conversions, the intensity mapping and the spectral conventions
// (Hann window, magnitude scalings, band level) shared by every stage.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "settings.h"

namespace hushkeel {

struct AudioLevels {
    double rms_db;
    double peak_db;
};

[[nodiscard]] double db_to_gain(double db) noexcept;
// 20*log10(max(gain, 1e-8)): zero, negative and tiny amplitudes give -160 dB.
[[nodiscard]] double gain_to_db(double gain) noexcept;
// RMS and peak of every sample taken together; silence gives (-120, -160).
[[nodiscard]] AudioLevels audio_db(std::span<const float> samples) noexcept;

[[nodiscard]] double intensity_ratio(const GateSettings& settings) noexcept;
// Offset both thresholds share: +36 dB at intensity 0, 0 dB at 90, -4 dB at 100.
[[nodiscard]] double intensity_offset_db(const GateSettings& settings) noexcept;
[[nodiscard]] double effective_over_baseline_db(const GateSettings& settings) noexcept;
[[nodiscard]] double effective_absolute_threshold_db(const GateSettings& settings) noexcept;
// The adaptive limiter rule's margin over the smoothed calibration maximum:
// 30 dB at intensity 0, 10 dB at 80, 5 dB at 100 (intensity clamped to 0..100).
[[nodiscard]] double adaptive_margin_db(const GateSettings& settings) noexcept;

// Symmetric Hann window: ends at 0, sum (N-1)/2; [1.0] for N = 1.
[[nodiscard]] std::vector<float> hann_window(std::size_t n);
void fill_hann_window(std::span<float> window) noexcept;

// Magnitude divisors. Half-length: max(1, N/2) with N/2 real.
[[nodiscard]] double half_length_scale(std::size_t n) noexcept;
// Window-sum: max(1, sum(w)/2); a sine centred on a bin reads its amplitude.
[[nodiscard]] double window_sum_scale(std::span<const float> window) noexcept;

// 20*log10(max(m, 1e-8)), never below -160 dB.
[[nodiscard]] double magnitude_to_db(double magnitude) noexcept;

// Bin k of an n-point real transform lies at k*sample_rate/n Hz.
[[nodiscard]] inline double bin_frequency_hz(std::size_t k, std::size_t n, double sample_rate) noexcept {
    return static_cast<double>(k) * sample_rate / static_cast<double>(n);
}

// Level of the bins within centre +- max(25, width/2) Hz (both ends included):
// the dB value of the RMS of their linear magnitudes; -120 dB when no bin lies there.
[[nodiscard]] double band_level_db(std::span<const double> freqs_hz, std::span<const double> levels_db,
                                   double centre_hz, double width_hz) noexcept;
[[nodiscard]] double band_half_width_hz(double width_hz) noexcept;

}  // namespace hushkeel
