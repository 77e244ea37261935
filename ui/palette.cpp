#include "ui/palette.h"

namespace hushkeel {

Palette dark_palette() {
    return Palette{
        .bg = "#0b0b0b",
        .panel = "#191919",
        .panel_alt = "#2f302b",
        .text = "#f2f2ea",
        .muted = "#c8c8bc",
        .accent = "#d00000",
        .accent_alt = "#8f0000",
        .graph_bg = "#101010",
        .graph_grid = "#3c4038",
        .graph_axis = "#77796f",
        .graph_text = "#eeeee4",
        .graph_crosshair = "#ff2020",
    };
}

Palette light_palette() {
    return Palette{
        .bg = "#d7d8cf",
        .panel = "#efefe6",
        .panel_alt = "#b8baad",
        .text = "#141414",
        .muted = "#4b4d45",
        .accent = "#c40000",
        .accent_alt = "#7c0000",
        .graph_bg = "#f1f1e8",
        .graph_grid = "#bfc2b6",
        .graph_axis = "#62645d",
        .graph_text = "#151515",
        .graph_crosshair = "#d00000",
    };
}

std::string_view theme_button_text(bool light_mode) noexcept {
    return light_mode ? "Dark Mode" : "Light Mode";
}

}  // namespace hushkeel
