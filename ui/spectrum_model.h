// The spectrum view's logic without a display: plot geometry and its
// coordinate mappings, the statistics of the display spectrum, the leak
// advisor and the target a click on the plot sets.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dsp/meter.h"
#include "ui/spectrum_controls.h"

namespace hushkeel {

inline constexpr double SPECTRUM_MIN_FREQ_HZ = 60.0;
inline constexpr double SPECTRUM_MAX_FREQ_HZ = 12000.0;
inline constexpr double SPECTRUM_MIN_DB = -100.0;
inline constexpr double SPECTRUM_MAX_DB = 0.0;

// The plot's margins inside its canvas: room for the level labels at the
// left and the frequency labels below.
inline constexpr double PLOT_MARGIN_LEFT = 58.0;
inline constexpr double PLOT_MARGIN_TOP = 18.0;
inline constexpr double PLOT_MARGIN_RIGHT = 18.0;
inline constexpr double PLOT_MARGIN_BOTTOM = 38.0;
// The smallest plot the window gives the spectrum, in pixels.
inline constexpr int PLOT_MIN_WIDTH_PX = 300;
inline constexpr int PLOT_MIN_HEIGHT_PX = 200;

// The plot area inside a canvas, in canvas pixels, and the mappings between
// (frequency, level) and positions in it: log frequency across, level up.
struct PlotArea {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;

    // The plot area of a canvas of that size (each side at least 1 pixel).
    [[nodiscard]] static PlotArea of_canvas(int width, int height) noexcept;

    [[nodiscard]] double freq_to_x(double freq_hz) const noexcept;
    [[nodiscard]] double x_to_freq(double x) const noexcept;
    [[nodiscard]] double db_to_y(double level_db) const noexcept;
    [[nodiscard]] double y_to_db(double y) const noexcept;

    [[nodiscard]] double clamp_x(double x) const noexcept;
    [[nodiscard]] double clamp_y(double y) const noexcept;
    // The centre of a label at x, kept `inset` pixels inside the plot; on a
    // plot narrower than two insets the right bound wins.
    [[nodiscard]] double label_centre_x(double x, double inset) const noexcept;

    bool operator==(const PlotArea&) const = default;
};

struct TracePoint {
    double x = 0.0;
    double y = 0.0;
};

// The points of one trace: the bins from 60 Hz to 12 kHz, both ends
// included, in array order; bins without a finite level are left out.
void trace_points(std::span<const double> freqs_hz, std::span<const double> levels_db, const PlotArea& area,
                  std::vector<TracePoint>& points);

// Half the manual target band: at least 25 Hz, so the band is at least 50 Hz wide.
[[nodiscard]] double target_half_width_hz(double band_width_hz) noexcept;

// The bin whose frequency is nearest, the lowest on a tie. freqs_hz must not be empty.
[[nodiscard]] std::size_t nearest_bin(std::span<const double> freqs_hz, double freq_hz) noexcept;

// Where the lock marker stands: the locked frequency, or the middle of the
// hard-kill band when the lock has none.
[[nodiscard]] double lock_marker_freq_hz(const GateMeter& meter) noexcept;

// Per-bin statistics of the display spectrum since the last reset.
struct SpectrumStats {
    std::vector<double> freqs_hz;
    std::vector<double> baseline_db;
    std::vector<double> session_min_db;
    std::vector<double> session_max_db;
};

// The advisor's spike candidate; no frequency means no marker.
struct LeakCandidate {
    std::optional<double> freq_hz;
    double level_db = SILENCE_DB;
    double delta_db = 0.0;

    bool operator==(const LeakCandidate&) const = default;
};

// The leak advisor for one meter against statistics already moved by it:
// the gate's own auto-leak bin when it fired, else the bin outside the manual
// target band that rises most over its baseline, at 1 kHz or above, loud
// enough and with input present.
[[nodiscard]] LeakCandidate advise_leak(const GateMeter& meter, const SpectrumStats& stats,
                                        const SpectrumControls& controls);

// The five control values a click writes. The margin is absent when the click
// had no baseline: the window then keeps its margin.
struct TargetSetting {
    double target_freq_hz = 0.0;
    double target_band_threshold_db = 0.0;
    std::optional<double> target_over_baseline_db;

    bool operator==(const TargetSetting&) const = default;
};

// Frequency and threshold to one decimal, and the threshold's rise over the
// baseline clamped to the margin slider's range of 2 to 35 dB.
[[nodiscard]] TargetSetting target_from_spectrum(const SpectrumPick& pick);

// What the spectrum view shows and remembers: the meter on display, the
// statistics, the spike candidate and the info line.
class SpectrumModel {
public:
    // Weight of a new spectrum in the moving baseline.
    static constexpr double BASELINE_ALPHA = 0.025;
    // The baseline moves only with input above this level.
    static constexpr double BASELINE_MIN_RMS_DB = -80.0;

    SpectrumModel();

    // Takes the newest meter. A silent meter (at or below the presence level)
    // is refused while another is on display, so the last active spectrum
    // stays; returns whether the meter was taken and the view must redraw.
    bool update_meter(const GateMeter& meter, const SpectrumControls& controls);

    // Forgets the statistics; the meter on display and the candidate stay.
    void reset_stats();
    // The audio stopped: forgets the meter on display and the candidate, so
    // that no trace, marker or state of the last meter stays on the plot.
    void show_stopped();

    // The target under a click at (x, y), clamped into the plot area.
    [[nodiscard]] SpectrumPick pick_at(double x, double y, const PlotArea& area) const;
    // Notes in the info line that a pick set the target.
    void note_target_set(const SpectrumPick& pick);

    // Rewrites the info line from the meter on display, if it has a spectrum;
    // every redraw does this.
    void refresh_info(const SpectrumControls& controls);

    // The level of the hard-cap line: the gate's active cap once it is ready, else the control.
    [[nodiscard]] double hard_cap_db(const SpectrumControls& controls) const noexcept;

    [[nodiscard]] const std::optional<GateMeter>& last_meter() const noexcept { return last_meter_; }
    [[nodiscard]] bool spectrum_on_display() const noexcept;
    [[nodiscard]] const std::optional<SpectrumStats>& stats() const noexcept { return stats_; }
    [[nodiscard]] const LeakCandidate& leak_candidate() const noexcept { return leak_candidate_; }
    [[nodiscard]] const std::string& info_text() const noexcept { return info_text_; }

private:
    void update_stats(const GateMeter& meter, const SpectrumControls& controls);

    std::optional<GateMeter> last_meter_;
    std::optional<SpectrumStats> stats_;
    LeakCandidate leak_candidate_;
    std::string info_text_;
};

}  // namespace hushkeel
