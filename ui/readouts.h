// Texts of the meter readouts: the state label, the readout line and the
// spectrum view's info line and labels.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dsp/meter.h"
#include "ui/spectrum_controls.h"

namespace hushkeel {

// Input below this RMS level shows "STOPPED"; this level itself shows "PLAYING".
inline constexpr double STOPPED_BELOW_RMS_DB = -75.0;

// Peak rise the gate acts on, shown after the slash of the readout's peak field.
inline constexpr std::string_view READOUT_PEAK_LIMIT_TEXT = "1.0";

inline constexpr std::string_view SPECTRUM_START_TEXT = "Play audio, then click a spike to target it.";
inline constexpr std::string_view SPECTRUM_PAUSED_TEXT = "Audio paused or silent; holding last active spectrum.";
inline constexpr std::string_view SPECTRUM_RESET_TEXT = "Spectrum memory reset.";
inline constexpr std::string_view SPECTRUM_STOPPED_TEXT = "Audio stopped.";
inline constexpr std::string_view SPECTRUM_CAPTION_TEXT = "dBFS: 0 is digital max";

// The state label: "STOPPED" or "PLAYING" by the input block's RMS level.
[[nodiscard]] std::string_view state_label_text(const GateMeter& meter) noexcept;

// Beside the state label: how late the listener hears the sound,
// "Latency 141 ms" (nothing while no audio runs), and the dropouts heard
// since the audio started, "Dropouts 3".
[[nodiscard]] std::string latency_readout(std::optional<double> latency_ms);
[[nodiscard]] std::string dropouts_readout(std::uint64_t dropouts);

// The limiter's cuts since the gate was armed, counted from every meter the
// window takes. A cut is a run of consecutive blocks in which the limiter
// cut; its band is the lock frequency of its deepest block, its depth that
// block's gain, and its age the time since it ended.
class CutLog {
public:
    using Clock = std::chrono::steady_clock;

    // Forgets every cut: at arming and at every calibration.
    void reset() noexcept { *this = CutLog(); }
    // One block's meter, taken from the queue at `now`.
    void add(const GateMeter& meter, Clock::time_point now) noexcept;

    [[nodiscard]] int cuts() const noexcept { return cuts_; }
    // "No cuts yet", or "Cut 3 times, last 2.1 kHz -28 dB, 4 s ago" with
    // "now" for the age while the last cut lasts.
    [[nodiscard]] std::string text(Clock::time_point now) const;

private:
    int cuts_ = 0;
    bool cutting_ = false;
    double deepest_db_ = 0.0;
    double band_hz_ = 0.0;
    double band_db_ = 0.0;
    Clock::time_point ended_{};
};

// A cut's age as the cut line says it: "now", "4 s ago", "2 min ago", "1 h ago".
[[nodiscard]] std::string cut_age_text(std::optional<CutLog::Clock::duration> since_end);

// The readout's lock field: "Lock HARD CAP 1500 Hz/-40.3 dB", "Lock HARD CAP/-40.3 dB" or "Lock none".
[[nodiscard]] std::string readout_lock_text(const GateMeter& meter);

// The readout's state word: the first flag that holds, "LEARN" while armed
// and not ready, else "held".
[[nodiscard]] std::string_view readout_state_word(const GateMeter& meter, bool armed) noexcept;

// The eleven-field readout line, joined by " | ".
[[nodiscard]] std::string readout_line(const GateMeter& meter, double target_over_baseline_db, bool armed);

// The spectrum view's gate state: "HARD KILL", "SCREAM", the gated kinds,
// "DB CAP", "learning", "GATE ON" or "gate open".
[[nodiscard]] std::string_view spectrum_gate_state(const GateMeter& meter, bool armed) noexcept;

// "OUTPUT LEAK" or "output held".
[[nodiscard]] std::string_view spectrum_output_state(const GateMeter& meter) noexcept;

// "Target 1500 Hz relative", "Target 1500 Hz absolute" or "Auto gate".
[[nodiscard]] std::string spectrum_target_part(const SpectrumControls& controls);

// The lock as the spectrum view writes it, in the info line and at the lock
// marker: "LOCK HARD CAP 1500 Hz / -40.3 dB", "LOCK HARD CAP / -40.3 dB" or "no lock".
[[nodiscard]] std::string spectrum_lock_text(const GateMeter& meter);

// The info line under the spectrum for the meter on display.
[[nodiscard]] std::string spectrum_info_line(const GateMeter& meter, const SpectrumControls& controls);

// "Dual-axis target set: 1500 Hz at -40.0 dB."
[[nodiscard]] std::string target_set_text(double freq_hz, double threshold_db);

// The word at the spike marker: "SCREAM", "DENSE", "GATED" or "SPIKE".
[[nodiscard]] std::string_view spike_marker_word(const GateMeter& meter) noexcept;

// Labels drawn on the plot.
[[nodiscard]] std::string hard_cap_label(double level_db);
[[nodiscard]] std::string target_label(double freq_hz, double threshold_db);
[[nodiscard]] std::string relative_label(double level_db);
[[nodiscard]] std::string crosshair_label(double freq_hz, double level_db);
// Grid labels: 100, 250, 500, then whole thousands with k (1k, 2k, 4k, 8k).
[[nodiscard]] std::string frequency_grid_label(double freq_hz);
// Level grid labels with an ASCII minus: -80, -60, -40, -20.
[[nodiscard]] std::string level_grid_label(double level_db);

}  // namespace hushkeel
