// The weighted overlap-add STFT limiter with per-bin ceilings: the only
// stage of the program that changes the sound. Built once with every buffer
// sized; process() and calibrate() then run without allocating.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "adaptive_rule.h"
#include "block.h"
#include "constants.h"
#include "fft.h"
#include "settings.h"

namespace hushkeel {

struct LimitResult {
    bool triggered = false;
    double min_gain = 1.0;
    double locked_freq_hz = 0.0;
    double locked_db = SILENCE_DB;
};

class SpectralHardLimiter {
public:
    // Throws std::invalid_argument for a sample rate or window size below 1
    // or an overlap outside [0, 1).
    SpectralHardLimiter(int sample_rate, int channels, int window_size = 1024, double overlap = 0.75);

    // True when the rate is equal and max(1, channels) is this limiter's channel count.
    [[nodiscard]] bool matches(int sample_rate, int channels) const noexcept;

    // Limits a block into `output`, which must have the block's frames and
    // channels and may be the block itself. With a detector block (the
    // undelayed input) each bin's cut is weighted by how many recent
    // detector frames had that bin over its ceiling. The output comes
    // window_size - hop_size frames late. Throws std::invalid_argument on a
    // channel-count mismatch, before any state changes.
    LimitResult process(ConstBlockView samples, double fallback_cap_db, BlockView output,
                        const ConstBlockView* detector = nullptr);

    // Chooses the rule that process() decides by from its next hop on, and
    // the adaptive rule's margin over the smoothed calibration maximum. Both
    // rules use the same calibration. A rule that takes over from the other
    // starts afresh, as at arming: its look-ahead rows, novelty reference and
    // held cuts describe audio it did not judge. Without a calibration the
    // adaptive rule limits by the classic fallback cap; with one but without
    // a detector block it cuts nothing.
    void set_rule(LimiterRule rule, double adaptive_margin_db) noexcept;
    [[nodiscard]] LimiterRule rule() const noexcept { return rule_; }
    [[nodiscard]] const AdaptiveBandRule& adaptive_rule() const noexcept { return adaptive_; }
    // How far the detector block runs ahead of the block it is given with:
    // the look-ahead, which the adaptive rule's cuts reach back over.
    void set_detector_lead_frames(std::size_t frames) noexcept;

    // Learns per-bin ceilings from a block instead of limiting it. Throws
    // std::invalid_argument on a channel-count mismatch, before any state changes.
    void calibrate(ConstBlockView samples);

    [[nodiscard]] int sample_rate() const noexcept { return sample_rate_; }
    [[nodiscard]] int channels() const noexcept { return channels_; }
    [[nodiscard]] std::size_t window_size() const noexcept { return window_size_; }
    [[nodiscard]] std::size_t hop_size() const noexcept { return hop_size_; }
    [[nodiscard]] std::size_t bins() const noexcept { return bins_; }
    [[nodiscard]] std::size_t latency_frames() const noexcept { return window_size_ - hop_size_; }
    [[nodiscard]] double coherent_gain() const noexcept { return coherent_gain_; }
    [[nodiscard]] std::size_t frame_history_len() const noexcept { return frame_history_len_; }
    [[nodiscard]] std::span<const double> freqs_hz() const noexcept { return freqs_hz_; }

    [[nodiscard]] long calibration_frames() const noexcept { return calibration_frames_; }
    [[nodiscard]] bool has_calibration() const noexcept { return calibrated_ && calibration_frames_ > 0; }
    // The calibration arrays, one value per bin; empty until the first calibrated hop.
    [[nodiscard]] std::span<const float> calibration_max_db() const noexcept;
    [[nodiscard]] std::span<const float> calibration_sustained_max_db() const noexcept;
    [[nodiscard]] std::span<const float> calibration_candidate_db() const noexcept;
    [[nodiscard]] std::span<const float> calibration_candidate_ms() const noexcept;

    // The trigger and output limit of every bin for this fallback cap: the
    // calibrated limits whenever a calibration exists, the cap otherwise.
    void limits(double fallback_cap_db, std::span<float> trigger, std::span<float> output) const noexcept;

private:
    void check_channels(ConstBlockView samples, const ConstBlockView* detector) const;
    // The newest window_size samples of each channel, as a ring: channel c
    // occupies [c * N, (c + 1) * N) and `oldest` is the ring position of the
    // oldest sample.
    struct History {
        std::vector<float> samples;
        std::size_t oldest = 0;
    };

    // Moves `rows` rows of `source` (from `first_row`, zero-padded to a hop)
    // into `history`, dropping its oldest hop, and transforms each windowed
    // channel with ffts_[c], whose spectrum stays there. Leaves in strongest_
    // the strongest magnitude of every bin, or its square when `squared`.
    void push_history(History& history, ConstBlockView source, std::size_t first_row, std::size_t rows,
                      bool squared) noexcept;
    // Overlap-adds the inverse of every channel's spectrum and writes the
    // hop's finished rows into `output`.
    void overlap_add(BlockView output, std::size_t first_row, std::size_t rows) noexcept;
    // Brings trigger_limit_ and output_limit_ up to date for this cap.
    void refresh_limits(double fallback_cap_db) noexcept;
    LimitResult process_hop(ConstBlockView samples, std::size_t first_row, std::size_t rows, double fallback_cap_db,
                            BlockView output, bool weighted) noexcept;
    LimitResult process_adaptive_hop(ConstBlockView samples, std::size_t first_row, std::size_t rows,
                                     BlockView output, const ConstBlockView* detector,
                                     std::size_t detector_rows) noexcept;
    // The locked bin and deepest gain of the cut bins, and the gains applied
    // to every channel's spectrum.
    LimitResult apply_gains() noexcept;
    // Restarts the rule's look-ahead state when the other rule ran the last hop.
    void enter_rule(LimiterRule rule) noexcept;
    void resonance_probability_from_detector(ConstBlockView detector, std::size_t first_row, std::size_t rows,
                                             double fallback_cap_db) noexcept;
    void calibrate_hop(ConstBlockView samples, std::size_t first_row, std::size_t rows) noexcept;
    [[nodiscard]] bool audible(std::size_t bin) const noexcept { return bin >= audible_first_ && bin <= audible_last_; }

    int sample_rate_;
    int channels_;
    std::size_t window_size_;
    std::size_t hop_size_;
    std::size_t bins_;
    std::vector<float> window_;
    std::vector<float> window_power_;
    double coherent_gain_;
    // Synthesis window with the inverse transform's 1/N folded in.
    std::vector<float> synthesis_window_;
    History input_history_;
    History detector_history_;
    // Overlap-add accumulators as rings of window_size rows (channel-major),
    // whose row `accum_first_` is the oldest: a frame is added from there
    // and the hop's output is read from there. Rows beyond the frame that a
    // shifting accumulator would carry are always zero, so need no storage.
    std::vector<float> output_accum_;
    std::vector<float> norm_accum_;
    std::size_t accum_first_ = 0;
    std::vector<double> freqs_hz_;
    std::size_t audible_first_ = 1;
    std::size_t audible_last_ = 0;

    // Calibration, preallocated; calibrated_ tells whether it exists yet.
    bool calibrated_ = false;
    std::vector<float> calibration_max_db_;
    std::vector<float> calibration_sustained_max_db_;
    std::vector<float> calibration_candidate_db_;
    std::vector<float> calibration_candidate_ms_;
    long calibration_frames_ = 0;
    double validation_ms_ = 100.0;
    std::size_t frame_history_len_;

    // Exceedance history as a ring of rows of 0 and 1, with each bin's count
    // of over rows kept alongside so the probability costs no pass over the
    // history. Floats, so the per-bin update vectorises.
    std::vector<float> exceedance_history_;
    std::vector<float> exceedance_count_;
    std::size_t exceedance_next_row_ = 0;

    // Limits in force, recomputed only when the calibration or the cap changes.
    std::vector<float> trigger_limit_;
    std::vector<float> trigger_limit_squared_;
    std::vector<float> output_limit_;
    bool limits_valid_ = false;
    bool limits_calibrated_ = false;
    double limits_cap_db_ = 0.0;

    // One transform per channel; a signal hop's spectra stay in them until
    // the inverse.
    std::vector<RealFft> ffts_;
    std::vector<float> strongest_;
    std::vector<float> gains_;
    std::vector<float> probability_;

    LimiterRule rule_ = LimiterRule::classic;
    // The rule that decided the last look-ahead hop, if any did.
    std::optional<LimiterRule> last_rule_;
    AdaptiveBandRule adaptive_;
};

}  // namespace hushkeel
