/*
 * Turns command-line words into RenderOptions, and those into the GateSettings a render starts
 * from. parse_options walks the words once and tries each --set on a scratch record, keeping only
 * its text. Once the sample rate and channel count are known, render_settings fills in the
 * starting values and replays those texts through the same set_gate_setting, so both passes apply
 * the same rules. Tables drive that function: they tie names to members, list the names it refuses
 * and give the slider ranges. Bad input leaves by a thrown UsageError.
 */
#include "tools/render/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

namespace hushkeel::render {

namespace {
// Calibrating for longer than a day is surely a typing error.
constexpr double MAX_CALIBRATE_SECONDS = 86400.0;

// The whole text must be the number: "12x" parses as 12 but stops before the x, so it is refused,
// as are a leading space, a plus sign and a value too large for T. For double, from_chars also
// accepts "inf" and "nan", so callers that need a finite number must check for that themselves.
template <class T>
T parse_number(std::string_view option, std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        throw UsageError(std::string(option) + " needs a number, not \"" + std::string(text) + "\"");
    }
    return value;
}

using Field = std::variant<int GateSettings::*, double GateSettings::*, bool GateSettings::*,
                           LimiterRule GateSettings::*>;
// Ties a name to a pointer to member. The variant alternative records the member's type, which is
// how set_gate_setting picks a parser. The array below states its size, so a new row needs a new
// count; a count too high would leave a row with an empty name and a null pointer.
struct NamedField {
    std::string_view name;
    Field field;
};

// Every field of the settings record, by its own name.
constexpr std::array<NamedField, 31> GATE_SETTINGS_FIELDS{{
    {"sample_rate", &GateSettings::sample_rate},
    {"block_size", &GateSettings::block_size},
    {"channels", &GateSettings::channels},
    {"lookahead_ms", &GateSettings::lookahead_ms},
    {"hold_ms", &GateSettings::hold_ms},
    {"release_ms", &GateSettings::release_ms},
    {"rms_threshold_db", &GateSettings::rms_threshold_db},
    {"high_band_ratio", &GateSettings::high_band_ratio},
    {"centroid_hz", &GateSettings::centroid_hz},
    {"attenuation_db", &GateSettings::attenuation_db},
    {"intensity", &GateSettings::intensity},
    {"high_band_low_hz", &GateSettings::high_band_low_hz},
    {"high_band_high_hz", &GateSettings::high_band_high_hz},
    {"bypass_gate", &GateSettings::bypass_gate},
    {"broad_detector_enabled", &GateSettings::broad_detector_enabled},
    {"target_detector_enabled", &GateSettings::target_detector_enabled},
    {"target_freq_hz", &GateSettings::target_freq_hz},
    {"target_band_width_hz", &GateSettings::target_band_width_hz},
    {"target_band_threshold_db", &GateSettings::target_band_threshold_db},
    {"target_relative_enabled", &GateSettings::target_relative_enabled},
    {"target_over_baseline_db", &GateSettings::target_over_baseline_db},
    {"target_min_centroid_hz", &GateSettings::target_min_centroid_hz},
    {"auto_leak_kill_enabled", &GateSettings::auto_leak_kill_enabled},
    {"density_gate_enabled", &GateSettings::density_gate_enabled},
    {"density_over_baseline", &GateSettings::density_over_baseline},
    {"density_absolute", &GateSettings::density_absolute},
    {"zero_crossing_absolute", &GateSettings::zero_crossing_absolute},
    {"loudness_gate_enabled", &GateSettings::loudness_gate_enabled},
    {"loudness_over_baseline_db", &GateSettings::loudness_over_baseline_db},
    {"hard_kill_threshold_db", &GateSettings::hard_kill_threshold_db},
    {"limiter_rule", &GateSettings::limiter_rule},
}};

// Fields the render decides, and why.
struct FixedField {
    std::string_view name;
    // Completes the message after a colon, as in "cannot --set block_size: use --block-size".
    std::string_view reason;
};
constexpr FixedField RENDER_FIXED_FIELDS[] = {
    {"sample_rate", "it comes from INPUT"},
    {"channels", "it comes from INPUT"},
    {"block_size", "use --block-size"},
    {"auto_leak_kill_enabled", "the render arms the gate itself after calibrating"},
};

// The settings the window sets with a slider, by the slider's caption: --set
// keeps each to the slider's span, widened to the value the window starts it
// at where that lies outside (the target's margin starts at 1 dB, under its
// slider's 2).
struct RangedField {
    // Must be spelled as in GATE_SETTINGS_FIELDS and belong to a double member, since only the
    // double branch of set_gate_setting searches this table. A row that matches nothing raises no
    // error: the setting would just accept any finite number.
    std::string_view name;
    std::string_view control;
    SettingRange range;
};
constexpr RangedField RANGED_FIELDS[] = {
    {"intensity", "Intensity", INTENSITY_RANGE},
    {"hard_kill_threshold_db", "Hard cap dB", HARD_CAP_RANGE_DB},
    {"lookahead_ms", "Look-ahead ms", LOOKAHEAD_RANGE_MS},
    {"hold_ms", "Hold ms", HOLD_RANGE_MS},
    {"release_ms", "Release ms", RELEASE_RANGE_MS},
    {"attenuation_db", "Attenuation dB", ATTENUATION_RANGE_DB},
    {"target_freq_hz", "Target frequency Hz", TARGET_FREQ_RANGE_HZ},
    {"target_band_width_hz", "Target width Hz", TARGET_WIDTH_RANGE_HZ},
    {"target_over_baseline_db", "Target over baseline dB", TARGET_OVER_BASELINE_RANGE_DB},
    {"target_band_threshold_db", "Target absolute dB", TARGET_ABSOLUTE_RANGE_DB},
};

// Prints up to six significant digits without trailing zeros, so -96.0 reads "-96" in a range
// message. The longest %g result fits easily in 32 bytes.
std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Shared by --rule and --set limiter_rule, so both accept the same names; option only supplies the
// start of the message.
LimiterRule parse_rule(std::string_view option, std::string_view text) {
    const std::optional<LimiterRule> rule = limiter_rule_named(text);
    if (!rule) {
        throw UsageError(std::string(option) + " must be classic or adaptive, not \"" + std::string(text) + "\"");
    }
    return *rule;
}
}  // namespace

// Applies one NAME=VALUE to settings, or throws UsageError and leaves settings as it was, because
// each assignment comes after its checks. Whether a value is accepted does not depend on what
// settings already holds, so a text that passed on one record passes on another.
void set_gate_setting(GateSettings& settings, std::string_view name, std::string_view value) {
    const std::string option = "--set " + std::string(name);
    // These names are also in GATE_SETTINGS_FIELDS, so they have to be refused before the lookup,
    // which would find them.
    for (const FixedField& fixed : RENDER_FIXED_FIELDS) {
        if (name == fixed.name) {
            throw UsageError("cannot " + option + ": " + std::string(fixed.reason));
        }
    }
    const auto* found = std::find_if(GATE_SETTINGS_FIELDS.begin(), GATE_SETTINGS_FIELDS.end(),
                                     [name](const NamedField& f) { return f.name == name; });
    if (found == GATE_SETTINGS_FIELDS.end()) {
        throw UsageError("--set: no setting is called \"" + std::string(name) + "\"");
    }
    // The lambda is compiled once for each member type in the variant. The if constexpr chain
    // drops the branches that do not fit T, which would otherwise fail to compile, such as
    // assigning a bool to a LimiterRule.
    std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(settings.*member)>;
            if constexpr (std::is_same_v<T, bool>) {
                // Only these two exact spellings pass; "1", "True" and an empty value are refused.
                if (value != "true" && value != "false") {
                    throw UsageError(option + " must be true or false, not \"" + std::string(value) + "\"");
                }
                settings.*member = value == "true";
            } else if constexpr (std::is_same_v<T, LimiterRule>) {
                settings.*member = parse_rule(option, value);
            } else if constexpr (std::is_same_v<T, double>) {
                const auto* ranged = std::find_if(std::begin(RANGED_FIELDS), std::end(RANGED_FIELDS),
                                                  [name](const RangedField& f) { return f.name == name; });
                // Without a slider the only limit is being finite, and that needs its own test
                // because parse_number lets "inf" and "nan" through.
                if (ranged == std::end(RANGED_FIELDS)) {
                    const auto number = parse_number<double>(option, value);
                    if (!std::isfinite(number)) {
                        throw UsageError(option + " needs a finite number, not \"" + std::string(value) + "\"");
                    }
                    settings.*member = number;
                    return;
                }
                // Reads the starting value from a fresh record, not from settings, so an earlier
                // --set cannot widen the range. The three arguments only fill sample_rate,
                // channels and block_size, none of which has a slider. This overload does not call
                // set_gate_setting, so there is no recursion.
                const double start = render_settings(GateSettings{}.sample_rate, GateSettings{}.channels,
                                                     GateSettings{}.block_size).*member;
                // For target_over_baseline_db, a slider from 2 and a start of 1 give min(2, 1) =
                // 1, so 1.5 is accepted and 0.5 is refused. A start inside the slider's span
                // changes neither end.
                const double from = std::min(ranged->range.from, start);
                const double to = std::max(ranged->range.to, start);
                // from_chars leaves number untouched when it fails, so the NaN set here is what
                // the range test then sees.
                double number = std::numeric_limits<double>::quiet_NaN();
                const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
                // NaN fails both comparisons, and so does every text that is not a number.
                if (error != std::errc{} || end != value.data() + value.size() || !(number >= from && number <= to)) {
                    throw UsageError(option + " must be a number from " + number_text(from) + " to " +
                                     number_text(to) + " (the range of the window's " + std::string(ranged->control) +
                                     " slider), not \"" + std::string(value) + "\"");
                }
                settings.*member = number;
            } else {
                // Only int is left here. "2.5" is refused because parsing stops at the point.
                settings.*member = parse_number<T>(option, value);
            }
        },
        found->field);
}

// The view covers a string literal, so a null byte follows it and main can pass data() to fputs.
// Defaults and limits are written out as text and must be changed together with the values they
// describe.
std::string_view usage_text() noexcept {
    return "usage: hushkeel-render INPUT OUTPUT [--calibrate-seconds S] [--calibrate-from FILE]\n"
           "                       [--block-size N] [--live] [--meters FILE.jsonl] [--spectra]\n"
           "                       [--rule classic|adaptive] [--set NAME=VALUE]...\n"
           "\n"
           "Runs Hushkeel's processing chain on an audio file (WAV, FLAC, Ogg Vorbis).\n"
           "\n"
           "  --calibrate-seconds S  learn from the first S seconds of INPUT (default 30)\n"
           "  --calibrate-from FILE  learn from the whole of FILE instead\n"
           "  --block-size N         frames per processed block, 1 to 65536 (default 256)\n"
           "  --live                 one pass as the live program plays it: calibrating\n"
           "                         for S seconds, then armed; the latency stays in\n"
           "  --meters FILE.jsonl    one JSON object per block with every meter field\n"
           "  --spectra              include the spectrum arrays in the meters\n"
           "  --rule classic|adaptive  the limiter's rule (default adaptive)\n"
           "  --set NAME=VALUE       set one gate setting by its field name (repeatable),\n"
           "                         e.g. --set intensity=60; numbers, true/false,\n"
           "                         classic/adaptive; a setting the window has a slider\n"
           "                         for must lie in that slider's range\n"
           "  -h, --help             show this help\n"
           "\n"
           "Without --live, OUTPUT is aligned with INPUT and has its length. OUTPUT's\n"
           "extension names its format (.wav is written as 32-bit float, extensible\n"
           "format); it may not be INPUT or the calibration file, under any name.\n"
           "The summary says how many seconds of calibration were heard; a warning\n"
           "follows when that was nothing, silence, or the whole of a shorter INPUT.\n"
           "Exit status: 0 success, 1 a file that cannot be read or written, 2 usage error.\n";
}

// Options and file names may come in any order, and a repeated option other than --set keeps its
// last value. Checks that involve several options wait until the loop has seen every word. -h does
// not stop the loop, so an unknown option after it still throws.
RenderOptions parse_options(std::span<const std::string_view> args) {
    RenderOptions options;
    std::vector<std::string_view> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Takes the next word and moves i onto it, so the loop resumes after it: with
        // "--block-size" at 0, it returns word 1 and the loop goes on at 2. The word is taken as
        // it stands, so "--meters --live" names a file "--live".
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= args.size()) {
                throw UsageError(std::string(arg) + " needs a value");
            }
            return args[++i];
        };
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--calibrate-seconds") {
            const auto seconds = parse_number<double>(arg, value());
            // NaN is neither below 0 nor above the maximum, so without the isfinite test it would
            // be accepted. Zero is allowed.
            if (!std::isfinite(seconds) || seconds < 0.0 || seconds > MAX_CALIBRATE_SECONDS) {
                throw UsageError("--calibrate-seconds must be between 0 and 86400");
            }
            options.calibrate_seconds = seconds;
        } else if (arg == "--calibrate-from") {
            options.calibrate_from = std::string(value());
        } else if (arg == "--block-size") {
            // Parsed wider than int so that 3000000000 gets the range message instead of being
            // called not a number. The range check then makes the narrowing below lossless.
            const auto block = parse_number<long long>(arg, value());
            if (block < 1 || block > MAX_BLOCK_SIZE) {
                throw UsageError("--block-size must be between 1 and 65536");
            }
            options.block_size = static_cast<int>(block);
        } else if (arg == "--live") {
            options.live = true;
        } else if (arg == "--meters") {
            options.meters = std::string(value());
        } else if (arg == "--spectra") {
            options.spectra = true;
        } else if (arg == "--rule") {
            options.rule = parse_rule(arg, value());
        } else if (arg == "--set") {
            const std::string_view assignment = value();
            // Splits at the first equals sign; later ones belong to the value. In "intensity=60"
            // it is at 9, giving "intensity" and "60". An empty name gets through here and fails
            // the lookup in set_gate_setting.
            const auto equals = assignment.find('=');
            if (equals == std::string_view::npos) {
                throw UsageError("--set needs NAME=VALUE, not \"" + std::string(assignment) + "\"");
            }
            const std::string_view name = assignment.substr(0, equals);
            const std::string_view text = assignment.substr(equals + 1);
            // A throwaway record: applying the setting to it makes a bad name or value throw now,
            // before main starts the render.
            GateSettings checked;
            set_gate_setting(checked, name, text);
            // Repeats are kept in order, so on replay the last value given for a name wins.
            options.settings.emplace_back(name, text);
        } else if (arg.size() > 1 && arg.front() == '-') {
            // A lone "-" does not get here and counts as a file name. "--" is refused too, so a
            // file whose name starts with a dash has to be given with a path, such as ./-take.wav.
            throw UsageError("unknown option " + std::string(arg));
        } else {
            positional.push_back(arg);
        }
    }
    // Returns before the checks below so that --help works without file names; input and output
    // have not been filled in at this point.
    if (options.help) {
        return options;
    }
    if (positional.size() != 2) {
        throw UsageError("expected INPUT and OUTPUT");
    }
    if (options.live && options.calibrate_from) {
        throw UsageError("--live calibrates on INPUT itself; --calibrate-from cannot be used with it");
    }
    if (options.spectra && !options.meters) {
        throw UsageError("--spectra needs --meters");
    }
    options.input = std::string(positional[0]);
    options.output = std::string(positional[1]);
    return options;
}

// The starting values before --rule and --set; members not assigned here keep GateSettings' own
// defaults. set_gate_setting also widens slider ranges to these values, so changing one can change
// what --set accepts.
GateSettings render_settings(int sample_rate, int channels, int block_size) {
    GateSettings settings;
    settings.sample_rate = sample_rate;
    settings.block_size = block_size;
    settings.channels = channels;
    settings.lookahead_ms = 120.0;
    settings.hold_ms = 600.0;
    settings.release_ms = 60.0;
    settings.attenuation_db = -96.0;
    settings.intensity = 80.0;
    settings.target_freq_hz = 1500.0;
    settings.target_band_width_hz = 1000.0;
    settings.target_over_baseline_db = 1.0;
    // Starts equal to the hard cap below, but they are separate members: a --set on one does not
    // move the other.
    settings.target_band_threshold_db = HARD_KILL_THRESHOLD_DB;
    settings.hard_kill_threshold_db = HARD_KILL_THRESHOLD_DB;
    settings.broad_detector_enabled = false;
    settings.target_detector_enabled = false;
    settings.target_relative_enabled = true;
    settings.limiter_rule = DEFAULT_LIMITER_RULE;
    return settings;
}

// Layers the choices: starting values, then --rule, then each --set in order. So --set
// limiter_rule=classic beats --rule adaptive wherever the two stand on the command line.
GateSettings render_settings(const RenderOptions& options, int sample_rate, int channels) {
    GateSettings settings = render_settings(sample_rate, channels, options.block_size);
    settings.limiter_rule = options.rule;
    for (const auto& [name, value] : options.settings) {
        set_gate_setting(settings, name, value);
    }
    return settings;
}

}  // namespace hushkeel::render
