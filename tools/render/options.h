// Command line of hushkeel-render and the gate settings it renders with.
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/settings.h"

namespace hushkeel::render {

// A command line that cannot be run as given: exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Input that cannot be rendered (files, formats): exit status 1.
class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int MAX_BLOCK_SIZE = 65536;

struct RenderOptions {
    std::string input;
    std::string output;
    double calibrate_seconds = 30.0;
    std::optional<std::string> calibrate_from;
    int block_size = 256;
    bool live = false;
    std::optional<std::string> meters;
    bool spectra = false;
    bool help = false;
    LimiterRule rule = DEFAULT_LIMITER_RULE;
    // --set NAME=VALUE, in command-line order, each already checked.
    std::vector<std::pair<std::string, std::string>> settings;
};

[[nodiscard]] std::string_view usage_text() noexcept;

// Parses the arguments after the program name. Throws UsageError.
[[nodiscard]] RenderOptions parse_options(std::span<const std::string_view> args);

// The values the window holds after Start Calibration, for a file's rate and
// channel count, unarmed.
[[nodiscard]] GateSettings render_settings(int sample_rate, int channels, int block_size);
// The same with the options' rule and every --set applied.
[[nodiscard]] GateSettings render_settings(const RenderOptions& options, int sample_rate, int channels);

// Sets the GateSettings field called `name` from its text. Throws UsageError
// naming the field for an unknown name, a bad value, or a field the render
// sets itself (rate and channels from INPUT, the block size, the arming).
void set_gate_setting(GateSettings& settings, std::string_view name, std::string_view value);

}  // namespace hushkeel::render
