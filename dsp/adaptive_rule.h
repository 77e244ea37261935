// The spectral limiter's adaptive decision rule. It shares the classic
// rule's calibration and the limiter's transforms; what it decides
// differently is each bin's ceiling (the loudest calibration level of its
// neighbourhood plus a margin), when a bin counts as over it (sustained in
// the look-ahead or in the frames just limited, or new against the last
// seconds in many bins at once), and how deep and how long it is cut (at
// least 36 dB, held, then released slowly).
//
// Built once with every buffer sized; learn(), detect() and gains() then run
// without allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "constants.h"

namespace hushkeel {

// Equivalent rectangular bandwidth of the auditory filter at a frequency
// (Glasberg and Moore), in Hz.
[[nodiscard]] double erb_hz(double freq_hz) noexcept;

// Per bin, the half-width in bins of a neighbourhood `erbs` ERB wide on each
// side: round(erbs * ERB(f) / bin spacing), clamped to 0..60.
[[nodiscard]] std::vector<int> erb_half_widths(std::span<const double> freqs_hz, double erbs);

// The level histogram of calibration: 0.5 dB cells from -140 to +20 dBFS.
inline constexpr std::size_t LEVEL_HISTOGRAM_CELLS = 320;
[[nodiscard]] std::size_t level_histogram_cell(float level_db) noexcept;
// The median of a bin's counted levels: the upper edge of the first cell
// whose running count reaches half the total (at least one).
[[nodiscard]] double level_histogram_median_db(std::span<const std::uint32_t> cells) noexcept;

class AdaptiveCeilingRule {
public:
    // The rule's constants; the margin comes from set_margin_db().
    static constexpr std::size_t SHARE_ROWS = 19;
    static constexpr std::size_t PAST_LAG_ROWS = 23;
    static constexpr std::size_t HISTORY_ROWS = SHARE_ROWS + PAST_LAG_ROWS;
    static constexpr double DEPTH_DB = 36.0;
    static constexpr int HOLD_HOPS = 30;
    static constexpr double RELEASE_DB_PER_HOP = 0.5;
    static constexpr double NOVELTY_RISE_DB = 12.0;
    static constexpr int NOVELTY_MIN_BINS = 20;
    static constexpr std::size_t NOVELTY_BLOCK_HOPS = 16;
    static constexpr std::size_t NOVELTY_BLOCKS = 23;
    static constexpr std::size_t NOVELTY_REFERENCE_BLOCKS = 12;

    // freqs_hz: the bin frequencies; bins audible_first..audible_last are audible.
    AdaptiveCeilingRule(std::span<const double> freqs_hz, std::size_t audible_first, std::size_t audible_last);

    // Calibration: counts a bin's floored level of one calibrated hop.
    void learn(std::size_t bin, float level_db) noexcept {
        ++histogram_[bin * LEVEL_HISTOGRAM_CELLS + level_histogram_cell(level_db)];
    }
    // The calibration moved on: the ceilings follow at the next prepare().
    void calibration_changed() noexcept { calibration_current_ = false; }
    void set_margin_db(double margin_db) noexcept;
    // Brings the trigger and the novelty floor up to date with the
    // calibration maximum, the histogram and the margin, when one changed.
    void prepare(std::span<const float> calibration_max_db) noexcept;

    // One detector hop: the strongest squared magnitude of every bin.
    void detect(std::span<const float> detector_power) noexcept;
    // The gain of every audible bin for the signal hop whose strongest
    // magnitudes are given, to follow the detect() of the same hop. Returns
    // false, writing nothing, when every gain is 1.
    bool gains(std::span<const float> strongest, std::span<float> gains) noexcept;
    // Forgets the look-ahead rows, the novelty reference and every cut, as
    // when the rule first runs; the calibration stays.
    void restart() noexcept;

    [[nodiscard]] double margin_db() const noexcept { return margin_db_; }
    [[nodiscard]] std::span<const int> half_widths_1erb() const noexcept { return half_1_; }
    [[nodiscard]] std::span<const int> half_widths_2erb() const noexcept { return half_2_; }
    [[nodiscard]] std::size_t allowed_first() const noexcept { return allowed_first_; }
    [[nodiscard]] std::size_t allowed_last() const noexcept { return allowed_last_; }
    // As of the last prepare(): per bin, dBFS.
    [[nodiscard]] std::span<const double> trigger_db() const noexcept { return trigger_db_; }
    [[nodiscard]] std::span<const double> novelty_floor_db() const noexcept { return novelty_floor_db_; }
    [[nodiscard]] std::span<const double> calibration_median_db() const noexcept { return median_db_; }

private:
    void close_novelty_block() noexcept;
    void push_row(bool any_over) noexcept;
    void update_weights() noexcept;

    std::size_t bins_;
    std::size_t audible_first_;
    std::size_t audible_last_;
    // Bins that may be cut (audible, 900 Hz and up) and bins that may be novel (up to 8 kHz).
    std::size_t allowed_first_;
    std::size_t allowed_last_;
    std::size_t novelty_first_;
    std::size_t novelty_last_;
    std::vector<int> half_1_;
    std::vector<int> half_2_;
    // The 2-ERB neighbourhood [first, last] of every bin, for the running maximum.
    std::vector<std::size_t> reach_2_first_;
    std::vector<std::size_t> reach_2_last_;

    std::vector<std::uint32_t> histogram_;
    double margin_db_ = ADAPTIVE_MARGIN_DB;
    bool calibration_current_ = false;
    bool margin_current_ = false;
    std::vector<double> smoothed_max_db_;
    std::vector<double> trigger_db_;
    std::vector<double> novelty_floor_db_;
    std::vector<double> median_db_;
    // The same thresholds as squared magnitudes, and the output ceiling as a magnitude.
    std::vector<float> trigger_power_;
    std::vector<float> novelty_floor_power_;
    std::vector<float> ceiling_;

    // Novelty: the running maximum of the current block, the maxima of the
    // last blocks (a ring), and the reference taken from the oldest of them
    // with the required rise folded in.
    std::size_t detector_hops_ = 0;
    std::size_t closed_blocks_ = 0;
    bool has_reference_ = false;
    std::vector<float> block_max_;
    std::vector<float> block_maxima_;
    std::vector<float> reference_power_;

    // This hop's over bins, their prefix counts, and the look-ahead rows as
    // a ring of 0 and 1 with each bin's count of ones in the future window
    // (the newest rows) and in the past window (the oldest rows).
    std::vector<unsigned char> over_;
    std::vector<int> over_before_;
    std::vector<float> rows_;
    std::vector<unsigned char> row_has_ones_;
    std::size_t rows_with_ones_ = 0;
    std::size_t next_row_ = 0;
    std::vector<float> future_count_;
    std::vector<float> past_count_;
    std::vector<float> share_weight_;
    std::vector<float> weight_;
    bool any_weight_ = false;
    // The monotone queue of the running maximum.
    std::vector<std::size_t> queue_;

    // Per bin: the gain in force (linear) and the hops its hold still lasts.
    std::vector<float> floor_gain_;
    std::vector<float> held_hops_;
    bool all_at_rest_ = true;
};

}  // namespace hushkeel
