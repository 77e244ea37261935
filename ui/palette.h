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

    bool operator==(const Palette&) const = default;
};

[[nodiscard]] Palette dark_palette();
[[nodiscard]] Palette light_palette();

// Colours that stay the same in both looks.
inline constexpr std::string_view CALIBRATION_TEXT_COLOUR = "#f0b84f";
inline constexpr std::string_view WHITE = "#ffffff";
inline constexpr std::string_view ARM_BACKGROUND = "#111111";
inline constexpr std::string_view PRIMARY_HOVER = "#45463f";
inline constexpr std::string_view CALIBRATE_HOVER = "#f00000";
inline constexpr std::string_view ARM_HOVER = "#2b2b2b";
inline constexpr std::string_view UTILITY_HOVER = "#44453f";

// The theme button names the look it switches to.
[[nodiscard]] std::string_view theme_button_text(bool light_mode) noexcept;

}  // namespace hushkeel
