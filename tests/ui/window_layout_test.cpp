#include "ui/window_layout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ui/control_variables.h"

namespace hushkeel {
namespace {

TEST(WindowLayout, HeightFollowsTheScreenButNeverGoesUnder760) {
    const struct {
        int screen_height;
        int window_height;
    } cases[] = {{700, 760}, {840, 760}, {1080, 1000}, {2160, 2080}, {0, 760}};
    for (const auto& c : cases) {
        const WindowGeometry geometry = window_geometry(c.screen_height);
        EXPECT_EQ(geometry.height, c.window_height) << c.screen_height;
        EXPECT_EQ(geometry.width, 760);
        EXPECT_EQ(geometry.min_width, 720);
        EXPECT_EQ(geometry.min_height, 760);
        EXPECT_EQ(geometry.x, 20);
        EXPECT_EQ(geometry.y, 20);
    }
}

TEST(WindowLayout, BrandIconFactorLetsTheShorterSideDecide) {
    const struct {
        int width;
        int height;
        int factor;
    } cases[] = {{64, 64, 1}, {200, 400, 2}, {1000, 300, 3}, {91, 5000, 1}, {184, 184, 2}, {0, 0, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(brand_icon_factor(c.width, c.height), c.factor) << c.width << "x" << c.height;
    }
    EXPECT_EQ(subsampled_length(1000, 3), 334);
    EXPECT_EQ(subsampled_length(300, 3), 100);
    EXPECT_EQ(subsampled_length(64, 1), 64);
}

TEST(WindowLayout, SliderPositionsGiveBackTheValuesTheyStandFor) {
    for (const SliderRow& row : ADVANCED_SLIDERS) {
        for (double value : {row.from, row.to}) {
            EXPECT_EQ(slider_value(slider_position(value, row.from, row.to)), value) << row.label;
        }
    }
    EXPECT_EQ(slider_value(slider_position(104.2, 20, 600)), 104.2);
    EXPECT_EQ(slider_value(104237), 104.237);
}

TEST(WindowLayout, SliderPositionStaysInsideTheRange) {
    EXPECT_EQ(slider_position(1.0, 2, 35), 2000);
    EXPECT_EQ(slider_position(99.0, 2, 35), 35000);
    EXPECT_EQ(slider_position(std::nan(""), -70, -20), -70000);
    EXPECT_EQ(slider_position(-45.5, -70, -20), -45500);
}

}  // namespace
}  // namespace hushkeel
