/*
 * Checks the dark and light colour sets field by field: each listed colour must be # plus six
 * lowercase hex digits and must differ between the two.
 */
#include "ui/palette.h"

#include <gtest/gtest.h>

#include <array>

namespace hushkeel {
namespace {

// Pointers to members let one loop read the same field from both palettes. A colour added to
// Palette is checked only once it is listed here and the count raised.
constexpr std::array<std::string Palette::*, 12> KEYS{
    &Palette::bg,         &Palette::panel,      &Palette::panel_alt,  &Palette::text,
    &Palette::muted,      &Palette::accent,     &Palette::accent_alt, &Palette::graph_bg,
    &Palette::graph_grid, &Palette::graph_axis, &Palette::graph_text, &Palette::graph_crosshair,
};

TEST(Palette, EveryKeyIsAColourAndDiffersBetweenTheLooks) {
    const Palette dark = dark_palette();
    const Palette light = light_palette();
    for (std::string Palette::*key : KEYS) {
        for (const std::string& colour : {dark.*key, light.*key}) {
            // Ends the test on a wrong length, since front() on an empty string is undefined.
            ASSERT_EQ(colour.size(), 7u) << colour;
            EXPECT_EQ(colour.front(), '#');
            EXPECT_EQ(colour.find_first_not_of("0123456789abcdef", 1), std::string::npos) << colour;
        }
        EXPECT_NE(dark.*key, light.*key);
    }
    EXPECT_EQ(dark.bg, "#0b0b0b");
    EXPECT_EQ(light.bg, "#d7d8cf");
}

TEST(Palette, ThemeButtonNamesTheLookItSwitchesTo) {
    EXPECT_EQ(theme_button_text(false), "Light Mode");
    EXPECT_EQ(theme_button_text(true), "Dark Mode");
}

}  // namespace
}  // namespace hushkeel
