/*
 * Tallies what a render's limiter did and turns it into one line of text, trims the output stream
 * to its wanted frames, and writes meter records as JSON. The add methods accumulate counters
 * block by block; format() only reads them, so it describes the blocks added up to that call. The
 * aligner keeps its own countdown and must be given the blocks in stream order. The JSON helpers
 * share no state beyond the string they append to, whose last character tells them whether a comma
 * is due.
 */
#include "tools/render/summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace hushkeel::render {

void RenderSummary::add(const GateMeter& meter) {
    ++blocks_;
    if (meter.hard_band_triggered) {
        ++blocks_cut_;
        // The minimum starts at 0 dB, so only negative gains lower it: cuts of -12 and -20.5 leave
        // -20.5.
        deepest_cut_db_ = std::min(deepest_cut_db_, meter.gain_db);
        // The first cut at a frequency creates its entry at zero before the increment. Keys are
        // exact doubles, so frequencies that differ in the last bit are counted apart.
        ++cuts_by_freq_hz_[meter.locked_freq_hz];
    }
}

// Leaves the block and cut counters alone, so calibration never shows in the rendered block count.
// Either level over its limit makes the whole block audible; a level exactly at the limit does
// not.
void RenderSummary::add_calibration(const GateMeter& meter, double seconds) {
    calibration_s_ += seconds;
    if (meter.rms_db > AUDIO_PRESENT_RMS_DB || meter.peak_db > AUDIO_PRESENT_PEAK_DB) {
        audible_calibration_s_ += seconds;
    }
}

double RenderSummary::most_cut_freq_hz() const noexcept {
    double best_freq_hz = 0.0;
    std::size_t best_count = 0;
    for (const auto& [freq_hz, count] : cuts_by_freq_hz_) {
        // The map runs from low to high frequency, and the strict comparison lets a later entry
        // win only with more cuts: 1000 Hz twice, 1500 Hz three times and 2000 Hz three times
        // gives 1500.
        if (count > best_count) {
            best_freq_hz = freq_hz;
            best_count = count;
        }
    }
    return best_freq_hz;
}

std::string RenderSummary::format(double duration_s, double elapsed_s, LimiterRule rule) const {
    char cuts[128];
    if (blocks_cut_ == 0) {
        std::snprintf(cuts, sizeof cuts, "nothing cut");
    } else {
        std::snprintf(cuts, sizeof cuts, "%zu cut, deepest %.1f dB, most cut at %.0f Hz", blocks_cut_,
                      deepest_cut_db_, most_cut_freq_hz());
    }
    char speed[64];
    // Guards the division: a render too quick for the clock gives zero elapsed time.
    if (elapsed_s > 0.0) {
        std::snprintf(speed, sizeof speed, "%.1fx real time", duration_s / elapsed_s);
    } else {
        std::snprintf(speed, sizeof speed, "speed not measurable");
    }
    char learned[96];
    std::snprintf(learned, sizeof learned, "learned from %.1f s of calibration (%.1f s of it audible)",
                  calibration_s_, audible_calibration_s_);
    char line[416];
    // The std::string copy gives %s a terminated text and lives until the call returns. An
    // overlong line would be cut at the buffer's end, not written past it.
    std::snprintf(line, sizeof line, "Rendered %.1f s in %zu blocks by the %s rule: %s; %s; %s", duration_s, blocks_,
                  std::string(limiter_rule_name(rule)).c_str(), cuts, learned, speed);
    return line;
}

// Uses up the skip first, then the remaining total. With skip 100, total 500 and blocks of 256,
// the spans are offset 100 with 156 frames, offset 0 with 256, then offset 0 with 88; after that
// each span has zero frames. A block wholly inside the skip gives an offset equal to its size and
// no frames. The subtraction cannot wrap, as skipped never exceeds frames.
OutputAligner::Span OutputAligner::take(std::size_t frames) noexcept {
    Span span;
    const std::size_t skipped = std::min(skip_, frames);
    skip_ -= skipped;
    span.offset = skipped;
    span.frames = std::min(frames - skipped, remaining_);
    remaining_ -= span.frames;
    return span;
}

namespace {

void append_number(std::string& out, double value) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    // Writes the shortest text that reads back as the same double, whatever the locale. That takes
    // at most 24 characters, so the buffer suffices; no terminator is written, hence the append by
    // range.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_field(std::string& out, std::string_view name) {
    // A field right after an opening brace takes no comma; any other does. The name goes in
    // unescaped, so it must hold no quotes or backslashes.
    out += out.empty() || out.back() == '{' ? "\"" : ",\"";
    out += name;
    out += "\":";
}

void append(std::string& out, std::string_view name, double value) {
    append_field(out, name);
    append_number(out, value);
}

// A plain char pointer would convert to bool and land here, printing true, so text values must not
// go through append().
void append(std::string& out, std::string_view name, bool value) {
    append_field(out, name);
    out += value ? "true" : "false";
}

void append(std::string& out, std::string_view name, std::size_t value) {
    append_field(out, name);
    out += std::to_string(value);
}

void append(std::string& out, std::string_view name, std::span<const double> values) {
    append_field(out, name);
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_number(out, values[i]);
    }
    out += ']';
}

}  // namespace

// Adds to whatever the string already holds and never clears it. The opening brace must come
// before the first field, since the comma rule looks for it.
void append_meter_json(std::string& out, const GateMeter& m, std::size_t block, std::size_t start_frame, bool armed,
                       bool spectra) {
    out += '{';
    append(out, "block", block);
    append(out, "start_frame", start_frame);
    append(out, "armed", armed);
    append(out, "rms_db", m.rms_db);
    append(out, "peak_db", m.peak_db);
    append(out, "high_ratio", m.high_ratio);
    append(out, "centroid_hz", m.centroid_hz);
    append(out, "gated", m.gated);
    append(out, "gain_db", m.gain_db);
    append(out, "cpu_load", m.cpu_load);
    append(out, "target_band_db", m.target_band_db);
    append(out, "target_baseline_db", m.target_baseline_db);
    append(out, "target_relative_threshold_db", m.target_relative_threshold_db);
    append(out, "target_delta_db", m.target_delta_db);
    append(out, "target_triggered", m.target_triggered);
    append(out, "output_rms_db", m.output_rms_db);
    append(out, "output_peak_db", m.output_peak_db);
    append(out, "output_target_band_db", m.output_target_band_db);
    append(out, "output_leak_detected", m.output_leak_detected);
    append(out, "auto_leak_ready", m.auto_leak_ready);
    append(out, "auto_leak_triggered", m.auto_leak_triggered);
    append(out, "auto_leak_freq_hz", m.auto_leak_freq_hz);
    append(out, "auto_leak_delta_db", m.auto_leak_delta_db);
    append(out, "waveform_density", m.waveform_density);
    append(out, "density_baseline", m.density_baseline);
    append(out, "density_delta", m.density_delta);
    append(out, "zero_crossing_rate", m.zero_crossing_rate);
    append(out, "density_triggered", m.density_triggered);
    append(out, "loudness_baseline_db", m.loudness_baseline_db);
    append(out, "loudness_delta_db", m.loudness_delta_db);
    append(out, "loudness_triggered", m.loudness_triggered);
    append(out, "peak_baseline_db", m.peak_baseline_db);
    append(out, "peak_delta_db", m.peak_delta_db);
    append(out, "db_cap_triggered", m.db_cap_triggered);
    append(out, "hard_band_triggered", m.hard_band_triggered);
    append(out, "hard_kill_baseline_db", m.hard_kill_baseline_db);
    append(out, "hard_kill_active_threshold_db", m.hard_kill_active_threshold_db);
    append(out, "scream_fingerprint_triggered", m.scream_fingerprint_triggered);
    append(out, "scream_band_db", m.scream_band_db);
    append(out, "scream_band_delta_db", m.scream_band_delta_db);
    append(out, "attack_delta_db", m.attack_delta_db);
    append(out, "spectral_flux", m.spectral_flux);
    append(out, "roughness", m.roughness);
    append(out, "locked_freq_hz", m.locked_freq_hz);
    append(out, "locked_db", m.locked_db);
    // No append() overload takes text, so the quotes are written by hand.
    append_field(out, "locked_label");
    out += '"';
    out += m.locked_label;  // empty or "HARD CAP": nothing to escape
    out += '"';
    if (spectra) {
        // With spectra requested but none present in this block, both keys stay and hold null, so
        // a reader can tell that from a record made without spectra, which lacks the keys.
        if (m.spectrum.present()) {
            append(out, "spectrum_freqs", m.spectrum.freqs_hz());
            append(out, "spectrum_db", m.spectrum.db());
        } else {
            append_field(out, "spectrum_freqs");
            out += "null";
            append_field(out, "spectrum_db");
            out += "null";
        }
    }
    out += '}';
}

}  // namespace hushkeel::render
