/*
 * Decides hop by hop whether a sound stands far enough over the program's usual loud level to be
 * cut, and turns that into a gain per bin. detect() advances the hop counter, compares band powers
 * with their references, runs the cut's state machine and marks cut hops in a ring; gains() reads
 * that ring lead_hops_ behind. Hops outside a cut feed a histogram of block levels from which the
 * references are taken. learn() fills a separate calibration window, which the next detect()
 * copies over the one in use. Call gains() once after each detect(), since each call also advances
 * the release.
 */
#include "adaptive_rule.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "constants.h"
#include "hot_loops.h"

namespace hushkeel {

namespace {

constexpr double FIRST_BAND_LOW_HZ = 1000.0;
constexpr double BANDS_PER_OCTAVE = 3.0;
// Keeps log10 away from zero. It equals -200 dB, well under LEVEL_FLOOR_DB, so a band without
// power lands in the lowest level step.
constexpr double POWER_FLOOR = 1e-20;
// Block levels are counted in steps of LEVEL_STEP_DB from LEVEL_FLOOR_DB up.
constexpr double LEVEL_STEP_DB = 0.5;
constexpr double LEVEL_FLOOR_DB = -140.0;
// 340 steps of 0.5 dB span 170 dB, from -140 to +30 dB; the highest index, 339, fits the 16-bit
// entries of LevelWindow::blocks.
constexpr std::size_t LEVEL_STEPS = 340;
// A gain this close to 1 is no cut.
constexpr float NO_CUT_GAIN = 0.999F;

double power_db(double power) noexcept { return 10.0 * std::log10(std::max(power, POWER_FLOOR)); }

}  // namespace

// Edge i is 1000 * 2^(i/3) Hz: edge 1 is about 1260, edge 3 is 2000 and edge 10 about 10079.
std::array<double, AdaptiveBandRule::BANDS + 1> AdaptiveBandRule::band_edges_hz() noexcept {
    std::array<double, BANDS + 1> edges{};
    for (std::size_t i = 0; i <= BANDS; ++i) {
        edges[i] = FIRST_BAND_LOW_HZ * std::exp2(static_cast<double>(i) / BANDS_PER_OCTAVE);
    }
    return edges;
}

// Members are initialised in the order the header declares them, and later ones use earlier ones:
// hops_of() needs hop_ms_, the block counts need block_hops_, and the over rings need
// sustain_rows_. Example with 256-frame hops at 48 kHz (5.33 ms): 100 ms is 19 hops, of which
// ceil(0.63 * 19) = 12 must be over; a block is 4 hops, the window 1406 blocks and the warm-up
// 141. The 1e-9 stops a product that lands a hair above a whole number from asking for one hop
// more.
AdaptiveBandRule::AdaptiveBandRule(std::span<const double> freqs_hz, int sample_rate, std::size_t hop_size,
                                   const Tuning& tuning)
    : tuning_(tuning),
      hop_ms_(1000.0 * static_cast<double>(hop_size) / std::max(1, sample_rate)),
      bins_(freqs_hz.size()),
      sustain_rows_(std::max<std::size_t>(1, hops_of(tuning.sustain_ms))),
      sustain_needed_(std::max<std::size_t>(
          1, static_cast<std::size_t>(std::ceil(tuning.sustain_share * static_cast<double>(sustain_rows_) - 1e-9)))),
      end_gap_hops_(hops_of(tuning.end_gap_ms)),
      tail_hops_(hops_of(tuning.tail_ms)),
      max_cut_hops_(hops_of(tuning.max_cut_ms)),
      refractory_hops_(hops_of(tuning.refractory_ms)),
      block_hops_(std::max<std::size_t>(1, hops_of(tuning.reference_block_ms))),
      window_blocks_(std::max<std::size_t>(
          1, static_cast<std::size_t>(std::round(1000.0 * tuning.reference_window_s / (hop_ms_ * static_cast<double>(block_hops_)))))),
      warmup_blocks_(std::clamp<std::size_t>(
          static_cast<std::size_t>(std::round(1000.0 * tuning.warmup_s / (hop_ms_ * static_cast<double>(block_hops_)))), 1, window_blocks_)),
      trigger_bands_(0),
      depth_gain_(static_cast<float>(std::pow(10.0, -tuning.depth_db / 20.0))),
      release_factor_(static_cast<float>(std::pow(10.0, tuning.release_db_per_hop / 20.0))),
      reference_db_(COLUMNS, LEVEL_FLOOR_DB),
      over_rows_(sustain_rows_ * COLUMNS),
      over_more_rows_(sustain_rows_ * COLUMNS) {
    const auto edges = band_edges_hz();
    // Only bands lying wholly under the limit count. The 1 Hz of slack absorbs rounding in the
    // edges; with the default 10100 Hz all ten bands qualify.
    while (trigger_bands_ < BANDS && edges[trigger_bands_ + 1] <= tuning.trigger_high_hz + 1.0) {
        ++trigger_bands_;
    }
    for (std::size_t b = 0; b < COLUMNS; ++b) {
        const double low_hz = b == WIDE ? tuning.wide_low_hz : edges[b];
        const double high_hz = b == WIDE ? tuning.wide_high_hz : edges[b + 1];
        // First past last marks a band that no bin falls into: the summing loops then skip it, its
        // power stays 0 and it can't come out as over. Bin 0 is left out throughout.
        band_first_[b] = bins_;
        band_last_[b] = 0;
        for (std::size_t k = 1; k < bins_; ++k) {
            if (freqs_hz[k] >= low_hz && freqs_hz[k] < high_hz) {
                band_first_[b] = std::min(band_first_[b], k);
                band_last_[b] = k;
            }
        }
    }
    cut_first_ = bins_;
    cut_share_.assign(bins_, 0.0F);
    // The min() also guards the division below: if the fade would start above cut_low_hz, both
    // limits coincide and every bin taken has a share of 1. With 60 and 250 Hz, a bin at 155 Hz
    // gets 0.5, so 18 of the 36 dB.
    const double fade_low_hz = std::min(tuning.cut_fade_low_hz, tuning.cut_low_hz);
    for (std::size_t k = 1; k < bins_; ++k) {
        const double hz = freqs_hz[k];
        if (hz >= fade_low_hz && hz <= tuning.cut_high_hz) {
            cut_first_ = std::min(cut_first_, k);
            cut_last_ = k;
            cut_share_[k] = hz >= tuning.cut_low_hz
                                ? 1.0F
                                : static_cast<float>((hz - fade_low_hz) / (tuning.cut_low_hz - fade_low_hz));
        }
    }
    // The rings reach back over the longest look-ahead the gate allows.
    const std::size_t reach = hops_of(LOOKAHEAD_MAX_MS) + 4;
    near_ring_.assign(std::bit_ceil(reach), 0);
    cut_ring_.assign(std::bit_ceil(reach), 0);
    for (LevelWindow* window : {&calibration_, &window_}) {
        window->blocks.assign(window_blocks_ * COLUMNS, 0);
        window->counts.assign(LEVEL_STEPS * COLUMNS, 0);
    }
    restart();
}

// Rounds to the nearest hop, so a short time can become 0. The constructor raises the ring and
// block lengths to at least 1, as they serve as divisors.
std::size_t AdaptiveBandRule::hops_of(double ms) const noexcept {
    return static_cast<std::size_t>(std::max(0.0, std::round(ms / hop_ms_)));
}

void AdaptiveBandRule::band_powers(std::span<const float> power, Powers& out) const noexcept {
    for (std::size_t b = 0; b < COLUMNS; ++b) {
        double sum = 0.0;
        for (std::size_t k = band_first_[b]; k <= band_last_[b] && k < bins_; ++k) {
            sum += static_cast<double>(power[k]);
        }
        out[b] = sum;
    }
}

// Adds one block to the ring and the histogram together, so that each column's counts sum to
// window.size. A level of -30 dB goes to step (-30 + 140) / 0.5 = 220.
void AdaptiveBandRule::push_block(LevelWindow& window, const Powers& power) const noexcept {
    std::uint16_t* row = window.blocks.data() + window.next * COLUMNS;
    for (std::size_t b = 0; b < COLUMNS; ++b) {
        std::uint32_t* counts = window.counts.data() + b * LEVEL_STEPS;
        // In a full ring, next points at the oldest block; its level has to leave the counts
        // before the row is overwritten.
        if (window.size == window_blocks_) {
            --counts[row[b]];
        }
        const double step = std::floor((power_db(power[b]) - LEVEL_FLOOR_DB) / LEVEL_STEP_DB);
        row[b] = static_cast<std::uint16_t>(std::clamp(step, 0.0, static_cast<double>(LEVEL_STEPS - 1)));
        ++counts[row[b]];
    }
    window.next = (window.next + 1) % window_blocks_;
    window.size = std::min(window.size + 1, window_blocks_);
}

// Hops need not be adjacent: detect() skips cut hops, so a block begun before a cut is completed
// after it. A silent block is dropped, but the sums are cleared all the same.
void AdaptiveBandRule::gather(LevelWindow& window, const Powers& power, double total) noexcept {
    for (std::size_t b = 0; b < COLUMNS; ++b) {
        block_power_[b] += power[b];
    }
    block_total_ += total;
    if (++block_fill_ < block_hops_) {
        return;
    }
    const double scale = 1.0 / static_cast<double>(block_hops_);
    if (power_db(block_total_ * scale) >= tuning_.silence_db) {
        for (double& p : block_power_) {
            p *= scale;
        }
        push_block(window, block_power_);
        if (&window == &window_) {
            update_references();
        }
    }
    block_power_.fill(0.0);
    block_total_ = 0.0;
    block_fill_ = 0;
}

void AdaptiveBandRule::update_references() noexcept {
    // The percentile's share of a full window: so many blocks over the
    // reference are normal however few were heard, and a new sound moves it
    // only once it has lasted that long (300 ms at the 99th percentile of 30 s).
    const auto above = std::min(window_.size > 0 ? window_.size - 1 : 0,
                                static_cast<std::size_t>(std::floor((1.0 - tuning_.reference_percentile / 100.0) *
                                                                    static_cast<double>(window_blocks_))));
    // Walks down from the loudest step until more than `above` blocks have been passed. With 1406
    // blocks `above` is 14, so the 15th loudest sets the reference. An empty window runs down to
    // step 0 and gives -139.75 dB, which nearly any sound exceeds; the judging test in detect()
    // covers that case.
    for (std::size_t b = 0; b < COLUMNS; ++b) {
        const std::uint32_t* counts = window_.counts.data() + b * LEVEL_STEPS;
        std::size_t seen = 0;
        std::size_t step = LEVEL_STEPS;
        while (step > 0) {
            --step;
            seen += counts[step];
            if (seen > above) {
                break;
            }
        }
        reference_db_[b] = LEVEL_FLOOR_DB + (static_cast<double>(step) + 0.5) * LEVEL_STEP_DB;
    }
}

// Takes magnitudes and squares them here, whereas detect() is handed powers. The references don't
// move until the next detect() sees the changed flag.
void AdaptiveBandRule::learn(std::span<const float> magnitudes) noexcept {
    Powers power{};
    double total = 0.0;
    for (std::size_t k = 1; k < bins_; ++k) {
        total += static_cast<double>(magnitudes[k]) * magnitudes[k];
    }
    for (std::size_t b = 0; b < COLUMNS; ++b) {
        for (std::size_t k = band_first_[b]; k <= band_last_[b] && k < bins_; ++k) {
            power[b] += static_cast<double>(magnitudes[k]) * magnitudes[k];
        }
    }
    gather(calibration_, power, total);
    calibration_changed_ = true;
}

// The limit keeps the hops that gains() looks up within what the ring still holds.
void AdaptiveBandRule::set_lead_hops(double lead_hops) noexcept {
    lead_hops_ = std::clamp(lead_hops, 0.0, static_cast<double>(cut_ring_.size() - 2));
}

// The over rings and their counts must be cleared together, or the unsigned counts would wrap when
// old entries are subtracted. The lead and the calibration are kept.
void AdaptiveBandRule::restart() noexcept {
    std::fill(over_rows_.begin(), over_rows_.end(), 0);
    std::fill(over_more_rows_.begin(), over_more_rows_.end(), 0);
    over_count_.fill(0);
    over_more_count_.fill(0);
    std::fill(near_ring_.begin(), near_ring_.end(), 0);
    std::fill(cut_ring_.begin(), cut_ring_.end(), 0);
    // The next detect() is hop 0; cut_until_ at -1 keeps that hop from counting as the tail of a
    // cut.
    hop_ = -1;
    active_ = false;
    refractory_ = false;
    cut_until_ = -1;
    calm_hops_ = 0;
    gain_ = 1.0F;
    start_from_calibration();
}

// Replaces what was learned from the program, and drops a block that is only partly gathered,
// including one left over from learn().
void AdaptiveBandRule::start_from_calibration() noexcept {
    // Same sizes: the copies reuse the window's storage.
    window_.blocks = calibration_.blocks;
    window_.counts = calibration_.counts;
    window_.size = calibration_.size;
    window_.next = calibration_.next;
    block_power_.fill(0.0);
    block_total_ = 0.0;
    block_fill_ = 0;
    calibration_changed_ = false;
    update_references();
}

// Hops before the start, or older than the ring, count as uncut; their slots belong to other hops
// by now.
bool AdaptiveBandRule::marked(long long hop) const noexcept {
    const auto reach = static_cast<long long>(cut_ring_.size());
    return hop >= 0 && hop <= hop_ && hop > hop_ - reach && cut_ring_[static_cast<std::size_t>(hop) % cut_ring_.size()] != 0;
}

void AdaptiveBandRule::start_cut(long long now) noexcept {
    // The sound began where the run of near hops leading up to now began; the
    // look-ahead still holds those hops, so the cut reaches back to them.
    const auto reach = static_cast<long long>(std::ceil(lead_hops_)) + 1;
    long long onset = now;
    while (onset > now - reach && onset > 0 && near_ring_[static_cast<std::size_t>(onset - 1) % near_ring_.size()] != 0) {
        --onset;
    }
    // Starts one hop before the onset, as a margin. Hops the signal has already passed may be
    // marked too, without effect.
    for (long long h = std::max(0LL, onset - 1); h <= now; ++h) {
        mark(h);
    }
    active_ = true;
    cut_start_ = now;
    last_near_ = now;
}

// Judges the hop against references that don't include it yet, as gather() comes last. The order
// inside matters: the hop's ring slots are rewritten before start_cut() reads or marks them.
HUSHKEEL_HOT_LOOPS
void AdaptiveBandRule::detect(std::span<const float> detector_power) noexcept {
    ++hop_;
    Powers power{};
    band_powers(detector_power, power);
    double total = 0.0;
    for (std::size_t k = 1; k < bins_; ++k) {
        total += static_cast<double>(detector_power[k]);
    }
    if (calibration_changed_) {
        start_from_calibration();
    }
    // Without a calibration, nothing is judged until enough program was heard.
    const bool judging = calibration_.size > 0 || window_.size >= warmup_blocks_;
    const std::size_t row = static_cast<std::size_t>(hop_) % sustain_rows_;
    unsigned char* over_row = over_rows_.data() + row * COLUMNS;
    unsigned char* over_more_row = over_more_rows_.data() + row * COLUMNS;
    std::size_t near_bands = 0;
    bool near_more = false;
    bool any_over = false;
    std::size_t sustained = 0;
    bool sustained_more = false;
    bool wide_near = false;
    bool wide_sustained = false;
    for (std::size_t b = 0; b < COLUMNS; ++b) {
        const double offset_db = b == WIDE ? tuning_.wide_margin_offset_db : 0.0;
        // With the default offset of -3 dB, the wide column is near (3 dB) as soon as its level
        // exceeds its reference at all.
        const double over_by = power_db(power[b]) - reference_db_[b] - offset_db;
        const unsigned char over = over_by > tuning_.margin_db ? 1 : 0;
        const unsigned char over_more = over_by > tuning_.margin_db + tuning_.single_band_extra_db ? 1 : 0;
        // A running count over the last sustain_rows_ hops: the new flag goes in, and the one this
        // row held a full turn ago comes out.
        over_count_[b] += over;
        over_count_[b] -= over_row[b];
        over_row[b] = over;
        over_more_count_[b] += over_more;
        over_more_count_[b] -= over_more_row[b];
        over_more_row[b] = over_more;
        if (b < trigger_bands_) {
            near_bands += over_by > tuning_.near_db ? 1 : 0;
            near_more = near_more || over_by > tuning_.near_db + tuning_.single_band_extra_db;
            any_over = any_over || over != 0;
            sustained += over_count_[b] >= sustain_needed_ ? 1 : 0;
            sustained_more = sustained_more || over_more_count_[b] >= sustain_needed_;
        } else if (b == WIDE) {
            wide_near = over_by > tuning_.near_db;
            any_over = any_over || over != 0;
            wide_sustained = over_count_[b] >= sustain_needed_;
        }
    }
    // Near as a trigger is over: in as many bands, in one by as much more, or in the whole band.
    const std::size_t min_bands = static_cast<std::size_t>(std::max(1, tuning_.min_bands));
    // An extra of 0 turns the single-band route off; otherwise any one band would pass and
    // min_bands would mean nothing.
    const bool near = near_bands >= min_bands || (tuning_.single_band_extra_db > 0.0 && near_more) || wide_near;
    near_ring_[static_cast<std::size_t>(hop_) % near_ring_.size()] = near ? 1 : 0;
    // Clears the mark from one ring length ago, which would otherwise be read as a cut of this
    // hop.
    cut_ring_[static_cast<std::size_t>(hop_) % cut_ring_.size()] = 0;
    const bool triggered = judging && (sustained >= min_bands ||
                                       (tuning_.single_band_extra_db > 0.0 && sustained_more) || wide_sustained);

    if (active_) {
        if (near) {
            last_near_ = hop_;
        }
        const bool ended = hop_ - last_near_ > static_cast<long long>(end_gap_hops_);
        const bool too_long = hop_ - cut_start_ > static_cast<long long>(max_cut_hops_);
        if (ended || too_long) {
            active_ = false;
            // The tail counts from the last near hop, not from now. With 5.33 ms hops and the last
            // near hop at 100, the cut ends at hop 121 and marking goes on to hop 194. A new
            // trigger may start another cut meanwhile, unless the rule is refractory.
            cut_until_ = last_near_ + static_cast<long long>(tail_hops_);
            refractory_ = too_long;
            calm_hops_ = 0;
        }
    } else if (refractory_) {
        // One hop with a band over restarts the wait. Once the tail has passed, these hops are
        // gathered, so a lasting loud sound can raise the references.
        calm_hops_ = any_over ? 0 : calm_hops_ + 1;
        refractory_ = calm_hops_ < refractory_hops_;
    } else if (triggered) {
        start_cut(hop_);
    }
    if (active_ || hop_ <= cut_until_) {
        mark(hop_);
    } else {
        gather(window_, power, total);
    }
}

// Writes the whole span when it returns true. On false the span keeps its old contents, so the
// caller must take every gain as 1.
HUSHKEEL_HOT_LOOPS
bool AdaptiveBandRule::gains(std::span<float> gains) noexcept {
    // The signal hop lies lead_hops_ behind the detector's, between two of its hops.
    const double at = static_cast<double>(hop_) - lead_hops_;
    const bool cut = marked(static_cast<long long>(std::floor(at))) || marked(static_cast<long long>(std::ceil(at)));
    if (cut) {
        // The full depth applies at once, 36 dB being a gain of about 0.016; only the release is
        // gradual, at 6 dB a hop through -30, -24, -18, -12 and -6 dB.
        gain_ = std::min(gain_, depth_gain_);
    } else if (gain_ < 1.0F) {
        gain_ = std::min(1.0F, gain_ * release_factor_);
    }
    // Snapping to exactly 1 ends the release even when rounding leaves the product just short of
    // it.
    if (gain_ >= NO_CUT_GAIN) {
        gain_ = 1.0F;
        return false;
    }
    std::fill(gains.begin(), gains.end(), 1.0F);
    for (std::size_t k = cut_first_; k <= cut_last_ && k < gains.size(); ++k) {
        // Raising the gain to the share scales its dB value, so the fade keeps its shape during
        // the release as well.
        gains[k] = cut_share_[k] >= 1.0F ? gain_ : std::pow(gain_, cut_share_[k]);
    }
    return true;
}

}  // namespace hushkeel
