/*
 * Settings pass through validate() and then apply(), which the constructor and update_settings()
 * share and which prepares the buffers that the audio path reuses. process() copies its input with
 * non-finite samples zeroed, measures that copy, writes the delayed copy to the output, and lets
 * process_hard_kill_band() either calibrate the limiter on it or limit it in place.
 * annotate_output_meter() has to come last, because its leak flag combines the finished output
 * with the input levels and the `gated` flag already in the meter. Analysis and output measurement
 * share one cached workspace per block length, so the second overwrites the scratch of the first.
 */
#include "gate.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <stdexcept>
#include <string>

#include "hot_loops.h"
#include "levels.h"

namespace hushkeel {

namespace {
// Block lengths whose transforms are kept; a stream uses one.
constexpr std::size_t WORKSPACE_CACHE_SIZE = 4;
// Output presence for the leak test, and the lowest floor of that test.
constexpr double OUTPUT_PRESENT_RMS_DB = -75.0;
constexpr double OUTPUT_PRESENT_PEAK_DB = -55.0;
constexpr double LEAK_FLOOR_MIN_DB = -55.0;

// Whole frames in the look-ahead, rounded down and never below one: 1.5 ms at 44100 Hz is 66.15,
// hence 66 frames, while a zero or negative time gives 1. The clamp comes before the cast because
// converting a negative double to std::size_t is undefined.
std::size_t delay_frames(int sample_rate, double lookahead_ms) {
    const double frames = std::trunc(sample_rate * lookahead_ms / 1000.0);
    return static_cast<std::size_t>(std::max(1.0, frames));
}

}  // namespace

// A real transform of n samples has n / 2 + 1 distinct bins, so 1024 frames give 513. The
// initializers rely on the members' declaration order: `window` must exist before its scale is
// computed from it. The namespace qualifier is needed because the member of the same name hides
// the function.
LookAheadHushkeel::BlockWorkspace::BlockWorkspace(std::size_t n)
    : frames(n),
      bins(n / 2 + 1),
      window(hann_window(n)),
      window_sum_scale(hushkeel::window_sum_scale(window)),
      fft(n),
      mono(n),
      magnitude(bins),
      freqs_hz(bins),
      block_db(bins),
      presence(bins) {}

LookAheadHushkeel::LookAheadHushkeel(const GateSettings& settings)
    : settings_(settings),
      ring_(SPECTRUM_SIZE, 0.0F),
      ring_window_(hann_window(SPECTRUM_SIZE)),
      ring_fft_(SPECTRUM_SIZE),
      envelope_(SPECTRUM_SIZE),
      display_freqs_hz_(SPECTRUM_SIZE / 2 + 1),
      display_db_(SPECTRUM_SIZE / 2 + 1),
      flux_(SPECTRUM_SIZE / 2 + 1) {
    // Must precede apply(), which converts the look-ahead and hold times to integers; a NaN or
    // huge value would make those conversions undefined.
    validate(settings);
    workspaces_.reserve(WORKSPACE_CACHE_SIZE);
    apply(settings);
}

void LookAheadHushkeel::validate(const GateSettings& settings) {
    if (settings.sample_rate < 1 || settings.sample_rate > MAX_SAMPLE_RATE) {
        throw std::invalid_argument("Gate sample rate must be between 1 and 1000000 Hz");
    }
    if (!std::isfinite(settings.lookahead_ms) || settings.lookahead_ms > LOOKAHEAD_MAX_MS) {
        throw std::invalid_argument("Gate look-ahead must be a finite time of at most " +
                                    std::to_string(static_cast<int>(LOOKAHEAD_MAX_MS)) + " ms");
    }
    // Only the upper end is bounded here, because hold_samples() turns a negative hold into zero.
    if (!std::isfinite(settings.hold_ms) || settings.hold_ms > MAX_HOLD_MS) {
        throw std::invalid_argument("Gate hold must be a finite time of at most " +
                                    std::to_string(static_cast<int>(MAX_HOLD_MS)) + " ms");
    }
}

void LookAheadHushkeel::update_settings(const GateSettings& settings) {
    // Comes before the first assignment, so that a refused record leaves the running gate as it
    // was.
    validate(settings);
    // Nearest integers, halves to even (the default rounding mode).
    const std::array<double, 2> signature{std::nearbyint(settings.target_freq_hz),
                                          std::nearbyint(settings.target_band_width_hz)};
    // Comparing rounded values keeps the learned baseline through tiny changes: moving the target
    // from 3000.0 to 3000.3 Hz keeps it, 3001 Hz drops it. After a reset, the next analyzed block
    // that is not empty supplies a new starting value.
    if (target_signature_ && *target_signature_ != signature) {
        target_baseline_db_.reset();
    }
    target_signature_ = signature;
    apply(settings);
}

void LookAheadHushkeel::apply(const GateSettings& settings) {
    // Evaluated before settings_ is overwritten and before the limiter is built. In the
    // constructor settings_ already equals `settings`, so the missing limiter is what marks the
    // first run and gets the display frequencies filled.
    const bool rate_changed = settings.sample_rate != settings_.sample_rate || !limiter_;
    settings_ = settings;
    const auto channels = static_cast<std::size_t>(std::max(1, settings.channels));
    const std::size_t delay = delay_frames(settings.sample_rate, settings.lookahead_ms);
    const std::size_t max_delay = delay_frames(settings.sample_rate, LOOKAHEAD_MAX_MS);
    // The line is sized for the longest look-ahead at this rate, so a changed look-ahead alone
    // takes the other branch and only moves the read position. Rebuilding discards the audio still
    // in the line.
    if (!delay_ || delay_->max_delay() != max_delay || channels != channels_) {
        delay_.emplace(max_delay, static_cast<int>(channels), delay);
        channels_ = channels;
    } else {
        delay_->set_delay(delay);
    }
    if (!limiter_ || !limiter_->matches(settings.sample_rate, settings.channels)) {
        limiter_ = std::make_unique<SpectralHardLimiter>(settings.sample_rate, static_cast<int>(channels));
    }
    // A hold already running may not outlast the new setting: with 9600 frames left and a new hold
    // of 4800 frames, 4800 remain. It needs the new settings_, which hold_samples() reads.
    hold_remaining_ = std::min(hold_remaining_, hold_samples());
    if (rate_changed) {
        for (std::size_t k = 0; k < display_freqs_hz_.size(); ++k) {
            display_freqs_hz_[k] = bin_frequency_hz(k, SPECTRUM_SIZE, settings.sample_rate);
        }
    }
    if (settings.block_size >= 1 && settings.block_size <= MAX_BLOCK_SIZE) {
        const auto frames = static_cast<std::size_t>(settings.block_size);
        const std::size_t bins = frames / 2 + 1;
        // Called for its side effect: the transforms for the configured block length are built
        // here rather than during the first process() call.
        workspace(frames);
        // Taken on the audio thread: the spectral baseline from the first
        // block with input, the presence spectrum from every block, and the
        // latest meter, which holds the output block's spectrum.
        auto_leak_baseline_db_.reserve(bins);
        flux_.reserve(bins);
        // process() copies the finished meter into latest_meter_, whose spectrum may come from an
        // output block or from the display ring, so there is room for the larger of the two.
        latest_meter_.spectrum.reserve(std::max(bins, SPECTRUM_SIZE / 2 + 1));
        clean_input_.reserve(frames * channels);
    }
}

long long LookAheadHushkeel::hold_samples() const noexcept {
    return std::max(0LL, static_cast<long long>(settings_.sample_rate * settings_.hold_ms / 1000.0));
}

// Repeats the conditions under which process_hard_kill_band() really runs the limiter, so the
// figure changes when the gate is armed, bypassed or first calibrated.
std::size_t LookAheadHushkeel::latency_frames() const noexcept {
    const bool limiting = armed() && !settings_.bypass_gate && limiter_->has_calibration();
    return delay_->delay() + (limiting ? limiter_->latency_frames() : 0);
}

// Returns the workspace for this block length, building it if needed. The vector runs from least
// to most recently used: from lengths A, B, C, D, a request for B gives A, C, D, B, and a new E
// then evicts A. The reference stays valid while its entry is cached, since moving the unique_ptrs
// does not move the workspaces.
LookAheadHushkeel::BlockWorkspace& LookAheadHushkeel::workspace(std::size_t frames) {
    const auto found = std::find_if(workspaces_.begin(), workspaces_.end(),
                                    [frames](const auto& ws) { return ws->frames == frames; });
    if (found != workspaces_.end()) {
        std::rotate(found, found + 1, workspaces_.end());
    } else {
        // Built before the eviction, so that a failed allocation leaves the cache as it was.
        auto created = std::make_unique<BlockWorkspace>(frames);
        if (workspaces_.size() == WORKSPACE_CACHE_SIZE) {
            workspaces_.erase(workspaces_.begin());
        }
        workspaces_.push_back(std::move(created));
    }
    BlockWorkspace& ws = *workspaces_.back();
    // Frequencies depend on the rate as well as the length. They are refreshed when a workspace is
    // next used, not for all cached lengths at a rate change; the initial freqs_rate of 0 matches
    // no valid rate and forces the first fill.
    if (ws.freqs_rate != settings_.sample_rate) {
        for (std::size_t k = 0; k < ws.bins; ++k) {
            ws.freqs_hz[k] = bin_frequency_hz(k, frames, settings_.sample_rate);
        }
        ws.freqs_rate = settings_.sample_rate;
    }
    return ws;
}

ConstBlockView LookAheadHushkeel::sanitized(ConstBlockView input) {
    const std::size_t n = input.samples();
    // The buffer only grows, so the returned view carries the block's own frame count and must not
    // be replaced by the vector's size. The view is valid until the next call.
    if (clean_input_.size() < n) {
        clean_input_.resize(n);  // within the room reserved for the settings' block size
    }
    // A NaN or infinity would stay in the limiter's accumulators and every
    // baseline for the gate's whole life.
    for (std::size_t i = 0; i < n; ++i) {
        const float x = input.data[i];
        clean_input_[i] = std::isfinite(x) ? x : 0.0F;
    }
    return {clean_input_.data(), input.frames, input.channels};
}

void LookAheadHushkeel::process(ConstBlockView input, BlockView output, GateMeter& meter) {
    // Both shape checks stand before sanitized() and the analysis, so a refused block changes
    // neither baselines nor the delay line.
    if (input.channels < 1 || static_cast<std::size_t>(input.channels) != channels_) {
        throw std::invalid_argument("Spectral limiter channel count changed");
    }
    if (output.frames != input.frames || output.channels != input.channels) {
        throw std::invalid_argument("Gate output block must have the input block's frames and channels");
    }
    // The private copy is also what allows the output to be the input's own memory: the delay line
    // overwrites the output, yet the limiter still needs the undelayed samples as its detector.
    const ConstBlockView clean = sanitized(input);
    analyze_block(clean, meter, false);
    delay_->process(clean, output);
    if (settings_.bypass_gate) {
        // Analysis may just have started a hold; clearing it keeps an old detection from showing
        // as gated once bypass ends.
        hold_remaining_ = 0;
        meter.gated = false;
        meter.gain_db = 0.0;
    } else {
        // Analysis already used these for the hold and the learning; outside
        // bypass a meter never reports them.
        meter.auto_leak_triggered = false;
        meter.density_triggered = false;
        meter.loudness_triggered = false;
        meter.scream_fingerprint_triggered = false;
        meter.db_cap_triggered = false;
        process_hard_kill_band(clean, output, meter);
    }
    annotate_output_meter(meter, output);
    latest_meter_ = meter;
}

void LookAheadHushkeel::analyze(ConstBlockView input, GateMeter& meter) {
    // An empty block may come without channels, since analysis then only hands back the latest
    // meter.
    if (input.frames > 0 && input.channels < 1) {
        throw std::invalid_argument("Spectral limiter channel count changed");
    }
    analyze_block(sanitized(input), meter, true);
    latest_meter_ = meter;
}

void LookAheadHushkeel::process_hard_kill_band(ConstBlockView detector, BlockView delayed, GateMeter& meter) {
    if (delayed.frames == 0 || settings_.bypass_gate) {
        return;
    }
    if (!armed()) {
        limiter_->calibrate(delayed);
        meter.auto_leak_ready = limiter_->calibration_frames() > 0;
        return;
    }
    meter.hard_kill_baseline_db = baselines_ ? baselines_->hard_kill_db : SILENCE_DB;
    meter.hard_kill_active_threshold_db = settings_.hard_kill_threshold_db;
    // Nothing calibrates while armed, so a gate armed without a calibration
    // passes the delayed block on for as long as it stays armed.
    if (!limiter_->has_calibration()) {
        meter.auto_leak_ready = false;
        return;
    }
    meter.auto_leak_ready = true;
    // Set for each block, so that a changed rule or margin takes effect without rebuilding the
    // limiter.
    limiter_->set_rule(settings_.limiter_rule, adaptive_margin_db(settings_));
    // Source and destination are both the delayed block, which is limited in place; the detector
    // is the same sound, one look-ahead earlier.
    const LimitResult result = limiter_->process(delayed, settings_.hard_kill_threshold_db, delayed, &detector);
    if (result.triggered) {
        meter.gated = true;
        meter.hard_band_triggered = true;
        meter.gain_db = std::min(meter.gain_db, gain_to_db(result.min_gain));
        meter.locked_freq_hz = result.locked_freq_hz;
        meter.locked_db = result.locked_db;
        meter.locked_label = HARD_CAP_LABEL;
    }
}

HUSHKEEL_HOT_LOOPS
void LookAheadHushkeel::annotate_output_meter(GateMeter& meter, ConstBlockView output) {
    if (output.frames == 0) {
        return;
    }
    BlockWorkspace& ws = workspace(output.frames);
    mono_mixdown(output, ws.mono);
    const AudioLevels levels = audio_db(ws.mono);
    meter.output_rms_db = levels.rms_db;
    meter.output_peak_db = levels.peak_db;

    const std::span<float> real = ws.fft.real();
    for (std::size_t i = 0; i < ws.frames; ++i) {
        real[i] = ws.mono[i] * ws.window[i];
    }
    ws.fft.forward();
    const std::span<const std::complex<float>> spectrum = ws.fft.complex();
    meter.spectrum.assign(ws.bins);
    const std::span<double> freqs = meter.spectrum.freqs_hz();
    const std::span<double> db = meter.spectrum.db();
    // block_db serves as scratch for the unfloored levels: analysis is done with it.
    for (std::size_t k = 0; k < ws.bins; ++k) {
        ws.block_db[k] = fast_magnitude_db(static_cast<float>(fast_magnitude(spectrum[k]) / ws.window_sum_scale));
        freqs[k] = ws.freqs_hz[k];
        db[k] = std::max(ws.block_db[k], SILENCE_DB);
    }
    meter.output_target_band_db =
        band_level_db(ws.freqs_hz, ws.block_db, settings_.target_freq_hz, settings_.target_band_width_hz);

    // Uses the input levels that analysis put into the meter, so the meter must belong to the same
    // block as the output.
    const bool input_present = meter.rms_db > AUDIO_PRESENT_RMS_DB || meter.peak_db > AUDIO_PRESENT_PEAK_DB ||
                               meter.target_triggered;
    const bool output_present = meter.output_rms_db > OUTPUT_PRESENT_RMS_DB ||
                                meter.output_peak_db > OUTPUT_PRESENT_PEAK_DB;
    // A low target threshold does not make the test more sensitive than -55 dB: a threshold of -70
    // gives a floor of -55, one of -40 gives -40.
    const double leak_floor_db = std::max(settings_.target_band_threshold_db, LEAK_FLOOR_MIN_DB);
    meter.output_leak_detected = meter.gated && !settings_.bypass_gate && input_present && output_present &&
                                 meter.output_target_band_db >= leak_floor_db;
}

}  // namespace hushkeel
