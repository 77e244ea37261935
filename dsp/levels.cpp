/*
 * Converts between decibels and linear amplitude, derives thresholds from the gate settings, and
 * supplies the windows and scale factors that turn FFT magnitudes into levels. The functions keep
 * no state: thresholds go through intensity_ratio and intensity_offset_db before being clamped,
 * and level results pass through gain_to_db, whose floor keeps them finite.
 */
#include "levels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hushkeel {

namespace {
constexpr double MAX_OVER_BASELINE_DB = 40.0;
constexpr double MIN_OVER_BASELINE_DB = 1.5;
constexpr double MAX_ABSOLUTE_DB = -5.0;
constexpr double MIN_ABSOLUTE_DB = -110.0;
constexpr double MIN_BAND_HALF_WIDTH_HZ = 25.0;
// Added to the mean square so that digital silence reads -120 dB RMS.
constexpr double LEVEL_EPSILON = 1e-12;
}  // namespace

double db_to_gain(double db) noexcept { return std::pow(10.0, db / 20.0); }

// The floor keeps the logarithm finite for zero and negative input.
double gain_to_db(double gain) noexcept { return 20.0 * std::log10(std::max(gain, MAGNITUDE_FLOOR)); }

AudioLevels audio_db(std::span<const float> samples) noexcept {
    double sum_sq = 0.0;
    double peak = 0.0;
    for (const float s : samples) {
        const double v = s;
        sum_sq += v * v;
        peak = std::max(peak, std::abs(v));
    }
    const double mean_sq = samples.empty() ? 0.0 : sum_sq / static_cast<double>(samples.size());
    // The epsilon is added to a power for the RMS but to an amplitude for the peak, where it
    // amounts to just -240 dB before gain_to_db applies its floor.
    return {gain_to_db(std::sqrt(mean_sq + LEVEL_EPSILON)), gain_to_db(peak + LEVEL_EPSILON)};
}

double intensity_ratio(const GateSettings& settings) noexcept {
    return std::min(1.0, std::max(0.0, settings.intensity / 100.0));
}

// Falls linearly from +36 dB at intensity 0 to -4 dB at 100, crossing zero at 90. At 50 it is 18 -
// 2 = 16 dB, so higher intensity lowers the thresholds.
double intensity_offset_db(const GateSettings& settings) noexcept {
    const double r = intensity_ratio(settings);
    return (1.0 - r) * 36.0 - r * 4.0;
}

// A setting of 10 dB at intensity 50 gives 26 dB; at intensity 0 the sum of 46 is held to 40.
double effective_over_baseline_db(const GateSettings& settings) noexcept {
    return std::min(MAX_OVER_BASELINE_DB,
                    std::max(MIN_OVER_BASELINE_DB, settings.target_over_baseline_db + intensity_offset_db(settings)));
}

double effective_absolute_threshold_db(const GateSettings& settings) noexcept {
    return std::min(MAX_ABSOLUTE_DB,
                    std::max(MIN_ABSOLUTE_DB, settings.target_band_threshold_db + intensity_offset_db(settings)));
}

// Each intensity point below ADAPTIVE_MARGIN_INTENSITY adds one ADAPTIVE_MARGIN_DB_PER_STEP and
// each point above subtracts one. Intensity is clamped to 0 to 100 first, but the margin itself is
// not.
double adaptive_margin_db(const GateSettings& settings) noexcept {
    const double intensity = 100.0 * intensity_ratio(settings);
    return ADAPTIVE_MARGIN_DB + (ADAPTIVE_MARGIN_INTENSITY - intensity) * ADAPTIVE_MARGIN_DB_PER_STEP;
}

void fill_hann_window(std::span<float> window) noexcept {
    const std::size_t n = window.size();
    // A single sample would make n - 1 zero in the phase below.
    if (n == 1) {
        window[0] = 1.0F;
        return;
    }
    // Dividing by n - 1 makes the window symmetric with zeros at both ends: five points give 0,
    // 0.5, 1, 0.5, 0.
    for (std::size_t i = 0; i < n; ++i) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(phase));
    }
}

std::vector<float> hann_window(std::size_t n) {
    std::vector<float> window(n);
    fill_hann_window(window);
    return window;
}

// An unwindowed sine of amplitude 1 centred on a bin has magnitude n / 2, so dividing by this
// reads 0 dB. The lower bound of 1 avoids dividing by zero.
double half_length_scale(std::size_t n) noexcept { return std::max(1.0, static_cast<double>(n) / 2.0); }

// Half the window's sum also makes up for the amplitude the window removes, which
// half_length_scale does not.
double window_sum_scale(std::span<const float> window) noexcept {
    double sum = 0.0;
    for (const float w : window) {
        sum += w;
    }
    return std::max(1.0, sum / 2.0);
}

double magnitude_to_db(double magnitude) noexcept { return gain_to_db(magnitude); }

double band_half_width_hz(double width_hz) noexcept { return std::max(MIN_BAND_HALF_WIDTH_HZ, width_hz / 2.0); }

// Averages powers, not decibels: -20 and -10 dB become 0.01 and 0.1, whose mean of 0.055 is about
// -12.6 dB. The root turns power back into the amplitude gain_to_db expects.
double band_level_db(std::span<const double> freqs_hz, std::span<const double> levels_db, double centre_hz,
                     double width_hz) noexcept {
    const double half = band_half_width_hz(width_hz);
    double power_sum = 0.0;
    std::size_t count = 0;
    const std::size_t n = std::min(freqs_hz.size(), levels_db.size());
    for (std::size_t k = 0; k < n; ++k) {
        if (freqs_hz[k] >= centre_hz - half && freqs_hz[k] <= centre_hz + half) {
            power_sum += std::pow(10.0, levels_db[k] / 10.0);
            ++count;
        }
    }
    if (count == 0) {
        return SILENCE_DB;
    }
    return gain_to_db(std::sqrt(power_sum / static_cast<double>(count)));
}

}  // namespace hushkeel
