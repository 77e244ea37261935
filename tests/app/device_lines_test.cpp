/*
 * Pins the text of one row of the device list: the direction built from the channel counts, then
 * the whole line with its index, direction and label. Spaces count in these comparisons.
 */
#include "app/device_lines.h"

#include <gtest/gtest.h>

namespace hushkeel {
namespace {

// A count of zero or below leaves its side out, so -1 inputs read the same as none.
TEST(DeviceLines, DirectionNamesWhatTheDeviceOffers) {
    const struct {
        int inputs;
        int outputs;
        const char* text;
    } cases[] = {{2, 0, "in:2"}, {0, 8, "out:8"}, {2, 2, "in:2, out:2"}, {0, 0, ""}, {-1, 0, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(direction_text({"Device", 0, c.inputs, c.outputs}), c.text);
    }
}

// The index is right-aligned to two columns and the direction padded to ten: "in:2" gets six
// spaces.
TEST(DeviceLines, ColumnsAreFixedUntilATextIsWider) {
    const struct {
        int index;
        DeviceInfo device;
        const char* line;
    } cases[] = {
        {2, {"CABLE Output (VB-Audio Virtual Cable)", 0, 2, 0},
         " 2 | in:2       | 2: CABLE Output (VB-Audio Virtual Cable) (MME)"},
        {0, {"Nothing", 0, 0, 0}, " 0 |            | 0: Nothing (MME)"},
        {12, {"Speakers (Realtek(R) Audio)", 0, 0, 2}, "12 | out:2      | 12: Speakers (Realtek(R) Audio) (MME)"},
        // Eleven characters push the label one column to the right.
        {3, {"Loopback", 0, 2, 2}, " 3 | in:2, out:2 | 3: Loopback (MME)"},
        {100, {"Mic", 0, 1, 0}, "100 | in:1       | 100: Mic (MME)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_line(c.index, c.device, "MME"), c.line);
    }
}

}  // namespace
}  // namespace hushkeel
