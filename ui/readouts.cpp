/*
 * Meter values and control settings become the window's texts here: the status line, the
 * spectrum's info line and the labels of its marks. Most functions depend on their arguments
 * alone; CutLog is the exception and carries the latest cut from one block to the next. Its add
 * must receive the blocks in time order, because it finds the start and end of a cut by comparing
 * each block with the one before. Its text then reads that record without changing it.
 */
#include "ui/readouts.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/number_text.h"

namespace hushkeel {

namespace {

// Fixed-point level, right-aligned in five characters ("{:5.1f}").
std::string level5(double value_db) {
    // 0 gives "  0.0" and -42.5 fills the width exactly, while -120 gives six characters and
    // widens the field.
    return padded(fixed_text(value_db, 1), 5);
}

// Signed delta, at least four characters ("{:+4.1f}").
std::string delta4(double value_db) {
    return padded(signed_fixed_text(value_db, 1), 4);
}

// Turns the load fraction into a percentage: 0.125 is shown as 12.5%.
constexpr double PERCENT = 100.0;
// Cut blocks this close in gain are equally deep.
constexpr double SAME_DEPTH_DB = 0.5;

// The first gating flag that holds, in rank order; empty when none does.
std::string_view gate_flag_word(const GateMeter& meter) noexcept {
    // Several flags can hold at once and the first one tested hides the rest, so reordering these
    // tests changes what the window reports.
    if (meter.hard_band_triggered) {
        return "HARD KILL";
    }
    if (meter.scream_fingerprint_triggered) {
        return "SCREAM";
    }
    if (meter.db_cap_triggered) {
        return "DB CAP";
    }
    if (meter.density_triggered) {
        return "DENSE GATED";
    }
    if (meter.loudness_triggered) {
        return "LOUD GATED";
    }
    if (meter.auto_leak_triggered) {
        return "GATED";
    }
    // Callers test for this empty view to fall through to their own words.
    return {};
}

// A held lock: prefix, label, the frequency when known, separator, level.
std::string locked_text(const GateMeter& meter, std::string_view prefix, std::string_view separator) {
    std::string text(prefix);
    text += meter.locked_label;
    // A frequency of zero or less is left out, and the separator then follows the label directly.
    if (meter.locked_freq_hz > 0.0) {
        text += ' ' + fixed_text(meter.locked_freq_hz, 0) + " Hz";
    }
    text += separator;
    text += fixed_text(meter.locked_db, 1) + " dB";
    return text;
}

}  // namespace

std::string latency_readout(std::optional<double> latency_ms) {
    // Without a measurement the text is empty, whereas a measured zero still reads "Latency 0 ms".
    return latency_ms ? "Latency " + fixed_text(*latency_ms, 0) + " ms" : std::string();
}

std::string dropouts_readout(std::uint64_t dropouts) { return "Dropouts " + std::to_string(dropouts); }

// Consecutive blocks with the hard band flag form one cut, however many there are; cutting_
// remembers whether the previous block belonged to one.
void CutLog::add(const GateMeter& meter, Clock::time_point now) noexcept {
    if (!meter.hard_band_triggered) {
        if (cutting_) {
            // Only the first block after a cut sets the end time. Later quiet blocks leave it
            // alone, so the age keeps growing from there.
            cutting_ = false;
            ended_ = now;
        }
        return;
    }
    // The cut's band is its deepest block's; among blocks as deep, the one
    // where the cut sound was loudest. A cut that starts at full depth (the
    // adaptive rule's) starts a hop before the sound, where only the program plays.
    bool take_band = true;
    if (!cutting_) {
        cutting_ = true;
        ++cuts_;
        // The depth starts afresh with each cut, and take_band is still true, so nothing of the
        // previous cut's depth or band remains.
        deepest_db_ = meter.gain_db;
    } else {
        // With the deepest gain at -20.0 dB, a block at -20.6 is deeper and takes the band
        // whatever its level, one at -20.3 takes it only if its locked level is higher, and one at
        // -19.4 never does.
        const bool deeper = meter.gain_db < deepest_db_ - SAME_DEPTH_DB;
        const bool as_deep = !deeper && meter.gain_db < deepest_db_ + SAME_DEPTH_DB;
        take_band = deeper || (as_deep && meter.locked_db > band_db_);
        // The minimum is kept even when the band is not taken, so it must be updated after the two
        // comparisons that use the old value.
        deepest_db_ = std::min(deepest_db_, meter.gain_db);
    }
    if (take_band) {
        // Frequency and level are stored together, since the level is what later blocks as deep
        // are measured against.
        band_hz_ = meter.locked_freq_hz;
        band_db_ = meter.locked_db;
    }
}

std::string CutLog::text(Clock::time_point now) const {
    if (cuts_ == 0) {
        return "No cuts yet";
    }
    std::string text = cuts_ == 1 ? std::string("Cut once") : "Cut " + std::to_string(cuts_) + " times";
    text += ", last ";
    // The unit is chosen before rounding: 2500 gives "2.5 kHz" and 400 gives "400 Hz". A frequency
    // of zero names no band, leaving only the depth.
    if (band_hz_ >= 1000.0) {
        text += fixed_text(band_hz_ / 1000.0, 1) + " kHz ";
    } else if (band_hz_ > 0.0) {
        text += fixed_text(band_hz_, 0) + " Hz ";
    }
    text += fixed_text(deepest_db_, 0) + " dB, ";
    // During a cut ended_ is unset or belongs to an earlier cut, so no age is passed and the text
    // says "now".
    text += cut_age_text(cutting_ ? std::nullopt : std::optional<Clock::duration>(now - ended_));
    return text;
}

std::string cut_age_text(std::optional<CutLog::Clock::duration> since_end) {
    if (!since_end) {
        return "now";
    }
    using std::chrono::duration_cast;
    // A time before the end of the cut counts as zero. Units are cut off, not rounded: 59.9 s
    // reads "59 s ago" and 119 s "1 min ago".
    const auto seconds = duration_cast<std::chrono::seconds>(std::max(*since_end, CutLog::Clock::duration::zero()));
    if (seconds < std::chrono::minutes(1)) {
        return std::to_string(seconds.count()) + " s ago";
    }
    if (seconds < std::chrono::hours(1)) {
        return std::to_string(duration_cast<std::chrono::minutes>(seconds).count()) + " min ago";
    }
    // Hours are the largest unit, so two days read "48 h ago".
    return std::to_string(duration_cast<std::chrono::hours>(seconds).count()) + " h ago";
}

std::string_view state_label_text(const GateMeter& meter) noexcept {
    // A level exactly at the limit counts as playing.
    return meter.rms_db < STOPPED_BELOW_RMS_DB ? "STOPPED" : "PLAYING";
}

std::string readout_lock_text(const GateMeter& meter) {
    // An empty label alone means no lock; the locked frequency and level are then ignored.
    return meter.locked_label.empty() ? "Lock none" : locked_text(meter, "Lock ", "/");
}

std::string_view readout_state_word(const GateMeter& meter, bool armed) noexcept {
    // A gating flag outranks learning, and learning outranks a detected leak, so "LEAK" appears
    // only when neither of the others applies.
    if (const std::string_view word = gate_flag_word(meter); !word.empty()) {
        return word;
    }
    if (armed && !meter.auto_leak_ready) {
        return "LEARN";
    }
    if (meter.output_leak_detected) {
        return "LEAK";
    }
    return "held";
}

std::string readout_line(const GateMeter& meter, double target_over_baseline_db, bool armed) {
    // The size must match the list: one field too many does not compile, and a size too large
    // leaves empty fields that show up as stray separators.
    const std::array<std::string, 11> fields = {
        "RMS " + level5(meter.rms_db) + " dB",
        "Gain " + level5(meter.gain_db) + " dB",
        "Target " + level5(meter.target_band_db) + " dB",
        "Rel " + delta4(meter.target_delta_db) + '/' + fixed_text(target_over_baseline_db, 1) + " dB",
        "Peak " + delta4(meter.peak_delta_db) + '/' + std::string(READOUT_PEAK_LIMIT_TEXT) + " dB",
        "Attack " + delta4(meter.attack_delta_db) + " dB",
        "Flux " + fixed_text(meter.spectral_flux, 3),
        "Out " + level5(meter.output_target_band_db) + " dB",
        readout_lock_text(meter),
        std::string(readout_state_word(meter, armed)),
        "CPU " + fixed_text(meter.cpu_load * PERCENT, 1) + '%',
    };
    std::string line;
    for (const std::string& field : fields) {
        // An empty line marks the first field, which works because that field always has text.
        if (!line.empty()) {
            line += " | ";
        }
        line += field;
    }
    return line;
}

// Density and loudness name the gate's state here only when they gated it.
std::string_view spectrum_gate_state(const GateMeter& meter, bool armed) noexcept {
    // These four flags open the way to the shared ranking, which may still answer with density or
    // loudness: density with auto_leak_triggered gives "DENSE GATED", density alone goes on to the
    // tests below.
    if (meter.hard_band_triggered || meter.scream_fingerprint_triggered || meter.auto_leak_triggered ||
        meter.db_cap_triggered) {
        return gate_flag_word(meter);
    }
    if (armed && !meter.auto_leak_ready) {
        return "learning";
    }
    return meter.gated ? "GATE ON" : "gate open";
}

std::string_view spectrum_output_state(const GateMeter& meter) noexcept {
    return meter.output_leak_detected ? "OUTPUT LEAK" : "output held";
}

std::string spectrum_target_part(const SpectrumControls& controls) {
    if (!controls.target_detector_enabled) {
        return "Auto gate";
    }
    return "Target " + fixed_text(controls.target_freq_hz, 0) + " Hz " +
           (controls.target_relative_enabled ? "relative" : "absolute");
}

std::string spectrum_lock_text(const GateMeter& meter) {
    return meter.locked_label.empty() ? "no lock" : locked_text(meter, "LOCK ", " / ");
}

std::string spectrum_info_line(const GateMeter& meter, const SpectrumControls& controls) {
    // The auto leak switch plays the part of armed here, so "learning" appears only while it is
    // on.
    std::string line(spectrum_gate_state(meter, controls.auto_leak_kill_enabled));
    line += " / ";
    line += spectrum_output_state(meter);
    line += " | " + spectrum_target_part(controls);
    // Numbers from here on are not padded, so the line's length varies with the values.
    line += " | in " + fixed_text(meter.target_band_db, 1) + " dB";
    line += ", out " + fixed_text(meter.output_target_band_db, 1) + " dB";
    line += ", rel " + signed_fixed_text(meter.target_delta_db, 1) + " dB";
    line += ", attack " + signed_fixed_text(meter.attack_delta_db, 1) + " dB";
    line += ", flux " + fixed_text(meter.spectral_flux, 3);
    line += ", rough " + fixed_text(meter.roughness, 2);
    line += ", peak " + signed_fixed_text(meter.peak_delta_db, 1) + " dB";
    line += " | " + spectrum_lock_text(meter);
    return line;
}

std::string target_set_text(double freq_hz, double threshold_db) {
    return "Dual-axis target set: " + fixed_text(freq_hz, 0) + " Hz at " + fixed_text(threshold_db, 1) + " dB.";
}

std::string_view spike_marker_word(const GateMeter& meter) noexcept {
    // This ranking is separate from the gate's. A hard band, cap or loudness flag has no word of
    // its own here and ends as "SPIKE".
    if (meter.scream_fingerprint_triggered) {
        return "SCREAM";
    }
    if (meter.density_triggered) {
        return "DENSE";
    }
    if (meter.auto_leak_triggered) {
        return "GATED";
    }
    return "SPIKE";
}

std::string hard_cap_label(double level_db) {
    return "HARD CAP ALL BANDS / " + fixed_text(level_db, 1) + " dB";
}

std::string target_label(double freq_hz, double threshold_db) {
    return "TARGET " + fixed_text(freq_hz, 0) + " Hz / " + fixed_text(threshold_db, 1) + " dB";
}

std::string relative_label(double level_db) {
    return "relative " + fixed_text(level_db, 1) + " dB";
}

std::string crosshair_label(double freq_hz, double level_db) {
    return fixed_text(freq_hz, 0) + " Hz / " + fixed_text(level_db, 1) + " dB";
}

std::string frequency_grid_label(double freq_hz) {
    constexpr double THOUSAND = 1000.0;
    if (freq_hz >= THOUSAND) {
        // Rounding down before the suffix makes 2500 read "2k"; labels are exact only at whole
        // thousands.
        return fixed_text(std::floor(freq_hz / THOUSAND), 0) + 'k';
    }
    return fixed_text(freq_hz, 0);
}

std::string level_grid_label(double level_db) {
    return fixed_text(level_db, 0);
}

}  // namespace hushkeel
