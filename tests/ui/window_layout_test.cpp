/*
 * Checks the arithmetic the window is laid out with: its size for a given screen area, the factor
 * an image is reduced by, and the mapping between a slider's whole-number position and the value
 * it shows. The functions take plain numbers, so no application or widget is created and each
 * expected result can be worked out by hand.
 */
#include "ui/window_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "ui/control_variables.h"

namespace hushkeel {
namespace {

TEST(WindowLayout, WindowAndItsFrameFitTheAvailableAreaOfTheScreen) {
    // Where a screen is reported, the height is 56 less than the available one, 720 - 56 = 664,
    // and the width 16 less up to a limit of 1480.
    const struct {
        ScreenArea available;
        WindowGeometry window;
    } cases[] = {
        {{0, 0, 1280, 720}, {8, 8, 1264, 664}},
        {{0, 0, 1366, 728}, {8, 8, 1350, 672}},      // under a task bar 40 pixels high
        {{0, 0, 1920, 1080}, {8, 8, 1480, 1024}},    // wide screens keep the window's width
        {{1920, 30, 1600, 970}, {1928, 38, 1480, 914}},  // a second screen, a panel above
        {{0, 0, 0, 0}, {8, 8, 1264, 664}},           // no screen reported
    };
    for (const auto& c : cases) {
        const WindowGeometry geometry = window_geometry(c.available);
        EXPECT_EQ(geometry, c.window) << c.available.width << "x" << c.available.height;
        // An area of zero would make this limit 0, so the fallback screen's size takes over as the
        // bound.
        EXPECT_LE(geometry.x + geometry.width + SCREEN_GAP_PX,
                  std::max(c.available.x + c.available.width, FALLBACK_SCREEN.width));
        EXPECT_LE(geometry.height + WINDOW_FRAME_ALLOWANCE_PX + 2 * SCREEN_GAP_PX,
                  std::max(c.available.height, FALLBACK_SCREEN.height));
    }
}

TEST(WindowLayout, BrandIconFactorLetsTheShorterSideDecide) {
    // A shorter side of 91 gives 1 and one of 184 gives 2. An empty image must still give 1, as a
    // factor of 0 could not divide a length.
    const struct {
        int width;
        int height;
        int factor;
    } cases[] = {{64, 64, 1}, {200, 400, 2}, {1000, 300, 3}, {91, 5000, 1}, {184, 184, 2}, {0, 0, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(brand_icon_factor(c.width, c.height), c.factor) << c.width << "x" << c.height;
    }
    // The length rounds up: pixels 0, 3 and so on to 999 are 334 pixels, where integer division
    // gives 333.
    EXPECT_EQ(subsampled_length(1000, 3), 334);
    EXPECT_EQ(subsampled_length(300, 3), 100);
    EXPECT_EQ(subsampled_length(64, 1), 64);
}

TEST(WindowLayout, SliderPositionsGiveBackTheValuesTheyStandFor) {
    for (const SliderRow& row : ADVANCED_SLIDERS) {
        for (double value : {row.from, row.to}) {
            EXPECT_EQ(slider_value(slider_position(value, row.from, row.to, row.decimals), row.decimals), value)
                << row.label;
        }
    }
    EXPECT_EQ(slider_value(slider_position(104.2, 20, 600, 1), 1), 104.2);
    EXPECT_EQ(slider_value(slider_position(-45.5, -70, -20, 1), 1), -45.5);
}

// A slider moves in steps of the precision its value shows: a tenth of a ms
// or dB, a whole Hz, so a drag never writes 125.375.
TEST(WindowLayout, SliderStepsAreThePrecisionTheValueShows) {
    EXPECT_EQ(slider_value(slider_position(125.375, 100, 180, 1), 1), 125.4);
    // A half goes up here; rounding to the even neighbour would give 1234.
    EXPECT_EQ(slider_value(slider_position(1234.5, 80, 12000, 0), 0), 1235.0);
    EXPECT_EQ(slider_value(slider_position(80.4, 0, 100, 0), 0), 80.0);
    for (const SliderRow& row : ADVANCED_SLIDERS) {
        const bool hz = std::string_view(row.label).ends_with("Hz");
        EXPECT_EQ(row.decimals, hz ? 0 : 1) << row.label;
    }
}

TEST(WindowLayout, SliderPositionStaysInsideTheRange) {
    EXPECT_EQ(slider_position(1.0, 2, 35, 1), 20);
    EXPECT_EQ(slider_position(99.0, 2, 35, 1), 350);
    // NaN fails every comparison, so a plain clamp could let it through; it has to end at the low
    // end of the range.
    EXPECT_EQ(slider_position(std::nan(""), -70, -20, 1), -700);
    EXPECT_EQ(slider_position(-45.5, -70, -20, 1), -455);
    EXPECT_EQ(slider_position(20000.0, 80, 12000, 0), 12000);
}

}  // namespace
}  // namespace hushkeel
