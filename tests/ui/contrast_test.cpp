// Every text the window draws stands out from what lies behind it (4.5:1,
// 3:1 for large text of 18 points and more), and every button, combo box and
// entry stands out from the window by its edge (3:1), in both looks. The
// ratio is the one of the Web Content Accessibility Guidelines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ui/palette.h"

namespace hushkeel {
namespace {

// Turns one two-digit hex channel of a "#rrggbb" colour into linear light between 0 and 1. The
// index counts the leading '#', so red starts at 1, green at 3 and blue at 5. Bytes up to 10 take
// the straight branch (10 / 255 = 0.039), and 11 is the first on the power curve.
double channel(const std::string& hex, std::size_t at) {
    const double value = std::stoi(hex.substr(at, 2), nullptr, 16) / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white 1.
double luminance(const std::string& hex) {
    return 0.2126 * channel(hex, 1) + 0.7152 * channel(hex, 3) + 0.0722 * channel(hex, 5);
}

// The lighter colour always goes on top, so the order of the arguments doesn't matter. The result
// runs from 1 for equal colours to 1.05 / 0.05 = 21 for white on black.
double contrast(const std::string& a, const std::string& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr double TEXT = 4.5;
constexpr double LARGE_TEXT = 3.0;
constexpr double EDGE = 3.0;

// One colour drawn on another, with the least ratio allowed. Both colours must be written as
// "#rrggbb", the form channel() cuts up.
struct Pair {
    const char* what;
    std::string front;
    std::string back;
    double needed;
};

// Lists the pairings for one look. Only what stands here is checked, so a new text, state or edge
// in the window needs its own row. The colours not taken from the palette, such as white and the
// Arm button's fill, are the same in both looks. The calibration label counts as normal text
// because its 16 points stay under the 18 of large text.
std::vector<Pair> pairs_of(const Palette& p) {
    const std::string white(WHITE);
    const std::string arm(ARM_BACKGROUND);
    return {
        {"labels, captions, readout and help line", p.text, p.bg, TEXT},
        {"title (36 pt)", p.text, p.bg, LARGE_TEXT},
        {"state label (24 pt)", p.accent, p.bg, LARGE_TEXT},
        {"calibration label (16 pt semibold)", p.calibration_text, p.bg, TEXT},
        {"button text", p.text, p.panel_alt, TEXT},
        {"plain and Toggle button under the pointer", p.text, p.panel, TEXT},
        {"Primary button under the pointer", p.text, p.primary_hover, TEXT},
        {"Utility button under the pointer", p.text, p.utility_hover, TEXT},
        {"plain and Toggle button pressed", p.pressed_text, p.accent, TEXT},
        {"Primary and Utility button pressed", p.pressed_text, p.accent_alt, TEXT},
        {"Calibrate button", white, p.accent, TEXT},
        {"Calibrate button under the pointer", white, std::string(CALIBRATE_HOVER), TEXT},
        {"Calibrate and Arm button pressed", white, p.accent_alt, TEXT},
        {"Arm button", white, arm, TEXT},
        {"Arm button under the pointer", white, std::string(ARM_HOVER), TEXT},
        {"combo box, drop-down list and entry", p.text, p.panel, TEXT},
        {"drop-down list selection", white, p.accent, TEXT},
        {"hover help", std::string(TOOLTIP_TEXT), std::string(TOOLTIP_BACKGROUND), TEXT},
        {"spectrum caption, axes, legend and info line", p.graph_text, p.graph_bg, TEXT},
        {"hard cap label", p.graph_cap_text, p.graph_bg, TEXT},
        {"target label", p.graph_target, p.graph_bg, TEXT},
        {"relative label", p.graph_relative, p.graph_bg, TEXT},
        {"spike word", p.graph_spike, p.graph_bg, TEXT},
        {"lock text", p.graph_lock, p.graph_bg, TEXT},
        {"hover read-out", p.graph_crosshair, p.graph_bg, TEXT},
        {"button, combo box and entry edge", p.edge, p.bg, EDGE},
        {"Calibrate button's edge (its fill)", p.accent, p.bg, EDGE},
        {"Arm button's edge", p.arm_edge, p.bg, EDGE},
        {"focus ring on the window", p.focus, p.bg, EDGE},
        {"focus ring on a button", p.focus, p.panel_alt, EDGE},
        {"focus ring on a field", p.focus, p.panel, EDGE},
    };
}

TEST(Contrast, EveryTextAndEdgeStandsOutInBothLooks) {
    for (const Palette& look : {dark_palette(), light_palette()}) {
        // The looks carry no name, so the background tells them apart in the failure message; this
        // needs the two backgrounds to differ.
        SCOPED_TRACE(look.bg == dark_palette().bg ? "dark look" : "light look");
        for (const Pair& pair : pairs_of(look)) {
            // EXPECT lets the loop go on, so one run reports every failing pair of both looks.
            EXPECT_GE(contrast(pair.front, pair.back), pair.needed)
                << pair.what << ": " << pair.front << " on " << pair.back;
        }
    }
}

// The two faults first measured: amber on the light background and the
// near-black Arm button on the dark one.
TEST(Contrast, RatiosOfTheColoursThatFailedBefore) {
    // These colours are written out so that the ratios stay fixed when the palette changes, which
    // also tests the formula itself. For the second pair the luminances are about 0.0056 and
    // 0.0033, and 0.0556 / 0.0533 gives 1.04.
    EXPECT_NEAR(contrast("#f0b84f", "#d7d8cf"), 1.25, 0.01);
    EXPECT_NEAR(contrast("#111111", "#0b0b0b"), 1.04, 0.01);
    EXPECT_GE(contrast(light_palette().calibration_text, light_palette().bg), TEXT);
    EXPECT_GE(contrast(dark_palette().arm_edge, dark_palette().bg), EDGE);
}

}  // namespace
}  // namespace hushkeel
