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
      max_event_hops_(hops_of(std::max(tuning.max_event_ms, tuning.max_cut_ms))),
      rejoin_hops_(hops_of(tuning.rejoin_ms)),
      refractory_hops_(hops_of(tuning.refractory_ms)),
      known_hops_(hops_of(tuning.known_ms)),
      block_hops_(std::max<std::size_t>(1, hops_of(tuning.reference_block_ms))),
      window_blocks_(std::max<std::size_t>(
          1, static_cast<std::size_t>(std::round(1000.0 * tuning.reference_window_s / (hop_ms_ * static_cast<double>(block_hops_)))))),
      warmup_blocks_(std::clamp<std::size_t>(
          static_cast<std::size_t>(std::round(1000.0 * tuning.warmup_s / (hop_ms_ * static_cast<double>(block_hops_)))), 1, window_blocks_)),
      trigger_bands_(0),
      held_fall_db_per_block_(tuning.held_fall_db_per_s * hop_ms_ * static_cast<double>(block_hops_) / 1000.0),
      depth_gain_(static_cast<float>(std::pow(10.0, -tuning.depth_db / 20.0))),
      release_factor_(static_cast<float>(std::pow(10.0, tuning.release_db_per_hop / 20.0))),
      reference_db_(COLUMNS, LEVEL_FLOOR_DB),
      cut_power_(known_hops_),
      cut_total_(known_hops_),
      over_rows_(sustain_rows_ * COLUMNS),
      over_more_rows_(sustain_rows_ * COLUMNS) {
    const auto edges = band_edges_hz();
    while (trigger_bands_ < BANDS && edges[trigger_bands_ + 1] <= tuning.trigger_high_hz + 1.0) {
        ++trigger_bands_;
    }
    for (std::size_t b = 0; b < COLUMNS; ++b) {
        const double low_hz = b == WIDE ? tuning.wide_low_hz : edges[b];
        const double high_hz = b == WIDE ? tuning.wide_high_hz : edges[b + 1];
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
    short_hops_ = std::max<std::size_t>(1, hops_of(1000.0 * tuning.short_window_s));
    // A third of the window heard is enough to judge by.
    short_ready_hops_ = std::max<std::size_t>(1, short_hops_ / 3);
    rearm_hops_ = std::min(short_hops_, static_cast<std::size_t>(std::ceil((1.0 - tuning.short_percentile / 100.0) *
                                                                          static_cast<double>(short_hops_))) + 1);
    for (ShortWindow* window : {&short_calibration_, &short_window_}) {
        window->hops.assign(short_hops_, 0);
        window->counts.assign(LEVEL_STEPS, 0);
    }
    pending_steps_.assign(sustain_rows_ + 1, 0);
    pending_loud_.assign(sustain_rows_ + 1, 0);
    jump_rows_.assign(sustain_rows_, 0);
    wide_levels_.assign(std::max<std::size_t>(1, hops_of(tuning.before_ms)), LEVEL_FLOOR_DB);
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

void AdaptiveBandRule::push_block(LevelWindow& window, const Powers& power) const noexcept {
    std::uint16_t* row = window.blocks.data() + window.next * COLUMNS;
    for (std::size_t b = 0; b < COLUMNS; ++b) {
        std::uint32_t* counts = window.counts.data() + b * LEVEL_STEPS;
        if (window.size == window_blocks_) {
            --counts[row[b]];
        }
        row[b] = level_step(power_db(power[b]));
        ++counts[row[b]];
    }
    window.next = (window.next + 1) % window_blocks_;
    window.size = std::min(window.size + 1, window_blocks_);
}

bool AdaptiveBandRule::gather(LevelWindow& window, const Powers& power, double total) noexcept {
    for (std::size_t b = 0; b < COLUMNS; ++b) {
        block_power_[b] += power[b];
    }
    block_total_ += total;
    if (++block_fill_ < block_hops_) {
        return false;
    }
    const double scale = 1.0 / static_cast<double>(block_hops_);
    const bool heard = power_db(block_total_ * scale) >= tuning_.silence_db;
    if (heard) {
        for (double& p : block_power_) {
            p *= scale;
        }
        push_block(window, block_power_);
    }
    block_power_.fill(0.0);
    block_total_ = 0.0;
    block_fill_ = 0;
    return heard;
}

void AdaptiveBandRule::teach_cut() noexcept {
    std::size_t blocks = 0;
    std::size_t heard = 0;
    for (std::size_t i = 0; i < cut_hops_; ++i) {
        blocks += gather(window_, cut_power_[i], cut_total_[i]) ? 1 : 0;
        if (power_db(cut_total_[i]) >= tuning_.silence_db) {
            push_hop(short_window_, level_step(power_db(cut_power_[i][WIDE])));
            ++heard;
        }
    }
    if (blocks > 0) {
        update_references(blocks);
    }
    update_short_reference();
    heard_since_cut_ = std::min(heard_since_cut_ + heard, short_hops_);
}

void AdaptiveBandRule::update_references(std::size_t held_blocks) noexcept {
    // The percentile's share of a full window: so many blocks over the
    // reference are normal however few were heard, and a new sound moves it
    // only once it has lasted that long (300 ms at the 99th percentile of 30 s).
    const auto above = std::min(window_.size > 0 ? window_.size - 1 : 0,
                                static_cast<std::size_t>(std::floor((1.0 - tuning_.reference_percentile / 100.0) *
                                                                    static_cast<double>(window_blocks_))));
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
        held_loud_db_[b] = std::max(reference_db_[b],
                                    held_loud_db_[b] - held_fall_db_per_block_ * static_cast<double>(held_blocks));
    }
}

std::uint16_t AdaptiveBandRule::level_step(double level_db) noexcept {
    const double step = std::floor((level_db - LEVEL_FLOOR_DB) / LEVEL_STEP_DB);
    return static_cast<std::uint16_t>(std::clamp(step, 0.0, static_cast<double>(LEVEL_STEPS - 1)));
}

void AdaptiveBandRule::push_hop(ShortWindow& window, std::uint16_t step) const noexcept {
    std::uint16_t& slot = window.hops[window.next];
    const bool full = window.size == short_hops_;
    window.next = (window.next + 1) % short_hops_;
    window.size = std::min(window.size + 1, short_hops_);
    // The percentile is the level step with fewer than `wanted` hops above it
    // and at least that many at it or above.
    const auto wanted = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::ceil((1.0 - tuning_.short_percentile / 100.0) * static_cast<double>(window.size) - 1e-9)));
    std::uint32_t* counts = window.counts.data();
    if (full) {
        --counts[slot];
        window.above -= slot > window.step ? 1 : 0;
    }
    slot = step;
    ++counts[slot];
    window.above += slot > window.step ? 1 : 0;
    while (window.above >= wanted && window.step + 1 < LEVEL_STEPS) {
        ++window.step;
        window.above -= counts[window.step];
    }
    while (window.step > 0 && window.above + counts[window.step] < wanted) {
        window.above += counts[window.step];
        --window.step;
    }
}

void AdaptiveBandRule::update_short_reference() noexcept {
    short_db_ = short_window_.size == 0 ? LEVEL_FLOOR_DB
                                        : LEVEL_FLOOR_DB + (static_cast<double>(short_window_.step) + 0.5) * LEVEL_STEP_DB;
}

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
    if (power_db(total) >= tuning_.silence_db) {
        push_hop(short_calibration_, level_step(power_db(power[WIDE])));
    }
    calibration_changed_ = true;
}

// The limit keeps the hops that gains() looks up within what the ring still holds.
void AdaptiveBandRule::set_lead_hops(double lead_hops) noexcept {
    lead_hops_ = std::clamp(lead_hops, 0.0, static_cast<double>(cut_ring_.size() - 2));
}

void AdaptiveBandRule::restart() noexcept {
    std::fill(over_rows_.begin(), over_rows_.end(), 0);
    std::fill(over_more_rows_.begin(), over_more_rows_.end(), 0);
    std::fill(jump_rows_.begin(), jump_rows_.end(), 0);
    std::fill(wide_levels_.begin(), wide_levels_.end(), LEVEL_FLOOR_DB);
    rising_ = false;
    rise_after_pause_ = false;
    std::fill(pending_loud_.begin(), pending_loud_.end(), 0);
    jump_count_ = 0;
    over_count_.fill(0);
    over_more_count_.fill(0);
    std::fill(near_ring_.begin(), near_ring_.end(), 0);
    std::fill(cut_ring_.begin(), cut_ring_.end(), 0);
    hop_ = -1;
    heard_since_cut_ = short_hops_;
    active_ = false;
    refractory_ = false;
    forget_event();
    cut_until_ = -1;
    calm_hops_ = 0;
    gain_ = 1.0F;
    start_from_calibration();
}

void AdaptiveBandRule::start_from_calibration() noexcept {
    // Same sizes: the copies reuse the window's storage.
    window_.blocks = calibration_.blocks;
    window_.counts = calibration_.counts;
    window_.size = calibration_.size;
    window_.next = calibration_.next;
    block_power_.fill(0.0);
    block_total_ = 0.0;
    block_fill_ = 0;
    short_window_.hops = short_calibration_.hops;
    short_window_.counts = short_calibration_.counts;
    short_window_.step = short_calibration_.step;
    short_window_.above = short_calibration_.above;
    short_window_.size = short_calibration_.size;
    short_window_.next = short_calibration_.next;
    calibration_changed_ = false;
    held_loud_db_.fill(LEVEL_FLOOR_DB);
    update_references();
    update_short_reference();
}

// Hops before the start, or older than the ring, count as uncut; their slots belong to other hops
// by now.
bool AdaptiveBandRule::marked(long long hop) const noexcept {
    const auto reach = static_cast<long long>(cut_ring_.size());
    return hop >= 0 && hop <= hop_ && hop > hop_ - reach && cut_ring_[static_cast<std::size_t>(hop) % cut_ring_.size()] != 0;
}

void AdaptiveBandRule::forget_event() noexcept {
    held_long_ = false;
    known_ended_ = false;
    cut_hops_ = 0;
    stood_out_hops_ = 0;
    resembling_hops_ = 0;
    forgotten_hops_ = 0;
}

void AdaptiveBandRule::start_cut(long long now) noexcept {
    // The sound began where the run of near hops leading up to now began; the
    // look-ahead still holds those hops, so the cut reaches back to them.
    const auto reach = static_cast<long long>(std::ceil(lead_hops_)) + 1;
    long long onset = now;
    while (onset > now - reach && onset > 0 && near_ring_[static_cast<std::size_t>(onset - 1) % near_ring_.size()] != 0) {
        --onset;
    }
    for (long long h = std::max(0LL, onset - 1); h <= now; ++h) {
        mark(h);
    }
    // A cut that starts in the last one's tail, or soon after it, goes on
    // from it: a run of cuts is one event, held to one event's length, so
    // that a louder scene is learned once it ends.
    // One that ended as the program back is over: what follows is new.
    if (now > cut_until_ + static_cast<long long>(rejoin_hops_) || known_ended_) {
        cut_start_ = now;
        forget_event();
    }
    active_ = true;
    heard_since_cut_ = 0;
    last_near_ = now;
}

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
    // The hop that leaves the sustained window joins the short window, if it
    // was heard and not cut; while a cut lasts nothing does, so the short
    // references keep the program from before it.
    const std::size_t pending_rows = pending_loud_.size();
    const long long leaving = hop_ - static_cast<long long>(sustain_rows_);
    if (leaving >= 0) {
        const std::size_t at = static_cast<std::size_t>(leaving) % pending_rows;
        if (pending_loud_[at] != 0 && !marked(leaving)) {
            push_hop(short_window_, pending_steps_[at]);
            update_short_reference();
            heard_since_cut_ = std::min(heard_since_cut_ + 1, short_hops_);
        }
    }
    const std::size_t pending_row = static_cast<std::size_t>(hop_) % pending_rows;
    pending_loud_[pending_row] = power_db(total) >= tuning_.silence_db ? 1 : 0;
    pending_steps_[pending_row] = level_step(power_db(power[WIDE]));

    // Without a calibration, nothing is judged until enough program was heard.
    const bool judging = calibration_.size > 0 || window_.size >= warmup_blocks_;
    // After a cut, the jump cue waits until the short window has heard enough
    // of the program to move its percentile: a scene that got louder under
    // a cut is learned, not cut again and again.
    const bool short_judging = short_window_.size >= short_ready_hops_;
    const bool jump_armed = heard_since_cut_ >= rearm_hops_;
    const double jump_margin_db = tuning_.margin_db + tuning_.jump_margin_offset_db;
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
    bool wide_jump_sustained = false;
    // Where the whole band rises over its short-term reference, whether the
    // program played in the hops just before (their loudest within pause_db
    // of that reference); the answer holds until the band sinks back.
    const double wide_db = power_db(power[WIDE]);
    const bool rising = short_judging && wide_db - short_db_ > tuning_.jump_near_db;
    if (rising && !rising_) {
        const double before_db = *std::max_element(wide_levels_.begin(), wide_levels_.end());
        rise_after_pause_ = before_db < short_db_ - tuning_.pause_db;
    }
    rising_ = rising;
    wide_levels_[static_cast<std::size_t>(hop_) % wide_levels_.size()] = wide_db;
    const bool played_before = !rise_after_pause_;
    bool stands_out = false;
    bool over_reference = false;
    std::size_t held_near = 0;
    for (std::size_t b = 0; b < COLUMNS; ++b) {
        const double level_db = power_db(power[b]);
        const double offset_db = b == WIDE ? tuning_.wide_margin_offset_db : 0.0;
        const double over_by = level_db - reference_db_[b] - offset_db;
        if (b < trigger_bands_ || b == WIDE) {
            stands_out = stands_out || level_db - held_loud_db_[b] - offset_db > tuning_.margin_db;
        }
        if (b < trigger_bands_) {
            held_near += level_db > held_loud_db_[b] - tuning_.known_within_db || over_by > tuning_.margin_db ? 1 : 0;
        }
        const unsigned char over = over_by > tuning_.margin_db ? 1 : 0;
        const unsigned char over_more = over_by > tuning_.margin_db + tuning_.single_band_extra_db ? 1 : 0;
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
            over_reference = over_reference || over != 0;
            sustained += over_count_[b] >= sustain_needed_ ? 1 : 0;
            sustained_more = sustained_more || over_more_count_[b] >= sustain_needed_;
        } else if (b == WIDE) {
            // The jump cue: the whole band against its short-term reference,
            // no more than the floor under its long-term one.
            const double jump_by = short_judging ? level_db - short_db_ : 0.0;
            const unsigned char jump =
                jump_by > jump_margin_db && level_db > reference_db_[b] - tuning_.jump_floor_db && played_before
                    ? 1
                    : 0;
            jump_count_ += jump;
            jump_count_ -= jump_rows_[row];
            jump_rows_[row] = jump;
            wide_near = over_by > tuning_.near_db || jump_by > tuning_.jump_near_db;
            any_over = any_over || over != 0 || jump != 0;
            over_reference = over_reference || over != 0;
            wide_sustained = over_count_[b] >= sustain_needed_;
            wide_jump_sustained = jump_count_ >= sustain_needed_;
        }
    }
    // Near as a trigger is over: in as many bands, in one by as much more, or in the whole band.
    const std::size_t min_bands = static_cast<std::size_t>(std::max(1, tuning_.min_bands));
    const bool near = near_bands >= min_bands || (tuning_.single_band_extra_db > 0.0 && near_more) || wide_near;
    near_ring_[static_cast<std::size_t>(hop_) % near_ring_.size()] = near ? 1 : 0;
    cut_ring_[static_cast<std::size_t>(hop_) % cut_ring_.size()] = 0;
    const bool triggered = judging && (sustained >= min_bands ||
                                       (tuning_.single_band_extra_db > 0.0 && sustained_more) || wide_sustained ||
                                       (jump_armed && wide_jump_sustained));

    if (active_) {
        if (near) {
            last_near_ = hop_;
        }
        // Past max_cut_ms a cut goes on only while the sound stands far over
        // the program it interrupted (the short references stand still).
        const bool far = wide_jump_sustained;
        const long long length = hop_ - cut_start_;
        const bool ended = hop_ - last_near_ > static_cast<long long>(end_gap_hops_);
        // Once held for that, the cut ends as any other, by its gaps and tail.
        const bool past_length = length > static_cast<long long>(max_cut_hops_);
        held_long_ = held_long_ || (past_length && far);
        const bool too_long = (past_length && !held_long_) || length > static_cast<long long>(max_event_hops_);
        // The program back at a loud level the long-term reference forgot,
        // as a whole: over the event's first second the sound stood over
        // that reference but never out over the held level, and most bands
        // came near the held level or stood over the reference too. (Under
        // the long-term reference, a jump is judged by the short-term one
        // alone: a cry in a quiet passage.)
        const bool known = known_hops_ > 0 && cut_hops_ >= known_hops_ && stood_out_hops_ < sustain_needed_ &&
                           2 * resembling_hops_ >= cut_hops_ && 2 * forgotten_hops_ >= cut_hops_;
        if (ended || too_long || known) {
            active_ = false;
            // A cut ended for its length or as the program back was the
            // program: it has no tail, and the references learn from what follows.
            cut_until_ = known ? hop_ - 1 : too_long ? hop_ : last_near_ + static_cast<long long>(tail_hops_);
            refractory_ = too_long || known;
            calm_hops_ = 0;
            if (known) {
                known_ended_ = true;
                teach_cut();
            }
        }
    } else if (refractory_) {
        calm_hops_ = any_over ? 0 : calm_hops_ + 1;
        refractory_ = calm_hops_ < refractory_hops_;
    } else if (triggered && !(hop_ <= cut_until_ + static_cast<long long>(rejoin_hops_) &&
                              hop_ - cut_start_ > static_cast<long long>(max_cut_hops_))) {
        // (An event that reached its length takes no more cuts until it is over.)
        start_cut(hop_);
    }
    const bool cut = active_ || hop_ <= cut_until_;
    if (cut) {
        mark(hop_);
    }
    // The event's first second, its gaps and tail joined in, kept to be
    // taught if it ends as the program back.
    if (cut && !known_ended_ && cut_hops_ < known_hops_) {
        cut_power_[cut_hops_] = power;
        cut_total_[cut_hops_] = total;
        ++cut_hops_;
        stood_out_hops_ += stands_out ? 1 : 0;
        resembling_hops_ += 2 * held_near >= trigger_bands_ ? 1 : 0;
        forgotten_hops_ += over_reference ? 1 : 0;
    }
    // A cut past max_cut_ms teaches the long-term reference as the program
    // does: a scene that really got louder becomes normal.
    if ((!cut || (active_ && hop_ - cut_start_ > static_cast<long long>(max_cut_hops_))) &&
        gather(window_, power, total)) {
        update_references();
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
