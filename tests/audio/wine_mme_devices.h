// The MME devices that Wine's PulseAudio driver makes of the test audio
// server's two null sinks. Their order is not stable, so tests pick them by
// name (Wine cuts names to 31 characters; these are shorter).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "audio/device_catalogue.h"
#include "server_sinks.h"

namespace hushkeel::testing {

// Each sink is an MME output under its description, its monitor an MME input.
inline constexpr std::string_view CABLE_MONITOR = "Monitor of CABLE Output";
inline constexpr std::string_view SPEAKERS_MONITOR = "Monitor of Speakers";

enum class Direction { input, output };

// Index of the MME device of that name that has channels in that direction.
inline std::optional<int> find_mme_device(const std::vector<DeviceInfo>& devices, std::string_view name,
                                          Direction direction) {
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const DeviceInfo& device = devices[index];
        const int channels =
            direction == Direction::input ? device.max_input_channels : device.max_output_channels;
        if (device.name == name && channels > 0 && hostapi_name(device) == "MME") {
            return static_cast<int>(index);
        }
    }
    return std::nullopt;
}

}  // namespace hushkeel::testing
