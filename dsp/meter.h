// One block's measurements and flags, from the gate to the window.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "constants.h"

namespace hushkeel {

// The spectrum carried by a meter: absent, or bin frequencies and levels of
// equal length. Clearing keeps the storage, so a meter reused block after
// block allocates only when a longer spectrum arrives.
class MeterSpectrum {
public:
    [[nodiscard]] bool present() const noexcept { return present_; }
    [[nodiscard]] std::size_t size() const noexcept { return present_ ? freqs_hz_.size() : 0; }

    // Makes the spectrum present with n bins; the values are the caller's to write.
    void assign(std::size_t n) {
        freqs_hz_.resize(n);
        db_.resize(n);
        present_ = true;
    }
    // Sizes the storage for n bins without making the spectrum present.
    void reserve(std::size_t n) {
        freqs_hz_.reserve(n);
        db_.reserve(n);
    }
    void clear() noexcept {
        freqs_hz_.clear();
        db_.clear();
        present_ = false;
    }

    [[nodiscard]] std::span<double> freqs_hz() noexcept { return freqs_hz_; }
    [[nodiscard]] std::span<double> db() noexcept { return db_; }
    [[nodiscard]] std::span<const double> freqs_hz() const noexcept { return freqs_hz_; }
    [[nodiscard]] std::span<const double> db() const noexcept { return db_; }

    bool operator==(const MeterSpectrum&) const = default;

private:
    bool present_ = false;
    std::vector<double> freqs_hz_;
    std::vector<double> db_;
};

inline constexpr std::string_view HARD_CAP_LABEL = "HARD CAP";

struct GateMeter {
    double rms_db = SILENCE_DB;
    double peak_db = SILENCE_DB;
    double high_ratio = 0.0;
    double centroid_hz = 0.0;
    bool gated = false;
    double gain_db = 0.0;
    double cpu_load = 0.0;
    double target_band_db = SILENCE_DB;
    double target_baseline_db = SILENCE_DB;
    double target_relative_threshold_db = -110.0;
    double target_delta_db = 0.0;
    bool target_triggered = false;
    double output_rms_db = SILENCE_DB;
    double output_peak_db = SILENCE_DB;
    double output_target_band_db = SILENCE_DB;
    bool output_leak_detected = false;
    bool auto_leak_ready = false;
    bool auto_leak_triggered = false;
    double auto_leak_freq_hz = 0.0;
    double auto_leak_delta_db = 0.0;
    double waveform_density = 0.0;
    double density_baseline = 0.0;
    double density_delta = 0.0;
    double zero_crossing_rate = 0.0;
    bool density_triggered = false;
    double loudness_baseline_db = SILENCE_DB;
    double loudness_delta_db = 0.0;
    bool loudness_triggered = false;
    double peak_baseline_db = SILENCE_DB;
    double peak_delta_db = 0.0;
    bool db_cap_triggered = false;
    bool hard_band_triggered = false;
    double hard_kill_baseline_db = SILENCE_DB;
    double hard_kill_active_threshold_db = HARD_KILL_THRESHOLD_DB;
    bool scream_fingerprint_triggered = false;
    double scream_band_db = SILENCE_DB;
    double scream_band_delta_db = 0.0;
    double attack_delta_db = 0.0;
    double spectral_flux = 0.0;
    double roughness = 0.0;
    double locked_freq_hz = 0.0;
    double locked_db = SILENCE_DB;
    // Frames the gate has learned from since it was built (every frame it
    // took while not armed), and those of them whose input was over the
    // silence floor: how much of its calibration actually heard audio.
    long long learned_frames = 0;
    long long heard_frames = 0;
    // Either empty or HARD_CAP_LABEL; a view of static text, so setting it never allocates.
    std::string_view locked_label;
    // spectrum_freqs and spectrum_db, present or absent together.
    MeterSpectrum spectrum;

    bool operator==(const GateMeter&) const = default;
};

}  // namespace hushkeel
