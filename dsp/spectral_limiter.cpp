/*
 * Splits audio into overlapping Hann-windowed frames, turns down the frequency bins that rise
 * above a limit and rebuilds the signal by overlap-add. process walks a block hop by hop: the
 * detector block, when there is one, is transformed first and updates the evidence for a cut, then
 * the samples are transformed, gains are applied to their spectra and one finished hop is written.
 * Both transforms share strongest_ and the FFT buffers, so the samples must be transformed last
 * before gains are applied. calibrate learns each bin's levels, from which the cached limits are
 * rebuilt. The rings carry over between calls, so blocks must arrive in stream order.
 */
#include "spectral_limiter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "hot_loops.h"
#include "levels.h"

namespace hushkeel {

namespace {

constexpr double AUDIBLE_LOW_HZ = 20.0;
constexpr double AUDIBLE_HIGH_HZ = 20000.0;
// Calibration levels and their floor.
constexpr float CALIBRATION_FLOOR_DB = -120.0F;
// A sustained maximum above this counts as learned; -120 means "never held".
constexpr float SUSTAINED_LEARNED_DB = -119.0F;
// A level run survives while the frame level stays within this of where the run began.
constexpr float RUN_TOLERANCE_DB = 1.0F;
constexpr long MAX_CALIBRATION_FRAMES = 999999;
// Rows of the overlap-add whose squared-window sum is smaller are not divided by it.
constexpr float NORM_FLOOR = 1e-6F;
// A weighted gain at or above this does not count as a cut.
constexpr float ACTIVE_GAIN = 0.999F;
constexpr float MIN_WEIGHT_SPAN = 1e-6F;

// Plain comparisons, which compile to vector min and max.
inline float min_of(float a, float b) noexcept { return b < a ? b : a; }
inline float max_of(float a, float b) noexcept { return b > a ? b : a; }
inline float clip(float x, float low, float high) noexcept { return min_of(max_of(x, low), high); }

// Shared by the constructor and matches, so a request for 0 channels agrees with a limiter that
// was built from 0 and holds 1.
int clamp_channels(int channels) { return std::max(1, channels); }

std::vector<double> bin_frequencies(std::size_t bins, std::size_t window_size, int sample_rate) {
    std::vector<double> freqs_hz(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        // At 48000 Hz with a 1024-sample window the bins lie 46.875 Hz apart, so bin 2 is at 93.75
        // Hz.
        freqs_hz[k] = bin_frequency_hz(k, window_size, sample_rate);
    }
    return freqs_hz;
}

// Bins from 20 Hz to min(20 kHz, Nyquist), bin 0 never; first > last when none is.
struct AudibleBins {
    std::size_t first;
    std::size_t last;
};
AudibleBins audible_bins(std::span<const double> freqs_hz, int sample_rate) {
    const double audible_top_hz = std::min(AUDIBLE_HIGH_HZ, static_cast<double>(sample_rate) / 2.0);
    // These start values describe an empty range, which makes each loop from first to last run
    // zero times. For 48000 Hz and 1024 samples the result is bins 1 to 426, since bin 427 lies at
    // about 20016 Hz.
    AudibleBins audible{freqs_hz.size(), 0};
    for (std::size_t k = 1; k < freqs_hz.size(); ++k) {
        if (freqs_hz[k] >= AUDIBLE_LOW_HZ && freqs_hz[k] <= audible_top_hz) {
            audible.first = std::min(audible.first, k);
            audible.last = k;
        }
    }
    return audible;
}

}  // namespace

// The hop is the window length times (1 - overlap), cut to a whole number and at least 1: 1024
// samples at 0.75 overlap give 256. With a valid overlap the hop is never longer than the window,
// which the ring arithmetic relies on. gains_ starts at 1, and the classic rule writes only
// audible bins, so it leaves the others at that value.
SpectralHardLimiter::SpectralHardLimiter(int sample_rate, int channels, int window_size, double overlap)
    : sample_rate_(sample_rate),
      channels_(clamp_channels(channels)),
      window_size_(static_cast<std::size_t>(std::max(1, window_size))),
      hop_size_(static_cast<std::size_t>(std::max(1, static_cast<int>(window_size * (1.0 - overlap))))),
      bins_(window_size_ / 2 + 1),
      window_(hann_window(window_size_)),
      window_power_(window_size_),
      coherent_gain_(window_sum_scale(window_)),
      synthesis_window_(window_size_),
      input_history_{std::vector<float>(window_size_ * static_cast<std::size_t>(channels_)), 0},
      detector_history_{std::vector<float>(window_size_ * static_cast<std::size_t>(channels_)), 0},
      output_accum_(window_size_ * static_cast<std::size_t>(channels_)),
      norm_accum_(window_size_),
      freqs_hz_(bin_frequencies(bins_, window_size_, sample_rate)),
      audible_first_(audible_bins(freqs_hz_, sample_rate).first),
      audible_last_(audible_bins(freqs_hz_, sample_rate).last),
      calibration_max_db_(bins_),
      calibration_sustained_max_db_(bins_),
      calibration_candidate_db_(bins_),
      calibration_candidate_ms_(bins_),
      frame_history_len_(0),
      trigger_limit_(bins_),
      trigger_limit_squared_(bins_),
      output_limit_(bins_),
      strongest_(bins_),
      gains_(bins_, 1.0F),
      probability_(bins_),
      adaptive_(freqs_hz_, sample_rate, hop_size_) {
    // The initialisers have already run by now, which is why they clamp the channel count, window
    // and hop to at least 1; the bad arguments are rejected only here.
    if (sample_rate < 1) {
        throw std::invalid_argument("Spectral limiter sample rate must be at least 1 Hz");
    }
    if (window_size < 1) {
        throw std::invalid_argument("Spectral limiter window size must be at least 1");
    }
    // Written as a negated range test so that NaN is rejected too.
    if (!(overlap >= 0.0 && overlap < 1.0)) {
        throw std::invalid_argument("Spectral limiter overlap must lie in [0, 1)");
    }
    for (std::size_t i = 0; i < window_size_; ++i) {
        window_power_[i] = window_[i] * window_[i];
        // The inverse transform is unscaled and returns N times the frame, so the division by N is
        // folded into the window. Each overlap-add then sums sample * w * w, and window_power_
        // supplies the matching sum of w * w to divide by.
        synthesis_window_[i] = window_[i] / static_cast<float>(window_size_);
    }
    ffts_.reserve(static_cast<std::size_t>(channels_));
    for (int c = 0; c < channels_; ++c) {
        ffts_.emplace_back(window_size_);
    }
    const double hop_ms = 1000.0 * static_cast<double>(hop_size_) / sample_rate_;
    // The row count is rounded up so that the rows span at least the validation time: a quotient
    // of 9.4 hops gives 10 rows. The minimum of 1 keeps the later division by the row count valid.
    frame_history_len_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(validation_ms_ / hop_ms)));
    exceedance_history_.assign(frame_history_len_ * bins_, 0.0F);
    exceedance_count_.assign(bins_, 0.0F);
}

bool SpectralHardLimiter::matches(int sample_rate, int channels) const noexcept {
    return sample_rate == sample_rate_ && clamp_channels(channels) == channels_;
}

// Empty until the first calibrated hop, as are the three accessors below. The views point at live
// storage, so a later calibrate call changes what they show.
std::span<const float> SpectralHardLimiter::calibration_max_db() const noexcept {
    return calibrated_ ? std::span<const float>(calibration_max_db_) : std::span<const float>();
}
std::span<const float> SpectralHardLimiter::calibration_sustained_max_db() const noexcept {
    return calibrated_ ? std::span<const float>(calibration_sustained_max_db_) : std::span<const float>();
}
std::span<const float> SpectralHardLimiter::calibration_candidate_db() const noexcept {
    return calibrated_ ? std::span<const float>(calibration_candidate_db_) : std::span<const float>();
}
std::span<const float> SpectralHardLimiter::calibration_candidate_ms() const noexcept {
    return calibrated_ ? std::span<const float>(calibration_candidate_ms_) : std::span<const float>();
}

// Fills the linear limits per bin: a bin is judged against trigger and, when over, pulled towards
// output, which lies the guard below it. Once calibrated, each bin has its own pair; before that
// every bin gets the same pair from the cap. Spans shorter than the bin count are filled only as
// far as they reach.
void SpectralHardLimiter::limits(double fallback_cap_db, std::span<float> trigger,
                                 std::span<float> output) const noexcept {
    const std::size_t n = std::min({bins_, trigger.size(), output.size()});
    if (calibrated_) {
        const auto drop = static_cast<float>(TRANSIENT_ONLY_SUSTAINED_CAP_DROP_DB);
        const auto guard = static_cast<float>(SPECTRAL_LIMIT_GUARD_DB);
        for (std::size_t k = 0; k < n; ++k) {
            // A bin whose level was never held long enough has only a momentary maximum to go by,
            // so its limit is that maximum less the drop. A learned sustained level replaces it
            // without any drop.
            float base = calibration_max_db_[k] - drop;
            if (calibration_sustained_max_db_[k] > SUSTAINED_LEARNED_DB) {
                base = calibration_sustained_max_db_[k];
            }
            // A base of -40 dB gives a linear trigger of 0.01.
            trigger[k] = std::pow(10.0F, base / 20.0F);
            output[k] = std::pow(10.0F, (base - guard) / 20.0F);
        }
        return;
    }
    const auto trigger_cap = static_cast<float>(db_to_gain(fallback_cap_db));
    const auto output_cap = static_cast<float>(db_to_gain(fallback_cap_db - SPECTRAL_LIMIT_GUARD_DB));
    std::fill_n(trigger.begin(), n, trigger_cap);
    std::fill_n(output.begin(), n, output_cap);
}

// Called on each hop but rebuilds only when the limits are stale, since limits needs two powers
// per bin. calibrate_hop clears limits_valid_ to force a rebuild after learning.
void SpectralHardLimiter::refresh_limits(double fallback_cap_db) noexcept {
    // A calibrated limiter ignores its cap, so only the calibration invalidates.
    const bool current = limits_valid_ && limits_calibrated_ == calibrated_ &&
                         (calibrated_ || limits_cap_db_ == fallback_cap_db);
    if (current) {
        return;
    }
    limits(fallback_cap_db, trigger_limit_, output_limit_);
    for (std::size_t k = 0; k < bins_; ++k) {
        // The detector path compares powers, so it needs the square of the same trigger; both are
        // rebuilt together to keep the two tests in agreement.
        trigger_limit_squared_[k] = trigger_limit_[k] * trigger_limit_[k];
    }
    limits_valid_ = true;
    limits_calibrated_ = calibrated_;
    limits_cap_db_ = fallback_cap_db;
}

// The hop methods are noexcept and index by channels_ without checking, so a mismatch must be
// caught here, before any ring is written.
void SpectralHardLimiter::check_channels(ConstBlockView samples, const ConstBlockView* detector) const {
    if (detector != nullptr && detector->channels != channels_) {
        throw std::invalid_argument("Spectral limiter detector channel count changed");
    }
    if (samples.channels != channels_) {
        throw std::invalid_argument("Spectral limiter channel count changed");
    }
}

// Appends one hop to a ring, transforms the newest window of each channel and leaves the loudest
// channel's value per bin in strongest_. Values are amplitudes, or powers when squared is set. It
// overwrites strongest_ and the FFT spectra on each call, so the caller must use them before the
// next push.
HUSHKEEL_HOT_LOOPS
void SpectralHardLimiter::push_history(History& history, ConstBlockView source, std::size_t first_row,
                                       std::size_t rows, bool squared) noexcept {
    const std::size_t n = window_size_;
    const std::size_t h = hop_size_;
    const auto stride = static_cast<std::size_t>(channels_);
    const auto inverse_gain = static_cast<float>(1.0 / coherent_gain_);
    // Division by the window gain makes a bin-centred sine read its own amplitude. With a gain of
    // 256, a magnitude of 128 gives 0.5, or 0.25 when squared.
    const float scale = squared ? inverse_gain * inverse_gain : inverse_gain;
    const std::size_t write = history.oldest;
    // Advanced before the frame is read: the hop replaces the oldest samples, so what follows it
    // is now the oldest.
    history.oldest = (history.oldest + h) % n;
    // The ring's oldest sample starts the frame: [oldest, n) then [0, oldest).
    const std::size_t head = n - history.oldest;
    float* strongest = strongest_.data();
    for (int c = 0; c < channels_; ++c) {
        float* ring = history.samples.data() + static_cast<std::size_t>(c) * n;
        const float* in = source.data + first_row * stride + static_cast<std::size_t>(c);
        // The hop lands on the oldest samples, in at most two runs of the ring.
        const std::size_t first_run = std::min(h, n - write);
        float* run_start[2] = {ring + write, ring};
        const std::size_t run_length[2] = {first_run, h - first_run};
        std::size_t r = 0;
        for (int run = 0; run < 2; ++run) {
            float* dest = run_start[run];
            const std::size_t length = run_length[run];
            // Counts what the source can still supply to this run; rows below r would otherwise
            // wrap around in the unsigned subtraction.
            const std::size_t copied = rows > r ? std::min(length, rows - r) : 0;
            for (std::size_t i = 0; i < copied; ++i) {
                dest[i] = in[(r + i) * stride];
            }
            // Missing rows become silence, so the ring always advances by a full hop. A detector
            // that has run out, with 0 rows, pushes a whole hop of zeros.
            std::fill(dest + copied, dest + length, 0.0F);
            r += length;
        }

        RealFft& fft = ffts_[static_cast<std::size_t>(c)];
        float* frame = fft.real().data();
        const float* window = window_.data();
        const float* oldest = ring + history.oldest;
        for (std::size_t i = 0; i < head; ++i) {
            frame[i] = oldest[i] * window[i];
        }
        for (std::size_t i = head; i < n; ++i) {
            frame[i] = ring[i - head] * window[i];
        }
        fft.forward();
        const std::complex<float>* bins = fft.complex().data();
        for (std::size_t k = 0; k < bins_; ++k) {
            const float power = bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag();
            const float value = (squared ? power : std::sqrt(power)) * scale;
            // The first channel overwrites the previous push's values and later ones can only
            // raise them. One value for all channels leads to one gain for all.
            strongest[k] = c == 0 ? value : std::max(strongest[k], value);
        }
    }
}

// Turns the spectra back into samples, adds them to the accumulator ring and emits the oldest hop,
// which no later frame touches. That hop is the start of the frame while the new input is its end,
// so output lags by window minus hop: 768 samples for 1024 and 256. It must run on each hop, cut
// or not, to keep the output in step.
HUSHKEEL_HOT_LOOPS
void SpectralHardLimiter::overlap_add(BlockView output, std::size_t first_row, std::size_t rows) noexcept {
    const std::size_t n = window_size_;
    const std::size_t h = hop_size_;
    const std::size_t start = accum_first_;
    const std::size_t head = n - start;
    const float* window = synthesis_window_.data();
    for (int c = 0; c < channels_; ++c) {
        RealFft& fft = ffts_[static_cast<std::size_t>(c)];
        fft.inverse_unscaled();
        const float* frame = fft.real().data();
        float* accum = output_accum_.data() + static_cast<std::size_t>(c) * n;
        for (std::size_t i = 0; i < head; ++i) {
            accum[start + i] += frame[i] * window[i];
        }
        for (std::size_t i = head; i < n; ++i) {
            accum[i - head] += frame[i] * window[i];
        }
    }
    for (std::size_t i = 0; i < head; ++i) {
        // The channels share the window and the ring position, so one sum of squared windows
        // serves them all.
        norm_accum_[start + i] += window_power_[i];
    }
    for (std::size_t i = head; i < n; ++i) {
        norm_accum_[i - head] += window_power_[i];
    }

    // The hop's rows are finished: emit them and clear them for the frame
    // that will end there. They lie in at most two runs of the ring.
    const auto stride = static_cast<std::size_t>(channels_);
    const std::size_t first_run = std::min(h, n - start);
    const std::size_t run_begin[2] = {start, 0};
    const std::size_t run_length[2] = {first_run, h - first_run};
    std::size_t r = 0;
    for (int run = 0; run < 2; ++run) {
        const std::size_t begin = run_begin[run];
        const std::size_t length = run_length[run];
        const std::size_t emitted = rows > r ? std::min(length, rows - r) : 0;
        float* norm = norm_accum_.data() + begin;
        for (int c = 0; c < channels_; ++c) {
            float* accum = output_accum_.data() + static_cast<std::size_t>(c) * n + begin;
            float* out = output.data + (first_row + r) * stride + static_cast<std::size_t>(c);
            for (std::size_t i = 0; i < emitted; ++i) {
                // Dividing by the overlapped window power restores the level. The floor matters
                // where little has been summed, as at the very start, where the window begins at 0
                // and 0 / 1e-6 stays 0.
                out[i * stride] = clip(accum[i] / max_of(norm[i], NORM_FLOOR), -1.0F, 1.0F);
            }
            // The whole run is cleared even when fewer rows were emitted, because the next frame's
            // tail adds onto these positions and needs them at zero.
            std::fill(accum, accum + length, 0.0F);
        }
        std::fill(norm, norm + length, 0.0F);
        r += length;
    }
    accum_first_ = (start + h) % n;
}

// Estimates how persistently each bin exceeds its limit, as the share of recent detector hops in
// which it was over. It must run before process_hop, which reads probability_ and overwrites
// strongest_.
HUSHKEEL_HOT_LOOPS
void SpectralHardLimiter::resonance_probability_from_detector(ConstBlockView detector, std::size_t first_row,
                                                              std::size_t rows, double fallback_cap_db) noexcept {
    // Squared magnitudes against squared limits: the same test without a root per bin.
    push_history(detector_history_, detector, first_row, rows, true);
    refresh_limits(fallback_cap_db);
    float* row = exceedance_history_.data() + exceedance_next_row_ * bins_;
    float* count = exceedance_count_.data();
    float* probability = probability_.data();
    const float* power = strongest_.data();
    const float* limit = trigger_limit_squared_.data();
    const float inverse_rows = 1.0F / static_cast<float>(frame_history_len_);
    // Inaudible bins are never over: their rows, counts and probabilities stay 0.
    for (std::size_t k = audible_first_; k <= audible_last_; ++k) {
        const float over = power[k] > limit[k] ? 1.0F : 0.0F;
        // A running count: the newest result is added and the one leaving the ring, read before it
        // is overwritten, is taken off. With 10 rows and 7 over, the probability is 0.7.
        count[k] += over - row[k];
        row[k] = over;
        probability[k] = count[k] * inverse_rows;
    }
    exceedance_next_row_ = (exceedance_next_row_ + 1) % frame_history_len_;
}

// Applies the classic rule to one hop. A bin over its trigger is pulled towards the output limit,
// in full without a detector, or in proportion to its resonance probability with one.
HUSHKEEL_HOT_LOOPS
LimitResult SpectralHardLimiter::process_hop(ConstBlockView samples, std::size_t first_row, std::size_t rows,
                                             double fallback_cap_db, BlockView output, bool weighted) noexcept {
    push_history(input_history_, samples, first_row, rows, false);
    refresh_limits(fallback_cap_db);

    const float* strongest = strongest_.data();
    const float* trigger = trigger_limit_.data();
    const float* output_limit = output_limit_.data();
    const float* probability = probability_.data();
    float* gains = gains_.data();
    const auto low = static_cast<float>(RESONANCE_PROBABILITY_LOW);
    // The lower bound keeps the division below valid if the two probability limits coincide.
    const float span = std::max(MIN_WEIGHT_SPAN, static_cast<float>(RESONANCE_PROBABILITY_HIGH - RESONANCE_PROBABILITY_LOW));
    const auto floor = static_cast<float>(MAGNITUDE_FLOOR);
    // Written without branches so that it vectorises: every audible bin gets
    // its weighted gain, and bins that are not over get 1.
    int over_bins = 0;
    for (std::size_t k = audible_first_; k <= audible_last_; ++k) {
        const bool over = strongest[k] > trigger[k];
        // A bin at 0.02 with an output limit of 0.01 gets a target of 0.5; at weight 0.5 its gain
        // is 0.75, halfway between no cut and the full cut.
        const float target = min_of(1.0F, output_limit[k] / max_of(strongest[k], floor));
        const float weight = weighted ? clip((clip(probability[k], 0.0F, 1.0F) - low) / span, 0.0F, 1.0F) : 1.0F;
        gains[k] = over ? 1.0F + (target - 1.0F) * weight : 1.0F;
        over_bins += over ? 1 : 0;
    }
    const bool any_over = over_bins > 0;
    const LimitResult result = any_over ? apply_gains() : LimitResult{};
    overlap_add(output, first_row, rows);
    return result;
}

// Runs the adaptive rule on one hop. Without a detector the rule's state does not advance and
// nothing is cut, but the samples still pass through the overlap-add.
HUSHKEEL_HOT_LOOPS
LimitResult SpectralHardLimiter::process_adaptive_hop(ConstBlockView samples, std::size_t first_row, std::size_t rows,
                                                      BlockView output, const ConstBlockView* detector,
                                                      std::size_t detector_rows) noexcept {
    bool any_cut = false;
    if (detector != nullptr) {
        push_history(detector_history_, *detector, first_row, detector_rows, true);
        // detect gets the detector's squared magnitudes and must take them now, since the push of
        // the samples below replaces strongest_.
        adaptive_.detect(strongest_);
    }
    push_history(input_history_, samples, first_row, rows, false);
    if (detector != nullptr) {
        any_cut = adaptive_.gains(gains_);
    }
    const LimitResult result = any_cut ? apply_gains() : LimitResult{};
    overlap_add(output, first_row, rows);
    return result;
}

// Multiplies the spectra by gains_ and reports the loudest cut bin with the smallest gain. It
// expects strongest_ and the FFT buffers to hold the samples' transform, not the detector's.
HUSHKEEL_HOT_LOOPS
LimitResult SpectralHardLimiter::apply_gains() noexcept {
    const float* strongest = strongest_.data();
    const float* gains = gains_.data();
    LimitResult result;
    // Only bins a rule cuts have a gain below 1; one under ACTIVE_GAIN counts
    // as a cut. The adaptive rule's cut is told by the bins it judges.
    const std::size_t report_first =
        rule_ == LimiterRule::adaptive ? std::max(audible_first_, adaptive_.judged_first_bin()) : audible_first_;
    std::size_t locked_bin = bins_;
    float min_scale = 1.0F;
    for (std::size_t k = audible_first_; k <= audible_last_; ++k) {
        if (gains[k] < ACTIVE_GAIN) {
            // Strictly greater keeps the first (lowest) bin on ties.
            if (k >= report_first && (locked_bin == bins_ || strongest[k] > strongest[locked_bin])) {
                locked_bin = k;
            }
            min_scale = std::min(min_scale, gains[k]);
        }
    }
    // A gain of 0.9995 is still applied below but is not reported, so triggered can stay false
    // although the spectrum changed slightly.
    if (locked_bin != bins_) {
        result = {true, min_scale, freqs_hz_[locked_bin], gain_to_db(strongest[locked_bin])};
    }
    // Every channel gets the same gains, which keeps the level balance between channels.
    for (RealFft& fft : ffts_) {
        std::complex<float>* spectrum = fft.complex().data();
        for (std::size_t k = audible_first_; k <= audible_last_; ++k) {
            spectrum[k] *= gains[k];
        }
    }
    return result;
}

// Only stores the choice and margin; histories are reset later, by enter_rule, once a hop runs
// under the new rule with a detector.
void SpectralHardLimiter::set_rule(LimiterRule rule, double adaptive_margin_db) noexcept {
    rule_ = rule;
    adaptive_.set_margin_db(adaptive_margin_db);
}

void SpectralHardLimiter::set_detector_lead_frames(std::size_t frames) noexcept {
    // The result stays fractional: 5760 frames at a hop of 256 are 22.5 hops.
    adaptive_.set_lead_hops(static_cast<double>(frames) / static_cast<double>(hop_size_));
}

// Drops the evidence a rule gathered before the other one took over, as it has a gap in time. The
// first rule ever entered resets nothing, and repeated calls with the same rule have no effect.
void SpectralHardLimiter::enter_rule(LimiterRule rule) noexcept {
    if (last_rule_ && *last_rule_ != rule) {
        if (rule == LimiterRule::classic) {
            std::fill(exceedance_history_.begin(), exceedance_history_.end(), 0.0F);
            // Counts and rows must be cleared together, because each count is the sum of its bin's
            // rows.
            std::fill(exceedance_count_.begin(), exceedance_count_.end(), 0.0F);
            exceedance_next_row_ = 0;
        } else {
            adaptive_.restart();
        }
    }
    last_rule_ = rule;
}

// Splits the block into hops and merges their results. The caller supplies an output of the same
// shape; a detector may be shorter, and its missing rows count as silence. An empty block returns
// at once, before any check, and leaves all state as it was.
LimitResult SpectralHardLimiter::process(ConstBlockView samples, double fallback_cap_db, BlockView output,
                                         const ConstBlockView* detector) {
    if (samples.frames == 0) {
        return {};
    }
    check_channels(samples, detector);
    if (output.frames != samples.frames || output.channels != samples.channels) {
        throw std::invalid_argument("Spectral limiter output block shape differs from its input");
    }

    // The adaptive rule needs a calibration; without one the fallback cap protects.
    const bool adaptive = rule_ == LimiterRule::adaptive && calibrated_;
    LimitResult block;
    for (std::size_t first = 0; first < samples.frames; first += hop_size_) {
        // 600 frames with a hop of 256 give hops of 256, 256 and 88 rows; a detector of 300 frames
        // supplies 256, 44 and 0.
        const std::size_t rows = std::min(hop_size_, samples.frames - first);
        const std::size_t detector_rows =
            detector != nullptr && first < detector->frames ? std::min(rows, detector->frames - first) : 0;
        LimitResult hop;
        if (adaptive) {
            if (detector != nullptr) {
                enter_rule(LimiterRule::adaptive);
            }
            hop = process_adaptive_hop(samples, first, rows, output, detector, detector_rows);
        } else {
            if (detector != nullptr) {
                enter_rule(LimiterRule::classic);
                resonance_probability_from_detector(*detector, first, detector_rows, fallback_cap_db);
            }
            hop = process_hop(samples, first, rows, fallback_cap_db, output, detector != nullptr);
        }
        if (hop.triggered) {
            block.triggered = true;
            block.min_gain = std::min(block.min_gain, hop.min_gain);
            // The smallest gain and the loudest bin are merged separately, so they can come from
            // different hops. On equal levels the earlier hop's frequency stays.
            if (hop.locked_db > block.locked_db) {
                block.locked_db = hop.locked_db;
                block.locked_freq_hz = hop.locked_freq_hz;
            }
        }
    }
    return block;
}

// Learning adds to what earlier calls learned. The samples go into the same input ring that
// process uses, and no output is produced.
void SpectralHardLimiter::calibrate(ConstBlockView samples) {
    if (samples.frames == 0) {
        return;
    }
    check_channels(samples, nullptr);
    for (std::size_t first = 0; first < samples.frames; first += hop_size_) {
        calibrate_hop(samples, first, std::min(hop_size_, samples.frames - first));
    }
}

// Learns two levels per bin: the highest ever seen and the highest held for the validation time. A
// run collects hops whose level stays near the one it began with, so a short burst raises only the
// first.
void SpectralHardLimiter::calibrate_hop(ConstBlockView samples, std::size_t first_row, std::size_t rows) noexcept {
    push_history(input_history_, samples, first_row, rows, false);
    const auto hop_ms = static_cast<float>(1000.0 * static_cast<double>(hop_size_) / sample_rate_);
    const auto validation_ms = static_cast<float>(validation_ms_);
    const bool first_hop = !calibrated_;
    for (std::size_t k = 0; k < bins_; ++k) {
        const float level = std::max(20.0F * std::log10(std::max(strongest_[k], static_cast<float>(MAGNITUDE_FLOOR))),
                                     CALIBRATION_FLOOR_DB);
        if (first_hop) {
            calibration_max_db_[k] = level;
            calibration_candidate_db_[k] = level;
            calibration_candidate_ms_[k] = hop_ms;
            calibration_sustained_max_db_[k] = CALIBRATION_FLOOR_DB;
        } else {
            calibration_max_db_[k] = std::max(calibration_max_db_[k], level);
            const float candidate = calibration_candidate_db_[k];
            // The comparison is with the level that began the run, not the previous hop, so a slow
            // drift also ends it. A run begun at -50 dB survives -49.5 and -50.8 but restarts at
            // -48.9.
            if (level > candidate + RUN_TOLERANCE_DB || level < candidate - RUN_TOLERANCE_DB) {
                calibration_candidate_db_[k] = level;
                calibration_candidate_ms_[k] = hop_ms;
            } else {
                calibration_candidate_ms_[k] += hop_ms;
            }
        }
        // Once the run is long enough, the current level counts, not the run's first, so later
        // hops of the run can still raise the maximum by up to the tolerance.
        if (calibration_candidate_ms_[k] >= validation_ms) {
            calibration_sustained_max_db_[k] = std::max(calibration_sustained_max_db_[k], level);
        }
    }
    // learn receives plain amplitudes, whereas detect receives powers.
    adaptive_.learn(strongest_);
    calibrated_ = true;
    // The cached limits were computed from the old levels; the next refresh_limits call rebuilds
    // them.
    limits_valid_ = false;
    calibration_frames_ = std::min(MAX_CALIBRATION_FRAMES, calibration_frames_ + 1);
}

}  // namespace hushkeel
