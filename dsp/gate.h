// The look-ahead gate: the per-block chain the audio engine runs. It
// measures the undelayed block into a meter, delays it by the look-ahead,
// and hands the delayed block to the spectral limiter, which learns from it
// while calibrating and limits it, with the undelayed block as look-ahead
// detector, once armed. Finally the output block is measured.
//
// Every buffer is sized at construction, the delay line for the longest
// look-ahead (LOOKAHEAD_MAX_MS), or when settings change the rate or channel
// count; a new block length gets its transforms the first time it is seen
// (the settings' block_size, up to MAX_BLOCK_SIZE, is prepared in advance,
// with room for its spectra). So once built for a stream's rate, block size
// and channels, neither process() nor any settings record for that stream
// allocates.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "block.h"
#include "delay_line.h"
#include "fft.h"
#include "gate_features.h"
#include "meter.h"
#include "settings.h"
#include "spectral_limiter.h"

namespace hushkeel {

class LookAheadHushkeel {
public:
    // Length of the mono ring behind the display spectrum and the roughness.
    static constexpr std::size_t SPECTRUM_SIZE = 2048;

    // Throws std::invalid_argument for settings no gate can run with (see update_settings).
    explicit LookAheadHushkeel(const GateSettings& settings);

    // Applies a new settings record: a new target clears the target baseline,
    // a new look-ahead moves the delay line's read position, a new rate or
    // channel count rebuilds the delay line and replaces the limiter, and the
    // hold is capped at the new hold time. Only a new rate, channel count or
    // block size allocates. Throws std::invalid_argument, changing nothing,
    // for settings that validate() refuses.
    void update_settings(const GateSettings& settings);

    // Throws std::invalid_argument, with the message the gate would raise,
    // for a sample rate outside 1..MAX_SAMPLE_RATE, a look-ahead that is not
    // a finite time of at most LOOKAHEAD_MAX_MS or a hold that is not a
    // finite time of at most MAX_HOLD_MS.
    static void validate(const GateSettings& settings);

    // input: frames x settings().channels interleaved; output: the same
    // frames and channels (it may be the input itself). Writes this block's
    // meter into `meter`, which the caller owns and reuses. Throws
    // std::invalid_argument, before any state changes, when the input's
    // channel count is not the settings' or the output's shape differs.
    void process(ConstBlockView input, BlockView output, GateMeter& meter);

    // Measures the undelayed block into `meter` (detectors, baselines and
    // hold included) with the input's display spectrum; an empty block gives
    // the latest meter unchanged and touches nothing.
    void analyze(ConstBlockView input, GateMeter& meter);

    // Completes `meter` from an output block: output levels, the output
    // spectrum for display, the output target band and the leak flag.
    void annotate_output_meter(GateMeter& meter, ConstBlockView output);

    [[nodiscard]] const GateSettings& settings() const noexcept { return settings_; }
    [[nodiscard]] const GateMeter& latest_meter() const noexcept { return latest_meter_; }
    [[nodiscard]] std::size_t delay_samples() const noexcept { return delay_->delay(); }
    [[nodiscard]] long long hold_remaining() const noexcept { return hold_remaining_; }
    [[nodiscard]] bool armed() const noexcept { return settings_.auto_leak_kill_enabled; }
    [[nodiscard]] const SpectralHardLimiter& limiter() const noexcept { return *limiter_; }
    // Frames between an input sample and its output: the delay line, plus the
    // limiter's latency while armed with a calibration.
    [[nodiscard]] std::size_t latency_frames() const noexcept;

    [[nodiscard]] std::optional<double> target_baseline_db() const noexcept { return target_baseline_db_; }
    [[nodiscard]] int auto_leak_baseline_frames() const noexcept { return auto_leak_baseline_frames_; }
    [[nodiscard]] bool has_scalar_baselines() const noexcept { return baselines_.has_value(); }
    // What the meter's learned_frames and heard_frames report.
    [[nodiscard]] long long learned_frames() const noexcept { return learned_frames_; }
    [[nodiscard]] long long heard_frames() const noexcept { return heard_frames_; }

    static constexpr int MAX_SAMPLE_RATE = 1'000'000;
    static constexpr double MAX_HOLD_MS = 10'000.0;
    // The longest block prepared in advance, and the longest a stream may
    // use. Audio settings offer buffer sizes in powers of two up to 4096 or
    // 8192 frames, and MME caps its host buffers at 32 KiB (4096 stereo
    // frames), serving longer blocks from several; this holds every such
    // choice with one doubling to spare. It is 0.34 s at 48 kHz: a longer
    // block alone, one block in and one out, would put the sound over
    // two-thirds of a second behind the picture, and the meters would change
    // less than three times a second, which no listener can use. Offline
    // callers may pass longer blocks; each new length then allocates once.
    static constexpr int MAX_BLOCK_SIZE = 16384;

private:
    // Transforms, window and scratch for one block length.
    struct BlockWorkspace {
        explicit BlockWorkspace(std::size_t frames);
        std::size_t frames;
        std::size_t bins;
        std::vector<float> window;
        double window_sum_scale;
        RealFft fft;
        std::vector<float> mono;
        std::vector<float> magnitude;
        std::vector<double> freqs_hz;  // for the sample rate in freqs_rate
        double freqs_rate = 0.0;
        std::vector<double> block_db;
        std::vector<float> presence;
    };

    // The block's features, handed from the feature stage to the detectors.
    struct Features {
        std::size_t frames = 0;
        double rms_db = -120.0;
        double peak_db = -160.0;
        double waveform_density = 0.0;
        double zero_crossing_rate = 0.0;
        double high_ratio = 0.0;
        double centroid_hz = 0.0;
        double hard_kill_band_db = -120.0;
        double scream_band_db = -120.0;
        double spectral_flux = 0.0;
        double roughness = 0.0;
        double target_band_db = -120.0;
    };

    // The eight scalar baselines, learned together.
    struct ScalarBaselines {
        double density;
        double zero_crossing;
        double loudness_db;
        double peak_db;
        double hard_kill_db;
        double scream_band_db;
        double spectral_flux;
        double roughness;
    };

    // Steps of update_settings after the target signature; the constructor runs them too.
    void apply(const GateSettings& settings);
    [[nodiscard]] long long hold_samples() const noexcept;
    BlockWorkspace& workspace(std::size_t frames);
    ConstBlockView sanitized(ConstBlockView input);
    void analyze_block(ConstBlockView input, GateMeter& meter, bool with_display_spectrum);
    void compute_features(ConstBlockView input, BlockWorkspace& ws, Features& f, bool with_display_spectrum);
    void push_ring(std::span<const float> mono) noexcept;
    void detect_and_learn(const Features& f, BlockWorkspace& ws, GateMeter& meter);
    void process_hard_kill_band(ConstBlockView detector, BlockView delayed, GateMeter& meter);
    void finish_empty_block(GateMeter& meter);

    GateSettings settings_;
    std::size_t channels_ = 1;
    std::optional<DelayLine> delay_;
    long long hold_remaining_ = 0;
    GateMeter latest_meter_;

    // Least recently used last; a few lengths are kept so that a caller
    // alternating block lengths does not rebuild transforms every block.
    std::vector<std::unique_ptr<BlockWorkspace>> workspaces_;
    std::vector<float> clean_input_;

    // The latest mono samples in time order, newest last.
    std::vector<float> ring_;
    std::vector<float> ring_window_;
    RealFft ring_fft_;
    std::vector<float> envelope_;
    std::vector<double> display_freqs_hz_;
    std::vector<double> display_db_;
    SpectralFlux flux_;

    std::optional<double> target_baseline_db_;
    std::optional<std::array<double, 2>> target_signature_;
    std::vector<double> auto_leak_baseline_db_;
    bool has_auto_leak_baseline_ = false;
    int auto_leak_baseline_frames_ = 0;
    long long learned_frames_ = 0;
    long long heard_frames_ = 0;
    std::optional<ScalarBaselines> baselines_;
    std::optional<double> previous_rms_db_;
    std::optional<double> previous_peak_db_;

    std::unique_ptr<SpectralHardLimiter> limiter_;
};

}  // namespace hushkeel
