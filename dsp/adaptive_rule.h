// The spectral limiter's adaptive rule. It watches the undelayed detector in
// third-octave bands from 1 to 10 kHz, so that a gliding harmonic stays in
// what is judged, and in the 1 to 5 kHz band as a whole, where a cry spreads
// over several third-octaves none of which stands out alone. Each is judged
// against two references:
// - its long-term loud level in the program: the 99th percentile of its
//   21 ms levels over the last 30 s that were neither silent nor cut, first
//   from calibration, then following the program (a louder scene becomes
//   normal within a second or so of it, a pause moves nothing). A sound over
//   that level by the margin in two bands at once (or in one by 6 dB more,
//   or in the whole 1-5 kHz band by 3 dB less) for most of 100 ms starts a cut;
// - the program's active level over the last 3 s: the 97th percentile of the
//   whole band's hop levels that were neither silent nor cut, ending where
//   those 100 ms begin. The whole 1-5 kHz band held 1 dB more than the
//   margin over it for most of 100 ms, and no more than 6 dB under its
//   long-term level, starts a cut too: a cry far over the quiet passage it
//   falls in, though under what the last 30 s reached at their loudest,
//   unless it rose out of a pause (the band 12 dB under its short-term
//   level through the 200 ms before it rose).
// A transient never starts a cut. The cut takes everything from 250 Hz to
// 12 kHz 36 dB down, the cry's fundamental with its harmonics, from the
// sound's first frame, which the look-ahead still holds, through gaps of up
// to 250 ms and its fading end, judged against the program before it (the
// short-term reference stands still while a cut lasts), to 500 ms after it.
// A cut of 4 s is taken for the program and ends, unless the sound still
// stands far over what came before it (then up to 5 s); cuts that follow
// each other closely count as one event, which after its length takes no
// new cut until it is over.
//
// The long-term reference forgets a loud passage once 30 s of quieter
// program followed it, so beside it each band keeps the loud level held over
// minutes. A cut whose sound does not stand out over that level within a
// second, while most bands come near it, is the program back at a level it
// had (an ambient score after a quiet passage, a drone swelling back): it
// ends, and what it cut teaches both references, which learn nothing from
// cut sound and would start the cut again and again.
//
// Built once with every buffer sized; learn(), detect() and gains() then run
// without allocating.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "constants.h"

namespace hushkeel {

// The adaptive rule's constants. Times are converted to hops of the limiter.
struct AdaptiveRuleTuning {
    // A band is over when its level is this far over its reference (Intensity sets it).
    double margin_db = ADAPTIVE_MARGIN_DB;
    // ... and near, by this, which marks where a sound begins and how long it lasts.
    double near_db = 3.0;
    // Over in this much of the last 100 ms: sustained.
    double sustain_ms = 100.0;
    double sustain_share = 0.63;
    // Sustained in this many bands at once, or in one band by this much more.
    int min_bands = 2;
    double single_band_extra_db = 6.0;
    // The cut ends this long after the last near frame...
    double end_gap_ms = 250.0;
    // ... and reaches this far past it: a cry's fading end sinks under the
    // program's level well before it is over.
    double tail_ms = 500.0;
    // A cut longer than this is the program, not a scream: it ends, and
    // nothing starts until no band is over for a while; unless the sound
    // still stands far over the program it interrupted, up to max_event_ms.
    double max_cut_ms = 4000.0;
    double max_event_ms = 5000.0;
    // A cut starting this soon after the last one's tail continues its event.
    double rejoin_ms = 750.0;
    double refractory_ms = 64.0;
    // The loud level the program reached over the last minutes: each band's
    // long-term reference, held, falling this fast over the program heard
    // (pauses and cuts do not count).
    double held_fall_db_per_s = 0.1;
    // An event whose sound, over its first known_ms (gaps joined in), stood
    // out over the held level by the margin in fewer hops than a trigger
    // needs, while in half its hops or more it stood over the long-term
    // reference by the margin in a band (the level forgotten) and half the
    // bands or more came within known_within_db under the held level or
    // over their forgetful reference by the margin (the program's spectrum
    // back as a whole, not one sound in a quiet passage), ends there without
    // a tail, and the hops it cut teach the references. 0 turns this off.
    double known_ms = 1000.0;
    double known_within_db = 10.0;
    // The reference is this percentile of the band's level in blocks of
    // reference_block_ms over the last reference_window_s of program that
    // was neither silent nor cut: a louder scene becomes normal over seconds,
    // a scream does not, and pauses hardly move it.
    double reference_percentile = 99.0;
    double reference_block_ms = 21.0;
    double reference_window_s = 30.0;
    // The short-term reference: this percentile of the whole band's hop levels
    // over the last short_window_s of program that was neither silent nor
    // cut, ending where the sustained window begins, so the rising sound
    // does not raise it. It stands still while a cut lasts: a cry's tail is
    // judged against the program before it.
    double short_percentile = 97.0;
    double short_window_s = 3.0;
    // A sound this far over the short-term reference (the margin plus this)
    // starts a cut even under the long-term loud level, provided it is no
    // more than jump_floor_db under that level.
    double jump_margin_offset_db = 1.0;
    double jump_floor_db = 6.0;
    // A jump counts only where the program played in the before_ms before
    // the whole band rose jump_near_db over its short-term reference: its
    // loudest there within pause_db of that reference. A line after a pause
    // is judged by the long-term reference alone, so a louder voice after a
    // softer one is not taken for a cry.
    double before_ms = 200.0;
    double pause_db = 12.0;
    // Over the short-term reference by this much, a sound goes on: it keeps
    // a cut and its tail going and marks where it began.
    double jump_near_db = 6.0;
    // Without a calibration, nothing is judged before this much program was heard.
    double warmup_s = 3.0;
    // Blocks and hops quieter than this (all bands together, dBFS) teach the references nothing.
    double silence_db = -60.0;
    // Only bands up to this frequency start a cut.
    double trigger_high_hz = 10100.0;
    // The whole band from wide_low_hz to wide_high_hz is judged too, over
    // by the margin plus this (less, when negative).
    double wide_low_hz = 1000.0;
    double wide_high_hz = 5000.0;
    double wide_margin_offset_db = -3.0;
    double depth_db = 36.0;
    // The cut releases by this much a hop after it ends.
    double release_db_per_hop = 6.0;
    double cut_low_hz = 250.0;
    double cut_high_hz = 12000.0;
    // Under cut_low_hz the cut fades out, evenly in dB, down to this: a
    // sharp edge in the spectrum would smear the loud low part of the cut
    // sound over the frame, into the band that was cut.
    double cut_fade_low_hz = 60.0;
};

class AdaptiveBandRule {
public:
    static constexpr std::size_t BANDS = 10;

    using Tuning = AdaptiveRuleTuning;

    // freqs_hz: the limiter's bin frequencies; hop_size and sample_rate give its hops' length.
    AdaptiveBandRule(std::span<const double> freqs_hz, int sample_rate, std::size_t hop_size,
                     const Tuning& tuning = {});

    // Calibration: one calibrated hop's strongest magnitude of every bin.
    void learn(std::span<const float> magnitudes) noexcept;
    [[nodiscard]] bool has_calibration() const noexcept { return calibration_.size > 0; }

    void set_margin_db(double margin_db) noexcept { tuning_.margin_db = margin_db; }
    // How far the detector runs ahead of the signal the gains are for, in hops.
    void set_lead_hops(double lead_hops) noexcept;

    // One detector hop: the strongest squared magnitude of every bin.
    void detect(std::span<const float> detector_power) noexcept;
    // The gain of every bin for the signal hop of the last detect(). Returns
    // false, writing nothing, when every gain is 1.
    bool gains(std::span<float> gains) noexcept;
    // Forgets every cut and starts the references from the calibration again.
    void restart() noexcept;

    // Band edges in Hz and, as of the last detect(), each band's reference in dB.
    [[nodiscard]] static std::array<double, BANDS + 1> band_edges_hz() noexcept;
    [[nodiscard]] std::span<const double> reference_db() const noexcept { return {reference_db_.data(), BANDS}; }
    // As of the last detect(), the whole 1-5 kHz band's short-term reference
    // in dB; the level floor while none was heard yet.
    [[nodiscard]] double short_reference_db() const noexcept { return short_db_; }
    // The lowest bin the bands judge: a cut is where the sound that started it
    // stands, not in the low bins the cut also takes.
    [[nodiscard]] std::size_t judged_first_bin() const noexcept { return band_first_[0]; }

private:
    // The bands, then the whole 1-5 kHz band.
    static constexpr std::size_t WIDE = BANDS;
    static constexpr std::size_t COLUMNS = BANDS + 1;
    using Powers = std::array<double, COLUMNS>;

    [[nodiscard]] std::size_t hops_of(double ms) const noexcept;
    void band_powers(std::span<const float> power, Powers& out) const noexcept;
    void start_cut(long long now) noexcept;
    // Forgets what the event so far was: a new one starts.
    void forget_event() noexcept;
    void mark(long long hop) noexcept { cut_ring_[static_cast<std::size_t>(hop) % cut_ring_.size()] = 1; }
    [[nodiscard]] bool marked(long long hop) const noexcept;

    Tuning tuning_;
    double hop_ms_;
    std::size_t bins_;
    // Each band's bins [first, last], and the bins a cut takes, the first
    // ones only in part: the share of the cut's depth per bin.
    std::array<std::size_t, COLUMNS> band_first_{};
    std::array<std::size_t, COLUMNS> band_last_{};
    std::size_t cut_first_ = 1;
    std::size_t cut_last_ = 0;
    std::vector<float> cut_share_;

    // The window of block levels behind the references: a ring of level
    // steps per block and band, and per band a count of blocks per level step.
    struct LevelWindow {
        std::vector<std::uint16_t> blocks;
        std::vector<std::uint32_t> counts;
        std::size_t size = 0;
        std::size_t next = 0;
    };
    void push_block(LevelWindow& window, const Powers& power) const noexcept;
    // Each band's reference from the window; the held loud level falls by so many blocks' worth.
    void update_references(std::size_t held_blocks = 1) noexcept;
    void start_from_calibration() noexcept;
    // Adds a hop's band powers to the block being gathered; pushes the block
    // when full. Returns whether a block was pushed.
    bool gather(LevelWindow& window, const Powers& power, double total) noexcept;
    // Teaches both references the hops the event cut, as if they had passed.
    void teach_cut() noexcept;

    std::size_t sustain_rows_;
    std::size_t sustain_needed_;
    std::size_t end_gap_hops_;
    std::size_t tail_hops_;
    std::size_t max_cut_hops_;
    std::size_t max_event_hops_;
    std::size_t rejoin_hops_;
    std::size_t refractory_hops_;
    std::size_t known_hops_;
    std::size_t block_hops_;
    std::size_t window_blocks_;
    std::size_t warmup_blocks_;
    std::size_t trigger_bands_;
    double held_fall_db_per_block_;
    float depth_gain_;
    float release_factor_;

    // What calibration heard, and the window in use, which starts from it.
    LevelWindow calibration_;
    LevelWindow window_;
    Powers block_power_{};
    double block_total_ = 0.0;
    std::size_t block_fill_ = 0;
    bool calibration_changed_ = false;

    std::vector<double> reference_db_;
    std::array<double, COLUMNS> held_loud_db_{};
    // The first known_hops cut hops of the event in force: their band powers
    // and totals; in how many of its hops the sound stood out over the held
    // level, and in how many half the bands or more came near it.
    std::vector<Powers> cut_power_;
    std::vector<double> cut_total_;
    std::size_t cut_hops_ = 0;
    std::size_t stood_out_hops_ = 0;
    std::size_t resembling_hops_ = 0;
    // ... and in how many it stood over the long-term reference by the margin in a band.
    std::size_t forgotten_hops_ = 0;
    // The last event ended as the program back: a cut after it starts a new one.
    bool known_ended_ = false;

    // The whole band's hop levels behind the short-term reference: a ring of
    // level steps, a count of hops per level step, and the step of the
    // percentile with the count of hops above it, moved a little at each push.
    struct ShortWindow {
        std::vector<std::uint16_t> hops;
        std::vector<std::uint32_t> counts;
        std::size_t step = 0;
        std::size_t above = 0;
        std::size_t size = 0;
        std::size_t next = 0;
    };
    [[nodiscard]] static std::uint16_t level_step(double level_db) noexcept;
    void push_hop(ShortWindow& window, std::uint16_t step) const noexcept;
    void update_short_reference() noexcept;
    std::size_t short_hops_;
    std::size_t short_ready_hops_;
    std::size_t rearm_hops_ = 1;
    // Hops the short window took in since the last cut started.
    std::size_t heard_since_cut_ = 0;
    ShortWindow short_calibration_;
    ShortWindow short_window_;
    // The whole band's level steps of the last sustain_rows + 1 hops, and whether
    // each hop was loud enough to count; a hop joins the short window once
    // it has left the sustained window.
    std::vector<std::uint16_t> pending_steps_;
    std::vector<unsigned char> pending_loud_;
    // The whole band's level of the last before_ms, and whether it is over
    // its short-term reference by jump_near_db, having risen there after a pause.
    std::vector<double> wide_levels_;
    bool rising_ = false;
    bool rise_after_pause_ = false;
    // The last sustain_rows hops: whether the whole band jumped, a ring with its count.
    std::vector<unsigned char> jump_rows_;
    std::size_t jump_count_ = 0;
    // The last sustain_rows hops: whether each band was over, a ring with counts.
    std::vector<unsigned char> over_rows_;
    std::array<std::size_t, COLUMNS> over_count_{};
    std::vector<unsigned char> over_more_rows_;
    std::array<std::size_t, COLUMNS> over_more_count_{};
    // Per detector hop, whether any band was near, and whether the hop is cut.
    std::vector<unsigned char> near_ring_;
    std::vector<unsigned char> cut_ring_;

    long long hop_ = -1;
    double lead_hops_ = 0.0;
    bool active_ = false;
    bool refractory_ = false;
    // The cut went past max_cut_ms with the sound still far over the program before it.
    bool held_long_ = false;
    long long cut_start_ = 0;
    long long last_near_ = 0;
    long long cut_until_ = -1;
    std::size_t calm_hops_ = 0;
    double short_db_ = 0.0;
    // The gain in force on the cut bins, linear.
    float gain_ = 1.0F;
};

}  // namespace hushkeel
