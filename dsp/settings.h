// The complete set of processing settings, built fresh for every push.
#pragma once

#include <optional>
#include <string_view>

#include "constants.h"

namespace hushkeel {

// How the spectral limiter decides what to cut once armed. classic: each bin
// over its learned ceiling in most of the look-ahead frames is pulled under
// it. adaptive: only bins far over the loudest calibration level around them
// (by a margin that Intensity sets), or suddenly new in many bins at once,
// are cut, deeply and with a hold.
enum class LimiterRule { classic, adaptive };

// The rule the window and hushkeel-render start with: classic trims nearly
// every block of normal music, adaptive leaves normal playback as it is.
inline constexpr LimiterRule DEFAULT_LIMITER_RULE = LimiterRule::adaptive;

[[nodiscard]] constexpr std::string_view limiter_rule_name(LimiterRule rule) noexcept {
    return rule == LimiterRule::adaptive ? "adaptive" : "classic";
}
[[nodiscard]] constexpr std::optional<LimiterRule> limiter_rule_named(std::string_view name) noexcept {
    if (name == "classic") {
        return LimiterRule::classic;
    }
    if (name == "adaptive") {
        return LimiterRule::adaptive;
    }
    return std::nullopt;
}

// The span of a setting that a control of the window sets: the window's
// slider moves within it, and hushkeel-render's --set refuses values outside it.
struct SettingRange {
    double from;
    double to;
};
inline constexpr SettingRange INTENSITY_RANGE{0.0, 100.0};
inline constexpr SettingRange HARD_CAP_RANGE_DB{-70.0, -20.0};
inline constexpr SettingRange LOOKAHEAD_RANGE_MS{100.0, LOOKAHEAD_MAX_MS};
inline constexpr SettingRange HOLD_RANGE_MS{20.0, 600.0};
inline constexpr SettingRange RELEASE_RANGE_MS{20.0, 1200.0};
inline constexpr SettingRange ATTENUATION_RANGE_DB{-100.0, -12.0};
inline constexpr SettingRange TARGET_FREQ_RANGE_HZ{80.0, 12000.0};
inline constexpr SettingRange TARGET_WIDTH_RANGE_HZ{80.0, 3000.0};
inline constexpr SettingRange TARGET_OVER_BASELINE_RANGE_DB{2.0, 35.0};
inline constexpr SettingRange TARGET_ABSOLUTE_RANGE_DB{-100.0, -5.0};

struct GateSettings {
    int sample_rate = 48000;
    int block_size = 256;
    int channels = 2;
    double lookahead_ms = 120.0;
    double hold_ms = 104.2;
    double release_ms = 20.0;  // carried only
    double rms_threshold_db = -34.0;
    double high_band_ratio = 0.32;
    double centroid_hz = 2300.0;
    double attenuation_db = -12.0;  // carried only
    double intensity = 60.0;
    double high_band_low_hz = 1600.0;
    double high_band_high_hz = 8000.0;
    bool bypass_gate = false;
    bool broad_detector_enabled = false;
    bool target_detector_enabled = false;
    double target_freq_hz = 3200.0;
    double target_band_width_hz = 600.0;
    double target_band_threshold_db = -70.0;
    bool target_relative_enabled = true;
    double target_over_baseline_db = 10.0;
    double target_min_centroid_hz = 0.0;
    bool auto_leak_kill_enabled = false;  // armed
    bool density_gate_enabled = true;
    double density_over_baseline = 0.1;
    double density_absolute = 0.3;
    double zero_crossing_absolute = 0.1;
    bool loudness_gate_enabled = true;
    double loudness_over_baseline_db = 1.0;  // carried only
    double hard_kill_threshold_db = HARD_KILL_THRESHOLD_DB;
    LimiterRule limiter_rule = LimiterRule::classic;

    // A copy with one field replaced: settings.with(&GateSettings::channels, 1).
    template <class T, class V>
    [[nodiscard]] GateSettings with(T GateSettings::*field, V value) const {
        GateSettings copy = *this;
        copy.*field = static_cast<T>(value);
        return copy;
    }

    bool operator==(const GateSettings&) const = default;
};

}  // namespace hushkeel
