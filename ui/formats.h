// Number formats of the window's texts.
#pragma once

#include <string>

namespace hushkeel {

// Nearest whole number, an exact half going to the even one: 80.5 -> "80", 81.5 -> "82".
[[nodiscard]] std::string format_whole(double value);

// Hard-cap value label: one decimal and the unit, -45.5 -> "-45.5 dB".
[[nodiscard]] std::string format_hard_cap(double value_db);

}  // namespace hushkeel
