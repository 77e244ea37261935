#include "tools/render/options.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace hushkeel::render {

namespace {
// Calibrating for longer than a day is surely a typing error.
constexpr double MAX_CALIBRATE_SECONDS = 86400.0;

template <class T>
T parse_number(std::string_view option, std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        throw UsageError(std::string(option) + " needs a number, not \"" + std::string(text) + "\"");
    }
    return value;
}
}  // namespace

std::string_view usage_text() noexcept {
    return "usage: hushkeel-render INPUT OUTPUT [--calibrate-seconds S] [--calibrate-from FILE]\n"
           "                       [--block-size N] [--live] [--meters FILE.jsonl] [--spectra]\n"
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
           "  -h, --help             show this help\n"
           "\n"
           "Without --live, OUTPUT is aligned with INPUT and has its length. OUTPUT's\n"
           "extension names its format (.wav is written as 32-bit float).\n"
           "Exit status: 0 success, 1 unreadable or unsupported input, 2 usage error.\n";
}

RenderOptions parse_options(std::span<const std::string_view> args) {
    RenderOptions options;
    std::vector<std::string_view> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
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
            if (!std::isfinite(seconds) || seconds < 0.0 || seconds > MAX_CALIBRATE_SECONDS) {
                throw UsageError("--calibrate-seconds must be between 0 and 86400");
            }
            options.calibrate_seconds = seconds;
        } else if (arg == "--calibrate-from") {
            options.calibrate_from = std::string(value());
        } else if (arg == "--block-size") {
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
        } else if (arg.size() > 1 && arg.front() == '-') {
            throw UsageError("unknown option " + std::string(arg));
        } else {
            positional.push_back(arg);
        }
    }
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
    settings.target_band_threshold_db = HARD_KILL_THRESHOLD_DB;
    settings.hard_kill_threshold_db = HARD_KILL_THRESHOLD_DB;
    settings.broad_detector_enabled = false;
    settings.target_detector_enabled = false;
    settings.target_relative_enabled = true;
    return settings;
}

}  // namespace hushkeel::render
