/*
 * Turns gate meters into what a spectrum plot shows, without drawing anything. A meter enters
 * through update_meter, which refuses it as silent or stores it and moves the per-bin statistics;
 * advise_leak then judges the same meter against the moved statistics and yields a spike
 * candidate. The plot geometry keeps no history: PlotArea maps frequency and level to pixels and
 * back, for drawing and for clicks alike. A click travels from pixels through pick_at to a
 * SpectrumPick, which target_from_spectrum turns into control values.
 */
#include "ui/spectrum_model.h"

#include <algorithm>
#include <cmath>

#include "ui/number_text.h"
#include "ui/readouts.h"

namespace hushkeel {

namespace {

const double LOG_MIN_FREQ = std::log10(SPECTRUM_MIN_FREQ_HZ);
const double LOG_MAX_FREQ = std::log10(SPECTRUM_MAX_FREQ_HZ);
constexpr double DB_SPAN = SPECTRUM_MAX_DB - SPECTRUM_MIN_DB;

constexpr double MIN_TARGET_HALF_WIDTH_HZ = 25.0;

// Advisor: when input or output counts as present.
constexpr double ADVISOR_INPUT_RMS_DB = -70.0;
constexpr double ADVISOR_INPUT_PEAK_DB = -45.0;
constexpr double ADVISOR_OUTPUT_RMS_DB = -75.0;
constexpr double ADVISOR_OUTPUT_PEAK_DB = -55.0;
// Advisor: what a bin needs to be a candidate. Spikes below 1 kHz are music, not screams.
constexpr double ADVISOR_MIN_FREQ_HZ = 1000.0;
constexpr double ADVISOR_LEVEL_FLOOR_DB = -65.0;
constexpr double ADVISOR_MIN_RISE_DB = 6.0;
constexpr double ADVISOR_MARGIN_SHARE = 0.7;

// The margin slider's range.
constexpr double TARGET_MARGIN_MIN_DB = 2.0;
constexpr double TARGET_MARGIN_MAX_DB = 35.0;

// NaN-safe clamp: a NaN position lands on the low bound.
double clamp_to(double value, double low, double high) noexcept {
    return value > low ? (value < high ? value : high) : low;
}

}  // namespace

PlotArea PlotArea::of_canvas(int width, int height) noexcept {
    // A size of zero or less counts as one pixel. A canvas of 376 by 256 gives a plot from 58 to
    // 358 across and 18 to 218 down; a canvas 50 wide gives 58 to 59, where the subtraction alone
    // would put the right edge at 32.
    const double w = std::max(1, width);
    const double h = std::max(1, height);
    // A canvas smaller than the margins still gives a plot the right way up.
    return {PLOT_MARGIN_LEFT, PLOT_MARGIN_TOP, std::max(PLOT_MARGIN_LEFT + 1.0, w - PLOT_MARGIN_RIGHT),
            std::max(PLOT_MARGIN_TOP + 1.0, h - PLOT_MARGIN_BOTTOM)};
}

double PlotArea::freq_to_x(double freq_hz) const noexcept {
    // The clamp keeps zero and negative input away from log10 and pins outside frequencies to the
    // nearer edge. In a plot from 58 to 358, 1000 Hz lies (3 - 1.778) / 2.301 = 0.531 of the way
    // across, at x = 217.3.
    const double position = std::log10(clamp_to(freq_hz, SPECTRUM_MIN_FREQ_HZ, SPECTRUM_MAX_FREQ_HZ));
    return left + (position - LOG_MIN_FREQ) / (LOG_MAX_FREQ - LOG_MIN_FREQ) * (right - left);
}

double PlotArea::x_to_freq(double x) const noexcept {
    const double v = clamp_to((x - left) / std::max(1.0, right - left), 0.0, 1.0);
    return std::pow(10.0, LOG_MIN_FREQ + v * (LOG_MAX_FREQ - LOG_MIN_FREQ));
}

double PlotArea::db_to_y(double level_db) const noexcept {
    // Pixel y grows downward, so the level is measured up from the bottom: -60 dB in a plot from
    // 18 to 218 is 40 / 100 of 200 pixels up, at y = 138.
    return bottom - (clamp_to(level_db, SPECTRUM_MIN_DB, SPECTRUM_MAX_DB) - SPECTRUM_MIN_DB) / DB_SPAN * (bottom - top);
}

double PlotArea::y_to_db(double y) const noexcept {
    return SPECTRUM_MIN_DB + clamp_to((bottom - y) / std::max(1.0, bottom - top), 0.0, 1.0) * DB_SPAN;
}

double PlotArea::clamp_x(double x) const noexcept {
    return std::min(right, std::max(left, x));
}

double PlotArea::clamp_y(double y) const noexcept {
    return std::min(bottom, std::max(top, y));
}

double PlotArea::label_centre_x(double x, double inset) const noexcept {
    return std::min(right - inset, std::max(left + inset, x));
}

void trace_points(std::span<const double> freqs_hz, std::span<const double> levels_db, const PlotArea& area,
                  std::vector<TracePoint>& points) {
    points.clear();
    const std::size_t n = std::min(freqs_hz.size(), levels_db.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double f = freqs_hz[i];
        // Bins outside the range are dropped, since freq_to_x would clamp them all onto an edge
        // and pile up a false vertical stroke there. A NaN frequency fails the comparisons and is
        // dropped too.
        if (f >= SPECTRUM_MIN_FREQ_HZ && f <= SPECTRUM_MAX_FREQ_HZ && std::isfinite(levels_db[i])) {
            points.push_back({area.freq_to_x(f), area.db_to_y(levels_db[i])});
        }
    }
}

double target_half_width_hz(double band_width_hz) noexcept {
    return std::max(MIN_TARGET_HALF_WIDTH_HZ, band_width_hz / 2.0);
}

std::size_t nearest_bin(std::span<const double> freqs_hz, double freq_hz) noexcept {
    std::size_t best = 0;
    for (std::size_t i = 1; i < freqs_hz.size(); ++i) {
        if (std::abs(freqs_hz[i] - freq_hz) < std::abs(freqs_hz[best] - freq_hz)) {
            best = i;
        }
    }
    return best;
}

double lock_marker_freq_hz(const GateMeter& meter) noexcept {
    return meter.locked_freq_hz > 0.0 ? meter.locked_freq_hz : (HARD_KILL_LOW_HZ + HARD_KILL_HIGH_HZ) / 2.0;
}

LeakCandidate advise_leak(const GateMeter& meter, const SpectrumStats& stats, const SpectrumControls& controls) {
    const std::span<const double> freqs = meter.spectrum.freqs_hz();
    const std::span<const double> levels = meter.spectrum.db();
    if (!meter.spectrum.present() || freqs.empty() || stats.baseline_db.size() != freqs.size()) {
        return {};
    }
    const bool input_present = meter.rms_db > ADVISOR_INPUT_RMS_DB || meter.peak_db > ADVISOR_INPUT_PEAK_DB ||
                               meter.target_triggered;
    const bool output_present =
        meter.output_rms_db > ADVISOR_OUTPUT_RMS_DB || meter.output_peak_db > ADVISOR_OUTPUT_PEAK_DB;
    if (!input_present && !output_present) {
        return {};
    }
    if (meter.auto_leak_triggered && meter.auto_leak_freq_hz > 0.0) {
        const std::size_t bin = nearest_bin(freqs, meter.auto_leak_freq_hz);
        return {freqs[bin], levels[bin], meter.auto_leak_delta_db};
    }
    // From here on input is required: output presence alone lets through just the gate's own
    // auto-leak above. While the auto-leak kill is enabled but not ready, there is no candidate
    // either.
    if ((controls.auto_leak_kill_enabled && !meter.auto_leak_ready) || !input_present) {
        return {};
    }
    const double half_hz = target_half_width_hz(controls.target_band_width_hz);
    const double floor_db = std::max(controls.target_band_threshold_db, ADVISOR_LEVEL_FLOOR_DB);
    // A bin must rise by 70 % of the target margin, but by no less than 6 dB: a margin of 20 dB
    // asks for 14, while a margin of 5 dB would give 3.5 and so asks for 6.
    const double min_rise_db = std::max(ADVISOR_MIN_RISE_DB, ADVISOR_MARGIN_SHARE * controls.target_over_baseline_db);
    LeakCandidate best;
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        const double f = freqs[i];
        const bool outside_target =
            !controls.target_detector_enabled || f < controls.target_freq_hz - half_hz ||
            f > controls.target_freq_hz + half_hz;
        const double rise_db = levels[i] - stats.baseline_db[i];
        if (outside_target && f >= ADVISOR_MIN_FREQ_HZ && levels[i] >= floor_db && rise_db >= min_rise_db &&
            (!best.freq_hz || rise_db > best.delta_db)) {
            best = {f, levels[i], rise_db};
        }
    }
    return best;
}

TargetSetting target_from_spectrum(const SpectrumPick& pick) {
    TargetSetting target{round_to_decimals(pick.freq_hz, 1), round_to_decimals(pick.threshold_db, 1), std::nullopt};
    if (pick.baseline_db) {
        // A pick at -40 dB over a baseline of -45.26 gives 5.26, stored as 5.3; a pick below the
        // baseline gives a negative rise, which is lifted to 2.
        const double margin_db = std::clamp(pick.threshold_db - *pick.baseline_db, TARGET_MARGIN_MIN_DB,
                                            TARGET_MARGIN_MAX_DB);
        target.target_over_baseline_db = round_to_decimals(margin_db, 1);
    }
    return target;
}

SpectrumModel::SpectrumModel() : info_text_(SPECTRUM_START_TEXT) {}

bool SpectrumModel::update_meter(const GateMeter& meter, const SpectrumControls& controls) {
    // With no meter on display even a silent one is taken; that holds for the first meter and
    // again after show_stopped. A refused meter leaves the statistics and the candidate untouched.
    if (meter.rms_db <= AUDIO_PRESENT_RMS_DB && last_meter_) {
        info_text_ = SPECTRUM_PAUSED_TEXT;
        return false;
    }
    last_meter_ = meter;
    update_stats(meter, controls);
    return true;
}

void SpectrumModel::reset_stats() {
    stats_.reset();
    info_text_ = SPECTRUM_RESET_TEXT;
}

// The statistics survive, so audio that starts again goes on from the same baseline unless its bin
// count differs.
void SpectrumModel::show_stopped() {
    last_meter_.reset();
    leak_candidate_ = {};
    info_text_ = SPECTRUM_STOPPED_TEXT;
}

// A bin whose new level is not a number leaves its statistics as they are,
// so one bad block cannot poison the baseline for the rest of the session.
void SpectrumModel::update_stats(const GateMeter& meter, const SpectrumControls& controls) {
    if (!meter.spectrum.present()) {
        return;
    }
    const std::span<const double> freqs = meter.spectrum.freqs_hz();
    const std::span<const double> levels = meter.spectrum.db();
    // The first spectrum, or one with another bin count, becomes baseline, minimum and maximum at
    // once. The advisor is skipped then, as a spectrum has no rise over its own seed.
    if (!stats_ || stats_->freqs_hz.size() != freqs.size()) {
        const std::vector<double> seed(levels.begin(), levels.end());
        stats_ = SpectrumStats{{freqs.begin(), freqs.end()}, seed, seed, seed};
        return;
    }
    const bool move_baseline = meter.rms_db > BASELINE_MIN_RMS_DB;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const double level = levels[i];
        if (!std::isfinite(level)) {
            continue;
        }
        double& baseline = stats_->baseline_db[i];
        double& low = stats_->session_min_db[i];
        double& high = stats_->session_max_db[i];
        // The seed may hold a bin without a finite level; that bin starts over at its first finite
        // one, since the weighted sum below could not recover by itself.
        if (!std::isfinite(baseline)) {
            baseline = low = high = level;
            continue;
        }
        if (move_baseline) {
            // With a weight of 0.025, a baseline of -60 dB that meets -40 dB moves to -59.5, so
            // the advisor then sees a rise of 19.5 dB. Quiet input skips this step but still
            // widens minimum and maximum.
            baseline = (1.0 - BASELINE_ALPHA) * baseline + BASELINE_ALPHA * level;
        }
        low = std::min(low, level);
        high = std::max(high, level);
    }
    leak_candidate_ = advise_leak(meter, *stats_, controls);
}

SpectrumPick SpectrumModel::pick_at(double x, double y, const PlotArea& area) const {
    SpectrumPick pick{area.x_to_freq(area.clamp_x(x)), area.y_to_db(area.clamp_y(y)), std::nullopt};
    if (stats_ && !stats_->freqs_hz.empty()) {
        const double baseline_db = stats_->baseline_db[nearest_bin(stats_->freqs_hz, pick.freq_hz)];
        if (std::isfinite(baseline_db)) {
            pick.baseline_db = baseline_db;
        }
    }
    return pick;
}

void SpectrumModel::note_target_set(const SpectrumPick& pick) {
    info_text_ = target_set_text(pick.freq_hz, pick.threshold_db);
}

void SpectrumModel::refresh_info(const SpectrumControls& controls) {
    if (spectrum_on_display()) {
        info_text_ = spectrum_info_line(*last_meter_, controls);
    }
}

double SpectrumModel::hard_cap_db(const SpectrumControls& controls) const noexcept {
    if (last_meter_ && last_meter_->auto_leak_ready) {
        return last_meter_->hard_kill_active_threshold_db;
    }
    return controls.hard_kill_threshold_db;
}

bool SpectrumModel::spectrum_on_display() const noexcept {
    return last_meter_ && last_meter_->spectrum.present();
}

}  // namespace hushkeel
