// The lines of `--list-devices`.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "audio/device_catalogue.h"

namespace hushkeel {

// "in:{n}" and "out:{n}" for the directions a device offers, joined by ", ";
// empty for a device with neither.
[[nodiscard]] std::string direction_text(const DeviceInfo& device);

// "{index:2d} | {direction:10s} | {label}" with the label "{index}: {name} ({hostapi})".
// A wider index or direction takes the room it needs and pushes the rest of the line.
[[nodiscard]] std::string device_line(int index, const DeviceInfo& device, std::string_view hostapi);

inline constexpr std::string_view NO_DEVICES_MESSAGE = "no audio devices found: is an audio server running?";

// Prints one line per audio device of every host API, unfiltered, after
// re-reading the system's devices; with none at all, NO_DEVICES_MESSAGE on `err`.
void print_devices(std::ostream& out, std::ostream& err);

}  // namespace hushkeel
