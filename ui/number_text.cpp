#include "ui/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace hushkeel {

namespace {

// Enough for any double in fixed notation with the few decimals the window uses.
constexpr std::size_t FIXED_TEXT_CAPACITY = 400;
constexpr int MAX_DECIMALS = 17;

void check_decimals(int decimals) {
    if (decimals < 0 || decimals > MAX_DECIMALS) {
        throw std::invalid_argument("Decimal places out of range");
    }
}

}  // namespace

// std::to_chars with a precision rounds the exact binary value, a tie to even,
// as printf does in the "C" locale.
std::string fixed_text(double value, int decimals) {
    check_decimals(decimals);
    std::array<char, FIXED_TEXT_CAPACITY> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    return std::string(buffer.data(), result.ptr);
}

std::string signed_fixed_text(double value, int decimals) {
    std::string text = fixed_text(value, decimals);
    if (text.front() != '-') {
        text.insert(text.begin(), '+');
    }
    return text;
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.insert(0, width - text.size(), ' ');
    }
    return text;
}

double round_to_decimals(double value, int decimals) {
    if (!std::isfinite(value)) {
        return value;
    }
    const std::string text = fixed_text(value, decimals);
    double rounded = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}

}  // namespace hushkeel
