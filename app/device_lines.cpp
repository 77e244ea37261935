#include "app/device_lines.h"

namespace hushkeel {
namespace {

constexpr std::size_t INDEX_WIDTH = 2;
constexpr std::size_t DIRECTION_WIDTH = 10;

std::string padded_left(std::string text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

std::string padded_right(std::string_view text, std::size_t width) {
    std::string padded(text);
    if (padded.size() < width) {
        padded.append(width - padded.size(), ' ');
    }
    return padded;
}

}  // namespace

std::string direction_text(int max_input_channels, int max_output_channels) {
    std::string text;
    if (max_input_channels > 0) {
        text = "in:" + std::to_string(max_input_channels);
    }
    if (max_output_channels > 0) {
        text += text.empty() ? "" : ", ";
        text += "out:" + std::to_string(max_output_channels);
    }
    return text;
}

std::string device_line(int index, std::string_view direction, std::string_view label) {
    return padded_left(std::to_string(index), INDEX_WIDTH) + " | " + padded_right(direction, DIRECTION_WIDTH) +
           " | " + std::string(label);
}

}  // namespace hushkeel
