#include "ui/formats.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace hushkeel {

std::string format_plain_decimal(double value) {
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    std::string text(buffer.data(), result.ptr);
    const bool finite_whole = text.find_first_not_of("-0123456789") == std::string::npos;
    if (finite_whole) {
        text += ".0";
    }
    return text;
}

// printf rounds the exact binary value to nearest, ties to even.
std::string format_whole(double value) {
    std::array<char, 400> buffer{};
    const int n = std::snprintf(buffer.data(), buffer.size(), "%.0f", value);
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string format_hard_cap(double value_db) {
    std::array<char, 400> buffer{};
    const int n = std::snprintf(buffer.data(), buffer.size(), "%.1f dB", value_db);
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace hushkeel
