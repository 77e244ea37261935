// The window's control variables that the spectrum view reads, and the effect
// of a click on the plot that the window carries out.
#pragma once

#include <optional>

#include "dsp/constants.h"

namespace hushkeel {

// A snapshot of the controls, taken whenever the view draws or judges a
// meter; the defaults are the window's initial values.
struct SpectrumControls {
    double hard_kill_threshold_db = HARD_KILL_THRESHOLD_DB;
    bool target_detector_enabled = false;
    double target_freq_hz = 1500.0;
    double target_band_width_hz = 1000.0;
    double target_band_threshold_db = HARD_KILL_THRESHOLD_DB;
    double target_over_baseline_db = 1.0;
    bool target_relative_enabled = true;
    bool auto_leak_kill_enabled = false;

    bool operator==(const SpectrumControls&) const = default;
};

// What a click on the plot asks of the window (set_target_from_spectrum):
// the frequency and level under the pointer and the baseline there, absent
// before any statistics exist.
struct SpectrumPick {
    double freq_hz = 0.0;
    double threshold_db = 0.0;
    std::optional<double> baseline_db;

    bool operator==(const SpectrumPick&) const = default;
};

}  // namespace hushkeel
