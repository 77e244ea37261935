// Command line of hushkeel-render and the gate settings it renders with.
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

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
};

[[nodiscard]] std::string_view usage_text() noexcept;

// Parses the arguments after the program name. Throws UsageError.
[[nodiscard]] RenderOptions parse_options(std::span<const std::string_view> args);

// The values the window holds after Start Calibration, for a file's rate and
// channel count, unarmed.
[[nodiscard]] GateSettings render_settings(int sample_rate, int channels, int block_size);

}  // namespace hushkeel::render
