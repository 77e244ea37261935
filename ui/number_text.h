// Number formats of the window's texts: fixed-point decimals rounded to
// nearest with an exact half going to the even digit.
#pragma once

#include <cstddef>
#include <string>

namespace hushkeel {

// Fixed-point text with `decimals` digits after the point ("{:.Nf}"). The
// exact binary value is rounded, so 3.25 gives "3.2" and 1234.5 "1234" while
// 0.15, stored as 0.1499999..., gives "0.1". Independent of the C locale,
// which the window's toolkit sets from the environment.
[[nodiscard]] std::string fixed_text(double value, int decimals);

// Like fixed_text with the sign always written ("{:+.Nf}"): "+0.0", "-3.2",
// and "-0.0" for a small negative value.
[[nodiscard]] std::string signed_fixed_text(double value, int decimals);

// Right-aligned in at least `width` characters, filled with leading blanks;
// a longer text is kept whole ("{:5.1f}" is padded(fixed_text(v, 1), 5)).
[[nodiscard]] std::string padded(std::string text, std::size_t width);

// The value nearest to `value` with `decimals` digits, as fixed_text rounds it.
[[nodiscard]] double round_to_decimals(double value, int decimals);

}  // namespace hushkeel
