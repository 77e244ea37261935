#include "ui/formats.h"

#include <array>
#include <charconv>

#include "ui/number_text.h"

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

std::string format_whole(double value) {
    return fixed_text(value, 0);
}

std::string format_hard_cap(double value_db) {
    return fixed_text(value_db, 1) + " dB";
}

}  // namespace hushkeel
