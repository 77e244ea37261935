// Sizes the window decides without a display: its geometry, the header icon's
// subsampling, and the mapping of continuous sliders onto integer positions.
#pragma once

namespace hushkeel {

struct WindowGeometry {
    int x = 20;
    int y = 20;
    int width = 760;
    int height = 760;
    int min_width = 720;
    int min_height = 760;

    bool operator==(const WindowGeometry&) const = default;
};

// 760 wide and max(760, screen height - 80) high, even when that is taller than the screen.
[[nodiscard]] WindowGeometry window_geometry(int screen_height_px) noexcept;

// The header icon takes every factor-th pixel of every factor-th row, so that
// its shorter side comes near 92 pixels: max(1, min(w / 92, h / 92)).
[[nodiscard]] int brand_icon_factor(int width_px, int height_px) noexcept;

// Side of a subsampled image: every factor-th pixel from the first one.
[[nodiscard]] int subsampled_length(int length_px, int factor) noexcept;

// A continuous slider writes the value it is dragged to. The toolkit's slider
// counts whole positions, so a position is a thousandth of the value's unit:
// fine enough to be continuous under the pointer, and it keeps the written
// values short ("104.237").
inline constexpr double SLIDER_POSITIONS_PER_UNIT = 1000.0;

// The nearest position to `value`, inside [from, to].
[[nodiscard]] int slider_position(double value, double from, double to) noexcept;
[[nodiscard]] double slider_value(int position) noexcept;

}  // namespace hushkeel
