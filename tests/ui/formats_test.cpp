#include "ui/formats.h"

#include <gtest/gtest.h>

namespace hushkeel {
namespace {

TEST(Formats, WholeNumberRoundsHalvesToEven) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {80.0, "80"}, {80.4, "80"}, {80.5, "80"}, {81.5, "82"}, {0.5, "0"}, {99.6, "100"}, {-2.5, "-2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_whole(c.value), c.text) << c.value;
    }
}

TEST(Formats, HardCapHasOneDecimalAndTheUnit) {
    EXPECT_EQ(format_hard_cap(-70.0), "-70.0 dB");
    EXPECT_EQ(format_hard_cap(-20.0), "-20.0 dB");
    EXPECT_EQ(format_hard_cap(-45.5), "-45.5 dB");
    // -45.25 is exact in binary: the half goes to the even digit.
    EXPECT_EQ(format_hard_cap(-45.25), "-45.2 dB");
}

}  // namespace
}  // namespace hushkeel
