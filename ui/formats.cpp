/*
 * Writes numbers as window text through fixed_text, which takes the decimal count.
 */
#include "ui/formats.h"

#include "ui/number_text.h"

namespace hushkeel {

std::string format_whole(double value) {
    return fixed_text(value, 0);
}

std::string format_hard_cap(double value_db) {
    return fixed_text(value_db, 1) + " dB";
}

}  // namespace hushkeel
