// The second half of the gate's analysis: input presence, the target and
// broad detectors, the armed detectors against the learned baselines, the
// learning itself, the hold counter and the block's meter.
#include <algorithm>
#include <cmath>

#include "gate.h"
#include "levels.h"

namespace hushkeel {

namespace {
// The target detector ignores blocks this quiet.
constexpr double TARGET_MIN_RMS_DB = -80.0;
// Armed detectors look at bins from here up.
constexpr double HIGH_BINS_LOW_HZ = 1000.0;
// Bins quieter than this never count as a leak or a wall.
constexpr double AUDIBLE_FLOOR_MIN_DB = -82.0;
// A bin must rise by max(4, 0.65 * over_db) to count as a leak. With over_db at 10 that is 6.5 dB;
// with over_db at 5 the product is only 3.25, so the 4 dB minimum holds.
constexpr double LEAK_RISE_MIN_DB = 4.0;
constexpr double LEAK_RISE_FACTOR = 0.65;
// The contextual jump that lets a spectral leak count without a target.
constexpr double LEAK_LOUDNESS_JUMP_DB = 2.5;
// A density jump of this size lowers the loudness jump a leak needs from 2.5 dB to 1.5 dB.
constexpr double LEAK_DENSE_JUMP = 0.06;
constexpr double LEAK_DENSE_LOUDNESS_JUMP_DB = 1.5;
// Scream fingerprint: an abrupt attack with a rise in the scream band and
// either a jump in spectral change or rough modulation.
constexpr double SCREAM_ATTACK_DB = 4.0;
constexpr double SCREAM_PRESENCE_JUMP_DB = 1.0;
// The minimum rules while the flux baseline is under 0.0048 (0.012 / 2.5), so tiny changes after a
// nearly steady calibration do not count as a jump.
constexpr double SCREAM_FLUX_MIN = 0.012;
constexpr double SCREAM_FLUX_FACTOR = 2.5;
// The minimum rules while the learned roughness is below 0.075; above that the block must exceed
// the baseline by 0.045.
constexpr double SCREAM_ROUGHNESS_MIN = 0.12;
constexpr double SCREAM_ROUGHNESS_RISE = 0.045;
// Density detector.
constexpr double WALL_RISE_MIN_DB = 2.5;
constexpr double WALL_RISE_FACTOR = 0.35;
constexpr double HIGH_RISE_MIN_DB = 3.5;
constexpr double HIGH_RISE_FACTOR = 0.5;
// Share of the bins from HIGH_BINS_LOW_HZ up that must have risen, not of the whole spectrum.
constexpr double WALL_RATIO_MIN = 0.05;
constexpr double DENSITY_RELATIVE_FACTOR = 0.2;
constexpr double ZERO_CROSSING_JUMP = 0.04;
constexpr double DENSITY_LOUDNESS_JUMP_DB = 1.5;
constexpr double DENSITY_MIN_PEAK_DB = -65.0;
// Moving averages keep this much of the old value.
constexpr double AVERAGE_KEEP = 0.92;
constexpr int MAX_BASELINE_FRAMES = 9999;

// One step moves 8% of the way to the new value: from 0.50 with a block at 0.60 the result is
// 0.508.
double moving_average(double old_value, double value) {
    return AVERAGE_KEEP * old_value + (1.0 - AVERAGE_KEEP) * value;
}

// What the armed detectors point at: a frequency and its rise over baseline.
struct Detection {
    // Once triggered is true, freq_hz and delta_db may still be 0, when no bin could be named.
    bool triggered = false;
    double freq_hz = 0.0;
    double delta_db = 0.0;
};

// The bin with the highest rise over the per-bin baseline among those `accept`
// lets through; the lowest frequency wins a tie.
template <class Accept>
Detection strongest_rise(std::span<const double> freqs_hz, std::span<const double> block_db,
                         std::span<const double> baseline_db, Accept accept) {
    Detection best;
    for (std::size_t k = 0; k < block_db.size(); ++k) {
        const double rise = block_db[k] - baseline_db[k];
        // The first accepted bin is taken whatever its rise, even a negative one, so the result is
        // untriggered only when `accept` refuses every bin. The strict comparison is what gives
        // ties to the lower frequency. baseline_db must be at least as long as block_db.
        if (accept(k, rise) && (!best.triggered || rise > best.delta_db)) {
            best = {true, freqs_hz[k], rise};
        }
    }
    return best;
}

void reset_keeping_spectrum_storage(GateMeter& meter) {
    // The spectrum is moved out before the meter is overwritten and moved back afterwards, so
    // assigning a fresh GateMeter does not discard the storage the caller's meter already holds.
    MeterSpectrum spectrum = std::move(meter.spectrum);
    spectrum.clear();
    meter = GateMeter{};
    meter.spectrum = std::move(spectrum);
}
}  // namespace

// The order matters: the features fill the workspace that detection reads, detection compares with
// the previous block's levels, and only then are those levels replaced and the hold run down.
void LookAheadHushkeel::analyze_block(ConstBlockView input, GateMeter& meter, bool with_display_spectrum) {
    // Returning here leaves the baselines, previous levels and hold as they were, and no workspace
    // is requested for a length of zero.
    if (input.frames == 0) {
        meter = latest_meter_;
        return;
    }
    BlockWorkspace& ws = workspace(input.frames);
    Features features;
    compute_features(input, ws, features, with_display_spectrum);
    detect_and_learn(features, ws, meter);
    // This has to follow detect_and_learn, which clears the meter's spectrum when it resets the
    // meter.
    if (with_display_spectrum) {
        meter.spectrum.assign(display_db_.size());
        std::copy(display_freqs_hz_.begin(), display_freqs_hz_.end(), meter.spectrum.freqs_hz().begin());
        std::copy(display_db_.begin(), display_db_.end(), meter.spectrum.db().begin());
    }
    // Stored only after detection. Stored earlier, the attack would compare the block with itself
    // and come out as 0.
    previous_rms_db_ = features.rms_db;
    previous_peak_db_ = features.peak_db;
    // Run-down after the meter is assembled: `gated` holds for hold_ms after
    // the last detection instead of for the gate's whole life.
    hold_remaining_ = std::max(0LL, hold_remaining_ - static_cast<long long>(input.frames));
}

void LookAheadHushkeel::detect_and_learn(const Features& f, BlockWorkspace& ws, GateMeter& meter) {
    const GateSettings& s = settings_;
    const bool is_armed = s.auto_leak_kill_enabled;
    const double over_db = effective_over_baseline_db(s);
    const double absolute_db = effective_absolute_threshold_db(s);
    const std::span<const double> freqs(ws.freqs_hz.data(), ws.bins);
    const std::span<const double> block_db(ws.block_db.data(), ws.bins);

    // Target detector.
    if (!target_baseline_db_) {
        // The first block sets the baseline whether the gate is armed or not, so its own rise is 0
        // and a positive over_db keeps the relative test from passing on it.
        target_baseline_db_ = f.target_band_db;
    }
    const bool absolute_pass = f.target_band_db >= absolute_db;
    // The relative test also demands the absolute threshold, so a large rise from a very quiet
    // baseline is not enough by itself.
    const bool relative_pass = f.target_band_db >= *target_baseline_db_ + over_db && absolute_pass;
    const bool target_triggered = s.target_detector_enabled &&
                                  (s.target_relative_enabled ? relative_pass : absolute_pass) &&
                                  f.centroid_hz >= s.target_min_centroid_hz && f.rms_db > TARGET_MIN_RMS_DB;

    const bool input_present = f.rms_db > AUDIO_PRESENT_RMS_DB || f.peak_db > AUDIO_PRESENT_PEAK_DB;
    const bool broad_detected =
        f.rms_db >= s.rms_threshold_db && f.high_ratio >= s.high_band_ratio && f.centroid_hz >= s.centroid_hz;

    // The per-bin baseline is compared index by index, so it is useless for another transform
    // length: 1024 frames give 513 bins, 2048 give 1025. The scalar baselines have no bins and are
    // kept.
    if (has_auto_leak_baseline_ && auto_leak_baseline_db_.size() != ws.bins) {
        has_auto_leak_baseline_ = false;
        auto_leak_baseline_frames_ = 0;
    }
    const bool ready = has_auto_leak_baseline_ && auto_leak_baseline_frames_ > 0;

    // An absent baseline stands in with the block's own value.
    const ScalarBaselines own{f.waveform_density, f.zero_crossing_rate, f.rms_db,         f.peak_db,
                              f.hard_kill_band_db, f.scream_band_db,     f.spectral_flux, f.roughness};
    // A copy taken before learning, so the block is judged against what was known before it
    // arrived. With no baselines yet, each delta below is 0.
    const ScalarBaselines before = baselines_.value_or(own);
    const double density_delta = f.waveform_density - before.density;
    const double zero_crossing_delta = f.zero_crossing_rate - before.zero_crossing;
    const double loudness_delta_db = f.rms_db - before.loudness_db;
    const double peak_delta_db = f.peak_db - before.peak_db;
    const double scream_band_delta_db = f.scream_band_db - before.scream_band_db;
    // The larger of the RMS and peak rises since the last block, never negative. RMS from -30 to
    // -27 and peak from -12 to -7 give 5 dB, enough for the 4 dB scream attack. The first block
    // gives 0.
    const double attack_delta_db = std::max({f.rms_db - previous_rms_db_.value_or(f.rms_db),
                                             f.peak_db - previous_peak_db_.value_or(f.peak_db), 0.0});

    Detection leak;
    bool scream_triggered = false;
    bool loudness_triggered = false;
    bool density_triggered = false;
    // While calibrating, this branch is skipped and all four flags stay false. Inside it the
    // detectors run in order, and the first to fill `leak` decides the reported frequency; later
    // ones leave it alone.
    if (ready && input_present && is_armed) {
        const std::span<const double> baseline(auto_leak_baseline_db_);
        // Ignores the rise, so a search with it names the strongest high bin even if that bin has
        // not risen.
        const auto high_bin = [&](std::size_t k, double) { return freqs[k] >= HIGH_BINS_LOW_HZ; };

        // Spectral leak: a loud, abnormally risen bin outside the target band.
        const double half_width = band_half_width_hz(s.target_band_width_hz);
        const double audible_floor_db = std::max(absolute_db, AUDIBLE_FLOOR_MIN_DB);
        const double abnormal_rise_db = std::max(LEAK_RISE_MIN_DB, LEAK_RISE_FACTOR * over_db);
        const Detection candidate = strongest_rise(freqs, block_db, baseline, [&](std::size_t k, double rise) {
            // The target band is left out only while the target detector is on to watch it; with
            // that detector off, its bins can count as leaks too.
            const bool in_target = in_band(freqs[k], s.target_freq_hz - half_width, s.target_freq_hz + half_width);
            return (!s.target_detector_enabled || !in_target) && freqs[k] >= HIGH_BINS_LOW_HZ &&
                   block_db[k] >= audible_floor_db && rise >= abnormal_rise_db;
        });
        // With the target detector on, a risen bin suffices. With it off, a block 1.8 dB louder
        // than learned passes only if its density also rose by at least 0.06.
        const bool contextual_jump =
            s.target_detector_enabled || loudness_delta_db >= LEAK_LOUDNESS_JUMP_DB ||
            (density_delta >= LEAK_DENSE_JUMP && loudness_delta_db >= LEAK_DENSE_LOUDNESS_JUMP_DB);
        if (candidate.triggered && contextual_jump) {
            leak = candidate;
        }

        // Scream fingerprint.
        const double floor_db = s.hard_kill_threshold_db;
        const bool above_floor = f.scream_band_db > floor_db || f.peak_db > floor_db;
        // A learned flux of 0.010 requires 0.025 here; a learned 0.002 would require 0.005, so the
        // 0.012 minimum applies.
        const bool flux_jump =
            f.spectral_flux >= std::max(SCREAM_FLUX_MIN, SCREAM_FLUX_FACTOR * before.spectral_flux);
        const bool rough_jump = f.roughness >= std::max(SCREAM_ROUGHNESS_MIN, before.roughness + SCREAM_ROUGHNESS_RISE);
        scream_triggered = above_floor && attack_delta_db >= SCREAM_ATTACK_DB &&
                           scream_band_delta_db >= SCREAM_PRESENCE_JUMP_DB && (flux_jump || rough_jump);
        // The frequency comes from a separate windowed transform limited to the scream band, run
        // only when no leak bin was found. The rise reported with it is that of the whole band,
        // not of the named bin.
        if (scream_triggered && !leak.triggered) {
            const FrequencyLevel strongest =
                strongest_frequency(std::span<const float>(ws.mono.data(), f.frames), s.sample_rate,
                                    SCREAM_BAND_LOW_HZ, SCREAM_BAND_HIGH_HZ, ws.window, ws.fft);
            leak = {true, strongest.freq_hz, scream_band_delta_db};
        }

        // Loudness: a peak above the learned peak maximum.
        if (s.loudness_gate_enabled) {
            // Nothing is learned while armed, so the learned peak stays put and each block that
            // exceeds it triggers again.
            loudness_triggered = baselines_.has_value() && peak_delta_db > 0.0;
            if (loudness_triggered && !leak.triggered) {
                leak = strongest_rise(freqs, block_db, baseline, high_bin);
                // Set by hand because the search finds nothing when no bin reaches 1 kHz. The
                // detection must still start the hold, then with 0 Hz and 0 dB.
                leak.triggered = true;
            }
        }

        // Density: a denser, busier, louder block with a wall of risen high bins.
        if (s.density_gate_enabled) {
            const double wall_rise_db = std::max(WALL_RISE_MIN_DB, WALL_RISE_FACTOR * over_db);
            std::size_t high_bins = 0;
            std::size_t wall_bins = 0;
            double high_delta_db = 0.0;
            for (std::size_t k = 0; k < ws.bins; ++k) {
                if (freqs[k] < HIGH_BINS_LOW_HZ) {
                    continue;
                }
                const double rise = block_db[k] - baseline[k];
                // The first high bin sets the value directly; starting from 0 would hide that
                // every high bin had fallen.
                high_delta_db = high_bins == 0 ? rise : std::max(high_delta_db, rise);
                ++high_bins;
                if (rise >= wall_rise_db && block_db[k] >= AUDIBLE_FLOOR_MIN_DB) {
                    ++wall_bins;
                }
            }
            // The divisor is at least 1, so a block without high bins gives a ratio of 0. For 1024
            // frames at 48 kHz the bins are 46.875 Hz apart, 491 of them lie from 1 kHz up, and 25
            // must have risen to reach 5%.
            const double wall_ratio = static_cast<double>(wall_bins) / static_cast<double>(std::max<std::size_t>(1, high_bins));
            // Two ways to be dense: the full rise over baseline, or a high absolute density with a
            // fifth of that rise. With density_over_baseline at 0.10 the second way needs a rise
            // of 0.02.
            const bool dense = density_delta >= s.density_over_baseline ||
                               (f.waveform_density >= s.density_absolute &&
                                density_delta >= DENSITY_RELATIVE_FACTOR * s.density_over_baseline);
            const bool busy = f.zero_crossing_rate >= s.zero_crossing_absolute || zero_crossing_delta >= ZERO_CROSSING_JUMP;
            const bool walled = wall_ratio >= WALL_RATIO_MIN ||
                                high_delta_db >= std::max(HIGH_RISE_MIN_DB, HIGH_RISE_FACTOR * over_db);
            // Loudness is measured against the loudest calibrated block, not an average, so the
            // block must be at least 1.5 dB above that maximum.
            density_triggered = dense && busy && loudness_delta_db >= DENSITY_LOUDNESS_JUMP_DB && walled &&
                                f.peak_db > DENSITY_MIN_PEAK_DB;
            if (density_triggered && !leak.triggered) {
                leak = strongest_rise(freqs, block_db, baseline, high_bin);
                leak.triggered = true;
            }
        }
    }

    // Learning: only while calibrating, from blocks with input present.
    const bool armed_detection = leak.triggered || density_triggered || loudness_triggered || scream_triggered;
    // This baseline only rises here, so a block that set off the target or broad detector is kept
    // out: its level would lift the relative threshold for good.
    if (input_present && !is_armed && !target_triggered && !broad_detected && !armed_detection) {
        target_baseline_db_ = std::max(*target_baseline_db_, f.target_band_db);
    }
    // Counts silent blocks as well; heard_frames_ below counts only those with input present.
    if (!is_armed) {
        learned_frames_ += static_cast<long long>(f.frames);
    }
    if (input_present && !is_armed && !armed_detection) {
        heard_frames_ += static_cast<long long>(f.frames);
        if (has_auto_leak_baseline_) {
            for (std::size_t k = 0; k < ws.bins; ++k) {
                // Keeps the loudest level each bin reached in calibration, so an armed rise is
                // measured from that maximum.
                auto_leak_baseline_db_[k] = std::max(auto_leak_baseline_db_[k], block_db[k]);
            }
        } else {
            auto_leak_baseline_db_.assign(block_db.begin(), block_db.end());
            has_auto_leak_baseline_ = true;
        }
        // Texture values are averaged, so one odd block shifts them little. Levels keep their
        // maximum: after -30 dB, a block at -24 moves the loudness baseline to -24, and a later
        // one at -40 leaves it there.
        if (baselines_) {
            ScalarBaselines& b = *baselines_;
            b.density = moving_average(b.density, f.waveform_density);
            b.zero_crossing = moving_average(b.zero_crossing, f.zero_crossing_rate);
            b.spectral_flux = moving_average(b.spectral_flux, f.spectral_flux);
            b.roughness = moving_average(b.roughness, f.roughness);
            b.loudness_db = std::max(b.loudness_db, f.rms_db);
            b.peak_db = std::max(b.peak_db, f.peak_db);
            b.hard_kill_db = std::max(b.hard_kill_db, f.hard_kill_band_db);
            b.scream_band_db = std::max(b.scream_band_db, f.scream_band_db);
        } else {
            // The first heard block is taken whole, so the averages do not have to climb from
            // zero.
            baselines_ = own;
        }
        auto_leak_baseline_frames_ = std::min(MAX_BASELINE_FRAMES, auto_leak_baseline_frames_ + 1);
    }
    // Read again after learning, for the meter. While armed it equals `before`, since nothing was
    // learned in between.
    const ScalarBaselines after = baselines_.value_or(own);

    // Detection and hold.
    const bool detected = (s.broad_detector_enabled && broad_detected) || target_triggered || leak.triggered;
    // A scream is also shown as a density detection. `detected` needs no update, because a scream
    // has already set leak.triggered.
    if (scream_triggered) {
        density_triggered = true;
    }
    // leak.triggered speaks for all the armed detectors, since each one that fires fills it.
    // Taking the maximum means a new detection can extend a running hold but not shorten it.
    if (detected) {
        hold_remaining_ = std::max(hold_remaining_, hold_samples());
    }

    // Must come before the assignments below, as it returns every other field to its default.
    reset_keeping_spectrum_storage(meter);
    const double target_baseline_db = *target_baseline_db_;
    meter.rms_db = f.rms_db;
    meter.peak_db = f.peak_db;
    meter.high_ratio = f.high_ratio;
    meter.centroid_hz = f.centroid_hz;
    // `detected` covers a hold time of zero, where the block itself must still read as gated. With
    // a hold of 1200 samples and 512-frame blocks, the counter goes 688, 176, 0 after successive
    // blocks: the detecting block and the next two are gated, the fourth is not.
    meter.gated = hold_remaining_ > 0 || detected;
    meter.target_band_db = f.target_band_db;
    meter.target_baseline_db = target_baseline_db;
    meter.target_relative_threshold_db = target_baseline_db + over_db;
    meter.target_delta_db = f.target_band_db - target_baseline_db;
    meter.target_triggered = target_triggered;
    // Evaluated anew rather than taken from `ready`, so the first learned block already reports a
    // baseline.
    meter.auto_leak_ready = has_auto_leak_baseline_ && auto_leak_baseline_frames_ > 0;
    meter.auto_leak_triggered = leak.triggered;
    meter.auto_leak_freq_hz = leak.freq_hz;
    meter.auto_leak_delta_db = leak.delta_db;
    meter.waveform_density = f.waveform_density;
    meter.zero_crossing_rate = f.zero_crossing_rate;
    meter.density_baseline = after.density;
    // Measured from the baseline after learning, unlike the delta the detectors used. On a
    // calibrating block that sets a new loudness or peak maximum, the matching delta below
    // therefore reads 0.
    meter.density_delta = f.waveform_density - after.density;
    meter.density_triggered = density_triggered;
    meter.scream_fingerprint_triggered = scream_triggered;
    meter.scream_band_db = f.scream_band_db;
    // This delta and the attack are the values detection used, taken before learning, so a
    // calibrating block can show a positive rise here.
    meter.scream_band_delta_db = scream_band_delta_db;
    meter.attack_delta_db = attack_delta_db;
    meter.spectral_flux = f.spectral_flux;
    meter.roughness = f.roughness;
    meter.loudness_baseline_db = after.loudness_db;
    meter.loudness_delta_db = f.rms_db - after.loudness_db;
    meter.loudness_triggered = loudness_triggered;
    meter.peak_baseline_db = after.peak_db;
    meter.peak_delta_db = f.peak_db - after.peak_db;
    // Carries the same flag as loudness_triggered, so the two fields always agree.
    meter.db_cap_triggered = loudness_triggered;
    meter.hard_kill_baseline_db = after.hard_kill_db;
    meter.hard_kill_active_threshold_db = s.hard_kill_threshold_db;
    meter.learned_frames = learned_frames_;
    meter.heard_frames = heard_frames_;
}

}  // namespace hushkeel
