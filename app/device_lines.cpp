/*
 * Formats audio devices as table rows and prints them. A row is an index, the directions and a
 * label; print_devices takes the index from the device's position in the list it has just read,
 * and the same number appears again in the label.
 */
#include "app/device_lines.h"

#include <vector>

namespace hushkeel {
namespace {

constexpr std::size_t INDEX_WIDTH = 2;
// Holds one direction such as "out:2". "in:2, out:2" has 11 characters, so such a row is shifted
// by one.
constexpr std::size_t DIRECTION_WIDTH = 10;

// Padding never cuts: "7" at width 2 becomes " 7", and "123" stays as it is.
std::string padded_left(std::string text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

std::string padded_right(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

}  // namespace

std::string direction_text(const DeviceInfo& device) {
    std::string text;
    if (device.max_input_channels > 0) {
        text = "in:" + std::to_string(device.max_input_channels);
    }
    if (device.max_output_channels > 0) {
        text += text.empty() ? "" : ", ";
        text += "out:" + std::to_string(device.max_output_channels);
    }
    return text;
}

std::string device_line(int index, const DeviceInfo& device, std::string_view hostapi) {
    return padded_left(std::to_string(index), INDEX_WIDTH) + " | " +
           padded_right(direction_text(device), DIRECTION_WIDTH) + " | " + format_device(index, device, hostapi);
}

void print_devices(std::ostream& out, std::ostream& err) {
    const std::vector<DeviceInfo> devices = list_audio_devices(true);
    // An empty list is reported but is no error to the caller, which gets a normal return.
    if (devices.empty()) {
        err << NO_DEVICES_MESSAGE << '\n';
        return;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const int index = static_cast<int>(i);
        out << device_line(index, devices[i], hostapi_name(devices[i])) << '\n';
    }
    out.flush();
}

}  // namespace hushkeel
