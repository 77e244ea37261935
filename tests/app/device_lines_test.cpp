#include "app/device_lines.h"

#include <gtest/gtest.h>

namespace hushkeel {
namespace {

TEST(DeviceLines, DirectionNamesWhatTheDeviceOffers) {
    EXPECT_EQ(direction_text(2, 0), "in:2");
    EXPECT_EQ(direction_text(0, 8), "out:8");
    EXPECT_EQ(direction_text(2, 2), "in:2, out:2");
    EXPECT_EQ(direction_text(0, 0), "");
    EXPECT_EQ(direction_text(-1, 0), "");
}

TEST(DeviceLines, ColumnsAreFixedUntilATextIsWider) {
    const struct {
        int index;
        std::string direction;
        const char* line;
    } cases[] = {
        {2, "in:2", " 2 | in:2       | 2: CABLE Output (MME)"},
        {0, "", " 0 |            | 2: CABLE Output (MME)"},
        {12, "out:2", "12 | out:2      | 2: CABLE Output (MME)"},
        // Eleven characters push the label one column to the right.
        {3, "in:2, out:2", " 3 | in:2, out:2 | 2: CABLE Output (MME)"},
        {100, "in:1", "100 | in:1       | 2: CABLE Output (MME)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_line(c.index, c.direction, "2: CABLE Output (MME)"), c.line);
    }
}

}  // namespace
}  // namespace hushkeel
