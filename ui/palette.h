// The window's two looks: twelve named colours each.
#pragma once

#include <string>
#include <string_view>

namespace hushkeel {

struct Palette {
    std::string bg;
    std::string panel;
    std::string panel_alt;
    std::string text;
    std::string muted;
    std::string accent;
    std::string accent_alt;
    std::string graph_bg;
    std::string graph_grid;
    std::string graph_axis;
    std::string graph_text;
    std::string graph_crosshair;

    // Colours that keep every text at 4.5:1 against what lies behind it (3:1
    // for large text) and every button's edge at 3:1 against the window, in
    // this look.
    std::string calibration_text;
    std::string edge;           // border of buttons, combo boxes and entries
    std::string arm_edge;       // border of the near-black Arm button
    std::string primary_hover;  // Primary and Utility buttons under the pointer
    std::string utility_hover;
    std::string pressed_text;   // text of a button pressed from the keyboard
    std::string focus;          // ring around the control that has the keyboard
    // Texts and marks drawn on the spectrum.
    std::string graph_cap_text;
    std::string graph_target;
    std::string graph_relative;
    std::string graph_spike;
    std::string graph_lock;

    bool operator==(const Palette&) const = default;
};

[[nodiscard]] Palette dark_palette();
[[nodiscard]] Palette light_palette();

// Colours that stay the same in both looks.
inline constexpr std::string_view WHITE = "#ffffff";
inline constexpr std::string_view ARM_BACKGROUND = "#111111";
// White on it reaches 4.5:1 (#f00000 gave 4.46:1).
inline constexpr std::string_view CALIBRATE_HOVER = "#ee0000";
inline constexpr std::string_view ARM_HOVER = "#2b2b2b";
inline constexpr std::string_view TOOLTIP_BACKGROUND = "#111820";
inline constexpr std::string_view TOOLTIP_TEXT = "#f4f7f8";

// The theme button names the look it switches to.
[[nodiscard]] std::string_view theme_button_text(bool light_mode) noexcept;

}  // namespace hushkeel
