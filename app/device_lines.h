// The lines of `--list-devices`.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace hushkeel {

// "in:{n}" and "out:{n}" for the directions a device offers, joined by ", ";
// empty for a device with neither.
[[nodiscard]] std::string direction_text(int max_input_channels, int max_output_channels);

// "{index:2d} | {direction:10s} | {label}": a wider index or direction takes
// the room it needs and pushes the rest of the line.
[[nodiscard]] std::string device_line(int index, std::string_view direction, std::string_view label);

// Prints one line per audio device, every host API, unfiltered.
void print_devices(std::ostream& out);

}  // namespace hushkeel
