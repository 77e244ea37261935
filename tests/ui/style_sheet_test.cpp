/*
 * Checks the generated style sheet as plain text, without creating a widget. The tests build a
 * sheet from a palette and fixed fonts, cut out a rule's body by its exact selector and search
 * that body for a declaration, so spelling and spacing both count. An absent rule gives an empty
 * body, in which the search finds nothing and the check fails. The order of hover and pressed
 * rules is read from positions in the whole sheet instead.
 */
#include "ui/style_sheet.h"

#include <gtest/gtest.h>

#include <string>

namespace hushkeel {
namespace {

// Passing false picks the Noto Sans family on whatever platform the test runs, so the expected
// text doesn't depend on the machine.
const ThemeFonts NOTO = theme_fonts(false);

// The body of the rule whose selector is exactly `selector`, or "" if none.
std::string rule(const std::string& sheet, const std::string& selector) {
    // The space and brace end the match, so asking for QPushButton doesn't return the body of
    // QPushButton:focus.
    const std::string head = selector + " {";
    std::size_t at = 0;
    while ((at = sheet.find(head, at)) != std::string::npos) {
        // The selector must start its line, so QSlider isn't found at the tail of a longer
        // selector such as QFrame QSlider.
        if (at == 0 || sheet[at - 1] == '\n') {
            const std::size_t end = sheet.find('}', at);
            // Takes what lies between the braces. For "QLabel { x }" at 0, head is 8 characters
            // long and the closing brace is at 11, so 11 - 0 - 8 = 3 characters come back.
            return sheet.substr(at + head.size(), end - at - head.size());
        }
        // Steps past the rejected match; without it find would return the same position forever.
        ++at;
    }
    return {};
}

// Builds the attribute selector for a named style: QLabel and State give QLabel[hkStyle="State"].
// The sheet must quote the value the same way, since rule() compares text.
std::string named(const std::string& kind, const std::string& style) {
    return kind + "[hkStyle=\"" + style + "\"]";
}

TEST(StyleSheet, SamePaletteGivesTheSameSheetAndTheLooksDiffer) {
    const std::string dark = build_style_sheet(dark_palette(), NOTO);
    EXPECT_EQ(dark, build_style_sheet(dark_palette(), NOTO));
    EXPECT_NE(dark, build_style_sheet(light_palette(), NOTO));
}

TEST(StyleSheet, WidgetStylesTakeTheirColoursFromThePaletteInForce) {
    for (const Palette& p : {dark_palette(), light_palette()}) {
        const std::string sheet = build_style_sheet(p, NOTO);
        EXPECT_NE(rule(sheet, "QWidget#HushkeelApp, QFrame").find("background-color: " + p.bg), std::string::npos);
        EXPECT_NE(rule(sheet, "QLabel").find("color: " + p.text), std::string::npos);
        EXPECT_NE(rule(sheet, named("QLabel", "State")).find("color: " + p.accent), std::string::npos);
        EXPECT_NE(rule(sheet, "QPushButton").find("background-color: " + p.panel_alt), std::string::npos);
        EXPECT_NE(rule(sheet, named("QPushButton", "Calibrate")).find("background-color: " + p.accent),
                  std::string::npos);
        EXPECT_NE(rule(sheet, "QComboBox:disabled").find("color: " + p.muted), std::string::npos);
        EXPECT_NE(rule(sheet, "QComboBox QAbstractItemView").find("selection-background-color: " + p.accent),
                  std::string::npos);
        EXPECT_NE(rule(sheet, "QLineEdit").find("background-color: " + p.panel), std::string::npos);
        EXPECT_NE(rule(sheet, "QSlider::groove:horizontal").find(p.panel_alt), std::string::npos);
    }
}

TEST(StyleSheet, ArmButtonStaysNearBlackWithItsEdgeAndCalibrationTextFollowsTheLook) {
    for (const Palette& p : {dark_palette(), light_palette()}) {
        const std::string sheet = build_style_sheet(p, NOTO);
        const std::string arm = rule(sheet, named("QPushButton", "Arm"));
        // These two colours are literals because the Arm button keeps them in both palettes, while
        // its edge and the calibration text come from the palette of the current pass.
        EXPECT_NE(arm.find("background-color: #111111"), std::string::npos);
        EXPECT_NE(arm.find("color: #ffffff"), std::string::npos);
        EXPECT_NE(arm.find("border: 1px solid " + p.arm_edge), std::string::npos);
        EXPECT_NE(rule(sheet, named("QLabel", "Calibration")).find("color: " + p.calibration_text), std::string::npos);
    }
    EXPECT_EQ(dark_palette().calibration_text, "#f0b84f");
}

// Every button, combo box and entry has an edge, and the keyboard's focus
// shows as a ring in the focus colour that moves nothing: the ring's extra
// pixel comes out of the padding.
TEST(StyleSheet, EdgesAndFocusRings) {
    const Palette p = light_palette();
    const std::string sheet = build_style_sheet(p, NOTO);
    // Border plus padding must add up the same in both states: QPushButton has 1 + 6 = 7px above
    // and 1 + 10 = 11px at the side, and with focus 2 + 5 = 7px and 2 + 9 = 11px. Changing one
    // padding of a row means changing the other.
    const struct {
        std::string selector;
        std::string edge;
        std::string padding;
        std::string focus_padding;
    } cases[] = {
        {"QPushButton", p.edge, "padding: 6px 10px", "padding: 5px 9px"},
        {named("QPushButton", "Primary"), p.edge, "padding: 7px 12px", "padding: 6px 11px"},
        {named("QPushButton", "Calibrate"), p.accent, "padding: 8px 14px", "padding: 7px 13px"},
        {named("QPushButton", "Arm"), p.arm_edge, "padding: 8px 14px", "padding: 7px 13px"},
        {named("QPushButton", "Utility"), p.edge, "padding: 7px 12px", "padding: 6px 11px"},
        {named("QPushButton", "Toggle"), p.edge, "padding: 7px 12px", "padding: 6px 11px"},
        {"QComboBox", p.edge, "padding: 4px 8px", "padding: 3px 7px"},
        {"QLineEdit", p.edge, "padding: 2px 4px", "padding: 1px 3px"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const std::string plain = rule(sheet, c.selector);
        EXPECT_NE(plain.find("border: 1px solid " + c.edge), std::string::npos);
        EXPECT_NE(plain.find(c.padding), std::string::npos);
        const std::string focus = rule(sheet, c.selector + ":focus");
        EXPECT_NE(focus.find("border: 2px solid " + p.focus), std::string::npos);
        EXPECT_NE(focus.find(c.focus_padding), std::string::npos);
    }
    // The slider reserves room for the ring with a transparent 2px border, so focus changes a
    // colour and not a size.
    EXPECT_NE(rule(sheet, "QSlider").find("border: 2px solid transparent"), std::string::npos);
    EXPECT_NE(rule(sheet, "QSlider:focus").find("border: 2px solid " + p.focus), std::string::npos);
    EXPECT_NE(rule(sheet, "QRadioButton::indicator").find("border: 1px solid " + p.edge), std::string::npos);
    EXPECT_NE(rule(sheet, "QRadioButton:focus").find("border: 2px solid " + p.focus), std::string::npos);
}

// Hover must win over pressed for a button under the pointer: in a style
// sheet the later of two equally specific rules wins.
TEST(StyleSheet, HoverRuleFollowsPressedRuleForEveryButtonStyle) {
    const std::string sheet = build_style_sheet(dark_palette(), NOTO);
    struct Case {
        std::string selector;
        std::string hover_background;
        std::string pressed_background;
        std::string pressed_foreground;
    };
    const Palette p = dark_palette();
    const Case cases[] = {
        {"QPushButton", p.panel, p.accent, p.pressed_text},
        {named("QPushButton", "Primary"), p.primary_hover, p.accent_alt, p.pressed_text},
        {named("QPushButton", "Calibrate"), "#ee0000", p.accent_alt, "#ffffff"},
        {named("QPushButton", "Arm"), "#2b2b2b", p.accent_alt, "#ffffff"},
        {named("QPushButton", "Utility"), p.utility_hover, p.accent_alt, p.pressed_text},
        {named("QPushButton", "Toggle"), p.panel, p.accent, p.pressed_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        const std::size_t pressed = sheet.find("\n" + c.selector + ":pressed {");
        const std::size_t hover = sheet.find("\n" + c.selector + ":hover {");
        // npos is the largest size_t, so a missing hover rule would pass the order check below;
        // both must be found first.
        ASSERT_NE(pressed, std::string::npos);
        ASSERT_NE(hover, std::string::npos);
        EXPECT_LT(pressed, hover);
        EXPECT_NE(rule(sheet, c.selector + ":hover").find("background-color: " + c.hover_background),
                  std::string::npos);
        EXPECT_NE(rule(sheet, c.selector + ":pressed").find("background-color: " + c.pressed_background),
                  std::string::npos);
        // The leading space keeps background-color from matching, where a hyphen stands before
        // color.
        EXPECT_NE(rule(sheet, c.selector + ":pressed").find(" color: " + c.pressed_foreground), std::string::npos);
    }
}

TEST(StyleSheet, FontsComeFromTheInstalledFamilyWithWeightsForTheFaces) {
    EXPECT_EQ(theme_fonts(true).family, "Segoe UI");
    EXPECT_EQ(theme_fonts(false).family, "Noto Sans");

    const std::string sheet = build_style_sheet(dark_palette(), NOTO);
    // The other family may not appear anywhere in the sheet, so no rule can name it regardless of
    // the fonts passed in.
    EXPECT_EQ(sheet.find("Segoe UI"), std::string::npos);
    const std::string header = rule(sheet, named("QLabel", "Header"));
    EXPECT_NE(header.find("font-family: \"Noto Sans\""), std::string::npos);
    EXPECT_NE(header.find("font-size: 36pt"), std::string::npos);
    EXPECT_NE(header.find("font-weight: 900"), std::string::npos);
    const std::string primary = rule(sheet, named("QPushButton", "Primary"));
    EXPECT_NE(primary.find("font-weight: 600"), std::string::npos);
    EXPECT_NE(primary.find("padding: 7px 12px"), std::string::npos);
}

}  // namespace
}  // namespace hushkeel
