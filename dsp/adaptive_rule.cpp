#include "adaptive_rule.h"

#include <algorithm>
#include <cmath>

#include "constants.h"
#include "hot_loops.h"

namespace hushkeel {

namespace {

// Cuts start at 900 Hz: below it lie the fundamentals and bodies of normal
// music and speech, which a scream's energy does not need to be taken from.
constexpr double ALLOWED_LOW_HZ = 900.0;
// Novelty is judged where screams and alarms carry their energy.
constexpr double NOVELTY_HIGH_HZ = 8000.0;
constexpr double HALF_WIDTH_MAX_BINS = 60.0;
constexpr double HISTOGRAM_LOW_DB = -140.0;
constexpr double HISTOGRAM_CELL_DB = 0.5;
// Magnitude floor, squared: levels never read below -160 dB.
constexpr float POWER_FLOOR = static_cast<float>(MAGNITUDE_FLOOR * MAGNITUDE_FLOOR);
constexpr float MAGNITUDE_FLOOR_F = static_cast<float>(MAGNITUDE_FLOOR);
constexpr float SHARE_LOW = static_cast<float>(RESONANCE_PROBABILITY_LOW);
constexpr float SHARE_SPAN = static_cast<float>(RESONANCE_PROBABILITY_HIGH - RESONANCE_PROBABILITY_LOW);

inline float min_of(float a, float b) noexcept { return b < a ? b : a; }
inline float max_of(float a, float b) noexcept { return b > a ? b : a; }

// The maximum of `values` over every bin's neighbourhood of `half` bins on each side.
template <class T>
void neighbourhood_max(std::span<const T> values, std::span<const int> half, std::span<double> out) noexcept {
    const auto n = static_cast<long>(values.size());
    for (long k = 0; k < n; ++k) {
        const long first = std::max(0L, k - half[static_cast<std::size_t>(k)]);
        const long last = std::min(n - 1, k + half[static_cast<std::size_t>(k)]);
        out[static_cast<std::size_t>(k)] = static_cast<double>(*std::max_element(values.begin() + first, values.begin() + last + 1));
    }
}

}  // namespace

double erb_hz(double freq_hz) noexcept { return 24.7 * (4.37 * freq_hz / 1000.0 + 1.0); }

std::vector<int> erb_half_widths(std::span<const double> freqs_hz, double erbs) {
    const double spacing_hz = freqs_hz.size() > 1 ? freqs_hz[1] : 1.0;
    std::vector<int> half(freqs_hz.size());
    for (std::size_t k = 0; k < freqs_hz.size(); ++k) {
        half[k] = static_cast<int>(std::clamp(std::round(erbs * erb_hz(freqs_hz[k]) / spacing_hz), 0.0,
                                              HALF_WIDTH_MAX_BINS));
    }
    return half;
}

std::size_t level_histogram_cell(float level_db) noexcept {
    const double cell = std::floor((static_cast<double>(level_db) - HISTOGRAM_LOW_DB) / HISTOGRAM_CELL_DB);
    return static_cast<std::size_t>(std::clamp(cell, 0.0, static_cast<double>(LEVEL_HISTOGRAM_CELLS - 1)));
}

double level_histogram_median_db(std::span<const std::uint32_t> cells) noexcept {
    std::uint64_t total = 0;
    for (const std::uint32_t count : cells) {
        total += count;
    }
    const std::uint64_t half = std::max<std::uint64_t>(1, (total + 1) / 2);
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        running += cells[i];
        if (running >= half) {
            return HISTOGRAM_LOW_DB + static_cast<double>(i + 1) * HISTOGRAM_CELL_DB;
        }
    }
    return HISTOGRAM_LOW_DB;
}

AdaptiveCeilingRule::AdaptiveCeilingRule(std::span<const double> freqs_hz, std::size_t audible_first,
                                         std::size_t audible_last)
    : bins_(freqs_hz.size()),
      audible_first_(audible_first),
      audible_last_(audible_last),
      allowed_first_(1),
      allowed_last_(0),
      novelty_first_(1),
      novelty_last_(0),
      half_1_(erb_half_widths(freqs_hz, 1.0)),
      half_2_(erb_half_widths(freqs_hz, 2.0)),
      reach_2_first_(bins_),
      reach_2_last_(bins_),
      histogram_(bins_ * LEVEL_HISTOGRAM_CELLS),
      smoothed_max_db_(bins_),
      trigger_db_(bins_),
      novelty_floor_db_(bins_),
      median_db_(bins_),
      trigger_power_(bins_),
      novelty_floor_power_(bins_),
      ceiling_(bins_),
      block_max_(bins_),
      block_maxima_(NOVELTY_BLOCKS * bins_),
      reference_power_(bins_),
      over_(bins_),
      over_before_(bins_ + 1),
      rows_(HISTORY_ROWS * bins_),
      row_has_ones_(HISTORY_ROWS),
      future_count_(bins_),
      past_count_(bins_),
      share_weight_(bins_),
      weight_(bins_),
      queue_(bins_),
      floor_gain_(bins_),
      held_hops_(bins_) {
    bool any_allowed = false;
    for (std::size_t k = audible_first; k <= audible_last && k < bins_; ++k) {
        if (freqs_hz[k] < ALLOWED_LOW_HZ) {
            continue;
        }
        if (!any_allowed) {
            allowed_first_ = k;
            novelty_first_ = k;
            any_allowed = true;
        }
        allowed_last_ = k;
        if (freqs_hz[k] <= NOVELTY_HIGH_HZ) {
            novelty_last_ = k;
        }
    }
    for (std::size_t k = 0; k < bins_; ++k) {
        const auto half = static_cast<std::size_t>(half_2_[k]);
        reach_2_first_[k] = k > half ? k - half : 0;
        reach_2_last_[k] = std::min(bins_ - 1, k + half);
    }
    restart();
}

void AdaptiveCeilingRule::set_margin_db(double margin_db) noexcept {
    if (margin_db != margin_db_) {
        margin_db_ = margin_db;
        margin_current_ = false;
    }
}

void AdaptiveCeilingRule::prepare(std::span<const float> calibration_max_db) noexcept {
    if (!calibration_current_) {
        for (std::size_t k = 0; k < bins_; ++k) {
            median_db_[k] = level_histogram_median_db(
                std::span<const std::uint32_t>(histogram_).subspan(k * LEVEL_HISTOGRAM_CELLS, LEVEL_HISTOGRAM_CELLS));
        }
        neighbourhood_max<float>(calibration_max_db, half_1_, smoothed_max_db_);
        neighbourhood_max<double>(median_db_, half_1_, novelty_floor_db_);
        for (std::size_t k = 0; k < bins_; ++k) {
            novelty_floor_power_[k] = static_cast<float>(std::pow(10.0, novelty_floor_db_[k] / 10.0));
        }
        calibration_current_ = true;
        margin_current_ = false;
    }
    if (!margin_current_) {
        for (std::size_t k = 0; k < bins_; ++k) {
            trigger_db_[k] = smoothed_max_db_[k] + margin_db_;
            trigger_power_[k] = static_cast<float>(std::pow(10.0, trigger_db_[k] / 10.0));
            ceiling_[k] = static_cast<float>(std::pow(10.0, (trigger_db_[k] - SPECTRAL_LIMIT_GUARD_DB) / 20.0));
        }
        margin_current_ = true;
    }
}

HUSHKEEL_HOT_LOOPS
void AdaptiveCeilingRule::detect(std::span<const float> detector_power) noexcept {
    if (detector_hops_ > 0 && detector_hops_ % NOVELTY_BLOCK_HOPS == 0) {
        close_novelty_block();
    }
    const float* power = detector_power.data();
    unsigned char* over = over_.data();
    int over_bins = 0;
    for (std::size_t k = allowed_first_; k <= allowed_last_; ++k) {
        const bool is_over = max_of(power[k], POWER_FLOOR) > trigger_power_[k];
        over[k] = is_over ? 1 : 0;
        over_bins += is_over ? 1 : 0;
    }
    float* block_max = block_max_.data();
    for (std::size_t k = novelty_first_; k <= novelty_last_; ++k) {
        block_max[k] = max_of(block_max[k], max_of(power[k], POWER_FLOOR));
    }
    if (has_reference_) {
        const float* reference = reference_power_.data();
        const float* floor = novelty_floor_power_.data();
        int novel_bins = 0;
        for (std::size_t k = novelty_first_; k <= novelty_last_; ++k) {
            const float level = max_of(power[k], POWER_FLOOR);
            novel_bins += level > reference[k] && level > floor[k] ? 1 : 0;
        }
        if (novel_bins >= NOVELTY_MIN_BINS) {
            for (std::size_t k = novelty_first_; k <= novelty_last_; ++k) {
                const float level = max_of(power[k], POWER_FLOOR);
                over[k] = level > reference[k] && level > floor[k] ? 1 : over[k];
            }
            over_bins += novel_bins;
        }
    }
    ++detector_hops_;
    push_row(over_bins > 0);
    update_weights();
}

void AdaptiveCeilingRule::close_novelty_block() noexcept {
    float* slot = block_maxima_.data() + (closed_blocks_ % NOVELTY_BLOCKS) * bins_;
    std::copy(block_max_.begin(), block_max_.end(), slot);
    std::fill(block_max_.begin(), block_max_.end(), 0.0F);
    ++closed_blocks_;
    if (closed_blocks_ < NOVELTY_BLOCKS) {
        return;
    }
    // The oldest blocks of the ring: the level 1 to 2 s before this block at 48 kHz.
    const float rise = static_cast<float>(std::pow(10.0, NOVELTY_RISE_DB / 10.0));
    float* reference = reference_power_.data();
    std::fill(reference_power_.begin(), reference_power_.end(), 0.0F);
    for (std::size_t b = 0; b < NOVELTY_REFERENCE_BLOCKS; ++b) {
        const float* maxima = block_maxima_.data() + ((closed_blocks_ - NOVELTY_BLOCKS + b) % NOVELTY_BLOCKS) * bins_;
        for (std::size_t k = novelty_first_; k <= novelty_last_; ++k) {
            reference[k] = max_of(reference[k], maxima[k]);
        }
    }
    for (std::size_t k = novelty_first_; k <= novelty_last_; ++k) {
        reference[k] *= rise;
    }
    has_reference_ = true;
}

HUSHKEEL_HOT_LOOPS
void AdaptiveCeilingRule::push_row(bool any_over) noexcept {
    const std::size_t slot = next_row_;
    const std::size_t slot_19 = (slot + HISTORY_ROWS - SHARE_ROWS) % HISTORY_ROWS;
    const std::size_t slot_23 = (slot + HISTORY_ROWS - PAST_LAG_ROWS) % HISTORY_ROWS;
    next_row_ = (next_row_ + 1) % HISTORY_ROWS;
    // The slot holds the row that leaves the past window now.
    const bool leaving = row_has_ones_[slot] != 0;
    if (!any_over && !leaving && row_has_ones_[slot_19] == 0 && row_has_ones_[slot_23] == 0) {
        return;
    }
    float* row = rows_.data() + slot * bins_;
    const float* row_19 = rows_.data() + slot_19 * bins_;
    const float* row_23 = rows_.data() + slot_23 * bins_;
    float* future = future_count_.data();
    float* past = past_count_.data();
    for (std::size_t k = 0; k < bins_; ++k) {
        past[k] += row_23[k] - row[k];
    }
    std::fill(row, row + bins_, 0.0F);
    if (any_over) {
        // A bin's row is 1 where any bin within 1 ERB of it is over: only
        // bins within the widest reach of the over bins can be.
        int* before = over_before_.data();
        std::size_t first_over = bins_;
        std::size_t last_over = 0;
        for (std::size_t k = 0; k < bins_; ++k) {
            before[k + 1] = before[k] + over_[k];
            if (over_[k] != 0) {
                first_over = std::min(first_over, k);
                last_over = k;
            }
        }
        const auto widest = static_cast<std::size_t>(HALF_WIDTH_MAX_BINS);
        const std::size_t row_last = std::min(bins_ - 1, last_over + widest);
        for (std::size_t k = first_over > widest ? first_over - widest : 0; k <= row_last; ++k) {
            const auto half = static_cast<std::size_t>(half_1_[k]);
            const std::size_t first = k > half ? k - half : 0;
            const std::size_t end = std::min(bins_, k + half + 1);
            row[k] = before[end] > before[first] ? 1.0F : 0.0F;
        }
    }
    for (std::size_t k = 0; k < bins_; ++k) {
        future[k] += row[k] - row_19[k];
    }
    rows_with_ones_ += (any_over ? 1 : 0) - (leaving ? 1 : 0);
    row_has_ones_[slot] = any_over ? 1 : 0;
}

HUSHKEEL_HOT_LOOPS
void AdaptiveCeilingRule::update_weights() noexcept {
    const bool had_weight = any_weight_;
    any_weight_ = false;
    bool any_share = false;
    if (rows_with_ones_ > 0) {
        const float* future = future_count_.data();
        const float* past = past_count_.data();
        float* share_weight = share_weight_.data();
        const auto rows = static_cast<float>(SHARE_ROWS);
        int weighted = 0;
        for (std::size_t k = 0; k < bins_; ++k) {
            const float share = max_of(future[k], past[k]) / rows;
            const float w = min_of(max_of((share - SHARE_LOW) / SHARE_SPAN, 0.0F), 1.0F);
            share_weight[k] = w;
            weighted += w > 0.0F ? 1 : 0;
        }
        any_share = weighted > 0;
    }
    if (had_weight) {
        std::fill(weight_.begin(), weight_.end(), 0.0F);
    }
    if (!any_share) {
        return;
    }
    // Only bins whose neighbourhood reaches a weighted bin get a weight.
    std::size_t first_weighted = 0;
    while (share_weight_[first_weighted] <= 0.0F) {
        ++first_weighted;
    }
    std::size_t last_weighted = bins_ - 1;
    while (share_weight_[last_weighted] <= 0.0F) {
        --last_weighted;
    }
    const auto widest = static_cast<std::size_t>(HALF_WIDTH_MAX_BINS);
    const std::size_t first = std::max(allowed_first_, first_weighted > widest ? first_weighted - widest : 0);
    const std::size_t last = std::min(allowed_last_, last_weighted + widest);
    // Running maximum over each bin's 2-ERB neighbourhood; both ends of the
    // neighbourhood move up with the bin, so a monotone queue does it in one pass.
    std::size_t head = 0;
    std::size_t tail = 0;
    std::size_t next = first <= last ? reach_2_first_[first] : 0;
    for (std::size_t k = first; k <= last; ++k) {
        for (; next <= reach_2_last_[k]; ++next) {
            while (tail > head && share_weight_[queue_[tail - 1]] <= share_weight_[next]) {
                --tail;
            }
            queue_[tail++] = next;
        }
        while (queue_[head] < reach_2_first_[k]) {
            ++head;
        }
        weight_[k] = share_weight_[queue_[head]];
        any_weight_ = any_weight_ || weight_[k] > 0.0F;
    }
}

HUSHKEEL_HOT_LOOPS
bool AdaptiveCeilingRule::gains(std::span<const float> strongest, std::span<float> gains) noexcept {
    if (!any_weight_ && all_at_rest_) {
        return false;
    }
    const auto depth = static_cast<float>(std::pow(10.0, -DEPTH_DB / 20.0));
    const auto release = static_cast<float>(std::pow(10.0, RELEASE_DB_PER_HOP / 20.0));
    const auto hold = static_cast<float>(HOLD_HOPS);
    const float* magnitude = strongest.data();
    const float* ceiling = ceiling_.data();
    const float* weight = weight_.data();
    float* floor = floor_gain_.data();
    float* held = held_hops_.data();
    float* gain = gains.data();
    int cut_bins = 0;
    // Linear gains throughout: the dB form's comparisons and steps are the
    // same here, without a logarithm per bin.
    for (std::size_t k = allowed_first_; k <= allowed_last_; ++k) {
        const float target = min_of(depth, ceiling[k] / max_of(magnitude[k], MAGNITUDE_FLOOR_F));
        const float weighted = max_of(1.0F + (target - 1.0F) * weight[k], MAGNITUDE_FLOOR_F);
        const float limit = min_of(1.0F, held[k] > 0.0F ? floor[k] : floor[k] * release);
        const float g = min_of(weighted, limit);
        held[k] = weighted <= limit ? hold : max_of(held[k] - 1.0F, 0.0F);
        floor[k] = g;
        gain[k] = g;
        cut_bins += g < 1.0F ? 1 : 0;
    }
    for (std::size_t k = audible_first_; k < allowed_first_ && k <= audible_last_; ++k) {
        gain[k] = 1.0F;
    }
    all_at_rest_ = cut_bins == 0;
    return cut_bins > 0;
}

void AdaptiveCeilingRule::restart() noexcept {
    detector_hops_ = 0;
    closed_blocks_ = 0;
    has_reference_ = false;
    std::fill(block_max_.begin(), block_max_.end(), 0.0F);
    std::fill(block_maxima_.begin(), block_maxima_.end(), 0.0F);
    std::fill(reference_power_.begin(), reference_power_.end(), 0.0F);
    std::fill(over_.begin(), over_.end(), 0);
    std::fill(rows_.begin(), rows_.end(), 0.0F);
    std::fill(row_has_ones_.begin(), row_has_ones_.end(), 0);
    rows_with_ones_ = 0;
    next_row_ = 0;
    std::fill(future_count_.begin(), future_count_.end(), 0.0F);
    std::fill(past_count_.begin(), past_count_.end(), 0.0F);
    std::fill(share_weight_.begin(), share_weight_.end(), 0.0F);
    std::fill(weight_.begin(), weight_.end(), 0.0F);
    any_weight_ = false;
    std::fill(floor_gain_.begin(), floor_gain_.end(), 1.0F);
    std::fill(held_hops_.begin(), held_hops_.end(), 0.0F);
    all_at_rest_ = true;
}

}  // namespace hushkeel
