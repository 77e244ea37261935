// The window's widget styles, generated from the palette in force.
#pragma once

#include <string>
#include <string_view>

#include "ui/palette.h"

namespace hushkeel {

// The font family of every style; the Black and Semibold faces are weights of it.
struct ThemeFonts {
    std::string family;
};

inline constexpr int FONT_WEIGHT_REGULAR = 400;
inline constexpr int FONT_WEIGHT_SEMIBOLD = 600;
inline constexpr int FONT_WEIGHT_BLACK = 900;

// "Segoe UI" where it is installed, "Noto Sans" in its place elsewhere.
[[nodiscard]] ThemeFonts theme_fonts(bool segoe_ui_installed);

// Name of the dynamic widget property that selects a named style
// ("Header", "State", "Calibration", "Primary", "Calibrate", "Arm",
// "Utility", "Toggle").
inline constexpr std::string_view STYLE_PROPERTY = "hkStyle";

// Object name of the top-level window, which takes the `bg` background.
inline constexpr std::string_view WINDOW_OBJECT_NAME = "HushkeelApp";

// The complete style sheet for one palette. A pure function of its inputs, so
// applying the same palette twice gives the same look.
[[nodiscard]] std::string build_style_sheet(const Palette& palette, const ThemeFonts& fonts);

}  // namespace hushkeel
