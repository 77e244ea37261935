// The desktop's PulseAudio server (PulseAudio itself, or PipeWire's
// pipewire-pulse) through its own client, pactl: run with an argument
// vector, never through a shell, and in the C locale, so that its listings
// read the same whatever the user's language. Not available on Windows.
#pragma once

#include <string>
#include <vector>

#include "desktop/command.h"

namespace hushkeel {

// Runs pactl with these arguments. Throws std::runtime_error with a message
// for the user when pactl is not installed, could not run or hung.
CommandResult pactl(std::vector<std::string> arguments);

// The first line of a program's complaint, for a message ("no message" when empty).
[[nodiscard]] std::string first_line(const std::string& text);

// The message for a server that does not answer pactl, with pactl's complaint.
[[nodiscard]] std::string no_pulse_server_message(const CommandResult& result);

}  // namespace hushkeel
