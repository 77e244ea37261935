/*
 * Copies the window's control values into one GateSettings. Sample rate, block size and channels
 * are held as text and go through entry_value, which calls parse_whole_number and adds the entry's
 * name to a failure; the other values are taken as they stand. parse_whole_number trims, checks
 * the notation, converts to double and cuts to int, in that order, because later steps rely on the
 * earlier ones.
 */
#include "ui/settings_snapshot.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "ui/control_variables.h"

namespace hushkeel {

namespace {

// The result is a view into the caller's text. For "  48000\n" the first kept character is at 2
// and the last at 6, so the length is 6 - 2 + 1 = 5; blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Plain decimal notation only: digits with an optional sign, point and
// exponent; no "inf", "nan" or hexadecimal forms.
bool decimal_notation(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Digits on both sides of the point are counted together, so ".5" and "5." pass while "." and
    // a lone sign fail.
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        const std::size_t exponent_start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        // An exponent mark needs at least one digit after it: "1e3" passes, "1e" and "1e+" do not.
        if (i == exponent_start) {
            return false;
        }
    }
    // Anything left over rejects the text, such as the comma in "48,000" or the x in "0x10".
    return i == text.size();
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Rethrows a parse failure with the name of the entry, which parse_whole_number does not know.
int entry_value(std::string_view entry, const std::string& text) {
    try {
        return parse_whole_number(text);
    } catch (const std::invalid_argument& error) {
        throw SettingsEntryError(std::string(entry), error.what());
    }
}

}  // namespace

int parse_whole_number(std::string_view text) {
    const std::string_view number = trimmed(text);
    // This also rejects empty text, which number.front() below depends on.
    if (!decimal_notation(number)) {
        throw std::invalid_argument(quoted(text) + " is not a number");
    }
    // from_chars takes no leading plus sign.
    const std::string_view digits = number.front() == '+' ? number.substr(1) : number;
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Fractions are cut toward zero: "480.9" gives 480 and "-0.5" gives 0. The range is tested on
    // the cut value and before the cast, since casting a double that does not fit an int is
    // undefined. "1e999" already fails in from_chars.
    const double whole = std::trunc(value);
    if (error != std::errc() || end != digits.data() + digits.size() ||
        whole < static_cast<double>(std::numeric_limits<int>::min()) ||
        whole > static_cast<double>(std::numeric_limits<int>::max())) {
        throw std::invalid_argument(quoted(text) + " is out of range for a whole number");
    }
    return static_cast<int>(whole);
}

GateSettings settings_snapshot(const ControlVariables& controls) {
    GateSettings settings;
    // The entries are parsed in this order, so with several bad ones the first is reported, and no
    // settings are returned.
    settings.sample_rate = entry_value("Sample rate", controls.sample_rate.get());
    settings.block_size = entry_value("Block size", controls.block_size.get());
    settings.channels = entry_value("Channels", controls.channels.get());
    settings.lookahead_ms = controls.lookahead_ms.get();
    settings.hold_ms = controls.hold_ms.get();
    settings.release_ms = controls.release_ms.get();
    settings.rms_threshold_db = controls.rms_threshold_db.get();
    settings.high_band_ratio = controls.high_band_ratio.get();
    settings.centroid_hz = controls.centroid_hz.get();
    settings.attenuation_db = controls.attenuation_db.get();
    settings.intensity = controls.intensity.get();
    settings.target_freq_hz = controls.target_freq_hz.get();
    settings.target_band_width_hz = controls.target_band_width_hz.get();
    settings.target_band_threshold_db = controls.target_band_threshold_db.get();
    settings.target_over_baseline_db = controls.target_over_baseline_db.get();
    settings.hard_kill_threshold_db = controls.hard_kill_threshold_db.get();
    settings.bypass_gate = controls.bypass_gate.get();
    settings.broad_detector_enabled = controls.broad_detector_enabled.get();
    settings.target_detector_enabled = controls.target_detector_enabled.get();
    settings.target_relative_enabled = controls.target_relative_enabled.get();
    settings.auto_leak_kill_enabled = controls.auto_leak_kill_enabled.get();
    settings.limiter_rule = controls.limiter_rule.get();
    return settings;
}

}  // namespace hushkeel
