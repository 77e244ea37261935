/*
 * Pins down how numbers become text, using exact expected strings. fixed_text and
 * signed_fixed_text produce the digits, padded then widens the result, and round_to_decimals
 * returns the same rounding as a number. The cases hold them to one rounding rule, so a text and a
 * rounded value made from the same input agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "ui/number_text.h"

namespace hushkeel {
namespace {

struct FormatCase {
    double value;
    int decimals;
    const char* fixed;
    const char* signed_fixed;
};

// Rounding is of the stored binary value: exact halves (3.25, 1234.5, 0.125)
// go to the even digit; 0.15 and 2.675 are stored just below their halves.
TEST(NumberText, FixedAndSignedFixedRoundToNearestHalvesToEven) {
    // The sign survives rounding to zero: -0.04 reads -0.0 in both columns, while 0.0 gets a plus
    // in the signed one.
    const FormatCase cases[] = {
        {0.0, 1, "0.0", "+0.0"},
        {3.25, 1, "3.2", "+3.2"},
        {3.35, 1, "3.4", "+3.4"},
        {-3.25, 1, "-3.2", "-3.2"},
        {12.0, 1, "12.0", "+12.0"},
        {-0.04, 1, "-0.0", "-0.0"},
        {-0.05, 1, "-0.1", "-0.1"},
        {0.15, 1, "0.1", "+0.1"},
        {1234.5, 0, "1234", "+1234"},
        {1235.5, 0, "1236", "+1236"},
        {1500.4, 0, "1500", "+1500"},
        {-120.0, 1, "-120.0", "-120.0"},
        {0.125, 2, "0.12", "+0.12"},
        {2.675, 2, "2.67", "+2.67"},
        {0.0005, 3, "0.001", "+0.001"},
        {0.0025, 3, "0.003", "+0.003"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(fixed_text(c.value, c.decimals), c.fixed);
        EXPECT_EQ(signed_fixed_text(c.value, c.decimals), c.signed_fixed);
    }
}

TEST(NumberText, PaddingFillsWithLeadingBlanksAndNeverCuts) {
    EXPECT_EQ(padded(fixed_text(0.0, 1), 5), "  0.0");
    EXPECT_EQ(padded(fixed_text(-45.5, 1), 5), "-45.5");
    // The width is a minimum: six characters in a field of five stay whole and push later columns
    // along.
    EXPECT_EQ(padded(fixed_text(-120.0, 1), 5), "-120.0");
    EXPECT_EQ(padded(signed_fixed_text(0.0, 1), 4), "+0.0");
    EXPECT_EQ(padded("", 2), "  ");
}

TEST(NumberText, NonFiniteValuesReadAsWordsNotGarbage) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(fixed_text(inf, 1), "inf");
    EXPECT_EQ(signed_fixed_text(inf, 1), "+inf");
    EXPECT_EQ(fixed_text(-inf, 1), "-inf");
    EXPECT_EQ(fixed_text(std::numeric_limits<double>::quiet_NaN(), 1), "nan");
    // 301 digits before the point, the point itself and one decimal make 303 characters, so the
    // text must not be limited to the length of ordinary values.
    EXPECT_EQ(fixed_text(1e300, 1).size(), 303U);
}

TEST(NumberText, RoundingToDecimalsAgreesWithTheText) {
    EXPECT_EQ(round_to_decimals(3.25, 1), 3.2);
    EXPECT_EQ(round_to_decimals(-40.35, 1), -40.4);
    EXPECT_EQ(round_to_decimals(1234.5, 0), 1234.0);
    EXPECT_EQ(round_to_decimals(1499.96, 1), 1500.0);
    // NaN compares unequal even to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(round_to_decimals(std::numeric_limits<double>::quiet_NaN(), 1)));
    EXPECT_THROW((void)fixed_text(1.0, -1), std::invalid_argument);
}

}  // namespace
}  // namespace hushkeel
