/*
 * Runs pactl through run_command with a fixed time limit and words its failures for the user.
 */
#include "desktop/pactl.h"

#include <chrono>
#include <stdexcept>

namespace hushkeel {

namespace {

constexpr std::chrono::milliseconds PACTL_TIMEOUT{5000};

}  // namespace

CommandResult pactl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "pactl");
    // Only a missing pactl is reworded: a timeout passes through as run_command threw it, and a
    // nonzero exit status is returned for the caller to check.
    try {
        return run_command(arguments, PACTL_TIMEOUT, {"LC_ALL=C"});
    } catch (const CommandNotFound&) {
        throw std::runtime_error("pactl is not installed: install pulseaudio-utils, which makes the virtual cable.");
    }
}

std::string first_line(const std::string& text) {
    const std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? std::string("no message") : line;
}

std::string no_pulse_server_message(const CommandResult& result) {
    return "No PulseAudio server answers (on PipeWire, that is pipewire-pulse): " + first_line(result.err);
}

}  // namespace hushkeel
