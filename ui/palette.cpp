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
        .calibration_text = "#f0b84f",
        // The nearest colours to the button fill (#2f302b) and to the Arm
        // button's #111111 that stand out 3:1 from the window.
        .edge = "#5d5f55",
        .arm_edge = "#5e5e5e",
        .primary_hover = "#45463f",
        .utility_hover = "#44453f",
        .pressed_text = "#f2f2ea",
        .focus = "#4f9de8",
        .graph_cap_text = "#ff5a5a",
        .graph_target = "#f7d66b",
        .graph_relative = "#64d7ef",
        .graph_spike = "#ff3030",
        .graph_lock = "#ffffff",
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
        // The colours of the dark look darkened just enough (same hue and
        // saturation) to read on the light backgrounds.
        .calibration_text = "#7f560b",
        .edge = "#787b68",
        .arm_edge = "#111111",
        .primary_hover = "#7d7f72",
        .utility_hover = "#7d7f74",
        .pressed_text = "#dbdbdb",
        .focus = "#1765b1",
        .graph_cap_text = "#de0000",
        .graph_target = "#886907",
        .graph_relative = "#0f788e",
        .graph_spike = "#de0000",
        .graph_lock = "#6d6d6d",
    };
}

std::string_view theme_button_text(bool light_mode) noexcept {
    return light_mode ? "Dark Mode" : "Light Mode";
}

}  // namespace hushkeel
